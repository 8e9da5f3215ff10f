// PACK, BIOPACK (plain and ALL) and PURGE when the process dies or the power
// fails at any file operation: whatever the disk is left with, no data is lost,
// no pair of files is half old and half new, and running the command again ends
// where one whole run would have.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/pack.h"
#include "commands/purge.h"
#include "fault_env.h"
#include "fault_sweep.h"
#include "records/record_io.h"
#include "replacing_commands.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

using Files = TempDir::Files;

// A row of ReplacingCommands(), or PURGE, on the folder of the sweep.
struct Command {
  const char* name;
  std::function<Outcome(FaultEnv&)> run;
  // The data files it replaces, each with its working file; none for PURGE,
  // which changes USERS.QAL in place.
  std::vector<std::pair<std::string, std::string>> replaced;
  Files before;
  Files after;  // what one whole run leaves
};

// Six users: two blank, two idle for long, two recent.
std::string Users() {
  std::vector<UserRecord> users;
  for (int i = 0; i < 6; ++i) {
    // The number made once: GCC 12 takes "h" + std::to_string(i) for an
    // overlapping copy in an optimised build and warns (-Wrestrict).
    const std::string number = std::to_string(i);
    users.push_back(i % 3 == 1 ? MakeBlankUser()
                               : MakeUser("User " + number, "h" + number, 10,
                                          DaysAgo(i % 2 == 0 ? 400 : 3)));
  }
  return UserFile(users);
}

Files Data() {
  Files files;
  files["USERS.QAL"] = Users();
  for (int i = 0; i < 6; ++i) {
    files["BIOIDX.QAL"] += Bytes(MakeIndex({3 * i + 1, 0, 3 * i + 2}));
  }
  files["BIOIDX.QAL"] += std::string(150, 'x');
  for (int r = 0; r < 20; ++r) files["BIORESP.QAL"] += Bytes(MakeResponse(r));
  return files;
}

// Enough records that the user file is read in several blocks and PURGE
// writes back spans in each, one run of purged users across the end of a
// block, and that PACK and BIOPACK copy long runs of unchanged records
// straight through the writer's block: two blocks of users and some, every
// seventh of the first 100 blank; three responses for each user, of which the
// middle one of each of the first 30 users is referred to by nobody.
Files LargerData() {
  constexpr int kBlock =
      static_cast<int>(kInPlaceBlockBytes / UserRecord::kSize);
  constexpr int kUsers = 2 * kBlock + 44;
  Files files;
  std::vector<UserRecord> users;
  for (int i = 0; i < kUsers; ++i) {
    const bool idle = i % 5 < 3 || (i >= kBlock - 3 && i <= kBlock + 3);
    users.push_back(i % 7 == 3 && i < 100
                        ? MakeBlankUser()
                        : MakeUser("User " + std::to_string(i), "h", 10,
                                   DaysAgo(idle ? 400 : 3)));
    files["BIOIDX.QAL"] +=
        Bytes(MakeIndex({3 * i + 1, i < 30 ? 0 : 3 * i + 2, 3 * i + 3}));
  }
  files["USERS.QAL"] = UserFile(users) + std::string(100, 'u');
  files["BIOIDX.QAL"] += std::string(150, 'x');
  for (int r = 0; r < 3 * kUsers; ++r) {
    files["BIORESP.QAL"] += Bytes(MakeResponse(r));
  }
  return files;
}

Files CleanRun(const Command& command) {
  TempDir dir;
  dir.Lay(command.before);
  FaultEnv env(0);
  InFolder in(dir.path());
  EXPECT_EQ(command.run(env), Outcome::kCompleted) << env.output();
  return dir.Snapshot();
}

std::vector<Command> Commands(const Files& data = Data()) {
  std::vector<Command> commands;
  for (const ReplacingCommand& replacing : ReplacingCommands()) {
    commands.push_back(
        {replacing.name, replacing.run, replacing.replaced, {}, {}});
  }
  commands.push_back(
      {"PURGE",
       [](FaultEnv& env) { return PurgeUsers(env, env, env, 100, 30); },
       {},
       {},
       {}});
  for (Command& command : commands) {
    command.before = data;
    command.after = CleanRun(command);
    EXPECT_NE(command.before, command.after) << command.name;
  }
  return commands;
}

