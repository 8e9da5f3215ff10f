// DELETE at a real terminal: one keystroke without Enter and without echo,
// the screen cleared on the terminal itself, and the terminal as it was
// afterwards, also after Ctrl-C.
#include <gtest/gtest.h>

#include <string>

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

std::string TwoRooks() {
  return UserFile(
      {MakeUser("Ivy Rook", "Rookie"), MakeUser("Tom Rookwood", "Woody")});
}

TEST(Terminal, KeyIsTakenAtOnceWithoutEcho) {
  TempDir dir;
  const std::string before = TwoRooks();
  dir.Write("USERS.QAL", before);
  TerminalSession session(dir.path(), {"DELETE", "rook"});

  ASSERT_TRUE(session.WaitFor("(Rookie)? "));
  EXPECT_FALSE(session.Echoes());
  session.Type("n");  // no Enter
  ASSERT_TRUE(session.WaitFor("(Woody)? "));
  EXPECT_FALSE(session.Echoes());
  session.Type("N");
  const RunResult result = session.Finish();

  // Neither typed key appears; the words after the prompts are the
  // program's own.
  EXPECT_EQ(result.output,
            kClearScreen + AsShown(std::string(kBanner) + kHeader +
                                   kFirstOffer + kSecondOffer +
                                   "No\nScanning USERS.QAL...     "
                                   "\b\b\b\b\b    1"
                                   "\nScanning completed.\n"
                                   "\nDeletion completed.\n"));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(session.Echoes());
  EXPECT_EQ(dir.Read("USERS.QAL"), before);
}

TEST(Terminal, CtrlCAtAPromptChangesNothing) {
  TempDir dir;
  const std::string before = TwoRooks();
  dir.Write("USERS.QAL", before);
  TerminalSession session(dir.path(), {"DELETE", "rook"});

  ASSERT_TRUE(session.WaitFor("(Rookie)? "));
  session.Type("n");
  ASSERT_TRUE(session.WaitFor("(Woody)? "));
  session.Type("\x03");
  const RunResult result = session.Finish();

  EXPECT_EQ(result.output,
            kClearScreen + AsShown(std::string(kBanner) + kHeader +
                                   kFirstOffer + kSecondOffer));
  EXPECT_EQ(result.exit_status, 130);
  EXPECT_EQ(result.signal, 0);
  EXPECT_TRUE(session.Echoes());
  EXPECT_EQ(dir.Read("USERS.QAL"), before);
}

}  // namespace
}  // namespace qalmaint::test
