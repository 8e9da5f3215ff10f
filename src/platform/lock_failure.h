// What a failed call of the folder lock means for the command, decided in
// one place for every system: another run holds the lock (kBusy), the file
// system says it cannot lock and the command goes on without the lock
// (kUnsupported), or the command stops (kFailed). Only the file system's
// own word that it cannot lock lets a command go on unlocked: a failure of
// any other kind may hide a run that holds the lock.
#ifndef QALMAINT_PLATFORM_LOCK_FAILURE_H_
#define QALMAINT_PLATFORM_LOCK_FAILURE_H_

#include <cstdint>

#include "platform/env.h"

namespace qalmaint {

// A failed flock, by its errno.
Env::LockResult FlockFailure(int error_number);

// The calls of the Windows lock that may fail after the folder is open.
enum class WindowsLockCall {
  kFolderIdentity,  // GetFileInformationByHandle: the lock is named by it
  kCreateMutex,
  kWait,  // WaitForSingleObject, whose result is the code
};

// A failed call of the Windows lock, by its GetLastError code (for kWait,
// by the wait's result).
Env::LockResult WindowsLockFailure(WindowsLockCall call, std::uint32_t code);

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
