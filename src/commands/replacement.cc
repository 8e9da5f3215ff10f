#include "commands/replacement.h"

#include <string>

namespace qalmaint {

Status WorkingFile::Create() {
  Result<std::unique_ptr<File>> opened =
      files_.Open(name_, OpenMode::kFreshWorkingFile);
  if (!opened) return opened.status();
  file_ = std::move(*opened);
  created_ = true;
  return Status::Ok();
}

Outcome CreateWorkingFile(Console& console, WorkingFile& working) {
  if (const Status created = working.Create(); !created.ok()) {
    return Abort(console, std::string("Can't open ") + working.name(),
                 working.name(), created);
  }
  return Outcome::kCompleted;
}

Status WorkingFile::Finish(File& original) {
  // The close comes whatever failed before it; the first failure is the
  // one that tells what went wrong.
  Status finished = Status::Ok();
  const Result<Ownership> ownership = original.GetOwnership();
  if (!ownership) {
    finished = ownership.status();
  } else {
    finished = file_->SetOwnership(*ownership);
    if (finished.ok()) finished = file_->Sync();
  }
  const Status closed = file_->Close();
  return finished.ok() ? closed : finished;
}

void WorkingFile::Discard() {
  if (!created_ || kept_) return;
  file_.reset();
  // Nothing is left to report: the command has said why it stopped.
  files_.Remove(name_).IgnoreFailure();
  created_ = false;
}

Outcome ReplaceOldFiles(Console& console, FileSystem& files,
                        std::string_view deleting_line,
                        std::span<const Replacement> replacements) {
  // The working files' names must be on the disk before the old files'
  // names leave it.
  if (Status synced = files.SyncFolder(); !synced.ok()) {
    return Abort(console, "Can't sync the current folder", ".", synced);
  }
  console.Write(deleting_line);
  // A deletion that the system refuses half way (a file of another user in
  // a sticky folder) would leave the chat without its file until somebody
  // renamed the working file by hand, perhaps somebody with more rights
  // than the sysop who ran the command. So every step is asked for first.
  for (const Replacement& r : replacements) {
    if (Status may = files.MayRemove(r.old_name); !may.ok()) {
      return Abort(console, std::string("Can't delete ") + r.old_name,
                   r.old_name, may);
    }
  }
  for (const Replacement& r : replacements) {
    if (Status may = files.MayRemove(r.working->name()); !may.ok()) {
      return Abort(console, std::string("Can't rename ") + r.working->name(),
                   r.working->name(), may);
    }
  }
  for (const Replacement& r : replacements) r.working->Keep();
  for (const Replacement& r : replacements) {
    if (Status removed = files.Remove(r.old_name); !removed.ok()) {
      return Abort(console, std::string("Can't delete ") + r.old_name,
                   r.old_name, removed);
    }
  }
  for (const Replacement& r : replacements) {
    const char* working_name = r.working->name();
    if (r.announced) {
      Print(console, "Renaming %s to %s...\n", working_name, r.old_name);
    }
    if (Status renamed = files.Rename(working_name, r.old_name);
        !renamed.ok()) {
      return Abort(console, std::string("Can't rename ") + working_name,
                   working_name, renamed);
    }
  }
  if (Status synced = files.SyncFolder(); !synced.ok()) {
    return Abort(console, "Can't sync the current folder", ".", synced);
  }
  return Outcome::kCompleted;
}

}  // namespace qalmaint
