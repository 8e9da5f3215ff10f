// The Windows console: the standard handles, the keyboard without echo, and
// the console put back when Ctrl-C ends the program.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/system.h"

namespace qalmaint::win32 {

namespace {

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

}  // namespace

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetConsoleMode(handle, &mode) != 0;
}

std::unique_ptr<ConsoleDevice> MakeConsole() {
  return std::make_unique<Win32Console>();
}

}  // namespace qalmaint::win32

namespace qalmaint {

using win32::IsConsole;

std::optional<int> OutputTerminalColumns() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!IsConsole(output)) return std::nullopt;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output, &info)) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

}  // namespace qalmaint
