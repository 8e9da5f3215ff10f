// DELETE at a real terminal: one keystroke without Enter and without echo,
// only keys pressed after the question count, the screen cleared on the
// terminal itself, stored names shown without their control bytes, and the
// terminal as it was afterwards, also when a signal ends the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace qalmaint::test {
namespace {

// What the program sends to the terminal to clear it and home the cursor.
constexpr char kClearScreen[] = "\033[H\033[2J";

const std::string kHeader = "DELETE - Deleting \"rook\"...\n\n";
const std::string kFirstOffer =
    "Scanning USERS.QAL...     \b\b\b\b\b    0"
    "\nDo you mean Ivy Rook (Rookie)? ";
const std::string kSecondOffer =
    "No\nScanning USERS.QAL...     "
    "\b\b\b\b\b    0\b\b\b\b\b    1"
    "\nDo you mean Tom Rookwood (Woody)? ";
const std::string kBothAnsweredNo =
    kClearScreen +
    AsShown(std::string(kBanner) + kHeader + kFirstOffer + kSecondOffer +
            "No\nScanning USERS.QAL...     "
            "\b\b\b\b\b    1"
            "\nScanning completed.\n"
            "\nDeletion completed.\n");

std::string TwoRooks() {
  return UserFile(
      {MakeUser("Ivy Rook", "Rookie"), MakeUser("Tom Rookwood", "Woody")});
}

// Each first key below answers the first question no, as one key taken at
// once without Enter and without echo, and leaves the second question to
// wait for a key of its own.
TEST(Terminal, EachKeyIsOneAnswerTakenAtOnceWithoutEcho) {
  SKIP_FOR_WINDOWS_BUILD("a POSIX terminal\'s settings and bytes");
  const struct {
    const char* what;
    std::string keys;
    std::string second_key = "n";
  } cases[] = {
      // Neither key is followed by Enter, and neither appears: the words
      // after the prompts are the program's own.
      {"n, then N", "n", "N"},
      {"an arrow key", "\033[A"},
      {"a function key", "\033[15~"},
      {"Escape", "\033"},
      // The y is typed before the second question is shown: it must not
      // confirm the second user.
      {"n with a y typed ahead", "ny"},
      // Ctrl-Z would stop the program with echo off; here it is a key.
      {"Ctrl-Z", "\x1a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string before = TwoRooks();
    dir.Write("USERS.QAL", before);
    TerminalSession session(dir.path(), {"DELETE", "rook"});

    ASSERT_TRUE(session.WaitFor("(Rookie)? "));
    EXPECT_FALSE(session.Echoes());
    session.Type(c.keys);
    ASSERT_TRUE(session.WaitFor("(Woody)? "));
    EXPECT_FALSE(session.Echoes());
    session.Type(c.second_key);
    const RunResult result = session.Finish();

    EXPECT_EQ(result.output, kBothAnsweredNo);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(session.Echoes());
    EXPECT_EQ(dir.Read("USERS.QAL"), before);
  }
}

TEST(Terminal, AKeyTypedBeforeTheFirstQuestionIsNotItsAnswer) {
  SKIP_FOR_WINDOWS_BUILD("a POSIX terminal\'s settings and bytes");
  TempDir dir;
  const std::string before = TwoRooks();
  dir.Write("USERS.QAL", before);
  // The terminal echoes the key while it still edits lines, before the
  // program starts.
  TerminalSession session(dir.path(), {"DELETE", "rook"},
                          TerminalOptions{.typed_ahead = "Y"});
  ASSERT_TRUE(session.WaitFor("(Rookie)? "));
  const std::size_t echoed = session.screen().find('Y');
  ASSERT_LT(echoed, session.screen().find("(Rookie)? "));
  session.Type("n");
  ASSERT_TRUE(session.WaitFor("(Woody)? "));
  session.Type("n");
  RunResult result = session.Finish();

  result.output.erase(echoed, 1);
  EXPECT_EQ(result.output, kBothAnsweredNo);
  EXPECT_EQ(dir.Read("USERS.QAL"), before);
}

TEST(Terminal, NothingTypedAfterTheAnswerIsLeftForTheShell) {
  SKIP_FOR_WINDOWS_BUILD("a POSIX terminal\'s settings and bytes");
  TempDir dir;
  dir.Write("USERS.QAL", TwoRooks());
  TerminalSession session(dir.path(), {"DELETE", "rook"});

  ASSERT_TRUE(session.WaitFor("(Rookie)? "));
  session.Type("yes\r");
  const RunResult result = session.Finish();

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.output.find("\"Ivy Rook\" has been deleted!"),
            std::string::npos);
  EXPECT_EQ(session.UnreadInput(), "");
  EXPECT_TRUE(session.Echoes());
}

// An ending signal at a prompt puts the terminal back, ends the line, and
// ends the program by that same signal, so that a shell loop stops.
TEST(Terminal, AnEndingSignalAtAPromptRestoresTheTerminalAndKillsBySignal) {
  SKIP_FOR_WINDOWS_BUILD("a POSIX terminal\'s settings and bytes");
  const struct {
    int signal_number;
    std::string typed;  // the key that sends it, or empty to send it by kill
  } cases[] = {
      {SIGINT, "\x03"},
      {SIGQUIT, "\x1c"},
      {SIGTERM, ""},
      {SIGHUP, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number));
    TempDir dir;
    const std::string before = TwoRooks();
    dir.Write("USERS.QAL", before);
    TerminalSession session(dir.path(), {"DELETE", "rook"});

    ASSERT_TRUE(session.WaitFor("(Rookie)? "));
    session.Type("n");
    ASSERT_TRUE(session.WaitFor("(Woody)? "));
    ASSERT_FALSE(session.Echoes());
    if (c.typed.empty()) {
      session.Signal(c.signal_number);
    } else {
      session.Type(c.typed);
    }
    const RunResult result = session.Finish();

    EXPECT_EQ(result.output,
              kClearScreen + AsShown(std::string(kBanner) + kHeader +
                                     kFirstOffer + kSecondOffer + "\n"));
    EXPECT_EQ(result.signal, c.signal_number);
    EXPECT_TRUE(session.Echoes());
    EXPECT_EQ(dir.Read("USERS.QAL"), before);
  }
}

