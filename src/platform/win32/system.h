// What the units of the Windows Env share: the Env itself, its open file,
// the conversions between the chat's code page and Windows' UTF-16, and
// the failures in the system's words. Only src/platform/win32/ includes it.
//
// Text inside the program is in the chat's DOS code page. Written to a pipe
// or a file it stays as it is, byte for byte; written to a console it is
// converted from that code page, so that the console shows what the DOS
// screen showed whatever its own code page is. The console's code page is
// never changed: it belongs to the window, not to this program.
#ifndef QALMAINT_PLATFORM_WIN32_SYSTEM_H_
#define QALMAINT_PLATFORM_WIN32_SYSTEM_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/lock_failure.h"
#include "platform/system_env.h"

namespace qalmaint::win32 {

// The largest piece one ReadFile or WriteFile call is given.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

// Text of `code_page` as UTF-16; nothing when the system has no such code
// page or, with `strict`, when a byte has no character in it.
std::optional<std::wstring> Widen(std::string_view text, UINT code_page,
                                  bool strict);

// UTF-16 text in `code_page`; nothing when the system has no such code page
// or, with `strict`, when a character is missing from it (a stand-in such as
// '?' is never given).
std::optional<std::string> Narrow(std::wstring_view text, UINT code_page,
                                  bool strict);

// The chat's text as the console should be given it: from the chat's code
// page, or, when Windows lacks that one, read in the console's own as the
// bytes would be.
std::wstring ForConsole(std::string_view text);

// A name or a system message in the chat's code page, characters it lacks
// given as the code page's stand-in.
std::string ForProgram(std::wstring_view text);

// The system's words for the error `error`, as the program shows them.
Status WindowsFailure(DWORD error);

// The same for the error of the call that just failed.
Status LastError();

// The success of a call that returns a BOOL, or its error.
Status Checked(BOOL result);

// The reason for a data file that is not a file.
Status NotRegularFile();

// A file name of the program as Windows takes it.
std::wstring FileName(const char* name);

// Whether `handle` is a console.
bool IsConsole(HANDLE handle);

// The standard handles and the keyboard of a Windows console.
std::unique_ptr<ConsoleDevice> MakeConsole();

class Win32Env final : public SystemEnv {
 public:
  Win32Env(std::string_view program, NamePartnerRule partners);
  ~Win32Env() override;
  Win32Env(const Win32Env&) = delete;
  Win32Env& operator=(const Win32Env&) = delete;

  std::vector<std::string> CommandLine(int argc, char** argv) override;
  // A mutex does not tell who holds it.
  std::string FolderLockHolders() override { return {}; }
  Date Today() override;
  // Windows has no root to give up: every run has its own user's rights.
  Status BecomeFolderOwner() override { return Status::Ok(); }
  std::string ShownFolder() override;

 private:
  // The names of the current folder as Windows finds them: ignoring case,
  // so that the search for a name is the lookup ignoring case.
  Presence LookUp(const char* /*name*/) override { return Presence::kAbsent; }
  std::vector<std::string> NamesIgnoringCase(const char* name) override;

  Result<std::unique_ptr<File>> SystemOpen(const char* name, OpenMode mode,
                                           bool links_refused,
                                           bool& link_met) override;
  Result<std::unique_ptr<File>> SystemCreate(const char* name) override;
  Status SystemRemove(const char* name) override;
  Status SystemRename(const char* from, const char* to) override;
  Status SystemSyncFolder() override;
  EntryKind SystemEntryKind(const char* name) override;
  // Windows deletes no file that has the read-only attribute, whoever asks:
  // the deletion is denied access. The attribute is the sysop's to clear,
  // so such a file stops the replacement before anything is deleted. What
  // else Windows refuses (a file another program holds open without
  // sharing its deletion) only the deletion itself finds out.
  Status SystemMayRemove(const char* name) override;
  // Windows does not tell which process holds a file. An open that will not
  // share writing fails while another program has the file open for writing
  // (or has opened it sharing nothing).
  std::string SystemOtherWriters(const char* name) override;
  // Windows cannot open a folder one name at a time from the folder
  // before, as POSIX root does, so the folder is judged once it is open:
  // whoever may change a folder on the way could put a link or a junction
  // to another board's folder in place of the one meant.
  Status SystemChangeFolder(const char* path) override;
  std::optional<LockCallFailure> SystemLockFolder(LockKind kind) override;

  HANDLE folder_lock_ = nullptr;  // the folder's mutex, held to the end
};

class Win32File final : public SystemFile {
 public:
  Win32File(HANDLE handle, PendingOutput& pending)
      : SystemFile(pending), handle_(handle) {}
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  Result<FileIdentity> Identity() override;
  Result<Ownership> GetOwnership() override;
  Status SetOwnership(const Ownership& ownership) override;

 private:
  Result<std::uint64_t> SystemSize() override;
  Result<std::size_t> SystemReadAt(std::uint64_t offset,
                                   std::span<std::uint8_t> bytes) override;
  Status SystemWriteAt(std::uint64_t offset,
                       std::span<const std::uint8_t> bytes) override;
  Status SystemSync() override;
  Status SystemClose() override;

  HANDLE handle_;
};

}  // namespace qalmaint::win32

#endif  // QALMAINT_PLATFORM_WIN32_SYSTEM_H_
