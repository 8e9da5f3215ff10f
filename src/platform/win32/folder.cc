// The files of the current folder by name: their names whatever the case of
// letters, the opens, removals and renames.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/system.h"

namespace qalmaint::win32 {

namespace {

// Windows finds a file whatever the case of its name, but keeps the case
// it was created with. The names below keep the case the sysop's files have
// (a users.qal stays users.qal through PACK).

// The name of the file that Windows finds under `name`, in the case it has
// in the folder; nothing when there is none.
std::optional<std::string> NameInFolder(const char* name) {
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileExW(FileName(name).c_str(), FindExInfoBasic, &found,
                       FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(search);
  std::string in_folder = ForProgram(found.cFileName);
  // The search also matches short 8.3 names; only the name itself counts.
  if (!SameNameIgnoringCase(in_folder, name)) return std::string(name);
  return in_folder;
}

}  // namespace

std::vector<std::string> Win32FolderNames::NamesIgnoringCase(const char* name) {
  std::optional<std::string> in_folder = NameInFolder(name);
  if (!in_folder) return {};
  return {std::move(*in_folder)};
}

Result<std::unique_ptr<File>> Win32Env::Open(const char* name, OpenMode mode) {
  FlushIfStale();
  const std::wstring wide = FileName(FindFileName(name).c_str());
  // The chat may read a file while this program holds it, but nobody may
  // write to it, delete it or rename it meanwhile.
  constexpr DWORD kSharing = FILE_SHARE_READ;
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (mode == OpenMode::kReadToReplace || mode == OpenMode::kUpdateToReplace) {
    // The replacement would put a plain file in place of a link and
    // leave its target as it was.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Status::Failure(
          "a link, which the command would replace with a plain file; "
          "run the command in the folder that holds the files");
    }
  }
  switch (mode) {
    case OpenMode::kRead:
    case OpenMode::kReadToReplace:
      handle = CreateFileW(wide.c_str(), GENERIC_READ, kSharing, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case OpenMode::kUpdate:
    case OpenMode::kUpdateToReplace:
      handle =
          CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kSharing,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case OpenMode::kFreshWorkingFile: {
      // Only a plain file is removed; a folder, a junction or a link
      // stays, and the open below then fails on its name.
      const DWORD attributes = GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
            FILE_ATTRIBUTE_DEVICE)) == 0 &&
          !DeleteFileW(wide.c_str())) {
        return LastError();
      }
      // CREATE_NEW fails on any name that exists, a link whose target is
      // missing included, so nothing is ever written through one.
      handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kSharing,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    const Status failure = LastError();
    // A folder under the name is refused as access denied; say what it is.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (mode != OpenMode::kFreshWorkingFile &&
        attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return NotRegularFile();
    }
    return failure;
  }
  // A data file is a file on a disk, not a device, a pipe or a folder
  // under the name (a folder opens only with backup semantics, which
  // these opens do not ask for).
  if (mode != OpenMode::kFreshWorkingFile &&
      GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return NotRegularFile();
  }
  return std::unique_ptr<File>(std::make_unique<Win32File>(handle, *this));
}

Status Win32Env::Remove(const char* name) {
  FlushIfStale();
  return Checked(DeleteFileW(FileName(FindFileName(name).c_str()).c_str()));
}

Status Win32Env::Rename(const char* from, const char* to) {
  FlushIfStale();
  // Write-through: the rename is on the disk when the call returns.
  return Checked(
      MoveFileExW(FileName(FindFileName(from).c_str()).c_str(),
                  FileName(FindFileName(to).c_str()).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

Status Win32Env::SyncFolder() {
  Flush();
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

std::string Win32Env::FindFileName(const char* name) {
  std::string refusal;
  return names_.Find(name, refusal).value_or(name);
}

Status Win32Env::MayRemove(const char* name) {
  const DWORD attributes =
      GetFileAttributesW(FileName(FindFileName(name).c_str()).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Status::Failure(WindowsFailure(ERROR_ACCESS_DENIED).reason() +
                           ": the file is read-only");
  }
  return Status::Ok();
}

std::string Win32Env::NameOnDisk(const char* name) {
  return FindFileName(name);
}

Env::EntryKind Win32Env::KindOfEntry(const char* name) {
  const DWORD attributes =
      GetFileAttributesW(FileName(FindFileName(name).c_str()).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? EntryKind::kMissing
               : EntryKind::kOther;
  }
  // A link or a junction is not followed.
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY |
                              FILE_ATTRIBUTE_REPARSE_POINT |
                              FILE_ATTRIBUTE_DEVICE;
  return (attributes & kNotAFile) == 0 ? EntryKind::kRegularFile
                                       : EntryKind::kOther;
}

}  // namespace qalmaint::win32
