// The failures of the POSIX calls, in the system's words.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/system.h"

namespace qalmaint::posix {

// The system's words for errno's value `error_number`.
Status SystemFailure(int error_number) {
  return Status::Failure(error_number == 0 ? std::string()
                                           : std::strerror(error_number));
}

// The same for errno as the failed call left it.
Status Failed() { return SystemFailure(errno); }

// The same, naming what could not be carried over to a replacement.
Status FailedToCarry(const std::string& what) {
  return Status::Failure("cannot carry over " + what + ": " +
                         std::strerror(errno));
}

// The system's words for errno as a failed call on `path` left it. A
// refused permission also says what it was judged by: the owner, group and
// mode of `path` (the file, or "." for the folder), as `looked_at` holds
// them where the caller has them already, and the user the process works
// as, which run as root is by then the folder's owner.
Status FailedOn(const char* path, const struct stat* looked_at) {
  const int error_number = errno;
  Status failure = SystemFailure(error_number);
  struct stat status;
  if (error_number != EACCES) return failure;
  if (looked_at != nullptr) {
    status = *looked_at;
  } else if (stat(path, &status) != 0) {
    return failure;
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o",
                static_cast<unsigned>(status.st_mode & 07777));
  return Status::Failure(failure.reason() + " (" +
                         (S_ISDIR(status.st_mode) ? "folder" : "file") +
                         " owner " + UserName(status.st_uid) + ", group " +
                         GroupName(status.st_gid) + ", mode " + mode +
                         "; working as " + UserName(geteuid()) + ")");
}

}  // namespace qalmaint::posix
