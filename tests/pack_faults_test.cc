// PACK when the file layer fails: every file operation of a run is made to
// fail in turn, and whatever fails, the sysop's user base survives whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/pack.h"
#include "fault_env.h"
#include "fault_sweep.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

// Every way PACK may stop short.
const std::set<std::string> kProblems = {
    "Can't open USERS.QAL",          "Can't read USERS.QAL",
    "Can't open USERS.NEW",          "Can't write USERS.NEW",
    "Can't open BIOIDX.QAL",         "Can't read BIOIDX.QAL",
    "Can't open BIOIDX.NEW",         "Can't write BIOIDX.NEW",
    "Can't delete USERS.QAL",        "Can't delete BIOIDX.QAL",
    "Can't rename USERS.NEW",        "Can't rename BIOIDX.NEW",
    "Can't sync the current folder", "Can't write QALMAINT.JNL",
    "Can't delete QALMAINT.JNL",
};

// A pair of data files before PACK, and what PACK must make of them.
struct Fixture {
  PackOptions options;
  std::string users, index;
  std::string packed_users, packed_index;
};

BioIndexRecord Index(int k) { return MakeIndex({k + 1, 0, 7 * k + 3, -k}); }

// What RESETBIO CDSET=1000 CLEARSTATUS makes of a user record.
UserRecord AllOptionsApplied(UserRecord record) {
  record.bytes[1184] = 0;
  std::memcpy(&record.bytes[1107], "\xE8\x03\x00\x00", 4);
  std::memset(&record.bytes[72], 0, 31);
  record.bytes[926] &= 0x0F;
  return record;
}

// Blank and kept users; an index whose last record is partial and that
// lacks the last user's record altogether.
Fixture SmallFixture() {
  const UserRecord ann = MakeUser("Ann Archer", "Ace");
  const UserRecord cy = MakeUser("Cy Carter", "Cat");
  const UserRecord dee = MakeUser("Dee Dyer", "Doe");
  const UserRecord fay = MakeUser("Fay Fisher", "Fox");
  const std::string partial = Bytes(Index(3)).substr(0, 200);
  Fixture f;
  f.options = PackOptions{true, 1000, true};
  f.users = UserFile({ann, MakeBlankUser(), cy, dee, MakeBlankUser(), fay});
  f.index = Records<BioIndexRecord>({Index(0), Index(1), Index(2)}) + partial;
  f.packed_users = UserFile({AllOptionsApplied(ann), AllOptionsApplied(cy),
                             AllOptionsApplied(dee), AllOptionsApplied(fay)});
  f.packed_index = Bytes(Index(0)) + Bytes(Index(2)) + partial +
                   std::string(200, '\0') + std::string(400, '\0');
  return f;
}

// Enough users that the files are read and written in several pieces; the
// last 300 all kept, so that their index records are a run long enough for
// the system's copy.
Fixture LargeFixture() {
  Fixture f;
  for (int i = 0; i < 700; ++i) {
    // Not "h" + std::to_string(i): GCC 12 takes that for an overlapping copy
    // in an optimised build and warns (-Wrestrict).
    const UserRecord user =
        i % 3 == 1 && i < 400
            ? MakeBlankUser()
            : MakeUser("User " + std::to_string(i),
                       std::string("h").append(std::to_string(i)));
    f.users += Bytes(user);
    f.index += Bytes(Index(i));
    if (!user.IsBlank()) {
      f.packed_users += Bytes(user);
      f.packed_index += Bytes(Index(i));
    }
  }
  return f;
}

// Fails each operation of a PACK run in turn and checks every run; every way
// PACK may stop short is met somewhere in the sweep.
void SweepFailurePoints(const Fixture& f) {
  std::set<std::string> seen;
  FaultSweep sweep;
  sweep.before = {{"USERS.QAL", f.users}, {"BIOIDX.QAL", f.index}};
  sweep.run = [&f](FaultEnv& env) { return PackUsers(env, env, f.options); };
  sweep.allowed = {Ending::kCompleted, Ending::kRefusedUnchanged,
                   Ending::kStoppedWithRecovery};
  sweep.check = [&](const FaultRun& run) {
    if (run.ending == Ending::kCompleted) return;
    const std::optional<std::string> problem = ExpectOneFailureLine(run);
    if (!problem) return;
    seen.insert(*problem);
    EXPECT_EQ(kProblems.count(*problem), 1u) << *problem;
    // The intent record is written after the "Deleting old" line and before
    // the first deletion.
    if (run.output.find("Deleting old") == std::string::npos ||
        *problem == "Can't write QALMAINT.JNL") {
      // Before the deletes: the old pair as it was, and no working file,
      // whichever open or write failed.
      EXPECT_EQ(run.ending, Ending::kRefusedUnchanged) << *problem;
    } else {
      ExpectPairWholeSomewhere(
          *run.dir, {"USERS.QAL", "USERS.NEW", f.users, f.packed_users},
          {"BIOIDX.QAL", "BIOIDX.NEW", f.index, f.packed_index});
    }
  };
  const SweepResult result = Sweep(sweep);
  EXPECT_TRUE(result.output.ends_with("\nPack completed.\n"));
  EXPECT_TRUE(result.after == (TempDir::Files{{"USERS.QAL", f.packed_users},
                                              {"BIOIDX.QAL", f.packed_index}}));
  // Only closing USERS.QAL and BIOIDX.QAL, which were only read, may fail
  // without a word (and then the run is exactly a complete one); every other
  // failure must stop the run.
  const int harmless = result.Count(Ending::kCompleted);
  EXPECT_EQ(harmless, 2);
  EXPECT_EQ(seen, kProblems);
  std::printf("[ fault sweep ] %d failure points tried, %d of them harmless\n",
              result.points, harmless);
  ::testing::Test::RecordProperty("failure_points", result.points);
}

TEST(PackFaults, NoFailurePointLosesDataOfASmallUserBase) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  SweepFailurePoints(SmallFixture());
}

TEST(PackFaults, NoFailurePointLosesDataOfAUserBaseReadInPieces) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  SweepFailurePoints(LargeFixture());
}

TEST(PackFaults, FileSizeLimitStopsItBeforeAnythingIsReplaced) {
  TempDir dir;
  const std::vector<UserRecord> users = {
      MakeUser("Ann Archer", "Ace"), MakeBlankUser(),
      MakeUser("Bob Baker", "Bee"), MakeUser("Cy Carter", "Cat")};
  const std::string old_users = UserFile(users);
  const std::string old_index =
      Records<BioIndexRecord>({Index(0), Index(1), Index(2), Index(3)});
  dir.Write("USERS.QAL", old_users);
  dir.Write("BIOIDX.QAL", old_index);

  // The new USERS.NEW needs three records, 6144 bytes.
  RunOptions limited;
  limited.file_size_limit = 4096;
  const RunResult result = RunQalmaint(dir.path(), {"PACK"}, limited);

  EXPECT_EQ(result.output,
            std::string(kBanner) +
                "PACK - Removing blank user records from USERS.QAL...\n\n"
                "Packing USERS.QAL and BIOIDX.QAL...\n"
                "0\r1\t\t1 deleted.\r2\r3\r"
                "Can't write USERS.NEW!  Aborting...\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BIOIDX.QAL", "USERS.QAL"}));
  EXPECT_TRUE(dir.Read("USERS.QAL") == old_users);
  EXPECT_TRUE(dir.Read("BIOIDX.QAL") == old_index);
}

}  // namespace
}  // namespace qalmaint::test
