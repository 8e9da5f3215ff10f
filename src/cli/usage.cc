#include "cli/usage.h"

#include <span>
#include <string_view>

#include "cli/command_table.h"

namespace qalmaint {
namespace {

// clang-format off
constexpr std::string_view kGeneral[] = {
    "QALMaint Command Line:\n\n",
    "QALMAINT <command> [<options>]\n\n",
    "    <command> is one of the following:\n\n",
    "*   DELETE          Removes a user from the user file.\n",
    "    PURGE           Purges users who no longer call the system.\n",
    "    PACK            Removes empty (deleted) user records from the user file.\n",
    "*   SETSEC          Sets a user's security level.\n",
    "    BIOPACK         Removes unused biography responses.\n",
    "\n    NOTE:  Commands marked with a * require user interaction and should not\n",
    "be run inside a batch file.\n\n",
    "    For help on any command, enter:\n\n",
    "QALMAINT <command> ?\n",
};
// clang-format on

void Show(Console& console, std::span<const std::string_view> texts) {
  for (std::string_view text : texts) console.Write(text);
}

}  // namespace

void ShowUsage(Console& console, int screen) {
  if (screen == 0) {
    Show(console, kGeneral);
    return;
  }
  const std::span<const Command> commands = Commands();
  if (screen < 0 || static_cast<std::size_t>(screen) > commands.size()) return;
  const HelpScreen& help = commands[static_cast<std::size_t>(screen) - 1].help;
  Show(console, help.texts);
  if (help.after_key.empty()) return;
  // The key only lets the sysop read the first part; which key it is does
  // not matter. The text that follows is longer than the prompt and covers
  // it.
  console.Pause();
  Show(console, help.after_key);
}

}  // namespace qalmaint
