// The terminal of a POSIX system: the standard streams, the keyboard without
// echo, and the terminal put back when a signal ends the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/code_page.h"
#include "platform/posix/system.h"

namespace qalmaint::posix {

namespace {

// The terminal settings to put back if a signal ends the program while a
// keystroke is awaited with echo and line editing off.
struct termios saved_terminal;
volatile sig_atomic_t terminal_is_raw = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Ends the program as the signal would have ended it, so that the shell
// sees a death by that signal and a loop around the command stops, but
// with the terminal put back and the shell's prompt on a line of its own.
extern "C" void RestoreTerminalAndDie(int signal_number) {
  if (terminal_is_raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  static const char kNewLine = '\n';
  [[maybe_unused]] const ssize_t ignored = write(STDOUT_FILENO, &kNewLine, 1);
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  sigset_t this_signal;
  sigemptyset(&this_signal);
  sigaddset(&this_signal, signal_number);
  sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The next byte of standard input, or kNoKey at its end or on an error.
int ReadOneKey() {
  std::uint8_t key = 0;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &key, 1);
    if (got == 1) return key;
    if (got < 0 && errno == EINTR) continue;
    return Env::kNoKey;
  }
}

// The bytes of one key arrive together; a pause this long after an escape
// means the Escape key itself was pressed.
constexpr int kKeyBytesGapMs = 100;

// The next byte of standard input if one arrives soon, or kNoKey.
int ReadFollowingByte() {
  struct pollfd input = {STDIN_FILENO, POLLIN, 0};
  for (;;) {
    const int ready = poll(&input, 1, kKeyBytesGapMs);
    if (ready > 0) return ReadOneKey();
    if (ready < 0 && errno == EINTR) continue;
    return Env::kNoKey;
  }
}

// One key from a terminal. The keys that send an escape sequence (arrows,
// function keys, Alt with a key) are read whole and given as the Escape
// key, so that each of them is one answer.
int ReadTerminalKey() {
  constexpr int kEscape = 0x1B;
  const int key = ReadOneKey();
  if (key != kEscape) return key;
  const int next = ReadFollowingByte();
  if (next == '[') {
    // Parameter and intermediate bytes up to one final byte.
    for (int byte = ReadFollowingByte(); byte >= 0x20 && byte <= 0x3F;
         byte = ReadFollowingByte()) {
    }
  } else if (next == 'O') {
    ReadFollowingByte();
  }
  return kEscape;
}

// A program started with standard input, output or error closed would
// otherwise get a data file as descriptor 0, 1 or 2: console text would be
// written into USERS.QAL and its bytes read as keystrokes. /dev/null takes
// those places first.
void OpenMissingStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) close(null);
    }
  }
}

using SignalActions = std::array<struct sigaction, std::size(kEndingSignals)>;

// Has a signal that ends the program while echo is off put the terminal back
// first. One the user has chosen to ignore stays ignored. Gives the actions
// it replaced.
SignalActions PutBackTerminalOnEndingSignals() {
  struct sigaction ending = {};
  ending.sa_handler = RestoreTerminalAndDie;
  sigemptyset(&ending.sa_mask);
  for (const int signal_number : kEndingSignals) {
    sigaddset(&ending.sa_mask, signal_number);
  }
  SignalActions previous;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], nullptr, &previous[i]);
    if (previous[i].sa_handler != SIG_IGN) {
      sigaction(kEndingSignals[i], &ending, nullptr);
    }
  }
  return previous;
}

void RestoreSignalActions(const SignalActions& previous) {
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &previous[i], nullptr);
  }
}

// Turns echo and line editing off on the terminal whose settings are in
// saved_terminal; false when the terminal would not.
bool MakeTerminalRaw() {
  struct termios raw = saved_terminal;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Suspending at a prompt would leave the shell with echo off; Ctrl-Z is
  // an answer like any other key here.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  terminal_is_raw = 1;
  return tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

// The standard streams and the keyboard of a POSIX terminal.
class PosixTerminal final : public ConsoleDevice {
 public:
  PosixTerminal() {
    OpenMissingStandardStreams();
    // A reader that goes away (qalmaint PACK | head -1) must not stop a
    // command half way; its output is simply dropped.
    signal(SIGPIPE, SIG_IGN);
    output_is_terminal_ = isatty(STDOUT_FILENO) == 1;
    takes_utf8_ = LocaleIsUtf8();
  }

  bool OutputIsTerminal() override { return output_is_terminal_; }
  bool TakesUtf8() override { return takes_utf8_; }

  void WriteOutput(std::string_view bytes, bool /*utf8*/) override {
    WriteAll(STDOUT_FILENO, reinterpret_cast<const std::uint8_t*>(bytes.data()),
             bytes.size());
  }

  void WriteError(std::string_view text) override {
    WriteAll(STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(text.data()),
             text.size());
  }

  int ReadKey(const std::function<void()>& show_prompt) override {
    if (!isatty(STDIN_FILENO)) {
      show_prompt();
      return ReadOneKey();
    }
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
      show_prompt();
      return Console::kNoKey;
    }
    const SignalActions previous = PutBackTerminalOnEndingSignals();
    const bool raw_mode = MakeTerminalRaw();
    // What was typed before the prompt appears was not typed in answer to
    // it, and is dropped; so is what follows the key, which would otherwise
    // answer the next question or reach the shell ("yes" would leave "es").
    // The prompt goes out only now that echo is off, or a key typed the
    // moment it appears would be echoed next to it by the terminal.
    tcflush(STDIN_FILENO, TCIFLUSH);
    show_prompt();
    const int result = raw_mode ? ReadTerminalKey() : Console::kNoKey;
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    terminal_is_raw = 0;
    RestoreSignalActions(previous);
    return result;
  }

  bool CanClearScreen() override {
    const char* terminal_type = std::getenv("TERM");
    return output_is_terminal_ && terminal_type != nullptr &&
           *terminal_type != '\0' && std::strcmp(terminal_type, "dumb") != 0;
  }

  void ClearScreen() override {
    static constexpr char kClearAndHome[] = "\033[H\033[2J";
    WriteAll(STDOUT_FILENO,
             reinterpret_cast<const std::uint8_t*>(kClearAndHome),
             sizeof kClearAndHome - 1);
  }

 private:
  bool output_is_terminal_ = false;
  bool takes_utf8_ = false;
};

}  // namespace

std::unique_ptr<ConsoleDevice> MakeTerminal() {
  return std::make_unique<PosixTerminal>();
}

}  // namespace qalmaint::posix

namespace qalmaint {

std::optional<int> OutputTerminalColumns() {
  if (isatty(STDOUT_FILENO) != 1) return std::nullopt;
  struct winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return 80;
  }
  return size.ws_col;
}

}  // namespace qalmaint
