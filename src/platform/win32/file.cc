// An open file of the Windows Env: its reads, writes and flushes.
#include <algorithm>
#include <cstdint>

#include "platform/win32/system.h"

namespace qalmaint::win32 {

namespace {

// Splits a 64-bit offset into the two 32-bit halves that ReadFile and WriteFile take: 0x123456789
// gives Offset 0x23456789 and OffsetHigh 1.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED position = {};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

}  // namespace

Result<std::uint64_t> Win32File::SystemSize() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_, &size)) return LastError();
  if (size.QuadPart < 0) return Status::Failure();
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Loops until the span is full or the file ends, since one ReadFile may give less than asked. A
// count below bytes.size() therefore means the end was reached, not a failure; an empty span gives
// 0 without a system call.
Result<std::size_t> Win32File::SystemReadAt(std::uint64_t offset,
                                            std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED position = At(offset + done);
    const DWORD piece =
        static_cast<DWORD>(std::min(bytes.size() - done, kLargestTransfer));
    DWORD got = 0;
    if (!ReadFile(handle_, bytes.data() + done, piece, &got, &position)) {
      const DWORD error = GetLastError();
      // Reading at or past the end is not an error but the end.
      if (error == ERROR_HANDLE_EOF) break;
      return WindowsFailure(error);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

Status Win32File::SystemWriteAt(std::uint64_t offset,
                                std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED position = At(offset + done);
    const DWORD piece =
        static_cast<DWORD>(std::min(bytes.size() - done, kLargestTransfer));
    DWORD put = 0;
    if (!WriteFile(handle_, bytes.data() + done, piece, &put, &position)) {
      return LastError();
    }
    // A write that succeeds but takes no bytes would repeat this loop forever, so it counts as a
    // failure.
    if (put == 0) return Status::Failure();
    done += put;
  }
  return Status::Ok();
}

Status Win32File::SystemSync() { return Checked(FlushFileBuffers(handle_)); }

Result<FileIdentity> Win32File::Identity() {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle_, &information)) return LastError();
  // The change time comes from this second query because BY_HANDLE_FILE_INFORMATION has only the
  // creation, access and last write times.
  FILE_BASIC_INFO basic = {};
  if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic,
                                    sizeof basic)) {
    return LastError();
  }
  FileIdentity identity;
  identity.device = information.dwVolumeSerialNumber;
  identity.index = (std::uint64_t{information.nFileIndexHigh} << 32) |
                   information.nFileIndexLow;
  identity.size = (std::uint64_t{information.nFileSizeHigh} << 32) |
                  information.nFileSizeLow;
  // In units of 100 ns.
  identity.change_time = basic.ChangeTime.QuadPart * 100;
  return identity;
}

// The member is cleared before the handle is closed, whether or not the close succeeds. A second
// call then reports ERROR_INVALID_HANDLE instead of closing a handle value that Windows may have
// given to something else.
Status Win32File::SystemClose() {
  const HANDLE handle = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  if (handle == INVALID_HANDLE_VALUE)
    return WindowsFailure(ERROR_INVALID_HANDLE);
  return Checked(CloseHandle(handle));
}

}  // namespace qalmaint::win32
