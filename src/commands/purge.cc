/*
 * Blanks, in one pass over the user file, the record of each user that PurgeSelects picks by
 * security, idle days and today's date. Records are changed in place through the walk, so the file
 * keeps its length and the other users their record numbers. The summary is printed after the
 * walk's changes are written back and the file is finished.
 */
#include "commands/purge.h"

#include <string>

#include "commands/progress.h"
#include "records/day_number.h"
#include "records/record_io.h"
#include "records/user_record.h"
#include "rules/purge_rule.h"

namespace qalmaint {

Outcome PurgeUsers(Console& console, FileSystem& files, Clock& clock,
                   std::uint16_t minimum_security, std::uint16_t idle_days) {
  // Every user is judged by the same day, however long the run takes.
  const CalendarDate today = Today(clock);
  // Used for the header line alone; PurgeSelects is given `minimum_security` itself.
  const std::uint16_t limit = PurgeSecurityLimit(minimum_security);
  Print(console,
        "PURGE - Deleting users with security < %u who are idle at least %u "
        "days...\n\n",
        limit, idle_days);
  constexpr const char* kChanged[] = {kUserFileName};
  if (const Outcome begun = BeginChangingFiles(console, files, kChanged);
      begun != Outcome::kCompleted) {
    return begun;
  }
  Result<CountedUserFile> users =
      OpenUserFile(console, files, OpenMode::kUpdate);
  if (!users) return Outcome::kFailed;
  File& file = *users->file;

  Print(console, "Scanning %s...\n", kUserFileName);
  std::int16_t deleted = 0;
  UserRecord record;
  InPlaceWalk walk(file, UserRecord::kSize,
                   static_cast<std::uint64_t>(users->count));
  for (std::int16_t i = 0; i < users->count; ++i) {
    WriteCounter(console, "\r", i);
    if (const Status step = walk.Next(record.bytes); !step.ok()) {
      // A step to the next record can also fail in writing earlier changes, so the walk is asked
      // which it was.
      return AbortCannot(console, walk.write_failed() ? "write" : "read",
                         kUserFileName, step);
    }
    if (!PurgeSelects(record, minimum_security, idle_days, today)) {
      continue;
    }
    console.Write(" - Deleting ");
    console.WriteStoredText(record.RealName());
    console.Write(" (");
    console.WriteStoredText(record.Handle());
    // The message has ended the counter's line, so the number is shown again on a new one, where
    // the next "\r" overwrites it.
    Print(console, ")...\n%5i", i);
    record.Blank();
    walk.Change(record.bytes);
    // Cannot overflow: it grows at most once per record, and the record count is 16-bit too.
    ++deleted;
  }
  // The users reported deleted are on the disk before the summary says so,
  // or the command says it failed.
  if (const Status written = walk.WriteBack(); !written.ok()) {
    return AbortCannot(console, "write", kUserFileName, written);
  }
  if (const Outcome finished = FinishUpdatedFile(console, file, kUserFileName);
      finished != Outcome::kCompleted) {
    return finished;
  }
  console.Write("\nScanning completed.\n");
  Print(console, "%i users were deleted.\n\n", deleted);
  console.Write("Purge completed.\n");
  return Outcome::kCompleted;
}

}  // namespace qalmaint
