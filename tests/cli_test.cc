// The command front end: how every command line is read, and what the real
// program prints for the help screens and the general usage screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/invocation.h"
#include "cli/usage.h"
#include "fault_env.h"
#include "test_support.h"

namespace qalmaint {
namespace {

using test::kBanner;
using test::RunOptions;
using test::RunQalmaint;
using test::RunResult;
using test::TempDir;

Invocation Usage(int screen, std::string complaint = {}) {
  return {.screen = screen, .complaint = std::move(complaint)};
}

// The general usage screen because nothing ran, and why.
Invocation Unknown(std::string_view arg) {
  return Usage(0, "unknown command " + std::string(arg));
}
Invocation Before(std::string_view shown) {
  return Usage(0, std::string(shown) +
                      " stands before the command word; a command's options "
                      "follow it, as in PURGE /S20 /D90");
}
Invocation Level(std::string_view shown) {
  return Usage(4, "SETSEC refuses " + std::string(shown) +
                      ": the level is plain digits from 0 to 65535 before "
                      "the name, as in SETSEC 20 Marlow");
}
Invocation Needs(std::string_view command) {
  const std::string word(command);
  if (word == "PURGE") return Usage(0, "PURGE needs /S or /D other than 0");
  if (word == "DELETE") return Usage(0, "DELETE needs a name");
  return Usage(0, "SETSEC needs a level and a name");
}

Invocation Delete(std::string name) {
  return {.operation = Operation::kDelete, .name = std::move(name)};
}

Invocation SetSec(std::uint16_t level, std::string name) {
  return {.operation = Operation::kSetSecurity,
          .name = std::move(name),
          .level = level};
}

Invocation Purge(std::uint16_t minimum_security, std::uint16_t idle_days) {
  return {.operation = Operation::kPurge,
          .minimum_security = minimum_security,
          .idle_days = idle_days};
}

Invocation Pack(bool reset_bio = false,
                std::optional<std::uint32_t> zorbit_total = std::nullopt,
                bool clear_status = false) {
  return {.operation = Operation::kPack,
          .pack = {reset_bio, zorbit_total, clear_status}};
}

Invocation Finish() { return {.operation = Operation::kFinishReplacement}; }

Invocation Version() { return {.operation = Operation::kShowVersion}; }

Invocation BioPack(bool all = false) {
  return {.operation = Operation::kBioPack, .bio_pack = {.all = all}};
}

std::string Describe(const Invocation& v) {
  switch (v.operation) {
    case Operation::kShowUsage:
      return "ShowUsage(" + std::to_string(v.screen) + ") saying \"" +
             v.complaint + "\"";
    case Operation::kShowVersion:
      return "the version line";
    case Operation::kFinishReplacement:
      return "the finishing run";
    case Operation::kDelete:
      return "DeleteUser(\"" + v.name + "\")";
    case Operation::kSetSecurity:
      return "SetSecurity(" + std::to_string(v.level) + ", \"" + v.name + "\")";
    case Operation::kPurge:
      return "PurgeUsers(" + std::to_string(v.minimum_security) + ", " +
             std::to_string(v.idle_days) + ")";
    case Operation::kPack:
      return std::string("PackUsers(") + (v.pack.reset_bio ? "true" : "false") +
             ", " +
             (v.pack.zorbit_total ? std::to_string(*v.pack.zorbit_total)
                                  : std::string("none")) +
             ", " + (v.pack.clear_status ? "true" : "false") + ")";
    case Operation::kBioPack:
      return v.bio_pack.all ? "PackBiographies(ALL)" : "PackBiographies()";
  }
  return "?";
}

Invocation Parse(const std::vector<std::string_view>& words) {
  std::vector<std::string_view> args = {"qalmaint"};
  args.insert(args.end(), words.begin(), words.end());
  return ParseCommandLine(args);
}

struct DispatchCase {
  std::vector<std::string_view> args;  // after the program's name
  Invocation expected;
};

TEST(Dispatcher, EveryCommandLineBecomesItsInvocation) {
  const DispatchCase cases[] = {
      // Nothing to run.
      {{}, Usage(0, "no command given")},
      {{"frobnicate"}, Unknown("frobnicate")},
      {{"PAKC"}, Unknown("PAKC")},
      {{""}, Unknown("\"\"")},
      {{"PAKC", "\x1b[2J"}, Unknown("PAKC")},
      {{"\x1b[2J"}, Unknown("\\x1B[2J")},

      // What a Unix user asks first; only as the first argument.
      {{"--help"}, Usage(0)},
      {{"-h", "PACK"}, Usage(0)},
      {{"--version"}, Version()},
      {{"--HELP"}, Before("--HELP")},
      {{"DELETE", "--version"}, Delete("--version")},
      {{"--finish-replacement"}, Finish()},
      {{"x", "--help"}, Before("--help")},

      // Help where help is asked for: right after any command word. The
      // spellings after each command, and what is refused, are in
      // OptionLines.
      {{"PACK", "--help"}, Usage(3)},
      {{"delete", "-H", "Marlow"}, Usage(1)},
      {{"SETSEC", "/h", "20", "Marlow"}, Usage(4)},
      {{"PACK", "RESETBIO", "--help"},
       Usage(3, "PACK refuses --help: PACK has no such option")},

      // An option before the command word: nothing runs, and nothing after
      // it is looked at.
      {{"/S20", "PURGE", "/D90"}, Before("/S20")},
      {{"x", "-n", "PACK"}, Before("-n")},
      {{"-", "BIOPACK"}, Before("-")},
      {{"frobnicate", "/\xEF", "DELETE", "Marlow"}, Before("/\\xEF")},
      // After a command word that lacked its arguments, that is why.
      {{"SETSEC", "-1"}, Needs("SETSEC")},
      {{"SETSEC", "/S20", "PACK"}, Level("/S20")},

      // DELETE: the next argument is the name, whatever it reads.
      {{"DELETE", "Marlow"}, Delete("Marlow")},
      {{"delete", "Marlow"}, Delete("Marlow")},
      {{"DeLeTe", "Marlow"}, Delete("Marlow")},
      {{"DELETE", "Ansel Marlow"}, Delete("Ansel Marlow")},
      {{"DELETE", "m\xE4rlow"}, Delete("m\xE4rlow")},
      {{"DELETE", ""}, Delete("")},
      {{"DELETE", "PACK"}, Delete("PACK")},
      {{"DELETE", "BIOPACK", "PACK"}, Delete("BIOPACK")},
      {{"DELETE", "Marlow", "?"}, Delete("Marlow")},
      {{"DELETE", "?"}, Usage(1)},
      {{"DELETE", "?", "Marlow"}, Usage(1)},
      {{"DELETE"}, Needs("DELETE")},
      {{"DELETEX", "Marlow"}, Unknown("DELETEX")},
      {{"DELET", "Marlow"}, Unknown("DELET")},
      // Only a to z fold; a byte above 127 must be the same byte.
      {{"DELET\xC5", "Marlow"}, Unknown("DELET\\xC5")},
      {{"frobnicate", "DELETE", "Marlow"}, Delete("Marlow")},

      // PURGE: every argument after it is an option or passed over.
      // The rest of PURGE's and PACK's refusals are in OptionLines, run on
      // the real program below.
      {{"PURGE"}, Needs("PURGE")},
      {{"frobnicate", "PURGE"}, Needs("PURGE")},
      {{"PURGE", "/S0", "/D0"}, Needs("PURGE")},
      {{"PURGE", "/S", "100"},
       Usage(2,
             "PURGE refuses /S: /S takes a number from 0 to 65535 right "
             "after it, as in /S20")},
      {{"PURGE", "/S100"}, Purge(100, 0)},
      {{"PURGE", "/D30"}, Purge(0, 30)},
      {{"PURGE", "/S500", "/D60"}, Purge(500, 60)},
      {{"PURGE", "/D45", "/S10"}, Purge(10, 45)},
      {{"PURGE", "/D30", "/D60"}, Purge(0, 60)},
      {{"PURGE", "/S5", "/S0"}, Needs("PURGE")},
      {{"PURGE", "x", "/s100", "y", "/d5"}, Purge(100, 5)},
      {{"purge", "/S65535"}, Purge(65535, 0)},
      {{"PURGE", "/S00000000000000000001"}, Purge(1, 0)},
      {{"PURGE", "x/S5"},
       Usage(2,
             "PURGE refuses x/S5: PURGE takes no free text, and an option "
             "run together with other text would be lost")},
      {{"PURGE", "?", "/S5"}, Usage(2)},
      {{"PURGE", "?"}, Usage(2)},
      {{"PURGE", "/S5", "?"}, Purge(5, 0)},
      // PURGE consumes every later word, also when it then runs nothing.
      {{"PURGE", "BIOPACK"}, Needs("PURGE")},
      {{"PURGE", "/S0", "PACK"}, Needs("PURGE")},
      {{"PURGE", "DELETE", "Marlow"}, Needs("PURGE")},
      {{"PURGE", "PACK", "/D7"}, Purge(0, 7)},

      // PACK: RESETBIO, CDSET=, CLEARSTATUS, each only right after the
      // last argument taken.
      {{"PACK"}, Pack()},
      {{"pack"}, Pack()},
      {{"PACK", "RESETBIO"}, Pack(true)},
      {{"PACK", "CDSET=1000"}, Pack(false, 1000)},
      {{"PACK", "CLEARSTATUS"}, Pack(false, std::nullopt, true)},
      {{"PACK", "RESETBIO", "CDSET=1000", "CLEARSTATUS"},
       Pack(true, 1000, true)},
      {{"pack", "resetbio", "cdset=12", "clearstatus"}, Pack(true, 12, true)},
      {{"PACK", "RESETBIO", "CLEARSTATUS"}, Pack(true, std::nullopt, true)},
      {{"PACK", "CDSET=7", "CLEARSTATUS"}, Pack(false, 7, true)},
      {{"PACK", "CLEARSTATUS", "RESETBIO"},
       Usage(3,
             "PACK refuses RESETBIO: PACK takes RESETBIO, CDSET= and "
             "CLEARSTATUS once each and in this order, right after PACK")},
      {{"PACK", "RESETBIOX"}, Pack()},
      {{"PACK", "CDSET=0"}, Pack(false, 0)},
      {{"PACK", "CDSET=4294967295"}, Pack(false, 4294967295u)},
      {{"PACK", "CDSET=5", "BIOPACK", "x"}, Pack(false, 5)},
      {{"PACK", "?"}, Usage(3)},
      {{"PACK", "RESETBIO", "?"}, Pack(true)},
      {{"PACK", "BIOPACK"}, Pack()},

      // SETSEC: the level is always the first argument after it, plain
      // digits; the name is free text. The refused levels are in
      // OptionLines.
      {{"SETSEC", "20", "Marlow"}, SetSec(20, "Marlow")},
      {{"setsec", "007", "-x"}, SetSec(7, "-x")},
      {{"SETSEC", "20", "?"}, SetSec(20, "?")},
      {{"SETSEC", "20", "PACK"}, SetSec(20, "PACK")},
      {{"SETSEC", "DELETE", "Marlow"}, Level("DELETE")},
      {{"SETSEC", "PACK", "RESETBIO"}, Level("PACK")},
      {{"SETSEC", "?"}, Usage(4)},
      {{"SETSEC", "?", "Marlow"}, Usage(4)},
      {{"SETSEC"}, Needs("SETSEC")},
      {{"SETSEC", "20"}, Needs("SETSEC")},
      // A SETSEC without its two arguments leaves the scan going.
      {{"SETSEC", "PACK"}, Pack()},
      {{"SETSEC", "BIOPACK"}, BioPack()},
      {{"SETSEC", "DELETE"}, Needs("SETSEC")},
      {{"x", "SETSEC", "y"}, Needs("SETSEC")},

      // BIOPACK passes over plain words after it, and a "?" after another;
      // ALL right after it is its option (the refusals of ALL elsewhere are
      // in OptionLines).
      {{"BIOPACK"}, BioPack()},
      {{"biopack"}, BioPack()},
      {{"BIOPACK", "ALL"}, BioPack(true)},
      {{"biopack", "aLl", "x"}, BioPack(true)},
      {{"BIOPACK", "ALL", "?"}, BioPack(true)},
      {{"BIOPACK", "ALLE"}, BioPack()},
      {{"PACK", "ALL"}, Pack()},
      {{"BIOPACK", "?"}, Usage(5)},
      {{"BIOPACK", "x", "?"}, BioPack()},
      {{"BIOPACK", "DELETE", "Marlow"}, BioPack()},
      {{"BIOPACK", "PACK", "x"}, BioPack()},

      // The first command word from the left whose conditions hold decides.
      {{"x", "y", "PACK"}, Pack()},
      {{"DELETE", "Marlow", "PACK"}, Delete("Marlow")},
      {{"DELETEX", "BIOPACK"}, BioPack()},
      {{"", "PACK", "RESETBIO"}, Pack(true)},
      {{"?", "BIOPACK"}, BioPack()},
      {{"DELETE", "-x", "PACK"}, Delete("-x")},
  };
  for (const DispatchCase& c : cases) {
    std::string line = "qalmaint";
    for (std::string_view arg : c.args) line += " [" + std::string(arg) + "]";
    const Invocation got = Parse(c.args);
    EXPECT_EQ(got, c.expected) << line << "\n  gives    " << Describe(got)
                               << "\n  expected " << Describe(c.expected);
  }
}

// The help texts, as a sysop reads them.
// clang-format off
const std::string kGeneralScreen =
    "QALMaint Command Line:\n\n"
    "QALMAINT <command> [<options>]\n\n"
    "    <command> is one of the following:\n\n"
    "*   DELETE          Removes a user from the user file.\n"
    "    PURGE           Purges users who no longer call the system.\n"
    "    PACK            Removes empty (deleted) user records from the user file.\n"
    "*   SETSEC          Sets a user's security level.\n"
    "    BIOPACK         Removes unused biography responses.\n"
    "\n    NOTE:  Commands marked with a * require user interaction and should not\n"
    "be run inside a batch file.\n\n"
    "    For help on any command, enter:\n\n"
    "QALMAINT <command> ?\n";

const std::string kDeleteScreen =
    "DELETE Command Syntax:\n\n"
    "QALMAINT DELETE \"<user>\"\n\n"
    "    <user> is the name or partial name of the user you wish to delete.\n"
    "           If you wish to specify a first and last name, <user> must be\n"
    "           enclosed in quotation marks.\n\n"
    "    QALMaint will scan USERS.QAL for users whos real name or handle match\n"
    "<user> and prompt for confirmation before deleting.  If you are specifying a\n"
    "partial name, pressing N will cause QAL to continue scanning the user file.\n\n"
    "Examples:\n\n"
    "QALMAINT DELETE Marlow\n"
    "QALMAINT DELETE \"Ansel Marlow\"\n"
    "QALMAINT DELETE \"Marl\"\n"
    "QALMAINT DELETE \"Jonas Quade\"\n";

const std::string kPurgeScreen =
    "PURGE Command Syntax:\n\n"
    "QALMAINT PURGE [/S<sec>] [/D<days>]\n\n"
    "    <sec> is the minimum security a user must have to _NOT_ be purged.  Users\n"
    "          who have a security equal to or above the specified security will\n"
    "          not be deleted under any circumstances.  If not specified, 0 is\n"
    "          assumed (i.e. users will be deleted regardless of security).\n"
    "    <days> is the maximum number of days permitted since the user last entered\n"
    "           QAL.  Users who have not entered QAL in at least the specified\n"
    "           number of days will be deleted.  If not specified or set to 0, all\n"
    "           who's security is low enough will be deleted!\n\n"
    "Examples:\n\n"
    "QALMAINT PURGE /S100\n"
    "QALMAINT PURGE /D30\n"
    "QALMAINT PURGE /S500 /D60\n"
    "QALMAINT PURGE /D45 /S10\n";

const std::string kPackScreen =
    "PACK Command Syntax:\n\n"
    "QALMAINT PACK [RESETBIO] [CDSET=x] [CLEARSTATUS]\n\n"
    "    QALMaint will remove all blank (deleted) user records from USERS.QAL.\n"
    "It will also update BIOIDX.QAL to reflect the changes made to the user file.\n"
    "This operation should be run after a DELETE or PURGE command to compress the\n"
    "size of the user file and speed user searching in QAL.\n\n"
    "    The optional RESETBIO parameter will clear the \"Biography Filled Out\" flag\n"
    "for each user.  This flag is set after a user has responded to at least one\n"
    "biography question.  When the flag is not set, the biography editor will\n"
    "invite the user to fill out their entire biography when they first enter the\n"
    "editor.  Clearing it is useful if you have deleted the biography files for any\n"
    "reason, as it makes things easier on the users.\n\n"
    "Press any key to continue...\r"
    "    The optional CDSET parameter will reset the Zorbits total of ALL users to\n"
    "the specified value (x).  This is useful when upgrading from an older version\n"
    "of QAL or if you need to reset the Zorbits for any other reason.\n\n"
    "    The optional CLEARSTATUS parameter clears all user statuses.  This is\n"
    "useful if you have in the past run a version of QAL or YOL prior to v2.00,\n"
    "as the old user descriptions may be placed in the status.\n\n"
    "!!!!    Only one optional parameter may be used at a time right now.\n\n"
    "Examples:\n\n"
    "QALMAINT PACK\n"
    "QALMAINT PACK CDSET=1000\n"
    "QALMAINT PACK RESETBIO\n"
    "QALMAINT PACK CLEARSTATUS\n";

const std::string kSetSecurityScreen =
    "SETSEC Command Syntax:\n\n"
    "QALMAINT SETSEC <sec> \"<user>\"\n\n"
    "    <sec> is the new security you wish to assign, from 0 to 65535.\n"
    "           If you wish to specify a first and last name, <user> must be\n"
    "           enclosed in quotation marks.\n\n"
    "    QALMaint will scan USERS.QAL for users whos real name or handle match\n"
    "<user> and prompt for confirmation before changing the user's security.  If\n"
    "you are specifying a partial name, pressing N will cause QAL to continue\n"
    "scanning the user file.\n\n"
    "Examples:\n\n"
    "QALMAINT SETSEC 20 Marlow\n"
    "QALMAINT SETSEC 100 \"Ansel Marlow\"\n"
    "QALMAINT SETSEC 0 \"Marl\"\n"
    "QALMAINT SETSEC 65535 \"Jonas Quade\"\n";

const std::string kBioPackScreen =
    "BIOPACK Command Syntax:\n\n"
    "QALMAINT BIOPACK\n\n"
    "    QALMaint will remove all unused response records from BIORESP.QAL.\n"
    "This operation should be run after a PACK command to get rid of responses\n"
    "from users that may have just been deleted.  Packing BIORESP.QAL will speed\n"
    "biography searching and reduce disk space used.\n\n"
    "Example:\n\n"
    "QALMAINT BIOPACK\n";
// clang-format on

// A folder with data files in it, so a run can be seen to touch none.
struct DataFolder {
  TempDir dir;
  std::string users = test::UserFile(
      {test::MakeUser("Ansel Marlow", "Marl"), test::MakeBlankUser()});
  std::string index =
      test::Records(std::vector{test::MakeIndex({1, 2}), test::MakeIndex({})});
  std::string responses =
      test::Records(std::vector{test::MakeResponse(1), test::MakeResponse(2)});

