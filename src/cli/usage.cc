#include "cli/usage.h"

#include <span>
#include <string_view>

namespace qalmaint {
namespace {

// Each screen is its texts in order, printed one after another. They are
// kept one screen line to a literal, as they appear on the screen.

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
constexpr std::string_view kDelete[] = {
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
constexpr std::string_view kPurge[] = {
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
// The PACK screen pauses for a key after its first half.
constexpr std::string_view kPackFirstHalf[] = {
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
constexpr std::string_view kPackSecondHalf[] = {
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
constexpr std::string_view kSetSecurity[] = {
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
constexpr std::string_view kBioPack[] = {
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

void Show(Env& env, std::span<const std::string_view> texts) {
  for (std::string_view text : texts) env.Write(text);
}

}  // namespace

void ShowUsage(Env& env, int screen) {
  switch (screen) {
    case 0:
      Show(env, kGeneral);
      break;
    case 1:
      Show(env, kDelete);
      break;
    case 2:
      Show(env, kPurge);
      break;
    case 3:
      Show(env, kPackFirstHalf);
      // The key only lets the sysop read the first half; which key it is
      // does not matter. The text that follows is longer than the prompt
      // and covers it.
      env.Pause();
      Show(env, kPackSecondHalf);
      break;
    case 4:
      Show(env, kSetSecurity);
      break;
    case 5:
      Show(env, kBioPack);
      break;
    default:
      break;
  }
}

}  // namespace qalmaint
