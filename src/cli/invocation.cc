#include "cli/invocation.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "cli/command_table.h"
#include "rules/command_options.h"

namespace qalmaint {
Invocation UsageScreen(int screen, std::string complaint) {
  Invocation invocation;
  invocation.screen = screen;
  invocation.complaint = std::move(complaint);
  return invocation;
}

Invocation ParseCommandLine(std::span<const std::string_view> args) {
  const Arguments arguments(args);
  // What a Unix user types first to learn what the program is; as a first
  // argument these were never a command word, and anywhere else they are
  // still read as before.
  const std::optional<std::string_view> first = arguments.at(1);
  if (first == "--help" || first == "-h") return UsageScreen(0);
  if (first == "--version" || first == "--finish-replacement") {
    Invocation invocation;
    invocation.operation = first == "--version" ? Operation::kShowVersion
                                                : Operation::kFinishReplacement;
    return invocation;
  }
  const std::span<const Command> commands = Commands();
  // Why nothing ran: the first command word that lacked its arguments, or
  // else the first argument that is no command word.
  std::string complaint;
  std::string unknown;
  for (std::size_t i = 1; i < arguments.count(); ++i) {
    bool command_word = false;
    for (std::size_t row = 0; row < commands.size(); ++row) {
      const Command& command = commands[row];
      if (!arguments.Is(i, command.word)) continue;
      command_word = true;
      if (const std::optional<std::string_view> next = arguments.at(i + 1);
          next && AsksForHelp(*next)) {
        return UsageScreen(static_cast<int>(row) + 1);
      }
      if (std::optional<Invocation> invocation = command.parse(arguments, i)) {
        return *invocation;
      }
      if (complaint.empty()) complaint = command.needs;
    }
    if (command_word) continue;
    const std::string_view arg = *arguments.at(i);
    // /S20 PURGE /D90 would purge below 65535: an option typed before its
    // command is refused, not passed over.
    if (LooksLikeOption(arg)) {
      if (complaint.empty()) {
        complaint = ShownArgument(arg) +
                    " stands before the command word; a command's options "
                    "follow it, as in PURGE /S20 /D90";
      }
      return UsageScreen(0, std::move(complaint));
    }
    if (unknown.empty()) unknown = "unknown command " + ShownArgument(arg);
  }
  if (complaint.empty()) complaint = unknown;
  if (complaint.empty()) complaint = "no command given";
  return UsageScreen(0, std::move(complaint));
}

std::string VersionLine() { return "qalmaint " QALMAINT_VERSION; }

}  // namespace qalmaint
