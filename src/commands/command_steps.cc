#include "commands/command_steps.h"

#include <string>

#include "commands/replacement.h"
#include "records/bio_records.h"
#include "records/record_io.h"
#include "records/user_record.h"
#include "rules/working_files.h"

namespace qalmaint {

int ExitStatus(Outcome outcome) {
  switch (outcome) {
    case Outcome::kCompleted:
      return 0;
    case Outcome::kFailed:
      return 1;
    case Outcome::kBusy:
      return 3;
    case Outcome::kReplacementWaits:
      return 5;
  }
  return 1;
}

Outcome Abort(Console& console, std::string_view problem) {
  console.Write(problem);
  console.Write("!  Aborting...\n");
  return Outcome::kFailed;
}

namespace {

// "Can't <verb> <shown>!  Aborting...", and the failure's words, if it has
// any, on standard error after `diagnosed`. A short read and a failure
// already reported have none.
Outcome AbortCannot(Console& console, std::string_view verb,
                    std::string_view shown, std::string_view diagnosed,
                    const Status& failure) {
  std::string problem = "Can't ";
  problem += verb;
  problem += ' ';
  problem += shown;
  Abort(console, problem);
  if (!failure.reason().empty()) {
    std::string line = "qalmaint: ";
    line += diagnosed;
    line += ": ";
    line += failure.reason();
    console.Diagnose(line);
  }
  return Outcome::kFailed;
}

}  // namespace

Outcome AbortCannot(Console& console, std::string_view verb,
                    std::string_view file, const Status& failure) {
  return AbortCannot(console, verb, file == "." ? "the current folder" : file,
                     file, failure);
}

Outcome AbortCannot(Console& console, std::string_view verb,
                    std::string_view file) {
  return AbortCannot(console, verb, file, Status::Ok());
}

Outcome AbortOpen(Console& console, FileSystem& files, const char* file,
                  const Status& failure) {
  return AbortCannot(console, "open", file,
                     std::string(file) + " in " + files.ShownFolder(), failure);
}

namespace {

// kReplacementWaits, after saying so, where a replacement waits to be
// renamed.
Outcome RefuseInterruptedReplacement(Console& console, FileSystem& files) {
  const std::optional<WaitingReplacement> waiting =
      FindWaitingReplacement(files);
  if (!waiting) return Outcome::kCompleted;
  Abort(console, std::string(waiting->first.working_name) +
                     " waits to be renamed to " + waiting->first.name);
  console.Diagnose(
      "qalmaint: an earlier run was stopped while it replaced the data "
      "files; the waiting working files are complete and hold the only "
      "copy of their data.");
  console.Diagnose("qalmaint: to finish the replacement: " +
                   FinishingRenames(files, *waiting) +
                   " then run the command again.");
  return Outcome::kReplacementWaits;
}

}  // namespace

Outcome BeginChangingFiles(Console& console, FileSystem& files,
                           std::span<const char* const> changed) {
  // Run as root in the chat user's folder, the command works with that
  // user's rights alone from here on, before it opens any data file.
  if (const Status owner = files.BecomeFolderOwner(); !owner.ok()) {
    return AbortCannot(console, "work as the owner of", ".", owner);
  }
  // Not waiting for the lock is the point: a cron job that meets a sysop's
  // run must fail at once and say so. A file system that says it cannot
  // lock at all leaves the commands as they were before there was a lock;
  // any other failure to lock stops them.
  const Status lock = files.LockFolder(FileSystem::LockKind::kExclusive);
  if (lock.IsBusy()) {
    Abort(console, "Another QALMaint is working in this folder");
    // Not only QALMaint takes the lock: a backup under flock(1) does, and
    // so may the chat.
    const std::string holders = files.FolderLockHolders();
    console.Diagnose(
        "qalmaint: another program holds this folder's lock (a QALMaint "
        "run, a backup, the chat)" +
        (holders.empty() ? std::string(".") : ": " + holders));
    return Outcome::kBusy;
  }
  if (!lock.ok() && !lock.IsUnsupported()) {
    return AbortCannot(console, "lock", ".", lock);
  }
  if (const Outcome finished = FinishRecordedReplacement(console, files);
      finished != Outcome::kCompleted) {
    return finished;
  }
  if (const Outcome refused = RefuseInterruptedReplacement(console, files);
      refused != Outcome::kCompleted) {
    return refused;
  }
  // The chat, say, writing a file while the command rewrites it: one of
  // them would lose what the other wrote.
  for (const char* name : changed) {
    const std::string writers = files.OtherWriters(name);
    if (writers.empty()) continue;
    Abort(console, std::string(name) + " is in use by another program");
    console.Diagnose("qalmaint: " + files.NameOnDisk(name) + ": " + writers);
    return Outcome::kBusy;
  }
  return Outcome::kCompleted;
}

Result<CountedUserFile> OpenUserFile(Console& console, FileSystem& files,
                                     OpenMode mode) {
  Result<std::unique_ptr<File>> opened = files.Open(kUserFileName, mode);
  if (!opened) {
    AbortOpen(console, files, kUserFileName, opened.status());
    return Status::Reported();
  }
  CountedUserFile users;
  users.file = std::move(*opened);
  const Result<std::uint64_t> count =
      CountRecords(*users.file, UserRecord::kSize);
  if (!count) {
    AbortCannot(console, "read", kUserFileName, count.status());
    return Status::Reported();
  }
  if (*count > kMaxUserRecords) {
    Abort(console, std::string(kUserFileName) + " has too many records");
    return Status::Reported();
  }
  users.count = static_cast<std::int16_t>(*count);
  return users;
}

Outcome FinishUpdatedFile(Console& console, File& file, const char* name) {
  const Status synced = file.Sync();
  const Status closed = file.Close();
  if (synced.ok() && closed.ok()) return Outcome::kCompleted;
  // A close after a failed sync may fail for a reason of its own; the sync's
  // is the one that tells what went wrong.
  return AbortCannot(console, "write", name, synced.ok() ? closed : synced);
}

}  // namespace qalmaint
