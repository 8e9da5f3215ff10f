#include "cli/command_table.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <variant>

#include "commands/bio_pack.h"
#include "commands/delete_setsec.h"
#include "commands/pack.h"
#include "commands/purge.h"
#include "platform/ascii_case.h"
#include "rules/command_options.h"

namespace qalmaint {
namespace {

// Each command's help screen keeps one screen line to a literal, as it
// appears on the screen.

// DELETE takes the argument after it as the name, whatever it reads.
std::optional<Invocation> ParseDelete(const Arguments& args, std::size_t at) {
  const std::optional<std::string_view> name = args.at(at + 1);
  if (!name) return std::nullopt;
  Invocation invocation;
  invocation.operation = Operation::kDelete;
  invocation.name = std::string(*name);
  return invocation;
}

// clang-format off
constexpr std::string_view kDeleteHelp[] = {
    "DELETE Command Syntax:\n\n",
    "QALMAINT DELETE \"<user>\"\n\n",
    "    <user> is the name or partial name of the user you wish to delete.\n",
    "           If you wish to specify a first and last name, <user> must be\n",
    "           enclosed in quotation marks.\n\n",
    "    QALMaint will scan USERS.QAL for users whos real name or handle match\n",
    "<user> and prompt for confirmation before deleting.  If you are specifying a\n",
    "partial name, pressing N will cause QAL to continue scanning the user file.\n\n",
    "Examples:\n\n",
    "QALMAINT DELETE Marlow\n",
    "QALMAINT DELETE \"Ansel Marlow\"\n",
    "QALMAINT DELETE \"Marl\"\n",
    "QALMAINT DELETE \"Jonas Quade\"\n",
};
// clang-format on

// A command's help screen, shown because the command refused an argument.
Invocation Refusal(Operation operation, const RefusedOption& refused);

// PURGE, once followed by anything, takes every argument after it: options
// where they begin with /S or /D, plain words passed over, the rest
// refused.
std::optional<Invocation> ParsePurge(const Arguments& args, std::size_t at) {
  if (!args.at(at + 1)) return std::nullopt;
  const std::variant<PurgeOptions, RefusedOption> read =
      ReadPurgeOptions(args.After(at));
  if (const auto* refused = std::get_if<RefusedOption>(&read)) {
    return Refusal(Operation::kPurge, *refused);
  }
  const PurgeOptions& options = std::get<PurgeOptions>(read);
  // With both values 0 there is nothing to run, and no later word is a
  // command.
  if (options.RunsNothing()) {
    return UsageScreen(0, std::string(kPurgeNeedsALimit));
  }
  Invocation invocation;
  invocation.operation = Operation::kPurge;
  invocation.minimum_security = options.minimum_security;
  invocation.idle_days = options.idle_days;
  return invocation;
}

// clang-format off
constexpr std::string_view kPurgeHelp[] = {
    "PURGE Command Syntax:\n\n",
    "QALMAINT PURGE [/S<sec>] [/D<days>]\n\n",
    "    <sec> is the minimum security a user must have to _NOT_ be purged.  Users\n",
    "          who have a security equal to or above the specified security will\n",
    "          not be deleted under any circumstances.  If not specified, 0 is\n",
    "          assumed (i.e. users will be deleted regardless of security).\n",
    "    <days> is the maximum number of days permitted since the user last entered\n",
    "           QAL.  Users who have not entered QAL in at least the specified\n",
    "           number of days will be deleted.  If not specified or set to 0, all\n",
    "           who's security is low enough will be deleted!\n\n",
    "Examples:\n\n",
    "QALMAINT PURGE /S100\n",
    "QALMAINT PURGE /D30\n",
    "QALMAINT PURGE /S500 /D60\n",
    "QALMAINT PURGE /D45 /S10\n",
};
// clang-format on

// PACK recognises each option only right after the last one taken, and
// only in this order; plain words after them are passed over, the rest
// refused.
std::optional<Invocation> ParsePack(const Arguments& args, std::size_t at) {
  const std::variant<PackOptions, RefusedOption> read =
      ReadPackOptions(args.After(at));
  if (const auto* refused = std::get_if<RefusedOption>(&read)) {
    return Refusal(Operation::kPack, *refused);
  }
  Invocation invocation;
  invocation.operation = Operation::kPack;
  invocation.pack = std::get<PackOptions>(read);
  return invocation;
}

// clang-format off
constexpr std::string_view kPackHelp[] = {
    "PACK Command Syntax:\n\n",
    "QALMAINT PACK [RESETBIO] [CDSET=x] [CLEARSTATUS]\n\n",
    "    QALMaint will remove all blank (deleted) user records from USERS.QAL.\n",
    "It will also update BIOIDX.QAL to reflect the changes made to the user file.\n",
    "This operation should be run after a DELETE or PURGE command to compress the\n",
    "size of the user file and speed user searching in QAL.\n\n",
    "    The optional RESETBIO parameter will clear the \"Biography Filled Out\" flag\n",
    "for each user.  This flag is set after a user has responded to at least one\n",
    "biography question.  When the flag is not set, the biography editor will\n",
    "invite the user to fill out their entire biography when they first enter the\n",
    "editor.  Clearing it is useful if you have deleted the biography files for any\n",
    "reason, as it makes things easier on the users.\n\n",
    "Press any key to continue...\r",
};
constexpr std::string_view kPackHelpAfterKey[] = {
    "    The optional CDSET parameter will reset the Zorbits total of ALL users to\n",
    "the specified value (x).  This is useful when upgrading from an older version\n",
    "of QAL or if you need to reset the Zorbits for any other reason.\n\n",
    "    The optional CLEARSTATUS parameter clears all user statuses.  This is\n",
    "useful if you have in the past run a version of QAL or YOL prior to v2.00,\n",
    "as the old user descriptions may be placed in the status.\n\n",
    "!!!!    Only one optional parameter may be used at a time right now.\n\n",
    "Examples:\n\n",
    "QALMAINT PACK\n",
    "QALMAINT PACK CDSET=1000\n",
    "QALMAINT PACK RESETBIO\n",
    "QALMAINT PACK CLEARSTATUS\n",
};
// clang-format on

// SETSEC's level is always the first argument after it and the name the
// second; without both the scan goes on. The name is free text; a level
// that is not plain digits is refused rather than read as some other level.
std::optional<Invocation> ParseSetSecurity(const Arguments& args,
                                           std::size_t at) {
  const std::optional<std::string_view> level = args.at(at + 1);
  const std::optional<std::string_view> name = args.at(at + 2);
  if (!level || !name) return std::nullopt;
  const std::variant<std::uint16_t, RefusedOption> read =
      ReadSecurityLevel(*level);
  if (const auto* refused = std::get_if<RefusedOption>(&read)) {
    return Refusal(Operation::kSetSecurity, *refused);
  }
  Invocation invocation;
  invocation.operation = Operation::kSetSecurity;
  invocation.level = std::get<std::uint16_t>(read);
  invocation.name = std::string(*name);
  return invocation;
}

// clang-format off
constexpr std::string_view kSetSecurityHelp[] = {
    "SETSEC Command Syntax:\n\n",
    "QALMAINT SETSEC <sec> \"<user>\"\n\n",
    "    <sec> is the new security you wish to assign, from 0 to 65535.\n",
    "           If you wish to specify a first and last name, <user> must be\n",
    "           enclosed in quotation marks.\n\n",
    "    QALMaint will scan USERS.QAL for users whos real name or handle match\n",
    "<user> and prompt for confirmation before changing the user's security.  If\n",
    "you are specifying a partial name, pressing N will cause QAL to continue\n",
    "scanning the user file.\n\n",
    "Examples:\n\n",
    "QALMAINT SETSEC 20 Marlow\n",
    "QALMAINT SETSEC 100 \"Ansel Marlow\"\n",
    "QALMAINT SETSEC 0 \"Marl\"\n",
    "QALMAINT SETSEC 65535 \"Jonas Quade\"\n",
};
// clang-format on

// BIOPACK takes ALL right after it: other plain words after it are passed
// over, and what looks like an option, or ALL elsewhere, is refused.
std::optional<Invocation> ParseBioPack(const Arguments& args, std::size_t at) {
  const std::variant<BioPackOptions, RefusedOption> read =
      ReadBioPackOptions(args.After(at));
  if (const auto* refused = std::get_if<RefusedOption>(&read)) {
    return Refusal(Operation::kBioPack, *refused);
  }
  Invocation invocation;
  invocation.operation = Operation::kBioPack;
  invocation.bio_pack = std::get<BioPackOptions>(read);
  return invocation;
}

// clang-format off
constexpr std::string_view kBioPackHelp[] = {
    "BIOPACK Command Syntax:\n\n",
    "QALMAINT BIOPACK\n\n",
    "    QALMaint will remove all unused response records from BIORESP.QAL.\n",
    "This operation should be run after a PACK command to get rid of responses\n",
    "from users that may have just been deleted.  Packing BIORESP.QAL will speed\n",
    "biography searching and reduce disk space used.\n\n",
    "Example:\n\n",
    "QALMAINT BIOPACK\n",
};
// clang-format on

constexpr Command kCommands[] = {
    {Operation::kDelete,
     "DELETE",
     {kDeleteHelp, {}},
     ParseDelete,
     [](Env& env, const Invocation& invocation) {
       return DeleteUser(env, env, invocation.name);
     },
     "DELETE needs a name"},
    {Operation::kPurge,
     "PURGE",
     {kPurgeHelp, {}},
     ParsePurge,
     [](Env& env, const Invocation& invocation) {
       return PurgeUsers(env, env, env, invocation.minimum_security,
                         invocation.idle_days);
     },
     kPurgeNeedsALimit},
    {Operation::kPack,
     "PACK",
     {kPackHelp, kPackHelpAfterKey},
     ParsePack,
     [](Env& env, const Invocation& invocation) {
       return PackUsers(env, env, invocation.pack);
     },
     {}},
    {Operation::kSetSecurity,
     "SETSEC",
     {kSetSecurityHelp, {}},
     ParseSetSecurity,
     [](Env& env, const Invocation& invocation) {
       return SetSecurity(env, env, invocation.level, invocation.name);
     },
     "SETSEC needs a level and a name"},
    {Operation::kBioPack,
     "BIOPACK",
     {kBioPackHelp, {}},
     ParseBioPack,
     [](Env& env, const Invocation& invocation) {
       return PackBiographies(env, env, invocation.bio_pack);
     },
     {}},
};

Invocation Refusal(Operation operation, const RefusedOption& refused) {
  int screen = 0;
  for (std::size_t row = 0; row < std::size(kCommands); ++row) {
    if (kCommands[row].operation == operation)
      screen = static_cast<int>(row) + 1;
  }
  return UsageScreen(screen, refused.Message());
}

}  // namespace

std::optional<std::string_view> Arguments::at(std::size_t i) const {
  if (i >= args_.size()) return std::nullopt;
  return args_[i];
}

bool Arguments::Is(std::size_t i, std::string_view word) const {
  return i < args_.size() && SameIgnoringAsciiCase(args_[i], word);
}

std::span<const std::string_view> Arguments::After(std::size_t i) const {
  return i < args_.size() ? args_.subspan(i + 1) : args_.subspan(0, 0);
}

std::span<const Command> Commands() { return kCommands; }

}  // namespace qalmaint
