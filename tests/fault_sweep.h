// Runs a command in this process under each of its fault points in turn
// (operation 1, 2, ... made to fail, or the process dying there), and sorts
// what each run left into the three endings a sysop may meet. A test says
// which endings it allows where, and checks what else it must of each run.
#ifndef QALMAINT_TESTS_FAULT_SWEEP_H_
#define QALMAINT_TESTS_FAULT_SWEEP_H_

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "commands/command_steps.h"
#include "fault_env.h"
#include "test_support.h"

namespace qalmaint::test {

enum class Ending {
  // The same files as a run without a fault, and, for a run that was not
  // killed, the same output and outcome.
  kCompleted,
  // Stopped, with every file byte for byte as it was before the run.
  kRefusedUnchanged,
  // Stopped part way; running the command again finishes the job, a
  // replacement it had begun included, by itself.
  kStoppedWithRecovery,
};
const char* NameOf(Ending ending);

// One run of a sweep, as it ended.
struct FaultRun {
  // The operation that failed or where the process died; 0 for the run
  // past the last operation, which meets no fault (when crashing, the
  // power then fails after it).
  int at = 0;
  Ending ending = Ending::kCompleted;
  bool died = false;
  Outcome outcome = Outcome::kFailed;  // kFailed where the process died
  std::string output;
  std::string diagnostics;
  const TempDir* dir = nullptr;   // the folder as the run left it
  std::string_view clean_output;  // what the run without a fault printed
};

struct FaultSweep {
  TempDir::Files before;  // the data folder at the start of every run
  std::function<Outcome(FaultEnv&)> run;
  std::string keys;  // what is typed at the command's prompts
  // Unset: each operation in turn fails. Set: the process dies at each
  // operation in turn, losing what this kind of crash loses, and once
  // more the power fails after a run that completed.
  std::optional<Crash> crash;
  // The endings a run may have; the test says which.
  std::set<Ending> allowed;
  // What else the test checks of each run, after it has been sorted and
  // before the recovery is tried.
  std::function<void(const FaultRun&)> check;
  // Whether to stop at the first run that failed a check.
  bool stop_at_failure = false;
};

struct SweepResult {
  std::string output;             // what the run without a fault printed
  TempDir::Files after;           // and left
  int points = 0;                 // the fault points tried
  std::map<Ending, int> endings;  // how many runs ended each way
  int Count(Ending ending) const {
    const auto found = endings.find(ending);
    return found == endings.end() ? 0 : found->second;
  }
};

// Runs the command once without a fault, which must complete, then under
// each fault point of that run. Every run ends in one of the allowed
// endings, and one that stopped part way (or, when crashing, died after
// changing anything) is recovered by the next run and ends as the run
// without a fault did.
SweepResult Sweep(const FaultSweep& sweep);

// Runs the command again in `dir` as a sysop would after a stop, without
// touching a file: it must finish whatever replacement was begun, complete
// and leave `after`. Before that, where a replacement was recorded and an
// old file is gone, a copy of the folder with a file planted under that name
// is refused with nothing changed.
void ExpectRecoveryByTheNextRun(const TempDir& dir, const FaultSweep& sweep,
                                const TempDir::Files& after);

// The one failure line a stopped run ends with, "<problem>!  Aborting...",
// after what the run without a fault printed up to there (and the number
// of the record the progress line was at); standard error gives the reason
// for the file the problem names. Returns the problem, or nothing (after a
// test failure) when the output does not end so.
std::optional<std::string> ExpectOneFailureLine(const FaultRun& run);

// Makes the renames that a refusal of an interrupted replacement advises
// on standard error, in the current folder; tells how many there were.
int FinishByHand(const std::string& advice);

}  // namespace qalmaint::test

#endif  // QALMAINT_TESTS_FAULT_SWEEP_H_
