#include "cli/invocation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "cli/command_table.h"

namespace qalmaint {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// The common front of both conversions: white space, a sign, and the
// magnitude of the digits, stopped from growing once it is past any limit.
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

std::uint32_t ConvertTotal(std::string_view text) {
  const ScannedNumber number = ScanNumber(text);
  if (number.magnitude > UINT32_MAX) return UINT32_MAX;
  const auto value = static_cast<std::uint32_t>(number.magnitude);
  return number.negative ? 0U - value : value;
}

Invocation UsageScreen(int screen) {
  Invocation invocation;
  invocation.screen = screen;
  return invocation;
}

Invocation ParseCommandLine(std::span<const std::string_view> args) {
  const Arguments arguments(args);
  const std::span<const Command> commands = Commands();
  for (std::size_t i = 1; i < arguments.count(); ++i) {
    for (std::size_t row = 0; row < commands.size(); ++row) {
      const Command& command = commands[row];
      if (!arguments.Is(i, command.word)) continue;
      if (arguments.Is(i + 1, "?")) {
        return UsageScreen(static_cast<int>(row) + 1);
      }
      if (std::optional<Invocation> invocation = command.parse(arguments, i)) {
        return *invocation;
      }
    }
  }
  return UsageScreen(0);
}

}  // namespace qalmaint
