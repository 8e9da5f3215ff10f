// BIOPACK when a file operation fails: every open, size, read, write, sync,
// close, removal, rename and folder sync in turn, and a real full disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "commands/bio_pack.h"
#include "fault_env.h"
#include "fault_sweep.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

constexpr char kHeader[] =
    "BIOPACK - Removing unused response records from BIORESP.QAL...\n\n";

// Files large enough that each is read and written in several blocks: 5,900
// responses, of which every third up to 4,200 and the last 300 are
// unreferenced, the 1,400 between them a run long enough for the system's
// copy, then `more_unused` unreferenced ones; 1,400 index records that also
// hold negative and too large entries and share records, and a partial
// record at the end of each file.
struct Data {
  std::string responses;
  std::string index;
};

Data SweepData(int more_unused) {
  Data data;
  for (int r = 0; r < 5900 + more_unused; ++r) {
    data.responses += Bytes(MakeResponse(r));
  }
  data.responses += std::string(77, 'p');
  for (int i = 0; i < 1400; ++i) {
    BioIndexRecord record;
    record.SetEntry(static_cast<std::size_t>(i % 100), 3 * i + 1);
    record.SetEntry(static_cast<std::size_t>((i + 1) % 100), 3 * i + 3);
    record.SetEntry(static_cast<std::size_t>((i + 50) % 100), -i);
    record.SetEntry(static_cast<std::size_t>((i + 51) % 100),
                    7000 + more_unused + i);
    record.SetEntry(static_cast<std::size_t>((i + 52) % 100), 1 + i / 3 * 3);
    record.SetEntry(static_cast<std::size_t>((i + 53) % 100), 4201 + i);
    data.index += Bytes(record);
  }
  data.index += std::string(123, 'x');
  return data;
}

void WriteData(const TempDir& dir, const Data& data) {
  dir.Write("BIORESP.QAL", data.responses);
  dir.Write("BIOIDX.QAL", data.index);
}

// Plain BIOPACK on the files above, and BIOPACK ALL on files with more
// unused responses than plain BIOPACK removes in a run; both leave the same
// 4,200 responses.
struct SweepCase {
  const char* name;
  BioPackOptions options;
  int more_unused;
};
const SweepCase kSweepCases[] = {
    {"BIOPACK", {}, 0},
    {"BIOPACK ALL", {true}, 10100},
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class BioPackFaultSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(BioPackFaultSweep, EveryFailureLeavesTheDataWhole) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const BioPackOptions options = GetParam().options;
  const Data before = SweepData(GetParam().more_unused);
  const std::set<std::string> kBefore = {
      "Can't open BIORESP.QAL",        "Can't open BIORESP.NEW",
      "Can't open BIOIDX.QAL",         "Can't open BIOIDX.NEW",
      "Can't read BIORESP.QAL",        "Can't read BIOIDX.QAL",
      "Can't write BIORESP.NEW",       "Can't write BIOIDX.NEW",
      "Can't sync the current folder", "Can't write QALMAINT.JNL"};
  const std::set<std::string> kAfter = {
      "Can't sync the current folder", "Can't delete BIORESP.QAL",
      "Can't delete BIOIDX.QAL",       "Can't rename BIORESP.NEW",
      "Can't rename BIOIDX.NEW",       "Can't delete QALMAINT.JNL"};
  Data after;
  {
    TempDir clean_dir;
    WriteData(clean_dir, before);
    InFolder in(clean_dir.path());
    FaultEnv env(0);
    ASSERT_EQ(PackBiographies(env, env, options), Outcome::kCompleted);
    after = {clean_dir.Read("BIORESP.QAL"), clean_dir.Read("BIOIDX.QAL")};
  }
  ASSERT_EQ(after.responses.size(), (5900 - 1700) * 128u);

  std::set<std::string> seen;
  FaultSweep sweep;
  sweep.before = {{"BIORESP.QAL", before.responses},
                  {"BIOIDX.QAL", before.index}};
  sweep.run = [options](FaultEnv& env) {
    return PackBiographies(env, env, options);
  };
  sweep.allowed = {Ending::kCompleted, Ending::kRefusedUnchanged,
                   Ending::kStoppedWithRecovery};
  sweep.check = [&](const FaultRun& run) {
    // The closes of BIORESP.QAL and BIOIDX.QAL, which were only read,
    // cannot lose data; the run goes on as if they had succeeded, and the
    // sweep sees that it is then exactly a complete run.
    if (run.ending == Ending::kCompleted) return;

    const std::optional<std::string> found = ExpectOneFailureLine(run);
    if (!found) return;
    const std::string& problem = *found;
    seen.insert(problem);
    // The intent record is written after the "Deleting old" line and before
    // the first deletion.
    if (run.output.find("Deleting old") == std::string::npos ||
        problem == "Can't write QALMAINT.JNL") {
      // Before the first deletion the old pair is as it was, and no
      // working file is left, whichever open or write failed.
      EXPECT_EQ(kBefore.count(problem), 1u) << problem;
      EXPECT_EQ(run.ending, Ending::kRefusedUnchanged) << problem;
    } else {
      EXPECT_EQ(kAfter.count(problem), 1u) << problem;
      ExpectPairWholeSomewhere(
          *run.dir,
          {"BIORESP.QAL", "BIORESP.NEW", before.responses, after.responses},
          {"BIOIDX.QAL", "BIOIDX.NEW", before.index, after.index});
    }
  };
  const SweepResult result = Sweep(sweep);
  EXPECT_TRUE(result.after == (TempDir::Files{{"BIORESP.QAL", after.responses},
                                              {"BIOIDX.QAL", after.index}}));
  EXPECT_EQ(result.Count(Ending::kCompleted), 2);
  // Every kind of failure was met somewhere in the sweep.
  std::set<std::string> all = kBefore;
  all.insert(kAfter.begin(), kAfter.end());
  EXPECT_EQ(seen, all);
  std::cout << GetParam().name << " failed at each of " << result.points
            << " file operations\n";
  RecordProperty("points", result.points);
}

INSTANTIATE_TEST_SUITE_P(PlainAndAll, BioPackFaultSweep,
                         testing::ValuesIn(kSweepCases),
                         [](const testing::TestParamInfo<SweepCase>& info) {
                           return info.param.options.all ? "All" : "Plain";
                         });

// A real full disk: writes past the file size limit fail with EFBIG. The
// whole new response file, 1,280 bytes, is written at the end of the pass.
TEST(BioPackFaults, FileSizeLimitStopsBeforeTheIndexIsTouched) {
  TempDir dir;
  std::string responses;
  for (int r = 0; r < 10; ++r) responses += Bytes(MakeResponse(r));
  std::string index;
  for (int r = 0; r < 10; ++r) index += Bytes(MakeIndex({10 - r}));
  dir.Write("BIORESP.QAL", responses);
  dir.Write("BIOIDX.QAL", index);

  RunOptions options;
  options.file_size_limit = 1000;
  const RunResult result = RunQalmaint(dir.path(), {"BIOPACK"}, options);

  EXPECT_EQ(result.output, std::string(kBanner) + kHeader +
                               "0\r1\r2\r3\r4\r5\r6\r7\r8\r9\r"
                               "Can't write BIORESP.NEW!  Aborting...\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.Read("BIORESP.QAL"), responses);
  EXPECT_EQ(dir.Read("BIOIDX.QAL"), index);
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"BIOIDX.QAL", "BIORESP.QAL"}));
}

}  // namespace
}  // namespace qalmaint::test
