/*
 * Maps command results to exit statuses, and opens and finishes the user file for commands that
 * walk or change it. Failures are printed through Abort before they are returned, so callers need
 * not report them again. Record changes belong between OpenUserFile and FinishUpdatedFile.
 */
#include "commands/common.h"

#include <string>

#include "files/record_io.h"
#include "files/user_record.h"

namespace qalmaint {

int ExitStatus(Outcome outcome) {
  return outcome == Outcome::kCompleted ? 0 : 1;
}

Outcome Abort(Env& env, std::string_view problem) {
  env.Write(problem);
  env.Write("!  Aborting...\n");
  return Outcome::kFailed;
}

std::optional<UserFile> OpenUserFile(Env& env, OpenMode mode) {
  UserFile users;
  users.file = env.Open(kUserFileName, mode);
  if (!users.file) {
    Abort(env, std::string("Can't open ") + kUserFileName);
    return std::nullopt;
  }
  const std::optional<std::uint64_t> count =
      CountRecords(*users.file, UserRecord::kSize);
  if (!count) {
    Abort(env, std::string("Can't read ") + kUserFileName);
    return std::nullopt;
  }
  if (*count > kMaxUserRecords) {
    Abort(env, std::string(kUserFileName) + " has too many records");
    return std::nullopt;
  }
  // At most 32767 after the check above, so the cast cannot wrap.
  users.count = static_cast<std::int16_t>(*count);
  return users;
}

bool FinishUpdatedFile(Env& env, File& file, const char* name) {
  // Both calls run before either result is tested, so a failed sync still closes the file.
  const bool synced = file.Sync();
  const bool closed = file.Close();
  if (synced && closed) return true;
  Abort(env, std::string("Can't write ") + name);
  return false;
}

}  // namespace qalmaint
