// Data files whose names are not upper case, as DOSEMU often leaves them
// (users.qal): each command finds them as DOS did, works on them under their
// own names, and prints the same screen as for the upper-case names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/bio_pack.h"
#include "commands/pack.h"
#include "fault_env.h"
#include "rules/intent_record.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

const std::vector<std::string> kDataFiles = {"BIOIDX.QAL", "BIORESP.QAL",
                                             "USERS.QAL"};

// Users.Qal: a capital at the start of the stem and of the extension.
std::string Capitalized(std::string name) {
  name = Lower(name);
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  const std::size_t dot = name.find('.');
  name[dot + 1] = static_cast<char>(name[dot + 1] - 'a' + 'A');
  return name;
}

// A small system with work for every command: a user to delete, one to
// purge, a blank record to pack away with its index record, and responses
// that only the blank user's index record refers to.
void WriteSystem(const TempDir& dir, std::string (*spelled)(std::string)) {
  dir.Write(spelled("USERS.QAL"),
            UserFile({MakeUser("Ivy Rook", "Rookie", 10, DaysAgo(400)),
                      MakeBlankUser(),
                      MakeUser("Tom Rookwood", "Woody", 500, DaysAgo(1))}));
  dir.Write(spelled("BIOIDX.QAL"),
            Records(std::vector<BioIndexRecord>{
                MakeIndex({1, 2}), MakeIndex({3}), MakeIndex({4})}));
  dir.Write(spelled("BIORESP.QAL"),
            Records(std::vector<BioResponseRecord>{
                MakeResponse(1), MakeResponse(2), MakeResponse(3),
                MakeResponse(4), MakeResponse(5)}));
}

std::string AsIs(std::string name) { return name; }

TEST(FileNames, EveryCommandWorksOnDataFilesInAnyCase) {
  const struct {
    std::vector<std::string> args;
    std::string input;
  } commands[] = {
      {{"DELETE", "rook"}, "y"}, {{"SETSEC", "20", "tom"}, "y"},
      {{"PURGE", "/D30"}, ""},   {{"PACK"}, ""},
      {{"BIOPACK"}, ""},
  };
  for (std::string (*spelled)(std::string) : {Lower, Capitalized}) {
    for (const auto& command : commands) {
      SCOPED_TRACE(command.args[0] + " on " + spelled("USERS.QAL"));
      TempDir upper;
      TempDir other;
      WriteSystem(upper, AsIs);
      WriteSystem(other, spelled);

      const RunResult expected =
          RunQalmaint(upper.path(), command.args, {.input = command.input});
      const RunResult result =
          RunQalmaint(other.path(), command.args, {.input = command.input});

      EXPECT_EQ(result.output, expected.output);
      EXPECT_EQ(result.errors, expected.errors);
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(upper.List(), kDataFiles);
      std::vector<std::string> names;
      for (const std::string& name : kDataFiles) {
        names.push_back(spelled(name));
        EXPECT_EQ(other.Read(spelled(name)), upper.Read(name)) << name;
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(other.List(), names);
    }
  }
}

// The working files take the case of their data files: whatever operation
// of PACK or BIOPACK fails, every file it leaves behind, under a working
// name or a data file's name, is in lower case beside users.qal. The intent
// record is the program's own file, not the chat's, and keeps its name.
TEST(FileNames, WorkingFilesTakeTheCaseOfTheirDataFiles) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  for (const bool biographies : {false, true}) {
    SCOPED_TRACE(biographies ? "BIOPACK" : "PACK");
    bool failure_reached = true;
    for (int fail_at = 1; failure_reached; ++fail_at) {
      SCOPED_TRACE(fail_at);
      TempDir dir;
      WriteSystem(dir, Lower);
      {
        InFolder in(dir.path());
        FaultEnv env(fail_at);
        if (biographies) {
          PackBiographies(env, env);
        } else {
          PackUsers(env, env, {});
        }
        failure_reached = env.failure_reached();
      }
      for (const std::string& name : dir.List()) {
        if (name == kIntentRecordName) continue;
        EXPECT_EQ(name, Lower(name));
      }
    }
  }
}

