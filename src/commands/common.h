// What every command shares: how it ends, and how it opens the user file.
#ifndef QALMAINT_COMMANDS_COMMON_H_
#define QALMAINT_COMMANDS_COMMON_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace qalmaint {

enum class Outcome { kCompleted, kFailed };

// Exit status 0 for a command that ran to its end, 1 for one that stopped at
// a failure, so a batch job can tell them apart.
int ExitStatus(Outcome outcome);

// Prints "<problem>!  Aborting...", the one way every command stops short.
// When the system failed an operation on `file` and gave a reason, standard
// error gets "qalmaint: <file>: <the reason>" besides; standard output is the
// same either way.
Outcome Abort(Env& env, std::string_view problem, std::string_view file = {});

// What every command that changes a data file does right after its header
// line, before it opens one: it locks the folder against every other
// QALMaint until the process ends, and refuses to start where an earlier
// run was stopped between deleting a data file and renaming its working
// file into its place. False, after printing why, when it must not go on.
bool TakeFolder(Env& env);

// A replacement of data files by their working files that was stopped after
// the old files were deleted: the renames that finish it, in the order they
// are best made, and the file whose absence shows it.
struct WaitingReplacement {
  struct Rename {
    const char* working_name = nullptr;
    const char* name = nullptr;
  };
  Rename first;
  std::vector<Rename> renames;
};

// The replacement that waits to be renamed in the current folder, if one
// does. TakeFolder refuses to go on when it finds one; qalinfo reports it.
std::optional<WaitingReplacement> FindWaitingReplacement(Env& env);

// "mv USERS.NEW USERS.QAL; mv BIOIDX.NEW BIOIDX.QAL;": the shell commands
// that finish `waiting`, in the names the files have on the disk.
std::string FinishingRenames(Env& env, const WaitingReplacement& waiting);

// Record numbers in the user file are signed 16-bit numbers, as the chat
// has them; a larger file cannot be walked without the count wrapping.
inline constexpr std::int64_t kMaxUserRecords = 32767;

struct UserFile {
  std::unique_ptr<File> file;
  std::int16_t count = 0;
};

// Opens USERS.QAL and counts its records. On failure it has printed why and
// returns nothing.
std::optional<UserFile> OpenUserFile(Env& env, OpenMode mode);

// Syncs and closes a file that was changed in place; false (after printing
// "Can't write <name>") when the changes may not have reached the disk.
bool FinishUpdatedFile(Env& env, File& file, const char* name);

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_COMMON_H_
