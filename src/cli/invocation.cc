#include "cli/invocation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qalmaint {
namespace {

char Folded(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Both comparisons fold only a to z; every other byte must be identical.
bool PrefixMatches(std::string_view arg, std::string_view word) {
  if (arg.size() < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (Folded(arg[k]) != word[k]) return false;
  }
  return true;
}

bool WordMatches(std::string_view arg, std::string_view word) {
  return arg.size() == word.size() && PrefixMatches(arg, word);
}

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

// The arguments with the missing one past the end, which matches nothing.
class Arguments {
 public:
  explicit Arguments(std::span<const std::string_view> args) : args_(args) {}
  std::size_t count() const { return args_.size(); }
  std::optional<std::string_view> at(std::size_t i) const {
    if (i >= args_.size()) return std::nullopt;
    return args_[i];
  }
  bool Is(std::size_t i, std::string_view word) const {
    return i < args_.size() && WordMatches(args_[i], word);
  }
  bool Starts(std::size_t i, std::string_view word) const {
    return i < args_.size() && PrefixMatches(args_[i], word);
  }

 private:
  std::span<const std::string_view> args_;
};

Invocation Usage(int screen) {
  Invocation invocation;
  invocation.screen = screen;
  return invocation;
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

Invocation ParseCommandLine(std::span<const std::string_view> args) {
  const Arguments arguments(args);
  const std::size_t n = arguments.count();
  for (std::size_t i = 1; i < n; ++i) {
    const bool followed = i + 1 < n;
    if (arguments.Is(i, "DELETE") && followed) {
      if (arguments.Is(i + 1, "?")) return Usage(1);
      Invocation invocation;
      invocation.operation = Operation::kDelete;
      invocation.name = std::string(*arguments.at(i + 1));
      return invocation;
    }
    if (arguments.Is(i, "PURGE") && followed) {
      if (arguments.Is(i + 1, "?")) return Usage(2);
      Invocation invocation;
      invocation.operation = Operation::kPurge;
      for (std::size_t j = i + 1; j < n; ++j) {
        if (arguments.Starts(j, "/S")) {
          invocation.minimum_security =
              ConvertLevel(arguments.at(j)->substr(2));
        } else if (arguments.Starts(j, "/D")) {
          invocation.idle_days = ConvertLevel(arguments.at(j)->substr(2));
        }
      }
      if (invocation.minimum_security != 0 || invocation.idle_days != 0) {
        return invocation;
      }
      // PURGE has taken every argument after it; with both values 0 there
      // is nothing to run, and no later word is a command.
      return Usage(0);
    }
    if (arguments.Is(i, "PACK")) {
      if (arguments.Is(i + 1, "?")) return Usage(3);
      Invocation invocation;
      invocation.operation = Operation::kPack;
      // Each option is recognised only right after the last one taken, and
      // only in this order.
      std::size_t k = i;
      if (arguments.Is(k + 1, "RESETBIO")) {
        invocation.pack.reset_bio = true;
        ++k;
      }
      if (arguments.Starts(k + 1, "CDSET=")) {
        invocation.pack.zorbit_total =
            ConvertTotal(arguments.at(k + 1)->substr(6));
        ++k;
      }
      if (arguments.Is(k + 1, "CLEARSTATUS"))
        invocation.pack.clear_status = true;
      return invocation;
    }
    if (arguments.Is(i, "SETSEC") && followed) {
      if (arguments.Is(i + 1, "?")) return Usage(4);
      if (i + 2 < n) {
        Invocation invocation;
        invocation.operation = Operation::kSetSecurity;
        invocation.level = ConvertLevel(*arguments.at(i + 1));
        invocation.name = std::string(*arguments.at(i + 2));
        return invocation;
      }
    }
    if (arguments.Is(i, "BIOPACK")) {
      if (arguments.Is(i + 1, "?")) return Usage(5);
      Invocation invocation;
      invocation.operation = Operation::kBioPack;
      return invocation;
    }
  }
  return Usage(0);
}

}  // namespace qalmaint
