// How PACK and BIOPACK put a rewritten data file in place of the old one:
// the new contents go to a fresh working file of the same stem with the
// extension .NEW, which only its owner may read while it is written, every
// write checked; it is given the old file's permission bits and owner and
// synced before any old file is deleted; the folder is synced before the
// deletions and after the renames. Until the first old file is deleted a
// failure leaves the old files untouched, and from then on every working
// file is complete.
#ifndef QALMAINT_COMMANDS_REPLACEMENT_H_
#define QALMAINT_COMMANDS_REPLACEMENT_H_

#include <memory>
#include <span>
#include <string_view>

#include "commands/common.h"
#include "platform/env.h"

namespace qalmaint {

class WorkingFile {
 public:
  WorkingFile(Env& env, const char* name) : env_(env), name_(name) {}
  ~WorkingFile() = default;
  WorkingFile(const WorkingFile&) = delete;
  WorkingFile& operator=(const WorkingFile&) = delete;

  // Creates the file empty; false when it cannot be opened.
  bool Create();
  File& file() { return *file_; }
  const char* name() const { return name_; }

  // Gives the file the permission bits and owner of the file it is to
  // replace, syncs it to the disk and closes it. False when any of that
  // failed, so the file cannot be trusted to hold what was written; the
  // mode too, for a new file more open than the old one, or closed to the
  // chat, would not be what the sysop had. Only an owner or group that the
  // process may not give is left as it is.
  bool Finish(File& original);
  // After a failure: closes the file, if it was created, and removes it.
  void Discard();

 private:
  Env& env_;
  const char* name_;
  std::unique_ptr<File> file_;
  bool created_ = false;
};

struct Replacement {
  const char* old_name;
  const char* working_name;
  // Whether "Renaming <new> to <old>..." is shown for it.
  bool announced = true;
};

// Syncs the folder, so that the working files' names are on the disk before
// the old files' names leave it; prints `deleting_line` and deletes the old
// files, then renames each working file to its old name, then syncs the
// folder. Every working file must be finished. A failure is printed; before
// the first deletion it removes the working files and leaves the old files
// as they were, and from then on the files stay as the failure found them:
// each one's data is whole under its old name or its working name.
Outcome ReplaceOldFiles(Env& env, std::string_view deleting_line,
                        std::span<const Replacement> replacements);

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_REPLACEMENT_H_