  DataFolder() {
    dir.Write("USERS.QAL", users);
    dir.Write("BIOIDX.QAL", index);
    dir.Write("BIORESP.QAL", responses);
  }
  void ExpectUntouched() const {
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"BIOIDX.QAL", "BIORESP.QAL",
                                                    "USERS.QAL"}));
    EXPECT_EQ(dir.Read("USERS.QAL"), users);
    EXPECT_EQ(dir.Read("BIOIDX.QAL"), index);
    EXPECT_EQ(dir.Read("BIORESP.QAL"), responses);
  }
};

// Without a terminal nothing is cleared: the output starts with the banner
// itself and holds no escape sequence. A screen shown because nothing ran
// says why on standard error.
TEST(HelpScreens, EachScreenFollowsTheBannerAndSetsItsExitStatus) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    const std::string& screen;
    int exit_status;
    std::string errors;
  } cases[] = {
      {{"DELETE", "?"}, "", kDeleteScreen, 0, ""},
      {{"PURGE", "?"}, "", kPurgeScreen, 0, ""},
      {{"PURGE", "?", "/S5"}, "", kPurgeScreen, 0, ""},
      // Printed to a pipe, the PACK screen does not wait for a key, whatever
      // the input holds.
      {{"PACK", "?"}, "x", kPackScreen, 0, ""},
      {{"PACK", "?"}, "", kPackScreen, 0, ""},
      {{"SETSEC", "?"}, "", kSetSecurityScreen, 0, ""},
      {{"BIOPACK", "?"}, "", kBioPackScreen, 0, ""},
      {{"biopack", "?"}, "", kBioPackScreen, 0, ""},
      {{"--help"}, "", kGeneralScreen, 0, ""},
      {{"-h"}, "", kGeneralScreen, 0, ""},
      {{}, "", kGeneralScreen, 2, "qalmaint: no command given\n"},
      {{"PAKC"}, "", kGeneralScreen, 2, "qalmaint: unknown command PAKC\n"},
      {{"PURGE"},
       "",
       kGeneralScreen,
       2,
       "qalmaint: PURGE needs /S or /D other than 0\n"},
      {{"PURGE", "/S0", "/D0"},
       "",
       kGeneralScreen,
       2,
       "qalmaint: PURGE needs /S or /D other than 0\n"},
      {{"PURGE", "BIOPACK"},
       "",
       kGeneralScreen,
       2,
       "qalmaint: PURGE needs /S or /D other than 0\n"},
      {{"SETSEC", "20"},
       "",
       kGeneralScreen,
       2,
       "qalmaint: SETSEC needs a level and a name\n"},
      {{"DELETE"}, "", kGeneralScreen, 2, "qalmaint: DELETE needs a name\n"},
      {{"DELETEX", "Marlow"},
       "",
       kGeneralScreen,
       2,
       "qalmaint: unknown command DELETEX\n"},
      // An option before the command word would be lost.
      {{"/S20", "PURGE", "/D90"},
       "",
       kGeneralScreen,
       2,
       "qalmaint: /S20 stands before the command word; a command's options "
       "follow it, as in PURGE /S20 /D90\n"},
      {{"--dry-run", "PACK"},
       "",
       kGeneralScreen,
       2,
       "qalmaint: --dry-run stands before the command word; a command's "
       "options follow it, as in PURGE /S20 /D90\n"},
  };
  for (const auto& c : cases) {
    std::string line = "qalmaint";
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE(line + " with input \"" + c.input + "\"");
    DataFolder folder;
    const RunResult result = RunQalmaint(folder.dir.path(), c.args, {c.input});
    EXPECT_EQ(result.output, kBanner + c.screen);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.signal, 0);
    folder.ExpectUntouched();
  }
}

