// PACK, BIOPACK and BIOPACK ALL when the file layer fails: every open, size,
// read, write, sync, close, removal, rename and folder sync of a run is made
// to fail in turn, and whatever fails, the sysop's data survives whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "fault_env.h"
#include "fault_sweep.h"
#include "replacing_commands.h"
#include "test_support.h"

namespace qalmaint::test {

void PrintTo(const ReplacingCommand& command, std::ostream* os) {
  *os << command.name;
}

namespace {

class ReplacementFaults : public testing::TestWithParam<ReplacingCommand> {};

// Fails each operation of a run in turn and checks every run; every way the
// command may stop short is met somewhere in the sweep of each folder.
TEST_P(ReplacementFaults, EveryFailureLeavesTheDataWhole) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const ReplacingCommand& command = GetParam();
  std::set<std::string> every_failure = command.failures_before;
  every_failure.insert(command.failures_after.begin(),
                       command.failures_after.end());
  int points = 0;
  for (const SweptFolder& folder : command.folders()) {
    SCOPED_TRACE(folder.label);
    const auto replaced =
        [&folder](const std::pair<std::string, std::string>& names) {
          return ReplacedFile{names.first, names.second,
                              folder.before.at(names.first),
                              folder.after.at(names.first)};
        };
    std::set<std::string> seen;
    FaultSweep sweep;
    sweep.before = folder.before;
    sweep.run = command.run;
    sweep.allowed = {Ending::kCompleted, Ending::kRefusedUnchanged,
                     Ending::kStoppedWithRecovery};
    sweep.check = [&](const FaultRun& run) {
      // The closes of the old files, which were only read, cannot lose
      // data; the run goes on as if they had succeeded, and the sweep sees
      // that it is then exactly a complete run.
      if (run.ending == Ending::kCompleted) return;
      const std::optional<std::string> problem = ExpectOneFailureLine(run);
      if (!problem) return;
      seen.insert(*problem);
      // The intent record is written after the "Deleting old" line and
      // before the first deletion.
      if (run.output.find("Deleting old") == std::string::npos ||
          *problem == "Can't write QALMAINT.JNL") {
        // Before the first deletion the old pair is as it was, and no
        // working file is left, whichever open or write failed.
        EXPECT_EQ(command.failures_before.count(*problem), 1u) << *problem;
        EXPECT_EQ(run.ending, Ending::kRefusedUnchanged) << *problem;
      } else {
        EXPECT_EQ(command.failures_after.count(*problem), 1u) << *problem;
        ExpectPairWholeSomewhere(*run.dir, replaced(command.replaced[0]),
                                 replaced(command.replaced[1]));
      }
    };
    const SweepResult result = Sweep(sweep);
    // Not "\n" + std::string(...): GCC 12 takes that for an overlapping copy
    // in an optimised build and warns (-Wrestrict).
    EXPECT_TRUE(
        result.output.ends_with(std::string("\n") + command.completed + "\n"))
        << result.output;
    EXPECT_TRUE(result.after == folder.after);
    // Only the two closes may fail without a word (and then the run is
    // exactly a complete one); every other failure must stop the run.
    EXPECT_EQ(result.Count(Ending::kCompleted), 2);
    EXPECT_EQ(seen, every_failure);
    std::printf("[ fault sweep ] %s, %s: %d failure points tried\n",
                command.name, folder.label, result.points);
    points += result.points;
  }
  RecordProperty("failure_points", points);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ReplacementFaults, testing::ValuesIn(ReplacingCommands()),
    [](const testing::TestParamInfo<ReplacingCommand>& info) {
      std::string name;
      for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (*c != ' ') name += *c;
      }
      return name;
    });

}  // namespace
}  // namespace qalmaint::test
