// What a failed call of the folder lock means for the command, decided in
// one place for every system, as the kind of LockFolder's Status: another
// run holds the lock (kBusy), the file system says it cannot lock and the
// command goes on without the lock (kUnsupported), or the command stops
// (kFailed). Only the file system's own word that it cannot lock lets a
// command go on unlocked: a failure of any other kind may hide a run that
// holds the lock.
#ifndef QALMAINT_PLATFORM_LOCK_FAILURE_H_
#define QALMAINT_PLATFORM_LOCK_FAILURE_H_

#include <cstdint>

#include "platform/env.h"
#include "platform/status.h"

namespace qalmaint {

// The calls of the folder lock that may fail, on every system.
enum class LockCall {
  kOpenFolder,  // the folder is opened to be locked, or to be named
  kFlock,       // POSIX: flock, without waiting; the code is its errno
  // Windows, after the folder is open:
  kFolderIdentity,  // GetFileInformationByHandle: the lock is named by it
  kCreateMutex,
  kWait,  // WaitForSingleObject, whose result is the code
};

// A failed call of the folder lock, as a system reports it: the call, the
// system's code for the failure (errno, GetLastError's code, or the wait's
// result) and its words.
struct LockCallFailure {
  LockCall call = LockCall::kOpenFolder;
  std::uint32_t code = 0;
  Status status;
};

// What the failure of `call` with `code` means for the command: the kind of
// the Status that LockFolder returns.
Status::Kind LockFailureMeaning(LockCall call, std::uint32_t code);

// The Windows codes the decision knows, as numbers, so that it builds and
// is tested on every system; win32/lock.cc checks them against windows.h.
namespace windows_code {
inline constexpr std::uint32_t kInvalidFunction = 1;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;
}  // namespace windows_code

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_LOCK_FAILURE_H_
