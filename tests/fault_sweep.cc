#include "fault_sweep.h"

#include <cstdio>
#include <regex>
#include <string>
#include <string_view>

#include "rules/intent_record.h"
#include "rules/working_files.h"

namespace qalmaint::test {
namespace {

struct Rerun {
  Outcome outcome;
  std::string output;
  std::string diagnostics;
};

// One run in the current folder; its lock goes with its Env, as with a
// process that ends.
Rerun RunAgain(const FaultSweep& sweep) {
  FaultEnv env(0, sweep.keys);
  const Outcome outcome = sweep.run(env);
  return {outcome, env.output(), env.diagnostics()};
}

// Sorts what a run left, judged by its files against those before and
// after a run without a fault.
Ending EndingOf(const FaultRun& run, const TempDir::Files& left,
                const FaultSweep& sweep, const SweepResult& clean) {
  if (!run.died && run.outcome == Outcome::kCompleted) {
    return Ending::kCompleted;
  }
  if (run.died && left == clean.after) return Ending::kCompleted;
  if (left == sweep.before) return Ending::kRefusedUnchanged;
  return Ending::kStoppedWithRecovery;
}

}  // namespace

const char* NameOf(Ending ending) {
  switch (ending) {
    case Ending::kCompleted:
      return "completed";
    case Ending::kRefusedUnchanged:
      return "refused with nothing changed";
    case Ending::kStoppedWithRecovery:
      return "stopped part way";
  }
  return "?";
}

std::optional<std::string> ExpectOneFailureLine(const FaultRun& run) {
  constexpr std::string_view kAborting = "!  Aborting...\n";
  if (!run.output.ends_with(kAborting)) {
    ADD_FAILURE() << "no failure line at the end of: " << run.output;
    return std::nullopt;
  }
  const std::size_t tail = run.output.size() - kAborting.size();
  // The problem follows the last line or progress text on the screen, and
  // the number of the record that was being worked on (right-aligned, or
  // after the backspaces that take back the one before).
  const std::size_t line = run.output.find_last_of("\r\n", tail - 1);
  const std::size_t start = run.output.find_first_not_of(
      " \b0123456789", line == std::string::npos ? 0 : line + 1);
  const std::string problem = run.output.substr(start, tail - start);
  const std::string printed = run.output.substr(0, tail - problem.size());
  EXPECT_TRUE(run.clean_output.starts_with(printed))
      << "the output before the failure differs from a clean run's:\n"
      << run.output;
  EXPECT_EQ(run.output.find("Aborting"), tail + 3) << run.output;
  // The reason, on standard error, names the file the operation was on,
  // and for an open the folder it was looked for in.
  std::string file = problem == "Can't sync the current folder"
                         ? "."
                         : problem.substr(problem.rfind(' ') + 1);
  if (problem.starts_with("Can't open ")) file += " in " + run.dir->path();
  EXPECT_EQ(run.diagnostics, "qalmaint: " + file + ": Input/output error\n");
  return problem;
}

int FinishByHand(const std::string& advice) {
  static const std::regex kRename("mv (\\S+) (\\S+);");
  int renames = 0;
  for (auto m = std::sregex_iterator(advice.begin(), advice.end(), kRename);
       m != std::sregex_iterator(); ++m) {
    EXPECT_EQ(std::rename((*m)[1].str().c_str(), (*m)[2].str().c_str()), 0);
    ++renames;
  }
  return renames;
}

namespace {

// Where the run stopped after it had begun deleting the old files: a file
// that stands at an old name then (the chat that made itself an empty user
// file) is not the one the replacement deleted, and the next run must leave
// every file as it is.
void ExpectPlantedFileRefused(const TempDir& dir, const FaultSweep& sweep) {
  if (!dir.Exists(kIntentRecordName)) return;
  // The sweeps lay their folders in upper or in lower case.
  const auto exists = [&dir](const std::string& name) {
    return dir.Exists(name) || dir.Exists(Lower(name));
  };
  for (const DataFile& data : DataFiles()) {
    if (exists(data.name) || !exists(data.working_name)) continue;
    const std::string name =
        dir.Exists(data.working_name) ? data.name : Lower(data.name);
    SCOPED_TRACE("a new, empty " + name + " planted");
    // In the folder itself: a copy would hold other files than those
    // recorded. Taking the planted file away again leaves it as it was.
    dir.Write(name, "");
    const TempDir::Files left = dir.Snapshot();
    {
      InFolder in(dir.path());
      const Rerun rerun = RunAgain(sweep);
      EXPECT_EQ(rerun.outcome, Outcome::kReplacementWaits) << rerun.output;
      EXPECT_NE(rerun.output.find(" waits to be renamed to "),
                std::string::npos)
          << rerun.output;
      EXPECT_NE(rerun.diagnostics.find("qalmaint: " + name +
                                       " (0 bytes, 0 records) is not the old "
                                       "file"),
                std::string::npos)
          << rerun.diagnostics;
    }
    EXPECT_TRUE(dir.Snapshot() == left) << "the refusal changed a file";
    std::remove((dir / name).c_str());
    return;
  }
}

}  // namespace

void ExpectRecoveryByTheNextRun(const TempDir& dir, const FaultSweep& sweep,
                                const TempDir::Files& after) {
  SCOPED_TRACE("running the command again");
  ExpectPlantedFileRefused(dir, sweep);
  InFolder in(dir.path());
  const bool recorded = dir.Exists(kIntentRecordName);
  const Rerun rerun = RunAgain(sweep);
  EXPECT_EQ(rerun.outcome, Outcome::kCompleted)
      << rerun.output << rerun.diagnostics;
  if (recorded) {
    EXPECT_NE(rerun.diagnostics.find("qalmaint: finished the replacement"),
              std::string::npos)
        << rerun.diagnostics;
  }
  EXPECT_TRUE(dir.Snapshot() == after) << "not what one run leaves";
}

SweepResult Sweep(const FaultSweep& sweep) {
  SweepResult clean;
  int operations = 0;
  {
    TempDir dir;
    dir.Lay(sweep.before);
    FaultEnv env(0, sweep.keys);
    Outcome outcome;
    {
      InFolder in(dir.path());
      outcome = sweep.run(env);
    }
    EXPECT_EQ(outcome, Outcome::kCompleted) << env.output();
    clean.output = env.output();
    clean.after = dir.Snapshot();
    operations = env.operations();
  }
  // Operations 1 to `operations` are those of the run without a fault,
  // whose first n - 1 every run failing at n repeats; the run past them
  // reaches no fault and must complete (when crashing, the power then
  // fails after it).
  for (int n = 1; n <= operations + 1; ++n) {
    const bool past_the_end = n > operations;
    SCOPED_TRACE(
        (sweep.crash ? "crash at operation " : "operation ") +
        (past_the_end ? std::string("after the end") : std::to_string(n)) +
        (sweep.crash ? "" : " fails"));
    TempDir dir;
    dir.Lay(sweep.before);
    FaultRun run;
    run.at = past_the_end ? 0 : n;
    run.dir = &dir;
    run.clean_output = clean.output;
    bool reached = false;
    {
      InFolder in(dir.path());
      FaultEnv env(sweep.crash ? 0 : n, sweep.keys);
      if (sweep.crash) env.CrashAt(run.at, *sweep.crash);
      try {
        run.outcome = sweep.run(env);
        if (sweep.crash) env.CutPower(*sweep.crash);
      } catch (const ProcessDied&) {
        run.died = true;
      }
      run.output = env.output();
      run.diagnostics = env.diagnostics();
      reached = sweep.crash ? env.crashed() : env.failure_reached();
    }
    EXPECT_EQ(reached, !past_the_end) << "the runs are not repeatable";
    const TempDir::Files left = dir.Snapshot();
    run.ending = EndingOf(run, left, sweep, clean);
    if (run.ending == Ending::kCompleted) {
      EXPECT_TRUE(left == clean.after)
          << "it completed, but the files are not what a run without a "
             "fault leaves";
      if (!run.died) {
        EXPECT_EQ(run.output, clean.output);
      }
    }
    if (past_the_end) {
      EXPECT_EQ(run.ending, Ending::kCompleted);
    } else {
      ++clean.points;
      ++clean.endings[run.ending];
      EXPECT_EQ(sweep.allowed.count(run.ending), 1u)
          << "ended " << NameOf(run.ending) << ":\n"
          << run.output;
    }
    if (sweep.check) sweep.check(run);
    // A run that died with the job done on the disk is run again too: the
    // next run must take those files as they are.
    if (run.ending == Ending::kStoppedWithRecovery ||
        (sweep.crash && run.ending == Ending::kCompleted)) {
      ExpectRecoveryByTheNextRun(dir, sweep, clean.after);
    }
    if (sweep.stop_at_failure && ::testing::Test::HasFailure()) break;
  }
  return clean;
}

}  // namespace qalmaint::test
