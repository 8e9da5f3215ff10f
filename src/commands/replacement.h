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
#include <span>
#include <string_view>

#include "commands/common.h"
#include "platform/env.h"

namespace qalmaint {

// A working file that removes itself unless it is kept: whatever return a
// command takes before its replacement begins, no working file is left, be
// it empty, half written or finished.
class WorkingFile {
 public:
  WorkingFile(FileSystem& files, const char* name)
      : files_(files), name_(name) {}
  ~WorkingFile() { Discard(); }
  WorkingFile(const WorkingFile&) = delete;
  WorkingFile& operator=(const WorkingFile&) = delete;

  // Creates the file empty; the failure when it cannot be opened.
  Status Create();
  File& file() { return *file_; }
  const char* name() const { return name_; }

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

 private:
  FileSystem& files_;
  const char* name_;
  std::unique_ptr<File> file_;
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
// then deletes the old files, renames each working file to its old name, and
// syncs the folder. Every working file must be finished. A failure is
// printed; before the first deletion the old files stay as they were (and
// the working files go with their WorkingFile), and from then on the files
// stay as the failure found them: each one's data is whole under its old
// name or its working name.
Outcome ReplaceOldFiles(Console& console, FileSystem& files,
                        std::string_view deleting_line,
                        std::span<const Replacement> replacements);

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_REPLACEMENT_H_
