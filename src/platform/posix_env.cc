#include "platform/posix_env.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/code_page.h"

namespace qalmaint {
namespace {

// Output that has waited this long is written out at the next chance.
constexpr auto kConsoleDelay = std::chrono::milliseconds(50);
// More than this much pending output is written out at once.
constexpr std::size_t kConsoleBufferLimit = std::size_t{64} * 1024;

// The terminal settings to put back if a signal ends the program while a
// keystroke is awaited with echo and line editing off.
struct termios saved_terminal;
volatile sig_atomic_t terminal_is_raw = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreTerminalAndExit(int signal_number) {
  if (terminal_is_raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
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

class PosixFile final : public File {
 public:
  PosixFile(int fd, PosixEnv& env) : fd_(fd), env_(env) {}
  ~PosixFile() override {
    if (fd_ >= 0) close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  std::optional<std::uint64_t> Size() override {
    env_.FlushIfStale();
    struct stat status;
    if (fstat(fd_, &status) != 0 || status.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
  }

  std::optional<std::size_t> ReadAt(std::uint64_t offset,
                                    std::span<std::uint8_t> bytes) override {
    env_.FlushIfStale();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = pread(fd_, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  bool WriteAt(std::uint64_t offset,
               std::span<const std::uint8_t> bytes) override {
    env_.FlushIfStale();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(put);
    }
    return true;
  }

  bool Sync() override {
    // A sync can take a while; what the command has said so far should be
    // on the screen meanwhile.
    env_.Flush();
    return fsync(fd_) == 0;
  }

  std::optional<Ownership> GetOwnership() override {
    struct stat status;
    if (fstat(fd_, &status) != 0) return std::nullopt;
    return Ownership{static_cast<std::uint32_t>(status.st_mode & 07777),
                     static_cast<std::uint32_t>(status.st_uid),
                     static_cast<std::uint32_t>(status.st_gid)};
  }

  void SetOwnership(const Ownership& ownership) override {
    // The owner first: changing it may clear the set-id bits. Only root may
    // give a file away, and a user only to a group he belongs to; where it
    // is not allowed the file stays the running user's.
    if (fchown(fd_, ownership.owner, ownership.group) != 0 &&
        fchown(fd_, static_cast<uid_t>(-1), ownership.group) != 0) {
      // Neither is allowed: the file stays the running user's.
    }
    (void)fchmod(fd_, static_cast<mode_t>(ownership.mode));
  }

  bool Close() override {
    env_.FlushIfStale();
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && close(fd) == 0;
  }

 private:
  int fd_;
  PosixEnv& env_;
};

}  // namespace

PosixEnv::PosixEnv() {
  // A program started with standard input, output or error closed would
  // otherwise get a data file as descriptor 0, 1 or 2: console text would be
  // written into USERS.QAL and its bytes read as keystrokes. /dev/null
  // takes those places first.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) close(null);
    }
  }
  // A reader that goes away (qalmaint PACK | head -1) must not stop a
  // command half way; its output is simply dropped.
  signal(SIGPIPE, SIG_IGN);
}

PosixEnv::~PosixEnv() { Flush(); }

void PosixEnv::Write(std::string_view text) {
  if (text.empty()) return;
  if (pending_.empty()) pending_since_ = Clock::now();
  pending_.append(text);
  if (pending_.size() > kConsoleBufferLimit) {
    Flush();
  } else {
    FlushIfStale();
  }
}

void PosixEnv::FlushIfStale() {
  if (!pending_.empty() && Clock::now() - pending_since_ >= kConsoleDelay) {
    Flush();
  }
}

void PosixEnv::Flush() {
  // A failed write to standard output is not the command's concern: the
  // text is dropped and the work goes on.
  WriteAll(STDOUT_FILENO,
           reinterpret_cast<const std::uint8_t*>(pending_.data()),
           pending_.size());
  pending_.clear();
}

int PosixEnv::ReadKey() {
  if (!isatty(STDIN_FILENO)) {
    Flush();
    return ReadOneKey();
  }

  if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
    Flush();
    return kNoKey;
  }
  // A signal that ends the program while echo is off puts the terminal
  // back first. One the user has chosen to ignore stays ignored.
  struct sigaction ending = {};
  ending.sa_handler = RestoreTerminalAndExit;
  sigemptyset(&ending.sa_mask);
  struct sigaction previous[std::size(kEndingSignals)];
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], nullptr, &previous[i]);
    if (previous[i].sa_handler != SIG_IGN) {
      sigaction(kEndingSignals[i], &ending, nullptr);
    }
  }
  struct termios raw = saved_terminal;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Suspending at a prompt would leave the shell with echo off; Ctrl-Z is
  // an answer like any other key here.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  terminal_is_raw = 1;
  const bool raw_mode = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  // The prompt goes out only now that echo is off: a key typed the moment
  // it appears would otherwise be echoed next to it by the terminal.
  Flush();
  const int result = raw_mode ? ReadOneKey() : kNoKey;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  terminal_is_raw = 0;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &previous[i], nullptr);
  }
  return result;
}

