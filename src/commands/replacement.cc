#include "commands/replacement.h"

#include <string>

namespace qalmaint {

bool WorkingFile::Create() {
  file_ = files_.Open(name_, OpenMode::kFreshWorkingFile);
  created_ = file_ != nullptr;
  return created_;
}

bool WorkingFile::Finish(File& original) {
  const std::optional<Ownership> ownership = original.GetOwnership();
  const bool owned = ownership && file_->SetOwnership(*ownership);
  const bool synced = owned && file_->Sync();
  const bool closed = file_->Close();
  return owned && synced && closed;
}

void WorkingFile::Discard() {
  if (!created_ || kept_) return;
  file_.reset();
  files_.Remove(name_);
  created_ = false;
}

Outcome ReplaceOldFiles(Console& console, FileSystem& files,
                        std::string_view deleting_line,
                        std::span<const Replacement> replacements) {
  // The working files' names must be on the disk before the old files'
  // names leave it.
  if (!files.SyncFolder()) {
    return Abort(console, files, "Can't sync the current folder", ".");
  }
  console.Write(deleting_line);
  // A deletion that the system refuses half way (a file of another user in
  // a sticky folder) would leave the chat without its file until somebody
  // renamed the working file by hand, perhaps somebody with more rights
  // than the sysop who ran the command. So every step is asked for first.
  for (const Replacement& r : replacements) {
    if (!files.MayRemove(r.old_name)) {
      return Abort(console, files, std::string("Can't delete ") + r.old_name,
                   r.old_name);
    }
  }
  for (const Replacement& r : replacements) {
    if (!files.MayRemove(r.working->name())) {
      return Abort(console, files,
                   std::string("Can't rename ") + r.working->name(),
                   r.working->name());
    }
  }
  for (const Replacement& r : replacements) r.working->Keep();
  for (const Replacement& r : replacements) {
    if (!files.Remove(r.old_name)) {
      return Abort(console, files, std::string("Can't delete ") + r.old_name,
                   r.old_name);
    }
  }
  for (const Replacement& r : replacements) {
    const char* working_name = r.working->name();
    if (r.announced) {
      Print(console, "Renaming %s to %s...\n", working_name, r.old_name);
    }
    if (!files.Rename(working_name, r.old_name)) {
      return Abort(console, files, std::string("Can't rename ") + working_name,
                   working_name);
    }
  }
  if (!files.SyncFolder()) {
    return Abort(console, files, "Can't sync the current folder", ".");
  }
  return Outcome::kCompleted;
}

}  // namespace qalmaint
