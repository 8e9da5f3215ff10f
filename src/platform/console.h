// The console as every system has it: the screen's pending output and when
// it goes out, how a stored field is shown on a terminal, the chat's code
// page converted for a UTF-8 terminal, and the diagnostic line. A system
// gives only a ConsoleDevice, the few calls that differ between systems:
// its standard streams, its keyboard and its way of clearing the screen.
#ifndef QALMAINT_PLATFORM_CONSOLE_H_
#define QALMAINT_PLATFORM_CONSOLE_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace qalmaint {

// A system's standard streams and keyboard, for the console below.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // Whether standard output is a terminal (a console window) that a person
  // looks at.
  virtual bool OutputIsTerminal() = 0;
  // Whether the screen is to be given the chat's text as UTF-8 (a UTF-8
  // locale, a console window), and not as the code page's own bytes.
  virtual bool TakesUtf8() = 0;
  // Writes all of `bytes` to standard output: UTF-8 where `utf8`, the chat's
  // bytes as they are otherwise. Failures are dropped: the screen is not the
  // command's concern.
  virtual void WriteOutput(std::string_view bytes, bool utf8) = 0;
  // Writes all of `text`, diagnostics in the chat's code page, to standard
  // error. Failures are dropped.
  virtual void WriteError(std::string_view text) = 0;
  // One keystroke, as Console::ReadKey tells. `show_prompt` writes out the
  // pending output, the question; it is called once, and on a terminal only
  // once echo is off and what was typed ahead has been discarded.
  virtual int ReadKey(const std::function<void()>& show_prompt) = 0;
  // Whether standard output is a terminal that can be cleared.
  virtual bool CanClearScreen() = 0;
  virtual void ClearScreen() = 0;
};

// The screen's output that waits to be written out: it goes out when the
// oldest of it has waited a little, when there is much of it, and when
// Flush is called. The file operations are given it, not the console, so
// that a long walk of a file keeps the screen current and a long wait (a
// sync) shows what was said before it.
class PendingOutput {
 public:
  using TimeSource = std::chrono::steady_clock::time_point (*)();

  // `now` is the clock that tells how long output has waited.
  PendingOutput(ConsoleDevice& device, TimeSource now)
      : device_(device), now_(now) {}
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Makes ready for `size` more bytes, which the caller appends to the text
  // given: what was pending may go out first, never the new bytes with it.
  std::string& MakeRoomFor(std::size_t size);
  // Writes the pending output out if the oldest of it has waited too long.
  void FlushIfStale();
  // Writes all of it out now.
  void Flush();
  // Whether the output goes to the device as UTF-8.
  void set_utf8(bool utf8) { utf8_ = utf8; }

 private:
  ConsoleDevice& device_;
  const TimeSource now_;
  bool utf8_ = false;
  std::string pending_;
  std::chrono::steady_clock::time_point pending_since_;
  int writes_unchecked_ = 0;  // writes since the clock was read
};

// The console over a ConsoleDevice. Output is gathered and written out
// when the oldest of it has waited a little, when there is much of it, and
// before a key is read, a diagnostic written or the screen cleared; never
// the text of the latest write by itself, so that a question goes out only
// when ReadKey is ready for its answer.
class BufferedConsole final : public Console {
 public:
  using TimeSource = PendingOutput::TimeSource;

  // Says on the device's standard error why the chat's code page cannot be
  // converted, where that is so. `now` is the clock that tells how long
  // output has waited.
  explicit BufferedConsole(ConsoleDevice& device,
                           TimeSource now = &std::chrono::steady_clock::now);
  ~BufferedConsole() override;
  BufferedConsole(const BufferedConsole&) = delete;
  BufferedConsole& operator=(const BufferedConsole&) = delete;

  void Write(std::string_view text) override;
  void WriteStoredText(std::string_view text) override;
  void WriteUnconverted(std::string_view text) override;
  void Flush() override;
  int ReadKey() override;
  void Pause() override;
  void ClearScreen() override;
  void Diagnose(std::string_view line) override;

  // The output that waits, for the file operations to keep current.
  PendingOutput& pending() { return pending_; }

  // Whether the chat's text goes to the screen converted to UTF-8; the
  // command line is then converted back.
  bool ConvertsToUtf8() const { return utf8_; }

 private:
  // Adds bytes for the screen to the pending output, converted from the
  // chat's code page where `convert` and the screen takes UTF-8.
  void Queue(std::string_view text, bool convert);

  ConsoleDevice& device_;
  PendingOutput pending_;
  bool utf8_ = false;
  // What each byte of the upper half of the chat's code page becomes in
  // UTF-8.
  std::array<std::string, 128> upper_half_;
  const std::string& UpperHalf(unsigned char byte) const {
    return upper_half_[byte - 0x80];
  }
  // Whether any of them is a control character.
  bool control_in_upper_half_ = false;
};

// A folder's path, a user's or a process's name as a diagnostic shows it:
// whoever names a folder, a user or a process chooses its bytes, so every
// byte that is not printable ASCII shows as \xHH and no control byte
// reaches a terminal.
std::string ShownSystemText(std::string_view text);

// An Env whose console is a BufferedConsole over a device of the system's.
// A system's Env derives from it and adds the files, the date and the
// command line.
class ConsoleEnv : public Env {
 public:
  void Write(std::string_view text) override { console_.Write(text); }
  void WriteStoredText(std::string_view text) override {
    console_.WriteStoredText(text);
  }
  void WriteUnconverted(std::string_view text) override {
    console_.WriteUnconverted(text);
  }
  void Flush() override { console_.Flush(); }
  int ReadKey() override { return console_.ReadKey(); }
  void Pause() override { console_.Pause(); }
  void ClearScreen() override { console_.ClearScreen(); }
  void Diagnose(std::string_view line) override { console_.Diagnose(line); }

 protected:
  explicit ConsoleEnv(std::unique_ptr<ConsoleDevice> device)
      : device_(std::move(device)), console_(*device_) {}

  // The hook that the file operations call.
  PendingOutput& pending_output() { return console_.pending(); }
  bool ConvertsToUtf8() const { return console_.ConvertsToUtf8(); }

 private:
  std::unique_ptr<ConsoleDevice> device_;
  BufferedConsole console_;
};

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_CONSOLE_H_
