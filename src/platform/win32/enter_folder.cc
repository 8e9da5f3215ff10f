// Entering a folder, judged by the path Windows resolves for it once it is
// open, and the paths of folders as the program names them.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/code_page.h"
#include "platform/folder_path.h"
#include "platform/win32/system.h"
// CommandLineToArgvW; needs windows.h first.
#include <shellapi.h>

namespace qalmaint::win32 {

namespace {

// `path` made absolute from the current folder, as Windows makes it.
Result<std::wstring> FullPath(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return LastError();
  std::wstring full(length, L'\0');
  const DWORD written =
      GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return LastError();
  full.resize(written);
  return full;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// A folder opened for its identity and its path. `follow` false opens a
// link or a junction itself, not what it leads to; `pinned` keeps the
// folder from being renamed or deleted while it is open, and with it every
// folder above it.
OwnedHandle OpenFolder(const std::wstring& path, bool follow, bool pinned) {
  const DWORD sharing =
      FILE_SHARE_READ | FILE_SHARE_WRITE | (pinned ? 0 : FILE_SHARE_DELETE);
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, sharing,
                                    nullptr, OPEN_EXISTING, flags, nullptr);
  return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The path Windows gives for the open `handle`, every link resolved.
Result<std::wstring> FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(
        handle, path.data(), static_cast<DWORD>(path.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return LastError();
    const bool fits = length < path.size();
    path.resize(length);
    if (fits) return path;
  }
}

// Whether the open `handle` is a link or a junction itself (a reparse
// point that stands for another name), not a folder that a filter such as
// a cloud drive's marks.
Result<bool> IsLinkItself(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag,
                                    sizeof tag)) {
    return LastError();
  }
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(tag.ReparseTag);
}

// The refusal of the first folder name in `full`, after its first `base`
// characters, that is a link or a junction or is not reached by its names
// alone, each name opened without following it; naming it and where it
// leads. Success when none is found.
Status NoLinkOnTheWay(const std::wstring& full, std::size_t base,
                      const std::wstring& resolved_base) {
  std::size_t start = base;
  while (start < full.size()) {
    while (start < full.size() &&
           (full[start] == L'\\' || full[start] == L'/')) {
      ++start;
    }
    if (start == full.size()) break;
    std::size_t end = start;
    while (end < full.size() && full[end] != L'\\' && full[end] != L'/') ++end;
    const std::wstring prefix = full.substr(0, end);
    const OwnedHandle name = OpenFolder(prefix, false, false);
    if (!name) return LastError();
    const Result<bool> link = IsLinkItself(name.get());
    if (!link) return link.status();
    const Result<std::wstring> resolved = FinalPath(name.get());
    if (!resolved) return resolved.status();
    if (*link || !ReachedByItsNames(prefix, base, resolved_base, *resolved)) {
      const OwnedHandle target = OpenFolder(prefix, true, false);
      const Result<std::wstring> leads_to =
          target ? FinalPath(target.get()) : Result<std::wstring>(LastError());
      return Status::Failure(
          "it leads through a symbolic link that is not trusted, not "
          "followed: " +
          ShownSystemText(ForProgram(full.substr(start, end - start))) +
          " leads to " +
          (leads_to ? ShownSystemText(ForProgram(PlainPath(*leads_to)))
                    : "another folder"));
    }
    start = end;
  }
  return Status::Ok();
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return GetFileInformationByHandle(a, &first) &&
         GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

Status Win32Env::SystemChangeFolder(const char* path) {
  Result<std::wstring> full = FullPath(FileName(path));
  if (!full) return full.status();
  // The names in full, as Windows resolves them: a short 8.3 name typed
  // is no link.
  if (const DWORD length = GetLongPathNameW(full->c_str(), nullptr, 0);
      length != 0) {
    std::wstring long_path(length, L'\0');
    const DWORD written =
        GetLongPathNameW(full->c_str(), long_path.data(), length);
    if (written != 0 && written < length) {
      long_path.resize(written);
      full = std::move(long_path);
    }
  }
  const Result<std::wstring> here = FullPath(L".");
  if (!here) return here.status();
  const std::size_t base = PartTakenAsGiven(*full, *here);
  const bool from_here = base != PathRootLength(*full);
  const OwnedHandle base_folder =
      OpenFolder(from_here ? L"." : full->substr(0, base), true, false);
  if (!base_folder) return LastError();
  const Result<std::wstring> resolved_base = FinalPath(base_folder.get());
  if (!resolved_base) return resolved_base.status();
  // Held to the end, so that no folder on the way can be renamed.
  const OwnedHandle folder = OpenFolder(*full, false, true);
  if (!folder) return LastError();
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(folder.get(), &information)) {
    return LastError();
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return WindowsFailure(ERROR_DIRECTORY);
  }
  const Result<bool> link = IsLinkItself(folder.get());
  if (!link) return link.status();
  const Result<std::wstring> resolved = FinalPath(folder.get());
  if (!resolved) return resolved.status();
  if (*link || !ReachedByItsNames(*full, base, *resolved_base, *resolved)) {
    const Status refusal = NoLinkOnTheWay(*full, base, *resolved_base);
    // Found no more by name: the path is still not the folder's.
    return refusal.ok()
               ? Status::Failure(
                     "it leads through a symbolic link that is "
                     "not trusted, not followed: " +
                     ShownSystemText(ForProgram(*full)) + " leads to " +
                     ShownSystemText(ForProgram(PlainPath(*resolved))))
               : refusal;
  }
  if (!SetCurrentDirectoryW(full->c_str())) return LastError();
  const OwnedHandle entered = OpenFolder(L".", true, false);
  if (!entered || !SameFile(entered.get(), folder.get())) {
    return Status::Failure("it changed while it was entered");
  }
  return Status::Ok();
}

std::string Win32Env::ShownFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
    if (length == 0) return ".";
    if (length < path.size()) {
      path.resize(length);
      return ShownSystemText(ForProgram(path));
    }
    path.resize(length);  // the size it needs, its end included
  }
}

}  // namespace qalmaint::win32

namespace qalmaint {

using namespace win32;

Result<std::string> FolderArgument(int argc, char** argv, int index) {
  int count = 0;
  LPWSTR* const wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return LastError();
  if (count != argc || index < 0 || index >= count) {
    LocalFree(wide);
    return std::string(index >= 0 && index < argc ? argv[index] : "");
  }
  std::optional<std::string> named =
      Narrow(wide[index], static_cast<UINT>(ChatCodePage()), true);
  LocalFree(wide);
  if (!named) {
    return Status::Failure("it has characters that code page " +
                           std::to_string(ChatCodePage()) + " lacks");
  }
  return *std::move(named);
}

Result<std::string> FolderFromHere(const std::string& path) {
  const Result<std::wstring> absolute = FullPath(FileName(path.c_str()));
  if (!absolute) return absolute.status();
  const std::wstring& full = *absolute;
  // The program's names are in the chat's code page; a path that it cannot
  // spell would lead to another folder.
  std::string named = ForProgram(full);
  if (FileName(named.c_str()) != full) {
    return Status::Failure(
        "the path of the current folder has characters "
        "that the chat's code page lacks");
  }
  return named;
}

}  // namespace qalmaint
