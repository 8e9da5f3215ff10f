// How PACK and BIOPACK put a rewritten data file in place of the old one:
// the new contents go to a fresh working file of the same stem with the
// extension .NEW, which only its owner may read while it is written, every
// write checked; it is given what the sysop set on the old file (permission
// bits, owner, ACLs, extended attributes, inode flags) and synced before any
// old file is deleted; the folder is synced before the deletions and after
// the renames. A replacement begins only when the system will allow every
// deletion and rename of it. Until the first old file is deleted a failure
// leaves the old files untouched and no working file behind, and from then
// on every working file is complete.
#ifndef QALMAINT_COMMANDS_REPLACEMENT_H_
#define QALMAINT_COMMANDS_REPLACEMENT_H_

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "commands/command_steps.h"
#include "platform/env.h"
#include "rules/intent_record.h"

namespace qalmaint {

class ChecksummedFile;

// A working file that removes itself unless it is kept: whatever return a
// command takes before its replacement begins, no working file is left, be
// it empty, half written or finished.
class WorkingFile {
 public:
  WorkingFile(FileSystem& files, const char* name);
  ~WorkingFile();
  WorkingFile(const WorkingFile&) = delete;
  WorkingFile& operator=(const WorkingFile&) = delete;

  // Creates the file empty; the failure when it cannot be opened. A working
  // file that may hold the only copy of a data file's contents (its data
  // file is missing, or a replacement's record names it) is never opened
  // for writing: that fails, saying why.
  Status Create();
  // What the command writes to; it checksums the contents as they go in.
  // Only once Create has succeeded, and before Discard.
  File& file();
  const char* name() const { return name_; }
  FileSystem& files() const { return files_; }

  // Gives the file what the sysop set on the file it is to replace, syncs
  // it to the disk and closes it. The first failure when any of that failed,
  // so the file cannot be trusted to hold what was written; the mode, ACLs and
  // attributes too, for a new file more open than the old one, or closed to
  // the chat, would not be what the sysop had. Only an owner or group that
  // the process may not give is left as it is.
  Status Finish(File& original);
  // From the first deletion of an old file on, the working file holds the
  // only copy of the new data: it stays, whatever happens next.
  void Keep() { kept_ = true; }
  // Closes the file, if it was created and is not kept, and removes it.
  void Discard();
  // The line of the intent record for replacing `old_name` by this file,
  // once it is finished; nothing when its contents were not all seen.
  std::optional<IntendedRename> Intent(const char* old_name) const;

 private:
  FileSystem& files_;
  const char* name_;
  std::unique_ptr<ChecksummedFile> file_;
  FileIdentity original_;
  bool created_ = false;
  bool kept_ = false;
};

// Creates the working file; on failure prints "Can't open <its name>".
Outcome CreateWorkingFile(Console& console, WorkingFile& working);

struct Replacement {
  const char* old_name;
  WorkingFile* working;
  // Whether "Renaming <new> to <old>..." is shown for it.
  bool announced = true;
};

// Syncs the folder, so that the working files' names are on the disk before
// the old files' names leave it; prints `deleting_line`; makes sure that the
// system will let every old file be deleted and every working file renamed;
// writes the intent record; then deletes the old files, renames each working
// file to its old name, syncs the folder and removes the record. Every working
// file must be finished. A failure is printed; before the first deletion the
// old files stay as they were (and the working files go with their
// WorkingFile), and from then on the files stay as the failure found them: each
// one's data is whole under its old name or its working name.
Outcome ReplaceOldFiles(Console& console, FileSystem& files,
                        std::string_view deleting_line,
                        std::span<const Replacement> replacements);

// Before a command that changes files opens one: finishes a replacement that
// an earlier run recorded and did not finish, where every file is still
// what the record says, and says so in one line on standard error. Where a
// check fails it changes nothing, prints which file is which and how to
// finish by hand, and returns kReplacementWaits; kFailed when a step of
// finishing failed; kCompleted when the command may go on.
Outcome FinishRecordedReplacement(Console& console, FileSystem& files);

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_REPLACEMENT_H_
