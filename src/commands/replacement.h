// How PACK and BIOPACK put a rewritten data file in place of the old one:
// the new contents go to a fresh working file of the same stem with the
// extension .NEW, every write checked; it is synced and given the old file's
// permission bits and owner before the old file is deleted; the folder is
// synced after the rename. Until the old file is deleted a failure leaves
// it untouched, and from then on the working file is complete.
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
  // failed, so the file cannot be trusted to hold what was written.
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
};

// What a failure before the first old file is deleted does with the
// finished working files. PACK's old pair is still whole and consistent
// then, so its working files only get in the way; BIOPACK has already
// renumbered the index to the new response file, which must therefore stay.
enum class EarlyFailure { kKeepWorkingFiles, kDiscardWorkingFiles };

// Prints `deleting_line` and deletes the old files, then renames each working
// file to its old name under "Renaming <new> to <old>...", then syncs the
// folder. Every working file must be finished. A failure is printed and the
// files stay as the failure found them: each one's data is whole under its
// old name or its working name; only a failure before the first deletion
// removes the working files, where `early_failure` says so.
Outcome ReplaceOldFiles(Env& env, std::string_view deleting_line,
                        std::span<const Replacement> replacements,
                        EarlyFailure early_failure);

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_REPLACEMENT_H_