// For a script: the line alone, no banner and no cleared screen.
TEST(HelpScreens, VersionIsOneLine) {
  TempDir dir;
  const RunResult result = RunQalmaint(dir.path(), {"--version"});
  EXPECT_EQ(result.output, "qalmaint " QALMAINT_VERSION "\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.exit_status, 0);
}

std::string Shown(const std::vector<std::string>& args) {
  std::string line = "qalmaint";
  for (const std::string& arg : args) line += " [" + arg + "]";
  return line;
}

// The help screen of the command a line names, by its command word.
const std::string& ScreenOf(const std::vector<std::string>& args) {
  const struct {
    std::string_view word;
    const std::string& screen;
  } screens[] = {{"DELETE", kDeleteScreen},
                 {"PURGE", kPurgeScreen},
                 {"PACK", kPackScreen},
                 {"SETSEC", kSetSecurityScreen},
                 {"BIOPACK", kBioPackScreen}};
  std::string word;
  for (char c : args.at(0)) word += static_cast<char>(std::toupper(c));
  for (const auto& s : screens) {
    if (s.word == word) return s.screen;
  }
  ADD_FAILURE() << "no command word: " << args.at(0);
  return kGeneralScreen;
}

// An option that a command would lose or misread is refused before the
// command opens a file: its help screen as "?" shows it, the argument and
// why on standard error, exit status 2. A request for help shows the same
// screen with exit status 0. The data files cannot be opened by the run,
// so that a command that opened one before refusing would say "Can't
// open".
TEST(StrictOptions, ARefusedLineShowsTheHelpAndOpensNoFile) {
  for (const test::OptionLine& line : test::OptionLines()) {
    if (line.refusal.empty()) continue;
    SCOPED_TRACE(Shown(line.args));
    DataFolder folder;
    RunOptions options;
    if (!test::TestingWindowsBuild()) {
      ASSERT_EQ(chmod(folder.dir.path().c_str(), 0755), 0);
      for (const char* name : {"USERS.QAL", "BIOIDX.QAL", "BIORESP.QAL"}) {
        ASSERT_EQ(chmod((folder.dir / name).c_str(), 0), 0);
      }
      options.unprivileged = true;
    }
    const RunResult result = RunQalmaint(folder.dir.path(), line.args, options);
    EXPECT_EQ(result.output, kBanner + ScreenOf(line.args));
    EXPECT_EQ(result.errors,
              line.help ? "" : "qalmaint: " + line.refusal + "\n");
    EXPECT_EQ(result.exit_status, line.help ? 0 : 2);
    for (const char* name : {"USERS.QAL", "BIOIDX.QAL", "BIORESP.QAL"}) {
      chmod((folder.dir / name).c_str(), 0600);
    }
    folder.ExpectUntouched();
  }
}

// What the strict reading still takes runs as it did: other words passed
// over, the last of each PURGE option deciding, PACK's options in order.
TEST(StrictOptions, ATakenLineRunsAsBefore) {
  for (const test::OptionLine& line : test::OptionLines()) {
    if (!line.refusal.empty()) continue;
    SCOPED_TRACE(Shown(line.args));
    DataFolder folder;
    const RunResult result = RunQalmaint(folder.dir.path(), line.args);
    EXPECT_NE(result.output.find("\n" + line.header), std::string::npos)
        << result.output;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exit_status, 0);
  }
}