// A signal the caller set to be ignored (nohup, trap '') stays ignored at a
// prompt: the program goes on and waits for its key.
TEST(Terminal, SignalsSetToBeIgnoredStayIgnoredAtAPrompt) {
  SKIP_FOR_WINDOWS_BUILD("a POSIX terminal\'s settings and bytes");
  TempDir dir;
  const std::string before = TwoRooks();
  dir.Write("USERS.QAL", before);
  TerminalSession session(
      dir.path(), {"DELETE", "rook"},
      {.ignored_signals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP}});

  ASSERT_TRUE(session.WaitFor("(Rookie)? "));
  session.Type("\x03\x1c");  // Ctrl-C and Ctrl-\ send signals, not keys
  session.Signal(SIGTERM);
  session.Signal(SIGHUP);
  session.Type("n");
  ASSERT_TRUE(session.WaitFor("(Woody)? "));
  session.Type("n");
  const RunResult result = session.Finish();

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, kBothAnsweredNo);
  EXPECT_EQ(dir.Read("USERS.QAL"), before);
}

// Names come from the chat's callers. A name that holds escape sequences,
// a carriage return or a bell must not drive the terminal: the sysop has
// to see who he is about to delete. Under a UTF-8 locale the control bytes
// show as the DOS screen showed them and the code page's letters as
// themselves; otherwise in caret notation, and the bytes 0x80 to 0x9F, which
// an 8-bit terminal takes for controls (0x9B for ESC [), as cat -v shows
// them, code page letters (0x81, ü) or not. The ISO code pages 819 and 912
// have C1 controls there in place of letters, which a UTF-8 terminal takes
// as controls too (U+009B for ESC [): they show as cat -v shows the byte.
TEST(Terminal, StoredNamesAreShownWithoutTheirControlBytes) {
  SKIP_FOR_WINDOWS_BUILD("a POSIX terminal\'s settings and bytes");
  const std::string real_name = "J\x81rgen M\x81ller";
  const std::string handle =
      "\033[2J\033[31mRed\033]0;pwned\a\rX\x9B"
      "2J";
  const std::string iso_real_name = "J\xFCrgen M\xFCller\x85";
  const struct {
    std::string locale;
    std::string code_page;  // QALMAINT_CODEPAGE; empty for none
    std::string real_name;
    std::string typed_name;
    std::string shown_real_name;
    std::string shown_handle;
  } cases[] = {
      {"C", "", real_name, "J\x81rgen", "JM-^Argen MM-^Aller",
       "^[[2J^[[31mRed^[]0;pwned^G^MXM-^[2J"},
      {"C.UTF-8", "", real_name, "Jürgen", "Jürgen Müller",
       "←[2J←[31mRed←]0;pwned•♪X¢2J"},
      {"C.UTF-8", "819", iso_real_name, "Jürgen", "Jürgen MüllerM-^E",
       "←[2J←[31mRed←]0;pwned•♪XM-^[2J"},
      {"C.UTF-8", "912", iso_real_name, "Jürgen", "Jürgen MüllerM-^E",
       "←[2J←[31mRed←]0;pwned•♪XM-^[2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale + " " + c.code_page);
    if (c.locale != "C") SKIP_WITHOUT_CODE_PAGES();
    TempDir dir;
    dir.Write("USERS.QAL", UserFile({MakeUser(c.real_name, handle)}));
    TerminalOptions options{.locale = c.locale};
    if (!c.code_page.empty()) {
      options.environment = {"QALMAINT_CODEPAGE=" + c.code_page};
    }
    TerminalSession session(dir.path(), {"DELETE", c.typed_name}, options);

    ASSERT_TRUE(session.WaitFor(")? "));
    session.Type("y");
    const RunResult result = session.Finish();

    EXPECT_EQ(result.output,
              kClearScreen + AsShown(std::string(kBanner) +
                                     "DELETE - Deleting \"" + c.typed_name +
                                     "\"...\n\n"
                                     "Scanning USERS.QAL...     \b\b\b\b\b    0"
                                     "\nDo you mean " +
                                     c.shown_real_name + " (" + c.shown_handle +
                                     ")? Yes\n\"" + c.shown_real_name +
                                     "\" has been deleted!\n"));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.Read("USERS.QAL"), std::string(UserRecord::kSize, '\0'));
  }
  // Into a pipe every stored byte passes as it is.
  TempDir dir;
  dir.Write("USERS.QAL", UserFile({MakeUser(real_name, handle)}));
  const RunResult piped = RunQalmaint(dir.path(), {"DELETE", "J"}, {"n"});
  EXPECT_NE(piped.output.find("\nDo you mean " + real_name + " (" + handle +
                              ")? No\n"),
            std::string::npos)
      << piped.output;
}

