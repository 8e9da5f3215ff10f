// Putting a kept night's data files back (qalmaint-nightly --restore) when
// a file operation fails, the process dies or the power fails at any point:
// the folder holds the three files as they were or as the night kept them,
// never some of each, and the next qalmaint command finishes a replacement
// the restore began.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fault_env.h"
#include "fault_sweep.h"
#include "nightly/restore.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

using Files = TempDir::Files;
using nightly::KeptFile;

const char* const kDataNames[] = {"USERS.QAL", "BIOIDX.QAL", "BIORESP.QAL"};

// The files as a night kept them: five users, two of them idle.
Files Night() {
  std::vector<UserRecord> users;
  Files files;
  for (int i = 0; i < 5; ++i) {
    const std::string number = std::to_string(i);
    users.push_back(MakeUser("User " + number, "h" + number, 10,
                             DaysAgo(i % 2 == 0 ? 3 : 400)));
    files["BIOIDX.QAL"] += Bytes(MakeIndex({2 * i + 1, 2 * i + 2}));
  }
  files["USERS.QAL"] = UserFile(users);
  for (int r = 0; r < 10; ++r) files["BIORESP.QAL"] += Bytes(MakeResponse(r));
  return files;
}

// The files as the night left them: the idle users gone, their index
// records with them; the responses as they were, so that the restore has
// one file it need not replace.
Files AfterTheNight() {
  std::vector<UserRecord> users;
  Files files = Night();
  files["BIOIDX.QAL"].clear();
  for (int i = 0; i < 5; i += 2) {
    const std::string number = std::to_string(i);
    users.push_back(MakeUser("User " + number, "h" + number, 10, DaysAgo(3)));
    files["BIOIDX.QAL"] += Bytes(MakeIndex({2 * i + 1, 2 * i + 2}));
  }
  files["USERS.QAL"] = UserFile(users);
  return files;
}

// A kept copy, held in memory.
class HeldBytes final : public HeldFile {
 public:
  explicit HeldBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  Result<std::size_t> ReadAt(std::uint64_t offset,
                             std::span<std::uint8_t> bytes) override {
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t count =
        std::min<std::size_t>(bytes.size(), bytes_.size() - offset);
    std::copy_n(bytes_.data() + offset, count, bytes.data());
    return count;
  }

 private:
  const std::string bytes_;
};

std::vector<KeptFile> Kept(const Files& files) {
  std::vector<KeptFile> kept;
  for (const char* name : kDataNames) {
    kept.push_back({name, std::make_unique<HeldBytes>(files.at(name))});
  }
  return kept;
}

Outcome PutBack(FaultEnv& env) {
  return nightly::PutBackFiles(env, env, Kept(Night()), Kept(AfterTheNight()));
}

// The three data files of a folder, and a record of a replacement.
Files DataFilesOf(const TempDir& dir) {
  Files files;
  for (const char* name : kDataNames) {
    if (const auto bytes = dir.Contents(name)) files[name] = *bytes;
  }
  if (dir.Exists("QALMAINT.JNL")) files["QALMAINT.JNL"] = "";
  return files;
}

TEST(Restore, StoppedAnywhereTheNextCommandLeavesTheFilesBeforeOrRestored) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const Files before = AfterTheNight();
  const Files restored = Night();
  int stopped_mid_way = 0;
  for (const std::optional<Crash> how :
       {std::optional<Crash>(), std::optional(Crash::kKill),
        std::optional(Crash::kPowerCut), std::optional(Crash::kLostCreations),
        std::optional(Crash::kLostData)}) {
    SCOPED_TRACE(how ? "crash " + std::to_string(static_cast<int>(*how))
                     : std::string("failures"));
    FaultSweep sweep;
    sweep.before = before;
    sweep.run = PutBack;
    sweep.crash = how;
    sweep.allowed = {Ending::kCompleted, Ending::kRefusedUnchanged,
                     Ending::kStoppedWithRecovery};
    sweep.check = [&](const FaultRun& run) {
      if (run.ending == Ending::kStoppedWithRecovery) ++stopped_mid_way;
      if (!how || *how == Crash::kKill) {
        // The real qalmaint, on what the stop left (a copy would not be
        // the files the replacement recorded).
        const RunResult finished =
            RunQalmaint(run.dir->path(), {"--finish-replacement"});
        EXPECT_EQ(finished.exit_status, 0) << finished.errors;
        EXPECT_TRUE(DataFilesOf(*run.dir) == before ||
                    DataFilesOf(*run.dir) == restored)
            << "a mix after a stop at operation " << run.at;
        return;
      }
      // After a power failure the files a replacement recorded are
      // written anew by the test, so only the sweep's own rerun can finish
      // it. Without a record the data files are of one generation; with
      // one, a file missing under its name waits whole under its working
      // name.
      const bool recorded = run.dir->Exists("QALMAINT.JNL");
      Files left;
      for (const char* name : kDataNames) {
        std::string working = name;
        working.replace(working.find(".QAL"), 4, ".NEW");
        if (const auto at_name = run.dir->Contents(name)) {
          left[name] = *at_name;
          EXPECT_TRUE(*at_name == before.at(name) ||
                      *at_name == restored.at(name))
              << name << " after a stop at operation " << run.at;
        } else {
          EXPECT_TRUE(recorded && run.dir->Contents(working) ==
                                      std::optional(restored.at(name)))
              << name << " lost after a stop at operation " << run.at;
        }
      }
      if (!recorded) {
        EXPECT_TRUE(left == before || left == restored)
            << "a mix after a stop at operation " << run.at;
      }
    };
    sweep.stop_at_failure = true;
    const SweepResult result = Sweep(sweep);
    EXPECT_TRUE(result.after == restored);
    EXPECT_GT(result.points, 10);
    if (::testing::Test::HasFailure()) return;
  }
  // The sweep reached the stretch between the record and the last rename.
  EXPECT_GT(stopped_mid_way, 0);
}

// A restore finds the folder as the job kept it just before, or as the
// night it restores (a restore that is done), and refuses anything else:
// whatever changed the files since would be lost without a copy.
TEST(Restore, PutsBackOnlyOverTheFilesItKept) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  Files changed = AfterTheNight();
  changed["BIORESP.QAL"] += Bytes(MakeResponse(99));
  const struct {
    const char* what;
    Files folder;
    Outcome outcome;
    Files left;
    const char* output;
  } kCases[] = {
      {"as kept", AfterTheNight(), Outcome::kCompleted, Night(),
       "Deleting the data files...\nRenaming USERS.NEW to USERS.QAL...\n"
       "Renaming BIOIDX.NEW to BIOIDX.QAL...\n"},
      {"restored already", Night(), Outcome::kCompleted, Night(),
       "The data files are as they were kept already.\n"},
      {"changed since", changed, Outcome::kFailed, changed,
       "The data files changed after they were kept; run the restore "
       "again!  Aborting...\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Lay(c.folder);
    FaultEnv env(0);
    {
      InFolder in(dir.path());
      EXPECT_EQ(PutBack(env), c.outcome);
    }
    EXPECT_EQ(env.output(), c.output);
    EXPECT_TRUE(dir.Snapshot() == c.left)
        << ::testing::PrintToString(dir.List());
  }
}

}  // namespace
}  // namespace qalmaint::test
