// Putting a kept night's data files back in their folder: the job reads
// them from the history, where only it may read, and a process of its own
// that works as the folder's owner puts them in place through the
// replacement the commands use, so that a restore stopped anywhere is
// finished by the next command.
#ifndef QALMAINT_NIGHTLY_RESTORE_H_
#define QALMAINT_NIGHTLY_RESTORE_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_steps.h"
#include "nightly/facts.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/status.h"

namespace qalmaint::nightly {

// qalmaint-nightly --restore-folder FOLDER NIGHT CURRENT: puts the files
// of the kept night NIGHT back in FOLDER, where they are as the night
// CURRENT (kept just before) holds them.
inline constexpr std::string_view kRestoreFolderArgument = "--restore-folder";

// A data file of a kept night, held open: its name and the file.
struct KeptFile {
  std::string name;  // USERS.QAL
  std::unique_ptr<HeldFile> file;
};

// In the current folder: takes the folder as every command that changes
// files does (as its owner, locked, a recorded replacement finished), then
// replaces each data file that differs from `night` by the night's bytes.
// Each data file must be what `current` holds, or all of them what `night`
// holds already (a restore that has been made, which changes nothing);
// otherwise the files changed after they were kept, and nothing is done.
Outcome PutBackFiles(Console& console, FileSystem& files,
                     std::span<const KeptFile> night,
                     std::span<const KeptFile> current);

// The restoring process: opens the two kept nights while it may (as the
// job's own user), then enters `folder` as the job's programs do and puts
// the night back; gives the commands' exit status.
int RestoreFolder(Env& env, JobSystem& system, const std::string& folder,
                  const std::string& night, const std::string& current);

// The data files of the kept night in the folder `path`, opened to be
// read; a failure saying which and why where one cannot be.
Result<std::vector<KeptFile>> ReadKeptNight(JobSystem& system,
                                            const std::string& path);

}  // namespace qalmaint::nightly

#endif  // QALMAINT_NIGHTLY_RESTORE_H_
