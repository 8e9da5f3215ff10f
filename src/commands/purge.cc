#include "commands/purge.h"

#include <string>

#include "commands/progress.h"
#include "files/day_number.h"
#include "files/purge_rule.h"
#include "files/record_io.h"
#include "files/user_record.h"

namespace qalmaint {

Outcome PurgeUsers(Env& env, std::uint16_t minimum_security,
                   std::uint16_t idle_days) {
  // Every user is judged by the same day, however long the run takes.
  const CalendarDate today = Today(env);
  const std::uint16_t limit = PurgeSecurityLimit(minimum_security);
  Print(env,
        "PURGE - Deleting users with security < %u who are idle at least %u "
        "days...\n\n",
        limit, idle_days);
  if (!BeginChangingFiles(env)) return Outcome::kFailed;
  std::optional<CountedUserFile> users = OpenUserFile(env, OpenMode::kUpdate);
  if (!users) return Outcome::kFailed;
  File& file = *users->file;

  Print(env, "Scanning %s...\n", kUserFileName);
  std::int16_t deleted = 0;
  UserRecord record;
  InPlaceWalk walk(file, UserRecord::kSize,
                   static_cast<std::uint64_t>(users->count));
  for (std::int16_t i = 0; i < users->count; ++i) {
    WriteCounter(env, "\r", i);
    const InPlaceWalk::Status status = walk.Next(record.bytes);
    if (status == InPlaceWalk::Status::kReadFailed) {
      return Abort(env, std::string("Can't read ") + kUserFileName,
                   kUserFileName);
    }
    if (status == InPlaceWalk::Status::kWriteFailed) {
      return Abort(env, std::string("Can't write ") + kUserFileName,
                   kUserFileName);
    }
    if (!PurgeSelects(record, minimum_security, idle_days, today)) {
      continue;
    }
    env.Write(" - Deleting ");
    env.WriteStoredText(record.RealName());
    env.Write(" (");
    env.WriteStoredText(record.Handle());
    Print(env, ")...\n%5i", i);
    record.Blank();
    walk.Change(record.bytes);
    ++deleted;
  }
  // The users reported deleted are on the disk before the summary says so,
  // or the command says it failed.
  if (!walk.WriteBack()) {
    return Abort(env, std::string("Can't write ") + kUserFileName,
                 kUserFileName);
  }
  if (!FinishUpdatedFile(env, file, kUserFileName)) return Outcome::kFailed;
  env.Write("\nScanning completed.\n");
  Print(env, "%i users were deleted.\n\n", deleted);
  env.Write("Purge completed.\n");
  return Outcome::kCompleted;
}

}  // namespace qalmaint
