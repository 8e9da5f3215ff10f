// The board's DOS code page under a UTF-8 locale: names typed in UTF-8 are
// looked for as the chat stored them, and what the program prints comes out
// in UTF-8, into a pipe as on a terminal. In the C locale, and on Windows,
// a stored name reaches a pipe as its bytes; a Windows console is given its
// characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace qalmaint::test {
namespace {

constexpr char kUtf8[] = "C.UTF-8";
// Windows has no locale that decides what goes into a pipe: there the
// stored bytes pass as they are, and only a console is given characters.
constexpr char kPosixLocale[] = "converts for a POSIX locale";

std::string DeletedScreen(const std::string& typed, const std::string& shown,
                          const std::string& handle) {
  return std::string(kBanner) + "DELETE - Deleting \"" + typed +
         "\"...\n\n"
         "Scanning USERS.QAL...     \b\b\b\b\b    0"
         "\nDo you mean " +
         shown + " (" + handle + ")? Yes\n\"" + shown +
         "\" has been deleted!\n";
}

TEST(CodePage, NamesTypedInUtf8FindTheStoredNamesAndAreShownInUtf8) {
  SKIP_FOR_WINDOWS_BUILD(kPosixLocale);
  SKIP_WITHOUT_CODE_PAGES();
  const struct {
    const char* code_page;  // QALMAINT_CODEPAGE, or nothing
    std::string stored;     // the real name in the code page
    std::string typed;      // the argument
    std::string typed_shown;
    std::string shown;
  } cases[] = {
      {nullptr, "J\x81rgen M\x81ller", "Jürgen", "Jürgen", "Jürgen Müller"},
      {"437", "J\x81rgen M\x81ller", "Jürgen", "Jürgen", "Jürgen Müller"},
      // Not UTF-8: taken as the bytes it is, and so still found.
      {nullptr, "J\x81rgen M\x81ller", "J\x81rgen", "Jürgen", "Jürgen Müller"},
      {"850", "Bj\x9Brn Lund", "bjørn", "bjørn", "Bjørn Lund"},
      {"852", "\x9Dukasz Nowak", "Łukasz", "Łukasz", "Łukasz Nowak"},
      {"866", "\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2", "Иван", "Иван",
       "Иван Петров"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_page == nullptr ? "no code page" : c.code_page);
    SCOPED_TRACE(c.typed);
    TempDir dir;
    dir.Write("USERS.QAL", UserFile({MakeUser(c.stored, "Handle")}));
    RunOptions options{.input = "y", .locale = kUtf8};
    if (c.code_page != nullptr) {
      options.environment = {std::string("QALMAINT_CODEPAGE=") + c.code_page};
    }
    const RunResult result =
        RunQalmaint(dir.path(), {"DELETE", c.typed}, options);
    EXPECT_EQ(result.output, DeletedScreen(c.typed_shown, c.shown, "Handle"));
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.Read("USERS.QAL"), std::string(UserRecord::kSize, '\0'));
  }
}

// A character the code page lacks (code page 437 has no Ł) leaves the
// argument as it was typed; it then finds only a name stored in those very
// bytes, and shows as those bytes read in the code page.
TEST(CodePage, AnArgumentTheCodePageCannotHoldPassesUnchanged) {
  SKIP_FOR_WINDOWS_BUILD(kPosixLocale);
  SKIP_WITHOUT_CODE_PAGES();
  TempDir dir;
  const std::string before =
      UserFile({MakeUser("\x9Dukasz", "Nowak"), MakeUser("Łukasz", "Nowak")});
  dir.Write("USERS.QAL", before);
  const RunResult result = RunQalmaint(dir.path(), {"DELETE", "Łukasz"},
                                       {.input = "n", .locale = kUtf8});
  // The two bytes of Ł, C5 81, are ┼ and ü in code page 437.
  EXPECT_EQ(result.output,
            std::string(kBanner) +
                "DELETE - Deleting \"┼üukasz\"...\n\n"
                "Scanning USERS.QAL...     \b\b\b\b\b    0\b\b\b\b\b    1"
                "\nDo you mean ┼üukasz (Nowak)? No\n"
                "Scanning USERS.QAL...     \b\b\b\b\b    1"
                "\nScanning completed.\n\nDeletion completed.\n");
  EXPECT_EQ(dir.Read("USERS.QAL"), before);
}

// Into a pipe the stored bytes pass as they are but for the conversion:
// a log gets what is stored, control bytes included.
TEST(CodePage, StoredControlBytesPassIntoAPipe) {
  SKIP_FOR_WINDOWS_BUILD(kPosixLocale);
  SKIP_WITHOUT_CODE_PAGES();
  TempDir dir;
  const std::string handle = "\033[31mRed\r\x7F";
  dir.Write("USERS.QAL", UserFile({MakeUser("J\x81rgen", handle)}));
  const RunResult result = RunQalmaint(dir.path(), {"DELETE", "rgen"},
                                       {.input = "y", .locale = kUtf8});
  EXPECT_EQ(result.output, DeletedScreen("rgen", "Jürgen", handle));
}