// On a terminal the PACK help waits for its key as "PACK ?" does, and the
// refusal comes after the screen, where the sysop reads last.
TEST(StrictOptions, ARefusedPackPausesOnATerminalLikeItsHelp) {
  SKIP_FOR_WINDOWS_BUILD("a POSIX terminal's settings and bytes");
  DataFolder folder;
  test::TerminalSession session(folder.dir.path(), {"PACK", "CDSET=1O00"});
  // The prompt goes out only once the terminal no longer echoes.
  ASSERT_TRUE(session.WaitFor("Press any key to continue...\r"));
  ASSERT_FALSE(session.Echoes());
  session.Type("q");
  const RunResult result = session.Finish();
  EXPECT_EQ(result.exit_status, 2);
  const std::size_t banner = result.output.find("QALMaint v3.00b");
  ASSERT_NE(banner, std::string::npos);
  EXPECT_EQ(result.output.substr(banner),
            test::AsShown(kBanner + kPackScreen +
                          "qalmaint: PACK refuses CDSET=1O00: CDSET= takes a "
                          "number from 0 to 4294967295 right after it, as in "
                          "CDSET=1000\n"));
  folder.ExpectUntouched();
}

TEST(HelpScreens, ANumberOutsideTheScreensPrintsNothingAndReadsNoKey) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  for (int screen : {-1, 6, 100}) {
    test::FaultEnv env(0, "x");
    ShowUsage(env, screen);
    EXPECT_EQ(env.output(), "") << screen;
    EXPECT_EQ(env.ReadKey(), 'x') << screen;
  }
}

