// The board's DOS code page under a UTF-8 locale: names typed in UTF-8 are
// looked for as the chat stored them, and what the program prints comes out
// in UTF-8, into a pipe as on a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace qalmaint::test {
namespace {

constexpr char kUtf8[] = "C.UTF-8";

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
  TempDir dir;
  const std::string handle = "\033[31mRed\r\x7F";
  dir.Write("USERS.QAL", UserFile({MakeUser("J\x81rgen", handle)}));
  const RunResult result = RunQalmaint(dir.path(), {"DELETE", "rgen"},
                                       {.input = "y", .locale = kUtf8});
  EXPECT_EQ(result.output, DeletedScreen("rgen", "Jürgen", handle));
}

TEST(CodePage, ACodePageTheSystemCannotConvertPassesTheBytesAndSaysSo) {
  TempDir dir;
  dir.Write("USERS.QAL", UserFile({MakeUser("J\x81rgen", "Handle")}));
  const RunResult result =
      RunQalmaint(dir.path(), {"DELETE", "J\x81rgen"},
                  {.input = "y",
                   .locale = kUtf8,
                   .environment = {"QALMAINT_CODEPAGE=4711"}});
  EXPECT_EQ(result.output, DeletedScreen("J\x81rgen", "J\x81rgen", "Handle"));
  EXPECT_EQ(result.errors,
            "This system cannot convert code page 4711 (QALMAINT_CODEPAGE); "
            "its text passes unconverted.\n");
}

}  // namespace
}  // namespace qalmaint::test