void PosixEnv::Pause() { ReadKey(); }

void PosixEnv::Diagnose(std::string_view line) {
  // What the screen said so far comes first, so that on a terminal the
  // reason follows the line it explains.
  Flush();
  std::string text(line);
  text += '\n';
  WriteAll(STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(text.data()),
           text.size());
}

std::vector<std::string> PosixEnv::CommandLine(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Env::LockResult PosixEnv::LockFolder(LockKind kind) {
  if (folder_lock_ < 0) {
    folder_lock_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_lock_ < 0) {
      last_errno_ = errno;
      return LockResult::kUnsupported;
    }
  }
  const int operation = kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH;
  while (flock(folder_lock_, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    last_errno_ = errno;
    return errno == EWOULDBLOCK ? LockResult::kBusy : LockResult::kUnsupported;
  }
  return LockResult::kHeld;
}

std::string PosixEnv::LastFailure() const {
  return last_errno_ == 0 ? std::string() : std::strerror(last_errno_);
}

void PosixEnv::ClearScreen() {
  const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  static constexpr char kClearAndHome[] = "\033[H\033[2J";
  WriteAll(tty, reinterpret_cast<const std::uint8_t*>(kClearAndHome),
           sizeof kClearAndHome - 1);
  close(tty);
}

std::unique_ptr<File> PosixEnv::Open(const char* name, OpenMode mode) {
  FlushIfStale();
  int fd = -1;
  switch (mode) {
    case OpenMode::kRead:
      fd = open(name, O_RDONLY | O_CLOEXEC);
      break;
    case OpenMode::kUpdate:
      fd = open(name, O_RDWR | O_CLOEXEC);
      break;
    case OpenMode::kFreshWorkingFile: {
      struct stat status;
      if (lstat(name, &status) == 0 && S_ISREG(status.st_mode) &&
          unlink(name) != 0) {
        return nullptr;
      }
      // O_EXCL with O_NOFOLLOW: whatever may have appeared under the name
      // since, a link above all, makes the open fail instead of being
      // written through.
      fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0666);
      break;
    }
  }
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFile>(fd, *this);
}

bool PosixEnv::Remove(const char* name) {
  FlushIfStale();
  return unlink(name) == 0;
}

bool PosixEnv::Rename(const char* from, const char* to) {
  FlushIfStale();
  return rename(from, to) == 0;
}

bool PosixEnv::SyncFolder() {
  Flush();
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const bool synced = fsync(folder) == 0;
  return close(folder) == 0 && synced;
}

Env::Date PosixEnv::Today() {
  const std::time_t now = std::time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

namespace {

// Converts all of `text` with iconv, or gives nothing when the converter
// cannot be had or a byte sequence cannot be converted.
std::optional<std::string> Convert(std::string_view text, const char* from,
                                   const char* to) {
  const iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string result;
  char buffer[256];
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  bool ok = true;
  while (in_left > 0) {
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = iconv(converter, &in, &in_left, &out, &out_left);
    result.append(buffer, static_cast<std::size_t>(out - buffer));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(converter);
  if (!ok) return std::nullopt;
  return result;
}

std::string CodePageName(int code_page) {
  return "CP" + std::to_string(code_page);
}

}  // namespace

bool LocaleIsUtf8() {
  // The locale is looked at without making it the program's own, so that
  // nothing else the program does changes with it.
  const locale_t locale =
      newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  const std::string_view codeset = nl_langinfo_l(CODESET, locale);
  const bool utf8 = codeset == "UTF-8" || codeset == "utf8";
  freelocale(locale);
  return utf8;
}

std::optional<std::string> CodePageToUtf8(std::string_view text,
                                          int code_page) {
  return Convert(text, CodePageName(code_page).c_str(), "UTF-8");
}

std::optional<std::string> Utf8ToCodePage(std::string_view text,
                                          int code_page) {
  return Convert(text, "UTF-8", CodePageName(code_page).c_str());
}

std::unique_ptr<Env> MakeSystemEnv() { return std::make_unique<PosixEnv>(); }

}  // namespace qalmaint
