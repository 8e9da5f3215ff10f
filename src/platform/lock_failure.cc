#include "platform/lock_failure.h"

#include <cerrno>

namespace qalmaint {

Status::Kind LockFailureMeaning(LockCall call, std::uint32_t code) {
  switch (call) {
    case LockCall::kOpenFolder:
      // A folder that cannot be opened (one its user may not read) says
      // nothing about whether its file system can lock.
      return Status::Kind::kFailed;
    case LockCall::kFlock: {
      const auto error_number = static_cast<int>(code);
      if (error_number == EWOULDBLOCK) return Status::Kind::kBusy;
      const bool cannot_lock = error_number == ENOLCK ||
                               error_number == EOPNOTSUPP ||
                               error_number == ENOSYS || error_number == EINVAL;
      return cannot_lock ? Status::Kind::kUnsupported : Status::Kind::kFailed;
    }
    case LockCall::kFolderIdentity:
      // The mutex is named after the folder's volume and file number; a
      // volume that gives no file such an identity cannot be locked so.
      return code == windows_code::kInvalidFunction ||
                     code == windows_code::kNotSupported ||
                     code == windows_code::kInvalidParameter
                 ? Status::Kind::kUnsupported
                 : Status::Kind::kFailed;
    case LockCall::kCreateMutex:
      // Only a process that holds it keeps the mutex in being; one we may
      // not open belongs to a run under another user.
      return code == windows_code::kAccessDenied ? Status::Kind::kBusy
                                                 : Status::Kind::kFailed;
    case LockCall::kWait:
      return code == windows_code::kWaitTimeout ? Status::Kind::kBusy
                                                : Status::Kind::kFailed;
  }
  return Status::Kind::kFailed;
}

}  // namespace qalmaint
