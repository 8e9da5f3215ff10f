#include "files/command_options.h"

#include <cstddef>
#include <cstdio>

#include "files/user_match.h"

namespace qalmaint {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool Starts(std::string_view arg, std::string_view word) {
  if (arg.size() < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (UpperCaseAscii(arg[k]) != word[k]) return false;
  }
  return true;
}

bool Is(std::string_view arg, std::string_view word) {
  return arg.size() == word.size() && Starts(arg, word);
}

// Only digits, at least one, and no more than `limit`: no sign, no blank,
// nothing after them. Leading zeros are digits like any other.
std::optional<std::uint64_t> PlainNumber(std::string_view text,
                                         std::uint64_t limit) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > limit) return std::nullopt;
  }
  return value;
}

// A number typed on its own, which can only be a value parted from its
// option: digits, perhaps after a sign, whatever follows them.
bool IsLoneNumber(std::string_view arg) {
  if (!arg.empty() && (arg[0] == '+' || arg[0] == '-')) arg.remove_prefix(1);
  return !arg.empty() && IsDigit(arg[0]);
}

RefusedOption Refuse(std::string_view command, std::string_view argument,
                     std::string reason) {
  return {command, std::string(argument), std::move(reason)};
}

// -S20, -d90, S20, --days=90, sec:20 and the like: an S or D option in
// another program's form, the number given. A dash and the letter alone
// (-S) show the intent too; a word alone (Sort, --debug) does not. Gives
// the form PURGE would have taken.
std::optional<std::string> SlashFormOf(std::string_view arg) {
  std::size_t dashes = 0;
  while (dashes < 2 && dashes < arg.size() && arg[dashes] == '-') ++dashes;
  std::string_view rest = arg.substr(dashes);
  if (rest.empty()) return std::nullopt;
  const char letter = UpperCaseAscii(rest[0]);
  if (letter != 'S' && letter != 'D') return std::nullopt;
  if (dashes > 0 && rest.size() == 1) {
    return letter == 'S' ? "/S<sec>" : "/D<days>";
  }
  std::size_t k = 1;
  while (k < rest.size() && UpperCaseAscii(rest[k]) >= 'A' &&
         UpperCaseAscii(rest[k]) <= 'Z') {
    ++k;
  }
  if (k < rest.size() && (rest[k] == '=' || rest[k] == ':')) ++k;
  const std::size_t digits = k;
  while (k < rest.size() && IsDigit(rest[k])) ++k;
  if (k == digits) return std::nullopt;
  std::string form = "/";
  form += letter;
  form += rest.substr(digits, k - digits);
  return form;
}

}  // namespace

std::string RefusedOption::Message() const {
  return std::string(command) + " refuses " + ShownArgument(argument) + ": " +
         reason;
}

std::variant<PurgeOptions, RefusedOption> ReadPurgeOptions(
    std::span<const std::string_view> args) {
  PurgeOptions options;
  for (std::string_view arg : args) {
    const bool security = Starts(arg, "/S");
    if (security || Starts(arg, "/D")) {
      const std::optional<std::uint64_t> value =
          PlainNumber(arg.substr(2), 65535);
      if (!value) {
        return Refuse("PURGE", arg,
                      security ? "/S takes a number from 0 to 65535 right "
                                 "after it, as in /S20"
                               : "/D takes a number from 0 to 65535 right "
                                 "after it, as in /D90");
      }
      (security ? options.minimum_security : options.idle_days) =
          static_cast<std::uint16_t>(*value);
    } else if (IsLoneNumber(arg)) {
      return Refuse("PURGE", arg,
                    "a number on its own belongs right after /S or /D, as "
                    "in /D90");
    } else if (const std::optional<std::string> form = SlashFormOf(arg)) {
      return Refuse("PURGE", arg, "PURGE's options are written " + *form);
    }
  }
  return options;
}

std::variant<PackOptions, RefusedOption> ReadPackOptions(
    std::span<const std::string_view> args) {
  PackOptions options;
  std::size_t k = 0;
  if (k < args.size() && Is(args[k], "RESETBIO")) {
    options.reset_bio = true;
    ++k;
  }
  if (k < args.size() && Starts(args[k], "CDSET=")) {
    const std::optional<std::uint64_t> total =
        PlainNumber(args[k].substr(6), UINT32_MAX);
    if (!total) {
      return Refuse("PACK", args[k],
                    "CDSET= takes a number from 0 to 4294967295 right after "
                    "it, as in CDSET=1000");
    }
    options.zorbit_total = static_cast<std::uint32_t>(*total);
    ++k;
  }
  if (k < args.size() && Is(args[k], "CLEARSTATUS")) {
    options.clear_status = true;
    ++k;
  }
  // Whatever follows is passed over; what would be lost that way is
  // refused.
  for (; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    if (Is(arg, "CDSET")) {
      return Refuse("PACK", arg,
                    "the total follows an equals sign, as in CDSET=1000");
    }
    if (Is(arg, "RESETBIO") || Starts(arg, "CDSET=") ||
        Is(arg, "CLEARSTATUS")) {
      return Refuse("PACK", arg,
                    "PACK takes RESETBIO, CDSET= and CLEARSTATUS once each "
                    "and in this order, right after PACK");
    }
    if (IsLoneNumber(arg)) {
      return Refuse("PACK", arg,
                    "a number on its own belongs right after CDSET=, as in "
                    "CDSET=1000");
    }
  }
  return options;
}

std::string ShownArgument(std::string_view argument) {
  bool quoted = argument.empty();
  std::string shown;
  for (char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ' || c == '"') quoted = true;
    if (c == '"' || c == '\\') {
      shown += '\\';
      shown += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    }
  }
  return quoted ? '"' + shown + '"' : shown;
}

}  // namespace qalmaint