TEST(HelpScreens, ThePackPauseTakesOneKeyWithoutEchoOnATerminal) {
  SKIP_FOR_WINDOWS_BUILD("a POSIX terminal's settings and bytes");
  TempDir dir;
  test::TerminalSession session(dir.path(), {"PACK", "?"});
  ASSERT_TRUE(session.WaitFor("Press any key to continue...\r"));
  // The prompt goes out only once the program reads keys one at a time,
  // so that a key typed the moment it shows is not echoed by the terminal.
  ASSERT_FALSE(session.Echoes());
  EXPECT_EQ(session.screen().find("The optional CDSET"), std::string::npos);
  session.Type("q");
  const RunResult result = session.Finish();
  EXPECT_EQ(result.exit_status, 0);
  // The clear sequence comes before the banner, and only there.
  const std::string expected = test::AsShown(kBanner + kPackScreen);
  const std::size_t banner = result.output.find("QALMaint v3.00b");
  ASSERT_NE(banner, std::string::npos);
  EXPECT_EQ(result.output.substr(banner), expected);
  const std::string before_banner = result.output.substr(0, banner);
  EXPECT_TRUE(before_banner.starts_with("\033")) << before_banner;
  EXPECT_EQ(before_banner.find("QAL"), std::string::npos);
  EXPECT_TRUE(session.Echoes());
}

