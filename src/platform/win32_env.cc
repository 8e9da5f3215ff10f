// The Env of Windows: the console, the current folder, the local date.
//
// Text inside the program is in the chat's DOS code page. Written to a pipe
// or a file it stays as it is, byte for byte; written to a console it is
// converted from that code page, so that the console shows what the DOS
// screen showed whatever its own code page is. The console's code page is
// never changed: it belongs to the window, not to this program.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// CommandLineToArgvW; needs windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/file_names.h"
#include "platform/folder_path.h"
#include "platform/lock_failure.h"

namespace qalmaint {
namespace {

static_assert(windows_code::kInvalidFunction == ERROR_INVALID_FUNCTION &&
              windows_code::kAccessDenied == ERROR_ACCESS_DENIED &&
              windows_code::kNotSupported == ERROR_NOT_SUPPORTED &&
              windows_code::kInvalidParameter == ERROR_INVALID_PARAMETER &&
              windows_code::kWaitTimeout == WAIT_TIMEOUT &&
              windows_code::kWaitFailed == WAIT_FAILED);

// The largest piece one ReadFile or WriteFile call is given.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

// The attributes a replacement file takes over from the file it replaces.
// Read-only is left out: the old file could not have been deleted with it,
// and a read-only working file would block the next run. The archive bit is
// left as a new file has it, set, since the contents did change.
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The console input mode to put back if Ctrl-C ends the program while a
// keystroke is awaited with line input and echo off.
HANDLE console_input = INVALID_HANDLE_VALUE;
DWORD saved_input_mode = 0;
volatile LONG input_mode_changed = 0;

BOOL WINAPI RestoreConsoleAndExit(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (input_mode_changed) SetConsoleMode(console_input, saved_input_mode);
  ExitProcess(130);
  return TRUE;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetConsoleMode(handle, &mode) != 0;
}

// Text of `code_page` as UTF-16; nothing when the system has no such code
// page or, with `strict`, when a byte has no character in it.
std::optional<std::wstring> Widen(std::string_view text, UINT code_page,
                                  bool strict) {
  if (text.empty()) return std::wstring();
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int size = static_cast<int>(text.size());
  const int length =
      MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, flags, text.data(), size, wide.data(), length);
  return wide;
}

// UTF-16 text in `code_page`; nothing when the system has no such code page
// or, with `strict`, when a character is missing from it (a stand-in such as
// '?' is never given).
std::optional<std::string> Narrow(std::wstring_view text, UINT code_page,
                                  bool strict) {
  if (text.empty()) return std::string();
  // UTF-8 and UTF-7 take neither flag nor the used-default test.
  const bool unicode = code_page == CP_UTF8 || code_page == CP_UTF7;
  const DWORD flags = strict && !unicode ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL used_default = FALSE;
  BOOL* const default_test = strict && !unicode ? &used_default : nullptr;
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(code_page, flags, text.data(), size,
                                         nullptr, 0, nullptr, default_test);
  if (length <= 0 || used_default) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(code_page, flags, text.data(), size, narrow.data(),
                      length, nullptr, nullptr);
  return narrow;
}

// The chat's text as the console should be given it: from the chat's code
// page, or, when Windows lacks that one, read in the console's own as the
// bytes would be.
std::wstring ForConsole(std::string_view text) {
  if (auto wide = Widen(text, static_cast<UINT>(ChatCodePage()), false)) {
    return *std::move(wide);
  }
  return Widen(text, GetConsoleOutputCP(), false).value_or(std::wstring());
}

// A name or a system message in the chat's code page, characters it lacks
// given as the code page's stand-in.
std::string ForProgram(std::wstring_view text) {
  if (auto narrow = Narrow(text, static_cast<UINT>(ChatCodePage()), false)) {
    return *std::move(narrow);
  }
  return Narrow(text, CP_OEMCP, false).value_or(std::string());
}

// The system's words for the error `error`, as the program shows them.
Status WindowsFailure(DWORD error) {
  if (error == 0) return Status::Failure();
  LPWSTR message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
  if (length == 0 || message == nullptr) {
    return Status::Failure("Windows error " + std::to_string(error));
  }
  std::wstring_view text(message, length);
  // The system's messages end in a full stop and a line end.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' ||
                           text.back() == L' ' || text.back() == L'.')) {
    text.remove_suffix(1);
  }
  Status failure = Status::Failure(ForProgram(text));
  LocalFree(message);
  return failure;
}