// What a crash left, judged file by file and pair by pair.
void ExpectNothingLost(const TempDir& dir, const Command& command) {
  for (const auto& [name, working] : command.replaced) {
    const auto at_name = dir.Contents(name);
    const auto at_working = dir.Contents(working);
    const std::string& old = command.before.at(name);
    const std::string& replaced = command.after.at(name);
    EXPECT_TRUE(at_name ? *at_name == old || *at_name == replaced
                        : at_working && *at_working == replaced)
        << name << (at_name ? " neither old nor new" : " missing") << ", "
        << working
        << (at_working ? (*at_working == replaced ? " new" : " not new")
                       : " missing");
  }
  // Under the data names the pair is of one generation.
  if (!command.replaced.empty()) {
    const auto first = dir.Contents(command.replaced[0].first);
    const auto second = dir.Contents(command.replaced[1].first);
    if (first && second) {
      EXPECT_EQ(*first == command.after.at(command.replaced[0].first),
                *second == command.after.at(command.replaced[1].first))
          << "half old, half new";
    }
  }
  // A file changed in place holds each record old or new, never anything
  // else.
  if (command.replaced.empty()) {
    const std::string users = dir.Read("USERS.QAL");
    const std::string& old = command.before.at("USERS.QAL");
    const std::string& purged = command.after.at("USERS.QAL");
    ASSERT_EQ(users.size(), old.size());
    for (std::size_t at = 0; at < users.size(); at += UserRecord::kSize) {
      EXPECT_TRUE(users.compare(at, UserRecord::kSize, old, at,
                                UserRecord::kSize) == 0 ||
                  users.compare(at, UserRecord::kSize, purged, at,
                                UserRecord::kSize) == 0)
          << "record " << at / UserRecord::kSize;
    }
  }
  // The files the command does not change are as they were.
  for (const auto& [name, bytes] : command.before) {
    bool changed = name == "USERS.QAL" && command.replaced.empty();
    for (const auto& replaced : command.replaced) {
      changed = changed || replaced.first == name;
    }
    if (!changed) {
      EXPECT_TRUE(dir.Read(name) == bytes) << name;
    }
  }
}

const char* const kCrashNames[] = {"kill", "power cut", "lost creations",
                                   "lost data"};

// The command under each crash at each operation, and the power cut after
// a whole run: nothing is lost, a run that said it completed made its
// result durable, and running it again (with the renames it advises)
// finishes the job.
void CrashAtEveryPoint(const std::vector<Command>& commands) {
  for (const Command& command : commands) {
    int points = 0;
    for (const Crash how : {Crash::kKill, Crash::kPowerCut,
                            Crash::kLostCreations, Crash::kLostData}) {
      SCOPED_TRACE(std::string(command.name) + ", " +
                   kCrashNames[static_cast<int>(how)]);
      FaultSweep sweep;
      sweep.before = command.before;
      sweep.run = command.run;
      sweep.crash = how;
      sweep.allowed = {Ending::kCompleted, Ending::kRefusedUnchanged,
                       Ending::kStoppedWithRecovery};
      sweep.check = [&command](const FaultRun& run) {
        ExpectNothingLost(*run.dir, command);
      };
      sweep.stop_at_failure = true;
      const SweepResult result = Sweep(sweep);
      EXPECT_TRUE(result.after == command.after);
      if (::testing::Test::HasFailure()) return;
      points = result.points + 1;
    }
    std::printf("[ crash ] %s: %d crash points, 4 kinds of crash\n",
                command.name, points);
  }
}

TEST(Crash, EveryCrashPointLeavesDataWholeAndARerunFinishesTheJob) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  CrashAtEveryPoint(Commands());
}

TEST(Crash, EveryCrashPointOfBlockWritesAndLongRunsToo) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  CrashAtEveryPoint(Commands(LargerData()));
}

const std::vector<WritingCommand> kCommandLines = WritingCommands("User");