// qalmaint PACK ? | less: the pause would fight the pager over the
// terminal, and qalmaint PACK ? > help.txt would wait for a key no one sees.
// Output that is not a terminal gets the whole screen at once and no clear
// sequence, while the keyboard is still the terminal.
TEST(HelpScreens, ThePackPauseDoesNotWaitWhenTheOutputIsNotATerminal) {
  TempDir dir;
  test::TerminalSession session(dir.path(), {"PACK", "?"},
                                {.output_through_pipe = true});
  const RunResult result = session.Finish();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, test::AsShown(kBanner + kPackScreen));
  EXPECT_TRUE(session.Echoes());
}

// What the table cannot show: that the program runs the value it parsed.
// With no data files each command stops at its first open, after its own
// header line, which tells which command ran with which arguments.
TEST(Dispatch, TheParsedCommandIsTheOneThatRuns) {
  const struct {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"DELETE", "PACK"},
       "DELETE - Deleting \"PACK\"...\n\n"
       "Can't open USERS.QAL!  Aborting...\n"},
      {{"frobnicate", "delete", "Ansel Marlow"},
       "DELETE - Deleting \"Ansel Marlow\"...\n\n"
       "Can't open USERS.QAL!  Aborting...\n"},
      {{"SETSEC", "00020", "Marlow"},
       "SETSEC - Setting security of \"Marlow\" to 20...\n\n"
       "Can't open USERS.QAL!  Aborting...\n"},
      {{"SETSEC", "PACK"},
       "PACK - Removing blank user records from USERS.QAL...\n\n"
       "Can't open USERS.QAL!  Aborting...\n"},
      {{"PURGE", "x", "/s100", "y", "/d5"},
       "PURGE - Deleting users with security < 100 who are idle at least 5 "
       "days...\n\n"
       "Can't open USERS.QAL!  Aborting...\n"},
      {{"BIOPACK", "DELETE", "Marlow"},
       "BIOPACK - Removing unused response records from BIORESP.QAL...\n\n"
       "Can't open BIORESP.QAL!  Aborting...\n"},
  };
  for (const auto& c : cases) {
    std::string line = "qalmaint";
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE(line);
    TempDir dir;
    const RunResult result = RunQalmaint(dir.path(), c.args);
    EXPECT_EQ(result.output, kBanner + c.output);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(dir.List().empty());
  }
}

}  // namespace
}  // namespace qalmaint
