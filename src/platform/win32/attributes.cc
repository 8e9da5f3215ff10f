// What a replacement takes over from the file it replaces: its attributes.
#include "platform/win32/system.h"

namespace qalmaint::win32 {

namespace {

// The attributes a replacement file takes over from the file it replaces.
// Read-only is left out: the old file could not have been deleted with it,
// and a read-only working file would block the next run. The archive bit is
// left as a new file has it, set, since the contents did change.
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

Result<Ownership> Win32File::GetOwnership() {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle_, &information)) return LastError();
  Ownership ownership;
  ownership.mode = information.dwFileAttributes & kCarriedAttributes;
  return ownership;
}

Status Win32File::SetOwnership(const Ownership& ownership) {
  // Windows files have no owner to give away here; the new file has the
  // access rights the folder gives its files, as the old one had.
  FILE_BASIC_INFO basic = {};
  if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic,
                                    sizeof basic)) {
    return LastError();
  }
  basic.FileAttributes = (basic.FileAttributes & ~kCarriedAttributes) |
                         (ownership.mode & kCarriedAttributes);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return Checked(
      SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic));
}

}  // namespace qalmaint::win32
