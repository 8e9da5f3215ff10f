#include "cli/invocation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cli/command_table.h"
#include "files/command_options.h"

namespace qalmaint {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// White space, a sign, and the magnitude of the digits, stopped from
// growing once it is past any limit.
struct ScannedNumber {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

ScannedNumber ScanNumber(std::string_view text) {
  constexpr std::uint64_t kCeiling = std::uint64_t{1} << 33;
  ScannedNumber number;
  std::size_t k = 0;
  while (k < text.size() && IsSpace(text[k])) ++k;
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) {
    number.negative = text[k] == '-';
    ++k;
  }
  for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) {
    number.magnitude =
        number.magnitude * 10 + static_cast<unsigned>(text[k] - '0');
    if (number.magnitude > kCeiling) number.magnitude = kCeiling;
  }
  return number;
}

}  // namespace

std::uint16_t ConvertLevel(std::string_view text) {
  const ScannedNumber number = ScanNumber(text);
  std::int64_t value = number.negative
                           ? -static_cast<std::int64_t>(number.magnitude)
                           : static_cast<std::int64_t>(number.magnitude);
  value = std::max<std::int64_t>(value, INT32_MIN);
  value = std::min<std::int64_t>(value, INT32_MAX);
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value));
}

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
  if (first == "--version") {
    Invocation invocation;
    invocation.operation = Operation::kShowVersion;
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
      if (arguments.Is(i + 1, "?")) {
        return UsageScreen(static_cast<int>(row) + 1);
      }
      if (std::optional<Invocation> invocation = command.parse(arguments, i)) {
        return *invocation;
      }
      if (complaint.empty()) complaint = command.needs;
    }
    if (!command_word && unknown.empty()) {
      unknown = "unknown command " + ShownArgument(*arguments.at(i));
    }
  }
  if (complaint.empty()) complaint = unknown;
  if (complaint.empty()) complaint = "no command given";
  return UsageScreen(0, std::move(complaint));
}

std::string VersionLine() { return "qalmaint " QALMAINT_VERSION; }

}  // namespace qalmaint
