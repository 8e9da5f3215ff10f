// What every command shares: how it begins changing files, opens the user
// file, finishes a file changed in place, and stops.
#ifndef QALMAINT_COMMANDS_COMMAND_STEPS_H_
#define QALMAINT_COMMANDS_COMMAND_STEPS_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"

namespace qalmaint {

enum class Outcome {
  kCompleted,
  kFailed,
  // Another process works in the folder: its lock is held, or the chat has
  // a file open. Nothing was changed.
  kBusy,
  // A replacement that an earlier run began could not be finished, since
  // the files are no longer as it recorded. Nothing was changed.
  kReplacementWaits,
};

// Exit status 0 for a command that ran to its end, 1 for one that stopped at
// a failure, 3 for a busy folder and 5 for a replacement that waits, as
// qalinfo and qalmaint-nightly give them too, so a batch job can tell them
// apart.
int ExitStatus(Outcome outcome);

// Prints "<problem>!  Aborting...", the one way every command stops short.
// A step of a command that has printed its failure so returns kFailed, or a
// Result whose failure is Status::Reported().
Outcome Abort(Console& console, std::string_view problem);
// "Can't <verb> <file>!  Aborting...", for a call on `file` that failed as
// `failure` tells: where the failure has words (the system's reason),
// standard error gets "qalmaint: <file>: <the words>" besides; standard
// output is the same either way. The file "." is shown as "the current
// folder".
Outcome AbortCannot(Console& console, std::string_view verb,
                    std::string_view file, const Status& failure);
// The same where no call failed that could say why (memory not to be had).
Outcome AbortCannot(Console& console, std::string_view verb,
                    std::string_view file);
// "Can't open <file>!  Aborting...", and where the failure has words
// "qalmaint: <file> in <the current folder>: <the words>": a cron job whose
// cd went elsewhere says where it looked.
Outcome AbortOpen(Console& console, FileSystem& files, const char* file,
                  const Status& failure);

// What every command that changes a data file does right after its header
// line, before it opens one: run as root in another user's folder it takes
// that user's identity, it locks the folder against every other QALMaint
// until the process ends, it finishes a replacement that an earlier run
// recorded and was stopped in, it refuses to start where one waits that it
// cannot finish, and where another program has one of the data files that
// the command changes (`changed`) open for writing or locked. kCompleted
// when the command may go on; otherwise it has printed why.
Outcome BeginChangingFiles(Console& console, FileSystem& files,
                           std::span<const char* const> changed);

// USERS.QAL, open, and the number of its records.
struct CountedUserFile {
  std::unique_ptr<File> file;
  std::int16_t count = 0;
};

// Opens USERS.QAL and counts its records; on failure it has printed why.
Result<CountedUserFile> OpenUserFile(Console& console, FileSystem& files,
                                     OpenMode mode);

// Syncs and closes a file that was changed in place; kFailed (after
// printing "Can't write <name>" and the reason of the first call that
// failed) when the changes may not have reached the disk.
Outcome FinishUpdatedFile(Console& console, File& file, const char* name);

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_COMMAND_STEPS_H_
