// The console's pending output over a recording device and a clock the test
// moves: when the screen is written, in what order with the keyboard and
// standard error. The terminal tests show the same on a real terminal,
// where the moments cannot be chosen.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qalmaint::test {
namespace {

std::chrono::steady_clock::time_point now;
std::chrono::steady_clock::time_point Now() { return now; }

// What the console did to the device, in order: "out:<text>", "err:<text>",
// and "discard" where ReadKey discarded the type-ahead, before it showed
// the prompt.
class RecordingDevice final : public ConsoleDevice {
 public:
  std::vector<std::string> events;

  bool OutputIsTerminal() override { return true; }
  bool TakesUtf8() override { return false; }
  void WriteOutput(std::string_view bytes, bool /*utf8*/) override {
    events.push_back("out:" + std::string(bytes));
  }
  void WriteError(std::string_view text) override {
    events.push_back("err:" + std::string(text));
  }
  int ReadKey(const std::function<void()>& show_prompt) override {
    events.push_back("discard");
    show_prompt();
    return 'n';
  }
  bool CanClearScreen() override { return true; }
  void ClearScreen() override { events.push_back("clear"); }
};

// However many writes come before it and however long they took, the
// question goes out only when ReadKey shows it, once what was typed ahead
// of it has been discarded: a key typed the moment it appears must count.
TEST(Console, AQuestionReachesTheScreenOnlyWhenReadKeyShowsIt) {
  for (int writes_before = 0; writes_before < 200; ++writes_before) {
    SCOPED_TRACE(writes_before);
    RecordingDevice device;
    {
      BufferedConsole console(device, Now);
      for (int i = 0; i < writes_before; ++i) {
        console.Write(".");
        now += std::chrono::seconds(1);
      }
      console.Write("Do you mean Ivy Rook (Rookie)? ");
      EXPECT_EQ(console.ReadKey(), 'n');
      std::string before_discard;
      std::string screen;
      bool discarded = false;
      for (const std::string& event : device.events) {
        if (event == "discard") {
          discarded = true;
        } else if (!discarded) {
          before_discard += event;
        }
        if (event.starts_with("out:")) screen += event.substr(4);
      }
      EXPECT_TRUE(discarded);
      EXPECT_EQ(before_discard.find("Rookie"), std::string::npos);
      EXPECT_EQ(screen,
                std::string(static_cast<std::size_t>(writes_before), '.') +
                    "Do you mean Ivy Rook (Rookie)? ");
    }
  }
}

// A long file operation keeps the screen current: what has waited goes out
// at the file system's nudge, and nothing before it has waited.
TEST(Console, TheFileSystemsNudgeWritesOutWhatHasWaited) {
  RecordingDevice device;
  BufferedConsole console(device, Now);
  PendingOutput& nudge = console.pending();
  console.Write("Scanning USERS.QAL...     ");
  nudge.FlushIfStale();
  EXPECT_TRUE(device.events.empty());
  now += std::chrono::seconds(1);
  nudge.FlushIfStale();
  EXPECT_EQ(device.events,
            std::vector<std::string>{"out:Scanning USERS.QAL...     "});
}

// A diagnostic follows the screen it explains, and the screen is cleared
// after what was said before it.
TEST(Console, StandardErrorAndClearingComeAfterThePendingScreen) {
  RecordingDevice device;
  {
    BufferedConsole console(device, Now);
    console.Write("Can't open USERS.QAL!  Aborting...\n");
    console.Diagnose("qalmaint: USERS.QAL: No such file or directory");
    console.Write("PACK - ");
    console.ClearScreen();
    console.Write("the rest");
  }
  EXPECT_EQ(device.events,
            (std::vector<std::string>{
                "out:Can't open USERS.QAL!  Aborting...\n",
                "err:qalmaint: USERS.QAL: No such file or directory\n",
                "out:PACK - ", "clear", "out:the rest"}));
}

}  // namespace
}  // namespace qalmaint::test