// The screen is cleared only where the terminal is known to understand it.
TEST(Terminal, TheScreenIsNotClearedOnADumbTerminal) {
  SKIP_FOR_WINDOWS_BUILD("a POSIX terminal\'s settings and bytes");
  for (const char* terminal : {"dumb", ""}) {
    SCOPED_TRACE(terminal);
    TempDir dir;
    TerminalSession session(dir.path(), {"DELETE", "rook"},
                            {.terminal = terminal});
    const RunResult result = session.Finish();
    // The terminal shows standard error too: the reason follows its line.
    EXPECT_EQ(result.output,
              AsShown(std::string(kBanner) + kHeader +
                      "Can't open USERS.QAL!  Aborting...\n"
                      "qalmaint: USERS.QAL in " +
                      dir.path() + ": No such file or directory\n"));
  }
}

// While a prompt waits the file may change; the records after it are read
// as the file is when the key comes, not as it was before the wait.
TEST(Terminal, RecordsAfterAPromptAreReadAsTheFileIsThen) {
  SKIP_FOR_WINDOWS_BUILD("a POSIX terminal\'s settings and bytes");
  const std::string no_more_rooks = "No\nScanning USERS.QAL...     ";
  struct Case {
    const char* what;
    std::string changed;  // USERS.QAL as it is made while the prompt waits
    std::string rest;     // what the program shows after the key
    int exit_status;
  } cases[] = {
      {"the second user renamed",
       UserFile(
           {MakeUser("Ivy Rook", "Rookie"), MakeUser("Tom Smith", "Woody")}),
       no_more_rooks + "\b\b\b\b\b    0\b\b\b\b\b    1"
                       "\nScanning completed.\n\nDeletion completed.\n",
       0},
      {"the second user cut in half", TwoRooks().substr(0, 2048 + 1024),
       no_more_rooks + "\b\b\b\b\b    0Can't read USERS.QAL!  Aborting...\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("USERS.QAL", TwoRooks());
    TerminalSession session(dir.path(), {"DELETE", "rook"});
    ASSERT_TRUE(session.WaitFor("(Rookie)? "));
    // In place, as the chat would change it.
    dir.WriteAt("USERS.QAL", 0, c.changed);
    dir.Resize("USERS.QAL", c.changed.size());
    session.Type("n");
    const RunResult result = session.Finish();
    EXPECT_EQ(result.output,
              kClearScreen + AsShown(std::string(kBanner) + kHeader +
                                     kFirstOffer + c.rest));
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(dir.Read("USERS.QAL"), c.changed);
  }
}

}  // namespace
}  // namespace qalmaint::test
