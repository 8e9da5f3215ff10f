#include "rules/command_options.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/console.h"

namespace qalmaint {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool Starts(std::string_view arg, std::string_view word) {
  return SameIgnoringAsciiCase(arg.substr(0, word.size()), word);
}

bool Is(std::string_view arg, std::string_view word) {
  return SameIgnoringAsciiCase(arg, word);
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

// A byte that no option holds: a quote, a blank or a control byte, or one
// outside ASCII (a full-width letter, a non-breaking space).
bool IsForeignByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '"' || c == '\'' || byte <= 0x20 || byte >= 0x7F;
}

// /S or /D and a digit after the argument's start (x/S20, PURGE/D90): an
// option run together with other text.
bool HoldsRunTogetherOption(std::string_view arg) {
  for (std::size_t k = 1; k + 2 < arg.size(); ++k) {
    const char letter = UpperCaseAscii(arg[k + 1]);
    if (arg[k] == '/' && (letter == 'S' || letter == 'D') &&
        IsDigit(arg[k + 2])) {
      return true;
    }
  }
  return false;
}

// What every command refuses after its word, besides what its own reader
// refuses: a word that shows an intent the command would not carry out.
// `instead` says what to use instead of an option the command lacks, where
// something does what it was meant for.
std::optional<RefusedOption> RefuseStray(std::string_view command,
                                         std::span<const OwnOption> own,
                                         std::string_view arg,
                                         std::string_view instead = {}) {
  const std::string name(command);
  for (char c : arg) {
    if (IsForeignByte(c)) {
      return Refuse(command, arg,
                    "no option of " + name +
                        "'s holds a quote, a blank, a control byte or a "
                        "byte outside ASCII");
    }
  }
  if (HoldsRunTogetherOption(arg)) {
    return Refuse(command, arg,
                  name +
                      " takes no free text, and an option run together with "
                      "other text would be lost");
  }
  if (!LooksLikeOption(arg)) return std::nullopt;
  for (const OwnOption& option : own) {
    if (option.Matches(arg)) return std::nullopt;
  }
  std::string reason = name + " has no such option";
  if (!instead.empty()) reason += "; " + std::string(instead);
  RefusedOption refused = Refuse(command, arg, std::move(reason));
  refused.unknown = true;
  return refused;
}

std::optional<RefusedOption> RefuseHelp(
    std::string_view command, std::span<const std::string_view> args) {
  if (args.empty() || !AsksForHelp(args[0])) return std::nullopt;
  const std::string name(command);
  RefusedOption refused = Refuse(command, args[0],
                                 "right after " + name + " it shows " + name +
                                     "'s help screen and runs nothing");
  refused.unknown = true;
  return refused;
}

std::optional<std::uint16_t> PurgeValue(std::string_view arg) {
  const std::optional<std::uint64_t> value = PlainNumber(arg.substr(2), 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// The preview of the PURGE that was meant: qalinfo purge with the options
// PURGE would have taken from the line.
std::string PurgePreview(std::span<const std::string_view> args) {
  std::string line = "qalinfo purge";
  bool any = false;
  for (std::string_view arg : args) {
    if ((Starts(arg, "/S") || Starts(arg, "/D")) && PurgeValue(arg)) {
      line += " ";
      line += arg;
      any = true;
    }
  }
  if (!any) line += " /S<sec> /D<days>";
  return line + " shows what it would do";
}

std::string Shown(std::string_view argument, bool quoted) {
  std::string shown;
  for (char c : argument) {
    if (c == ' ' || c == '"') quoted = true;
    if (c == '"' || c == '\\') {
      shown += '\\';
      shown += c;
    } else {
      shown += ShownSystemText(std::string_view(&c, 1));
    }
  }
  return quoted ? '"' + shown + '"' : shown;
}

}  // namespace

bool OwnOption::Matches(std::string_view arg) const {
  return value_follows ? Starts(arg, word) : Is(arg, word);
}

bool AsksForHelp(std::string_view arg) {
  for (std::string_view word : {"?", "--HELP", "-H", "-?", "/?", "/H"}) {
    if (Is(arg, word)) return true;
  }
  return false;
}

bool LooksLikeOption(std::string_view arg) {
  return !arg.empty() && (arg[0] == '-' || arg[0] == '/');
}

std::string RefusedOption::Message() const {
  return std::string(command) + " refuses " + ShownArgument(argument) + ": " +
         reason;
}

std::variant<PurgeOptions, RefusedOption> ReadPurgeOptions(
    std::span<const std::string_view> args) {
  if (std::optional<RefusedOption> help = RefuseHelp("PURGE", args)) {
    return *help;
  }
  PurgeOptions options;
  for (std::string_view arg : args) {
    const bool security = Starts(arg, "/S");
    if (security || Starts(arg, "/D")) {
      const std::optional<std::uint16_t> value = PurgeValue(arg);
      if (!value) {
        return Refuse("PURGE", arg,
                      security ? "/S takes a number from 0 to 65535 right "
                                 "after it, as in /S20"
                               : "/D takes a number from 0 to 65535 right "
                                 "after it, as in /D90");
      }
      (security ? options.minimum_security : options.idle_days) = *value;
    } else if (IsLoneNumber(arg)) {
      return Refuse("PURGE", arg,
                    "a number on its own belongs right after /S or /D, as "
                    "in /D90");
    } else if (const std::optional<std::string> form = SlashFormOf(arg)) {
      return Refuse("PURGE", arg, "PURGE's options are written " + *form);
    } else if (std::optional<RefusedOption> stray = RefuseStray(
                   "PURGE", kPurgeOwnOptions, arg, PurgePreview(args))) {
      return *stray;
    }
  }
  return options;
}

std::variant<PackOptions, RefusedOption> ReadPackOptions(
    std::span<const std::string_view> args) {
  if (std::optional<RefusedOption> help = RefuseHelp("PACK", args)) {
    return *help;
  }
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
    const auto own = [arg](const OwnOption& option) {
      return option.Matches(arg);
    };
    if (std::any_of(std::begin(kPackOwnOptions), std::end(kPackOwnOptions),
                    own)) {
      return Refuse("PACK", arg,
                    "PACK takes RESETBIO, CDSET= and CLEARSTATUS once each "
                    "and in this order, right after PACK");
    }
    if (IsLoneNumber(arg)) {
      return Refuse("PACK", arg,
                    "a number on its own belongs right after CDSET=, as in "
                    "CDSET=1000");
    }
    if (std::optional<RefusedOption> stray =
            RefuseStray("PACK", kPackOwnOptions, arg)) {
      return *stray;
    }
  }
  return options;
}

std::variant<BioPackOptions, RefusedOption> ReadBioPackOptions(
    std::span<const std::string_view> args) {
  if (std::optional<RefusedOption> help = RefuseHelp("BIOPACK", args)) {
    return *help;
  }
  BioPackOptions options;
  std::size_t k = 0;
  if (k < args.size() && Is(args[k], "ALL")) {
    options.all = true;
    ++k;
  }
  for (; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    if (Is(arg, "ALL")) {
      return Refuse("BIOPACK", arg,
                    "ALL goes right after BIOPACK, once, as in BIOPACK ALL");
    }
    if (std::optional<RefusedOption> stray =
            RefuseStray("BIOPACK", kBioPackOwnOptions, arg)) {
      return *stray;
    }
  }
  return options;
}

std::variant<std::uint16_t, RefusedOption> ReadSecurityLevel(
    std::string_view arg) {
  const std::optional<std::uint64_t> level = PlainNumber(arg, 65535);
  if (!level) {
    return Refuse("SETSEC", arg,
                  "the level is plain digits from 0 to 65535 before the "
                  "name, as in SETSEC 20 Marlow");
  }
  return static_cast<std::uint16_t>(*level);
}

std::string ShownArgument(std::string_view argument) {
  return Shown(argument, argument.empty());
}

std::string QuotedArgument(std::string_view argument) {
  return Shown(argument, true);
}

}  // namespace qalmaint