// A replacement killed once its record was written, at any point up to
// the record's removal: whichever of the five commands runs next finishes
// the replacement by itself, saying so on standard error, and then does
// its own work exactly as it does on the folder of a whole run, to the
// byte on screen and on disk.
TEST(Crash, EveryCommandFinishesAnInterruptedReplacement) {
  // The record names the files as this process's system sees them.
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  // The folders that a kill left with a record, by command.
  std::map<std::string, std::set<std::vector<std::string>>> interrupted;
  for (const Command& command : Commands()) {
    if (command.replaced.empty()) continue;
    // What each command line does after a whole run.
    std::map<std::string, RunResult> expected_results;
    std::map<std::string, Files> expected_files;
    for (const WritingCommand& line : kCommandLines) {
      TempDir clean;
      clean.Lay(command.after);
      expected_results[line.args[0]] =
          RunQalmaint(clean.path(), line.args, {"y"});
      expected_files[line.args[0]] = clean.Snapshot();
    }
    FaultSweep sweep;
    sweep.before = command.before;
    sweep.run = command.run;
    sweep.crash = Crash::kKill;
    sweep.allowed = {Ending::kCompleted, Ending::kRefusedUnchanged,
                     Ending::kStoppedWithRecovery};
    sweep.check = [&](const FaultRun& run) {
      if (!run.dir->Exists("QALMAINT.JNL")) return;
      EXPECT_EQ(run.ending, Ending::kStoppedWithRecovery);
      interrupted[command.name].insert(run.dir->List());
      SCOPED_TRACE(std::string(command.name) + " killed at operation " +
                   std::to_string(run.at));
      for (const WritingCommand& line : kCommandLines) {
        SCOPED_TRACE(line.args[0]);
        // Each in a folder killed the same way (a copy would hold other
        // files than those recorded); the sweep then recovers the folder as
        // the kill left it.
        TempDir dir;
        dir.Lay(command.before);
        {
          InFolder in(dir.path());
          FaultEnv env(0);
          env.CrashAt(run.at, Crash::kKill);
          try {
            command.run(env);
          } catch (const ProcessDied&) {
          }
        }
        // The record names other inodes; every other file is the same.
        Files killed = dir.Snapshot(), swept = run.dir->Snapshot();
        killed.erase("QALMAINT.JNL");
        swept.erase("QALMAINT.JNL");
        ASSERT_TRUE(killed == swept);
        const RunResult result = RunQalmaint(dir.path(), line.args, {"y"});
        const RunResult& expected = expected_results[line.args[0]];
        EXPECT_EQ(result.output, expected.output);
        EXPECT_EQ(result.exit_status, expected.exit_status);
        EXPECT_TRUE(result.errors.starts_with(
            "qalmaint: finished the replacement that an earlier run had "
            "begun: "))
            << result.errors;
        EXPECT_TRUE(dir.Snapshot() == expected_files[line.args[0]])
            << "not the files of a whole run and then this command";
      }
    };
    Sweep(sweep);
  }
  // The kill came after the record was written and before each deletion,
  // before each rename, and before the record was removed.
  using Listing = std::vector<std::string>;
  EXPECT_EQ(interrupted["PACK"],
            (std::set<Listing>{
                {"BIOIDX.NEW", "BIOIDX.QAL", "BIORESP.QAL", "QALMAINT.JNL",
                 "USERS.NEW", "USERS.QAL"},
                {"BIOIDX.NEW", "BIOIDX.QAL", "BIORESP.QAL", "QALMAINT.JNL",
                 "USERS.NEW"},
                {"BIOIDX.NEW", "BIORESP.QAL", "QALMAINT.JNL", "USERS.NEW"},
                {"BIOIDX.NEW", "BIORESP.QAL", "QALMAINT.JNL", "USERS.QAL"},
                {"BIOIDX.QAL", "BIORESP.QAL", "QALMAINT.JNL", "USERS.QAL"}}));
  EXPECT_EQ(interrupted["BIOPACK"],
            (std::set<Listing>{
                {"BIOIDX.NEW", "BIOIDX.QAL", "BIORESP.NEW", "BIORESP.QAL",
                 "QALMAINT.JNL", "USERS.QAL"},
                {"BIOIDX.NEW", "BIOIDX.QAL", "BIORESP.NEW", "QALMAINT.JNL",
                 "USERS.QAL"},
                {"BIOIDX.NEW", "BIORESP.NEW", "QALMAINT.JNL", "USERS.QAL"},
                {"BIOIDX.NEW", "BIORESP.QAL", "QALMAINT.JNL", "USERS.QAL"},
                {"BIOIDX.QAL", "BIORESP.QAL", "QALMAINT.JNL", "USERS.QAL"}}));
}

// Only the owner may read a working file while it is written, whatever the
// umask; finished, it is never more open than the file it replaces.
TEST(Crash, WorkingFilesAreNeverMoreOpenThanTheirOldFiles) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const mode_t previous = umask(022);
  for (const mode_t old_mode : {mode_t{0600}, mode_t{0640}}) {
    SCOPED_TRACE(old_mode);
    TempDir dir;
    dir.Lay(Data());
    ASSERT_EQ(chmod((dir / "USERS.QAL").c_str(), old_mode), 0);
    ASSERT_EQ(chmod((dir / "BIOIDX.QAL").c_str(), old_mode), 0);
    int looks = 0;
    FaultEnv env(0);
    env.before_operation = [&] {
      for (const char* name : {"USERS.NEW", "BIOIDX.NEW"}) {
        struct stat status;
        if (lstat(name, &status) != 0) continue;
        ++looks;
        EXPECT_EQ(status.st_mode & 07777 & ~old_mode, 0u)
            << name << " has mode " << std::oct << (status.st_mode & 07777);
      }
    };
    InFolder in(dir.path());
    EXPECT_EQ(PackUsers(env, env, PackOptions{}), Outcome::kCompleted);
    EXPECT_GT(looks, 10);
    struct stat status;
    ASSERT_EQ(stat("USERS.QAL", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, old_mode);
  }
  umask(previous);
}

}  // namespace
}  // namespace qalmaint::test
