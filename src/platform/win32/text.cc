// The chat's code page and Windows' UTF-16, and the system's words for its
// errors.
#include <optional>
#include <string>
#include <string_view>

#include "platform/code_page.h"
#include "platform/win32/system.h"

namespace qalmaint::win32 {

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

}  // namespace qalmaint::win32

namespace qalmaint {

using win32::IsConsole;
using win32::Narrow;
using win32::Widen;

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

}  // namespace qalmaint