// Where only a working file is left (a run that stopped between deleting
// the old file and the rename), putting it in place gives the data file the
// working file's case.
TEST(FileNames, ADataFileTakesTheCaseOfItsWorkingFileWhereOnlyThatIsLeft) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  TempDir dir;
  dir.Write("users.new", "the new user file");
  InFolder in(dir.path());
  const std::unique_ptr<Env> env =
      MakeSystemEnv("qalmaint", WorkingFilePartner);
  ASSERT_TRUE(env->Open("USERS.NEW", OpenMode::kRead).ok());
  ASSERT_TRUE(env->Rename("USERS.NEW", "USERS.QAL").ok());
  EXPECT_EQ(dir.List(), std::vector<std::string>{"users.qal"});
  EXPECT_EQ(dir.Read("users.qal"), "the new user file");
}

// Where the upper-case name exists it is the one used, and the working
// file is upper case too: a users.qal and a users.new beside it are no
// concern of the program's.
TEST(FileNames, TheUpperCaseNameIsUsedWhereItExists) {
  SKIP_FOR_WINDOWS_BUILD("Windows holds no two names that differ only in case");
  TempDir dir;
  WriteSystem(dir, AsIs);
  dir.Write("users.qal", "not the user file");
  dir.Write("users.new", "not a working file");
  TempDir plain;
  WriteSystem(plain, AsIs);

  const RunResult expected = RunQalmaint(plain.path(), {"PACK"});
  const RunResult result = RunQalmaint(dir.path(), {"PACK"});

  EXPECT_EQ(result.output, expected.output);
  for (const std::string& name : kDataFiles) {
    EXPECT_EQ(dir.Read(name), plain.Read(name)) << name;
  }
  EXPECT_EQ(dir.Read("users.qal"), "not the user file");
  EXPECT_EQ(dir.Read("users.new"), "not a working file");
}

// Two files whose names differ only in case: which one the chat uses
// cannot be told, so the command stops at the open and changes nothing. A
// Windows folder may hold them too (one made case-sensitive, a share of a
// POSIX system's, wine's view of one), and the Windows build refuses alike.
TEST(FileNames, TwoNamesThatDifferOnlyInCaseAreRefused) {
  const struct {
    std::vector<std::string> args;
    std::string twin;  // a second spelling of one of the files
    std::string original;
    std::string output;
    std::string errors;
  } cases[] = {
      {{"DELETE", "rook"},
       "Users.Qal",
       "USERS.QAL",
       "DELETE - Deleting \"rook\"...\n\n"
       "Can't open USERS.QAL!  Aborting...\n",
       "qalmaint: several files are named USERS.QAL but for the case of "
       "letters: Users.Qal, users.qal; rename or remove all but the one the "
       "chat uses, then run the command again\n"},
      {{"BIOPACK"},
       "BioResp.qal",
       "BIORESP.QAL",
       "BIOPACK - Removing unused response records from BIORESP.QAL...\n\n"
       "Can't open BIORESP.QAL!  Aborting...\n",
       "qalmaint: several files are named BIORESP.QAL but for the case of "
       "letters: BioResp.qal, bioresp.qal; rename or remove all but the one "
       "the chat uses, then run the command again\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    WriteSystem(dir, Lower);
    dir.Write(c.twin, "the other " + c.original);
    const std::vector<std::string> names = dir.List();

    const RunResult result = RunQalmaint(dir.path(), c.args, {.input = "y"});

    EXPECT_EQ(result.output, kBanner + c.output);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.List(), names);
    EXPECT_EQ(dir.Read(c.twin), "the other " + c.original);
    TempDir untouched;
    WriteSystem(untouched, Lower);
    for (const std::string& name : kDataFiles) {
      EXPECT_EQ(dir.Read(Lower(name)), untouched.Read(Lower(name))) << name;
    }
  }
}

}  // namespace
}  // namespace qalmaint::test
