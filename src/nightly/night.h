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

// Puts the data files of the kept night `night` back in `folder`, with its
// hooks, as the night would run them: the night's files checked, the
// before hook, the files as they are kept as a night of their own (so that
// the restore can be undone), the night's files put in place by the
// replacement the commands use, the after hook; each step logged. A busy
// folder or a waiting replacement is refused. With the dry run, shows what
// it would change and changes nothing.
int RestoreNight(JobSystem& system, const Programs& programs,
                 const FolderConfig& folder, const std::string& night,
                 const NightOptions& options, LogFile* log);

// The folder that holds `config`'s kept nights, with its separator at the
// end.
std::string HistoryFolder(JobSystem& system, const FolderConfig& config);
// The names of the kept nights in `board`, oldest first; a night still
// being written is none.
Result<std::vector<std::string>> KeptNights(JobSystem& system,
                                            const std::string& board);
// Writes what differs between the kept night at `night` and the files at
// `next` (a later night, or the data folder), as qalinfo diff shows it;
// gives 0 where it could compare them, qalinfo's status where not.
int ShowDiff(JobSystem& system, const Programs& programs,
             const std::string& night, const std::string& next);

}  // namespace qalmaint::nightly

#endif  // QALMAINT_NIGHTLY_NIGHT_H_
