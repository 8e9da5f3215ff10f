// The folder lock, a mutex named after the folder, and the other programs
// that write a data file.
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>

#include "platform/lock_failure.h"
#include "platform/win32/system.h"

namespace qalmaint::win32 {

static_assert(windows_code::kInvalidFunction == ERROR_INVALID_FUNCTION &&
              windows_code::kAccessDenied == ERROR_ACCESS_DENIED &&
              windows_code::kNotSupported == ERROR_NOT_SUPPORTED &&
              windows_code::kInvalidParameter == ERROR_INVALID_PARAMETER &&
              windows_code::kWaitTimeout == WAIT_TIMEOUT &&
              windows_code::kWaitFailed == WAIT_FAILED);

std::optional<LockCallFailure> Win32Env::SystemLockFolder(LockKind /*kind*/) {
  // A mutex named after the folder's identity (its volume and file
  // number, the same whatever path or drive letter leads to it), held
  // until the process ends; Windows abandons it then, however the process
  // ended. A byte-range lock cannot be had on a folder, and an open of the
  // folder that shares nothing would also shut out Explorer, which keeps
  // the folders it shows open. The lock is held exclusively for either
  // kind: Windows has no shared lock that ends with the process, so two
  // readers do not run at once either.
  if (folder_lock_ != nullptr) return std::nullopt;
  const HANDLE folder =
      CreateFileW(L".", FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return LockCallFailure{LockCall::kOpenFolder, error, WindowsFailure(error)};
  }
  BY_HANDLE_FILE_INFORMATION identity;
  const bool known = GetFileInformationByHandle(folder, &identity) != 0;
  const DWORD identity_error = known ? ERROR_SUCCESS : GetLastError();
  CloseHandle(folder);
  if (!known) {
    return LockCallFailure{LockCall::kFolderIdentity, identity_error,
                           WindowsFailure(identity_error)};
  }
  // Global: a run from a scheduled task and one at the sysop's desktop
  // are in different sessions.
  wchar_t name[64];
  swprintf(name, std::size(name), L"Global\\QALMaint-folder-%08lX-%08lX%08lX",
           static_cast<unsigned long>(identity.dwVolumeSerialNumber),
           static_cast<unsigned long>(identity.nFileIndexHigh),
           static_cast<unsigned long>(identity.nFileIndexLow));
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) {
    const DWORD error = GetLastError();
    return LockCallFailure{LockCall::kCreateMutex, error,
                           WindowsFailure(error)};
  }
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    folder_lock_ = mutex;
    return std::nullopt;
  }
  const Status failure =
      waited == WAIT_FAILED ? LastError() : Status::Failure();
  CloseHandle(mutex);
  return LockCallFailure{LockCall::kWait, waited, failure};
}

std::string Win32Env::SystemOtherWriters(const char* name) {
  const std::wstring wide = FileName(name);
  const HANDLE handle =
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return {};
  }
  return GetLastError() == ERROR_SHARING_VIOLATION
             ? "another program has it open for writing"
             : std::string();
}

}  // namespace qalmaint::win32
