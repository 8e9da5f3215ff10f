// The files of the current folder by name: their names whatever the case of
// letters, the opens, removals and renames.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/win32/system.h"

namespace qalmaint::win32 {

namespace {

// Whether the folder's entry `entry` is named `wanted` but for the case of
// the letters a to z.
bool SameNameIgnoringCase(std::wstring_view entry, std::wstring_view wanted) {
  return entry.size() == wanted.size() &&
         std::equal(entry.begin(), entry.end(), wanted.begin(),
                    [](wchar_t a, wchar_t b) {
                      return a == b ||
                             (a < 0x80 && b < 0x80 &&
                              UpperCaseAscii(static_cast<char>(a)) ==
                                  UpperCaseAscii(static_cast<char>(b)));
                    });
}

// A name of the folder that a link or a junction stands under, or anything
// else that is not a file.
constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY |
                            FILE_ATTRIBUTE_REPARSE_POINT |
                            FILE_ATTRIBUTE_DEVICE;

}  // namespace

// Windows finds a file whatever the case of its name, but keeps the case
// it was created with, and a folder may hold names that differ only in it
// (a folder made case-sensitive, a share of a POSIX system's): the folder's
// own names are listed, as POSIX's are, so that the names keep the case
// the sysop's files have (a users.qal stays users.qal through PACK) and
// several of them are refused alike. A search by the name itself would
// give one of them, and match short 8.3 names besides.
std::vector<std::string> Win32Env::NamesIgnoringCase(const char* name) {
  std::vector<std::string> matches;
  const std::wstring wanted = FileName(name);
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(L"*", FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return matches;
  do {
    if (SameNameIgnoringCase(found.cFileName, wanted)) {
      matches.push_back(ForProgram(found.cFileName));
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(matches.begin(), matches.end());
  return matches;
}

Result<std::unique_ptr<File>> Win32Env::SystemOpen(const char* name,
                                                   OpenMode mode,
                                                   bool links_refused,
                                                   bool& link_met) {
  const std::wstring wide = FileName(name);
  if (links_refused) {
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      link_met = true;
      return Status::Failure();
    }
  }
  // The chat may read a file while this program holds it, but nobody may
  // write to it, delete it or rename it meanwhile.
  const bool read_only =
      mode == OpenMode::kRead || mode == OpenMode::kReadToReplace;
  const HANDLE handle = CreateFileW(
      wide.c_str(), read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const Status failure = LastError();
    // A folder under the name is refused as access denied; say what it is.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return NotRegularFile();
    }
    return failure;
  }
  // A data file is a file on a disk, not a device, a pipe or a folder
  // under the name (a folder opens only with backup semantics, which
  // these opens do not ask for).
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return NotRegularFile();
  }
  return std::unique_ptr<File>(
      std::make_unique<Win32File>(handle, pending_output()));
}

Result<std::unique_ptr<File>> Win32Env::SystemCreate(const char* name) {
  // CREATE_NEW fails on any name that exists, a link whose target is
  // missing included, so nothing is ever written through one.
  const HANDLE handle = CreateFileW(
      FileName(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  return std::unique_ptr<File>(
      std::make_unique<Win32File>(handle, pending_output()));
}

Status Win32Env::SystemRemove(const char* name) {
  return Checked(DeleteFileW(FileName(name).c_str()));
}

Status Win32Env::SystemRename(const char* from, const char* to) {
  // Write-through: the rename is on the disk when the call returns.
  return Checked(
      MoveFileExW(FileName(from).c_str(), FileName(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

Status Win32Env::SystemSyncFolder() {
  const HANDLE folder =
      CreateFileW(L".", GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return LastError();
  Status synced = Status::Ok();
  if (!FlushFileBuffers(folder)) {
    const DWORD error = GetLastError();
    // A file system that cannot flush a folder at all says so; the files'
    // own flushes and the write-through renames are then all there is.
    if (error != ERROR_INVALID_FUNCTION) synced = WindowsFailure(error);
  }
  CloseHandle(folder);
  return synced;
}

Env::EntryKind Win32Env::SystemEntryKind(const char* name) {
  const DWORD attributes = GetFileAttributesW(FileName(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? EntryKind::kMissing
               : EntryKind::kOther;
  }
  // A link or a junction is not followed.
  return (attributes & kNotAFile) == 0 ? EntryKind::kRegularFile
                                       : EntryKind::kOther;
}

Status Win32Env::SystemMayRemove(const char* name) {
  const DWORD attributes = GetFileAttributesW(FileName(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Status::Failure(WindowsFailure(ERROR_ACCESS_DENIED).reason() +
                           ": the file is read-only");
  }
  return Status::Ok();
}

}  // namespace qalmaint::win32
