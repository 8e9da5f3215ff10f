// The options of qalmaint's commands, read one way for qalmaint and for
// qalinfo, so that a preview or a check of a cron line cannot come to differ
// from the run it is about.
//
// The options are strict where a slip would widen what a command deletes or
// resets, run a command that was only to be looked at, or quietly leave out
// what the sysop asked for: an option that would be lost or misread is
// refused before any file is opened. A plain word that shows no such intent
// is still passed over, as it always was.
#ifndef QALMAINT_RULES_COMMAND_OPTIONS_H_
#define QALMAINT_RULES_COMMAND_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace qalmaint {

struct PurgeOptions {
  std::uint16_t minimum_security = 0;  // /S; 0 when not given
  std::uint16_t idle_days = 0;         // /D; 0 when not given

  // With both 0 PURGE has no limit to go by and runs nothing.
  bool RunsNothing() const { return minimum_security == 0 && idle_days == 0; }
  bool operator==(const PurgeOptions&) const = default;
};

struct PackOptions {
  bool reset_bio = false;                     // RESETBIO
  std::optional<std::uint32_t> zorbit_total;  // CDSET=x; 0 is a total too
  bool clear_status = false;                  // CLEARSTATUS
  bool operator==(const PackOptions&) const = default;
};

// A new option of BIOPACK's is a field here, a row of kBioPackOwnOptions
// and a step of ReadBioPackOptions.
struct BioPackOptions {
  // ALL: every unused response in one run, not at most 10,000.
  bool all = false;
  bool operator==(const BioPackOptions&) const = default;
};

// One of a command's own options: an argument that is the word, or where a
// value follows in the same argument (/S20, CDSET=5), that begins with it;
// only a to z of the argument fold to capitals.
struct OwnOption {
  std::string_view word;
  bool value_follows = false;

  bool Matches(std::string_view arg) const;
};

// What each command takes after its word. An argument that begins with - or
// / and is none of these is refused.
inline constexpr OwnOption kPurgeOwnOptions[] = {{"/S", true}, {"/D", true}};
inline constexpr OwnOption kPackOwnOptions[] = {
    {"RESETBIO"}, {"CDSET=", true}, {"CLEARSTATUS"}};
inline constexpr OwnOption kBioPackOwnOptions[] = {{"ALL"}};

// An argument that a command refuses, and why.
struct RefusedOption {
  std::string_view command;  // "PURGE", "PACK", "SETSEC" or "BIOPACK"
  std::string argument;      // as it was typed
  std::string reason;
  // No option of the command's at all (--dry-run, --format=csv, a request
  // for help), rather than one of them misread: where the command line is
  // also qalinfo's own, it is one of qalinfo's it does not know.
  bool unknown = false;

  // The line both programs put on standard error after their own name:
  // PURGE refuses -S20: ...
  std::string Message() const;
  bool operator==(const RefusedOption&) const = default;
};

// What PURGE says when it has no limit to go by, in both programs.
inline constexpr std::string_view kPurgeNeedsALimit =
    "PURGE needs /S or /D other than 0";

// What asks for a command's help screen right after its word: ?, --help,
// -h, -?, /? and /H, in any case. The help screen is then shown in place of
// the command.
bool AsksForHelp(std::string_view arg);

// An argument written as an option: it begins with - or /. Before the
// command word qalmaint refuses one, as a command refuses one that is not
// its own.
bool LooksLikeOption(std::string_view arg);

// Each reader below refuses, besides what it names:
// - a request for the help screen as the first argument, where qalinfo
//   reads them (qalmaint shows the screen before it reads them);
// - an argument that begins with - or / and is none of the command's own
//   options (--dry-run, -n, /Q): PURGE's refusal names the preview that shows
//   what it would do;
// - an argument that holds a quote, a blank, a control byte or a byte
//   outside ASCII, or /S or /D followed by a digit after its start: the
//   commands take no free text, so such a word is a garbled option
//   ("/S20" with its quotes kept, " /S20", x/S20, a full-width letter).
// A plain ASCII word without a leading - or / is passed over.

// The arguments after PURGE, in any order: /S<sec> and /D<days> in either
// case, their value plain decimal digits up to 65535, the last of each
// deciding. Refused: a /S or /D with any other value (/S, /S20x, /S-1,
// /D70000), a number on its own (90, the value parted from its option), and
// an S or D option written another way (-S20, -d90, S20). Everything else is
// passed over.
std::variant<PurgeOptions, RefusedOption> ReadPurgeOptions(
    std::span<const std::string_view> args);

// The arguments after PACK: RESETBIO, CDSET=<total> and CLEARSTATUS, each
// only right after PACK or the option before it that was taken, so only in
// this order; the total plain decimal digits up to 4,294,967,295. Refused: a
// CDSET= with any other value (CDSET=, CDSET=1O00, CDSET=-1), and a later
// argument that would be passed over although it is one of these options
// (out of order or twice), CDSET without its equals sign, or a number.
// Everything else is passed over.
std::variant<PackOptions, RefusedOption> ReadPackOptions(
    std::span<const std::string_view> args);

// The arguments after BIOPACK: ALL, in any case, only right after BIOPACK.
// Refused: ALL anywhere else, where it would be passed over and the run
// would stop at 10,000. Everything else is passed over.
std::variant<BioPackOptions, RefusedOption> ReadBioPackOptions(
    std::span<const std::string_view> args);

// SETSEC's level: plain decimal digits up to 65535, nothing else (1OO, -1,
// 70000, 20abc, a name where the level belongs).
std::variant<std::uint16_t, RefusedOption> ReadSecurityLevel(
    std::string_view arg);

// An argument as a message shows it: as it is, or in double quotes where it
// is empty or holds a blank or a quote, with every byte that is not
// printable ASCII as \xHH, so that no control byte reaches a terminal.
std::string ShownArgument(std::string_view argument);
// The same, always in double quotes.
std::string QuotedArgument(std::string_view argument);

}  // namespace qalmaint

#endif  // QALMAINT_RULES_COMMAND_OPTIONS_H_