// A setting that names no single-byte code page the system converts is
// said once on standard error, and code page 437 is used instead; standard
// output is what it is with 437.
TEST(CodePage, ASettingThatIsNoWorkingCodePageIsSaidAnd437IsUsed) {
  SKIP_FOR_WINDOWS_BUILD(kPosixLocale);
  SKIP_WITHOUT_CODE_PAGES();
  const struct {
    const char* setting;
    const char* warning;
  } cases[] = {
      {"4711",
       "This system cannot convert code page 4711 (QALMAINT_CODEPAGE); code "
       "page 437 is used instead.\n"},
      {"cp850",
       "QALMAINT_CODEPAGE=cp850 is not a code page number; code page 437 is "
       "used instead.\n"},
      {"0",
       "This system cannot convert code page 0 (QALMAINT_CODEPAGE); code page "
       "437 is used instead.\n"},
      {"932",
       "Code page 932 (QALMAINT_CODEPAGE) is a double-byte code page, which "
       "the chat's names are not written in; code page 437 is used "
       "instead.\n"},
      {"850", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    TempDir dir;
    dir.Write("USERS.QAL", UserFile({MakeUser("J\x81rgen", "Handle")}));
    const RunResult result = RunQalmaint(
        dir.path(), {"DELETE", "rgen"},
        {.input = "y",
         .locale = kUtf8,
         .environment = {std::string("QALMAINT_CODEPAGE=") + c.setting}});
    // 0x81 is ü in code pages 437 and 850 alike.
    EXPECT_EQ(result.output, DeletedScreen("rgen", "Jürgen", "Handle"));
    EXPECT_EQ(result.errors, c.warning);
  }
}

// "Müller" and "Glück": 0x81 is the small u with diaeresis of code page 437.
const UserRecord kMueller = MakeUser("J\x81rgen M\x81ller",
                                     "Gl\x81"
                                     "ck");
const UserRecord kRook = MakeUser("Ivy Rook", "Rookie");

TEST(CodePage, StoredNameReachesAPipeAsItsBytes) {
  TempDir dir;
  dir.Write("USERS.QAL", UserFile({kRook, kMueller}));

  const RunResult result =
      RunQalmaint(dir.path(), {"DELETE", "ller"}, {.input = "y"});

  EXPECT_EQ(result.output,
            kBanner +
                "DELETE - Deleting \"ller\"...\n\n"
                "Scanning USERS.QAL...     \b\b\b\b\b    0\b\b\b\b\b    1"
                "\nDo you mean J\x81rgen M\x81ller (Gl\x81"
                "ck)? Yes\n"
                "\"J\x81rgen M\x81ller\" has been deleted!\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("USERS.QAL"), UserFile({kRook, UserRecord{}}));
}

// A Windows console is given the name's characters, which wine shows on the
// terminal it runs on in UTF-8, and the glyphs of its control bytes. Keys
// are taken one at a time without Enter, and what is typed after the key
// is dropped; Ctrl-C at a prompt ends the run with status 130, and the PACK
// help's pause waits on a console.
TEST(CodePage, WindowsConsoleShowsTheStoredCharacters) {
  if (!TestingWindowsBuild()) {
    GTEST_SKIP() << "the terminal tests show the POSIX build's screens";
  }
  const std::string before = UserFile({kMueller, kRook});
  {
    // A stored control byte shows as its DOS glyph, never as a control: the
    // escape would otherwise turn the console red.
    TempDir dir;
    dir.Write("USERS.QAL", UserFile({MakeUser("Eve", "\x1b[31mRed\x01")}));
    TerminalSession session(dir.path(), {"DELETE", "eve"});
    ASSERT_TRUE(session.WaitFor("Do you mean Eve (\u2190[31mRed\u263a)?"))
        << session.screen();
    session.Type("n");
    EXPECT_EQ(session.Finish().exit_status, 0);
  }
  {
    TempDir dir;
    dir.Write("USERS.QAL", before);
    TerminalSession session(dir.path(), {"DELETE", "r"});
    ASSERT_TRUE(
        session.WaitFor("Do you mean J\u00fcrgen M\u00fcller "
                        "(Gl\u00fcck)?"))
        << session.screen();
    session.Type("ny");  // the y must not answer the next question
    ASSERT_TRUE(session.WaitFor("Do you mean Ivy Rook (Rookie)?"))
        << session.screen();
    session.Type("\x03");
    const RunResult result = session.Finish();
    EXPECT_EQ(result.exit_status, 130);
    EXPECT_EQ(result.output.find("deleted"), std::string::npos);
    EXPECT_EQ(dir.Read("USERS.QAL"), before);
  }
  {
    TempDir dir;
    dir.Write("USERS.QAL", before);
    TerminalSession session(dir.path(), {"DELETE", "\x81"});
    ASSERT_TRUE(session.WaitFor("DELETE - Deleting \"\u00fc\"..."))
        << session.screen();
    ASSERT_TRUE(session.WaitFor("(Gl\u00fcck)?")) << session.screen();
    session.Type("Y");
    ASSERT_TRUE(
        session.WaitFor("\"J\u00fcrgen M\u00fcller\" has been deleted!"))
        << session.screen();
    const RunResult result = session.Finish();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.Read("USERS.QAL"), UserFile({UserRecord{}, kRook}));
  }
  {
    TempDir dir;
    TerminalSession session(dir.path(), {"PACK", "?"});
    ASSERT_TRUE(session.WaitFor("Press any key to continue..."))
        << session.screen();
    EXPECT_EQ(session.screen().find("The optional CDSET"), std::string::npos);
    session.Type("q");
    ASSERT_TRUE(session.WaitFor("The optional CDSET")) << session.screen();
    EXPECT_EQ(session.Finish().exit_status, 0);
  }
}

}  // namespace
}  // namespace qalmaint::test
