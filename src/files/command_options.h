// The options of PURGE and PACK, read one way for qalmaint and for qalinfo,
// so that a preview or a check of a cron line cannot come to differ from
// the run it is about.
//
// The options are strict where a slip would widen what a command deletes or
// resets, or quietly leave out what the sysop asked for: an option that
// would be lost or misread is refused before any file is opened. A word that
// shows no such intent is still passed over, as it always was.
#ifndef QALMAINT_FILES_COMMAND_OPTIONS_H_
#define QALMAINT_FILES_COMMAND_OPTIONS_H_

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

// An argument that a command refuses, and why.
struct RefusedOption {
  std::string_view command;  // "PURGE" or "PACK"
  std::string argument;      // as it was typed
  std::string reason;

  // The line both programs put on standard error after their own name:
  // PURGE refuses -S20: ...
  std::string Message() const;
  bool operator==(const RefusedOption&) const = default;
};

// What PURGE says when it has no limit to go by, in both programs.
inline constexpr std::string_view kPurgeNeedsALimit =
    "PURGE needs /S or /D other than 0";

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

// An argument as a message shows it: as it is, or in double quotes where it
// is empty or holds a blank or a quote, with every byte that is not
// printable ASCII as \xHH, so that no control byte reaches a terminal.
std::string ShownArgument(std::string_view argument);

}  // namespace qalmaint

#endif  // QALMAINT_FILES_COMMAND_OPTIONS_H_