// The same for the error of the call that just failed.
Status LastError() { return WindowsFailure(GetLastError()); }

// The success of a call that returns a BOOL, or its error.
Status Checked(BOOL result) { return result ? Status::Ok() : LastError(); }

// The reason for a data file that is not a file.
Status NotRegularFile() { return Status::Failure("Not a regular file"); }

// A file name of the program as Windows takes it.
std::wstring FileName(const char* name) {
  if (auto wide = Widen(name, static_cast<UINT>(ChatCodePage()), true)) {
    return *std::move(wide);
  }
  return Widen(name, CP_OEMCP, false).value_or(std::wstring());
}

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

// Writes characters to a console. Failures are dropped.
void WriteToConsole(HANDLE console, std::wstring_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const DWORD piece =
        static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data() + done, piece, &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

// Writes all of `text` to a standard handle: converted on a console, as it
// is anywhere else. Failures are dropped.
void WriteStandard(HANDLE handle, std::string_view text) {
  if (text.empty() || handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return;
  }
  if (IsConsole(handle)) {
    WriteToConsole(handle, ForConsole(text));
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const DWORD piece =
        static_cast<DWORD>(std::min(text.size() - done, kLargestTransfer));
    DWORD written = 0;
    if (!WriteFile(handle, text.data() + done, piece, &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

// The next byte of a standard input that is not a console, or kNoKey at its
// end or on an error.
int ReadOneByte(HANDLE input) {
  unsigned char key = 0;
  DWORD got = 0;
  if (!ReadFile(input, &key, 1, &got, nullptr) || got != 1) return Env::kNoKey;
  return key;
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED position = {};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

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

// The names of the current folder as Windows finds them: ignoring case, so
// that the search for a name is the lookup ignoring case.
class Win32FolderNames final : public FolderNames {
 public:
  Presence LookUp(const char* /*name*/) override { return Presence::kAbsent; }
  std::vector<std::string> NamesIgnoringCase(const char* name) override {
    std::optional<std::string> in_folder = NameInFolder(name);
    if (!in_folder) return {};
    return {std::move(*in_folder)};
  }
};

class Win32Env;

class Win32File final : public File {
 public:
  Win32File(HANDLE handle, Win32Env& env) : handle_(handle), env_(env) {}
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  Result<std::uint64_t> Size() override;
  Result<std::size_t> ReadAt(std::uint64_t offset,
                             std::span<std::uint8_t> bytes) override;
  Status WriteAt(std::uint64_t offset,
                 std::span<const std::uint8_t> bytes) override;
  Result<std::uint64_t> CopyFrom(File& source, std::uint64_t source_offset,
                                 std::uint64_t offset,
                                 std::uint64_t length) override {
    // Windows has no copy between open files that keeps the bytes out of
    // the program; plain reads and writes it is.
    return CopyByReadAndWrite(source, source_offset, *this, offset, length);
  }
  Status Sync() override;
  Result<FileIdentity> Identity() override;
  Result<Ownership> GetOwnership() override;
  Status SetOwnership(const Ownership& ownership) override;
  Status Close() override;

 private:
  HANDLE handle_;
  Win32Env& env_;
};

// The standard handles and the keyboard of a Windows console.
class Win32Console final : public ConsoleDevice {
 public:
  Win32Console()
      : output_(GetStdHandle(STD_OUTPUT_HANDLE)),
        error_(GetStdHandle(STD_ERROR_HANDLE)),
        input_(GetStdHandle(STD_INPUT_HANDLE)),
        output_is_console_(IsConsole(output_)) {}

  bool OutputIsTerminal() override { return output_is_console_; }
  // A console takes characters, which the text is given to it as; a pipe or
  // a file is given the chat's bytes as they are.
  bool TakesUtf8() override { return output_is_console_; }

  void WriteOutput(std::string_view bytes, bool utf8) override {
    if (!output_is_console_) {
      WriteStandard(output_, bytes);
      return;
    }
    // Where Windows lacks the chat's code page its bytes are read in the
    // console's own.
    const UINT code_page = utf8 ? CP_UTF8 : GetConsoleOutputCP();
    WriteToConsole(output_,
                   Widen(bytes, code_page, false).value_or(std::wstring()));
  }

  void WriteError(std::string_view text) override {
    WriteStandard(error_, text);
  }

  int ReadKey(const std::function<void()>& show_prompt) override {
    if (!IsConsole(input_)) {
      show_prompt();
      return ReadOneByte(input_);
    }
    return ReadConsoleKey(show_prompt);
  }

  bool CanClearScreen() override { return output_is_console_; }

  void ClearScreen() override {
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleScreenBufferInfo(output_, &screen)) return;
    const DWORD cells = static_cast<DWORD>(screen.dwSize.X) *
                        static_cast<DWORD>(screen.dwSize.Y);
    const COORD home = {0, 0};
    DWORD done = 0;
    FillConsoleOutputCharacterW(output_, L' ', cells, home, &done);
    FillConsoleOutputAttribute(output_, screen.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(output_, home);
  }

 private:
  int ReadConsoleKey(const std::function<void()>& show_prompt) {
    DWORD mode = 0;
    if (!GetConsoleMode(input_, &mode)) {
      show_prompt();
      return Console::kNoKey;
    }
    console_input = input_;
    saved_input_mode = mode;
    // Ctrl-C stays a signal to the program (processed input), which puts
    // the console back before it ends.
    SetConsoleCtrlHandler(RestoreConsoleAndExit, TRUE);
    input_mode_changed = 1;
    const bool raw =
        SetConsoleMode(input_, (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT |
                                                           ENABLE_ECHO_INPUT)) |
                                   ENABLE_PROCESSED_INPUT) != 0;
    // What was typed before the prompt appears was not typed in answer to
    // it. The prompt goes out only now that echo is off.
    FlushConsoleInputBuffer(input_);
    show_prompt();
    int key = Console::kNoKey;
    while (raw) {
      INPUT_RECORD event;
      DWORD got = 0;
      if (!ReadConsoleInputW(input_, &event, 1, &got) || got != 1) break;
      if (event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown) {
        continue;
      }
      const KEY_EVENT_RECORD& press = event.Event.KeyEvent;
      const wchar_t character = press.uChar.UnicodeChar;
      if (character != 0) {
        const std::string code = ForProgram(std::wstring_view(&character, 1));
        if (code.empty()) continue;
        key = static_cast<unsigned char>(code[0]);
        break;
      }
      if (IsModifier(press.wVirtualKeyCode)) continue;
      // A key without a character (an arrow, a function key) is one
      // keystroke; it answers with the code DOS began such a key with.
      key = (press.dwControlKeyState & ENHANCED_KEY) != 0 ? 0xE0 : 0x00;
      break;
    }
    // Nor is what followed the key left to answer the next question or to
    // reach the shell.
    FlushConsoleInputBuffer(input_);
    SetConsoleMode(input_, mode);
    input_mode_changed = 0;
    SetConsoleCtrlHandler(RestoreConsoleAndExit, FALSE);
    return key;
  }

  static bool IsModifier(WORD key) {
    switch (key) {
      case VK_SHIFT:
      case VK_CONTROL:
      case VK_MENU:
      case VK_CAPITAL:
      case VK_NUMLOCK:
      case VK_SCROLL:
      case VK_LWIN:
      case VK_RWIN:
        return true;
      default:
        return false;
    }
  }

  HANDLE output_;
  HANDLE error_;
  HANDLE input_;
  const bool output_is_console_;
};

class Win32Env final : public ConsoleEnv {
 public:
  explicit Win32Env(NamePartnerRule partners)
      : ConsoleEnv(std::make_unique<Win32Console>()),
        names_(folder_names_, partners) {
    // The code page converts the arguments and the file names as well as
    // the console's text; the console has said so already where it
    // converts.
    if (const std::string warning = TakeCodePageWarning(); !warning.empty()) {
      Diagnose(warning);
    }
  }
  ~Win32Env() override {
    Flush();
    if (folder_lock_ != nullptr) CloseHandle(folder_lock_);
  }
  Win32Env(const Win32Env&) = delete;
  Win32Env& operator=(const Win32Env&) = delete;

  std::vector<std::string> CommandLine(int argc, char** argv) override {
    // The narrow argv is in the ANSI code page, not the board's: a name
    // typed with a DOS character would not match. The wide command line
    // has every character as typed.
    int count = 0;
    LPWSTR* const wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(ForProgram(wide[i]));
    LocalFree(wide);
    return arguments;
  }

  // A mutex does not tell who holds it.
  std::string FolderLockHolders() override { return {}; }

  LockAttempt LockFolder(LockKind /*kind*/) override {
    // A mutex named after the folder's identity (its volume and file
    // number, the same whatever path or drive letter leads to it), held
    // until the process ends; Windows abandons it then, however the process
    // ended. A byte-range lock cannot be had on a folder, and an open of the
    // folder that shares nothing would also shut out Explorer, which keeps
    // the folders it shows open. The lock is held exclusively for either
    // kind: Windows has no shared lock that ends with the process, so two
    // readers do not run at once either.
    if (folder_lock_ != nullptr) return {LockResult::kHeld, Status::Ok()};
    const HANDLE folder = CreateFileW(
        L".", FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
      // A folder that cannot be opened says nothing of whether it could be
      // locked.
      return {LockResult::kFailed, LastError()};
    }
    BY_HANDLE_FILE_INFORMATION identity;
    const bool known = GetFileInformationByHandle(folder, &identity) != 0;
    const DWORD identity_error = known ? ERROR_SUCCESS : GetLastError();
    CloseHandle(folder);
    if (!known) {
      return {
          WindowsLockFailure(WindowsLockCall::kFolderIdentity, identity_error),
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
      return {WindowsLockFailure(WindowsLockCall::kCreateMutex, error),
              WindowsFailure(error)};
    }
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      folder_lock_ = mutex;
      return {LockResult::kHeld, Status::Ok()};
    }
    const Status failure =
        waited == WAIT_FAILED ? LastError() : Status::Failure();
    CloseHandle(mutex);
    return {WindowsLockFailure(WindowsLockCall::kWait, waited), failure};
  }

  Result<std::unique_ptr<File>> Open(const char* name, OpenMode mode) override {
    FlushIfStale();
    const std::wstring wide = FileName(FindFileName(name).c_str());
    // The chat may read a file while this program holds it, but nobody may
    // write to it, delete it or rename it meanwhile.
    constexpr DWORD kSharing = FILE_SHARE_READ;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (mode == OpenMode::kReadToReplace ||
        mode == OpenMode::kUpdateToReplace) {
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
        handle =
            CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kSharing,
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

  Status Remove(const char* name) override {
    FlushIfStale();
    return Checked(DeleteFileW(FileName(FindFileName(name).c_str()).c_str()));
  }

  Status Rename(const char* from, const char* to) override {
    FlushIfStale();
    // Write-through: the rename is on the disk when the call returns.
    return Checked(
        MoveFileExW(FileName(FindFileName(from).c_str()).c_str(),
                    FileName(FindFileName(to).c_str()).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  }

  Status SyncFolder() override {
    Flush();
    const HANDLE folder = CreateFileW(
        L".", GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

  Date Today() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return Date{now.wYear, now.wMonth, now.wDay};
  }

  // Flushes the console output if the oldest of it has waited too long.
  // Called on every file operation, so that a long walk keeps the screen
  // current.
  void FlushIfStale() { pending_output().FlushIfStale(); }

  // The name under which a data file or working file lies in the folder.
  // Windows ignores the case of names, so no two can differ only in it.
  std::string FindFileName(const char* name) {
    std::string refusal;
    return names_.Find(name, refusal).value_or(name);
  }

  // Windows has no root to give up: every run has its own user's rights.
  Status BecomeFolderOwner() override { return Status::Ok(); }

  // Windows deletes no file that has the read-only attribute, whoever asks:
  // the deletion is denied access. The attribute is the sysop's to clear,
  // so such a file stops the replacement before anything is deleted. What
  // else Windows refuses (a file another program holds open without
  // sharing its deletion) only the deletion itself finds out.
  Status MayRemove(const char* name) override {
    const DWORD attributes =
        GetFileAttributesW(FileName(FindFileName(name).c_str()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return Status::Failure(WindowsFailure(ERROR_ACCESS_DENIED).reason() +
                             ": the file is read-only");
    }
    return Status::Ok();
  }

  std::string NameOnDisk(const char* name) override {
    return FindFileName(name);
  }

  // Windows does not tell which process holds a file. An open that will not
  // share writing fails while another program has the file open for writing
  // (or has opened it sharing nothing).
  std::string OtherWriters(const char* name) override {
    const std::wstring wide = FileName(FindFileName(name).c_str());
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

  // Windows cannot open a folder one name at a time from the folder
  // before, as POSIX root does, so the folder is judged once it is open:
  // whoever may change a folder on the way could put a link or a junction
  // to another board's folder in place of the one meant.
  Status ChangeFolder(const char* path) override {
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
    // The names found so far belong to the folder left behind.
    names_.ForgetFolder();
    return Status::Ok();
  }

  std::string ShownFolder() override {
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

  EntryKind KindOfEntry(const char* name) override {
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

 private:
  // The names of the data and working files as they lie in the folder.
  Win32FolderNames folder_names_;
  NameResolver names_;
  HANDLE folder_lock_ = nullptr;  // the folder's mutex, held to the end
};

Result<std::uint64_t> Win32File::Size() {
  env_.FlushIfStale();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_, &size)) return LastError();
  if (size.QuadPart < 0) return Status::Failure();
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t> Win32File::ReadAt(std::uint64_t offset,
                                      std::span<std::uint8_t> bytes) {
  env_.FlushIfStale();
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

Status Win32File::WriteAt(std::uint64_t offset,
                          std::span<const std::uint8_t> bytes) {
  env_.FlushIfStale();
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED position = At(offset + done);
    const DWORD piece =
        static_cast<DWORD>(std::min(bytes.size() - done, kLargestTransfer));
    DWORD put = 0;
    if (!WriteFile(handle_, bytes.data() + done, piece, &put, &position)) {
      return LastError();
    }
    if (put == 0) return Status::Failure();
    done += put;
  }
  return Status::Ok();
}

Status Win32File::Sync() {
  // A flush can take a while; what the command has said so far should be
  // on the screen meanwhile.
  env_.Flush();
  return Checked(FlushFileBuffers(handle_));
}

Result<FileIdentity> Win32File::Identity() {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle_, &information)) return LastError();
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

Status Win32File::Close() {
  env_.FlushIfStale();
  const HANDLE handle = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  if (handle == INVALID_HANDLE_VALUE)
    return WindowsFailure(ERROR_INVALID_HANDLE);
  return Checked(CloseHandle(handle));
}

}  // namespace

bool LocaleIsUtf8() {
  // What the question comes to on Windows: whether the screen takes
  // Unicode. A console does (its text goes out as UTF-16); a pipe or a file
  // is given the chat's bytes as they are.
  return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

std::optional<std::string> CodePageToUtf8(std::string_view text,
                                          int code_page) {
  const std::optional<std::wstring> wide =
      Widen(text, static_cast<UINT>(code_page), true);
  if (!wide) return std::nullopt;
  return Narrow(*wide, CP_UTF8, true);
}

std::optional<std::string> Utf8ToCodePage(std::string_view text,
                                          int code_page) {
  const std::optional<std::wstring> wide = Widen(text, CP_UTF8, true);
  if (!wide) return std::nullopt;
  return Narrow(*wide, static_cast<UINT>(code_page), true);
}

std::optional<int> OutputTerminalColumns() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!IsConsole(output)) return std::nullopt;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output, &info)) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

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

// Windows finds names whatever their case, so no two names refuse each
// other and the resolver has no diagnostic of its own to name `program` in.
std::unique_ptr<Env> MakeSystemEnv(std::string_view /*program*/,
                                   NamePartnerRule partners) {
  return std::make_unique<Win32Env>(partners);
}

std::string_view EditionCredit() {
  return "Windows edition: keeps the chat's user and biography files in "
         "order.";
}

}  // namespace qalmaint
