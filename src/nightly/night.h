// The night's run of the job over the folders of its configuration, and
// its dry run.
#ifndef QALMAINT_NIGHTLY_NIGHT_H_
#define QALMAINT_NIGHTLY_NIGHT_H_

#include <memory>
#include <string>
#include <vector>

#include "nightly/config.h"
#include "platform/process.h"

namespace qalmaint::nightly {

// The job's exit statuses.
inline constexpr int kNightWell = 0;
inline constexpr int kNightFailedStep = 1;
inline constexpr int kNightRefusedConfig = 2;
inline constexpr int kNightBusy = 3;
inline constexpr int kNightCheckProblem = 4;
inline constexpr int kNightReplacementWaits = 5;

struct NightOptions {
  bool dry_run = false;
  // One-off passes of the checks that refuse a night that looks wrong.
  bool allow_clock_ahead = false;
  bool allow_large_purge = false;
};

// The programs the night runs.
struct Programs {
  std::string self;  // this program, for the folder's reader
  std::string qalmaint;
  std::string qalinfo;
};

// Runs every folder's night (or its dry run) in order, its log to `log`
// (standard output where null), and gives the night's exit status: the
// first failure's, or 128 and the signal's number after a stop.
int RunNight(JobSystem& system, const Programs& programs,
             const std::vector<FolderConfig>& folders,
             const NightOptions& options, LogFile* log);

}  // namespace qalmaint::nightly

#endif  // QALMAINT_NIGHTLY_NIGHT_H_
