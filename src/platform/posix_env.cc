// The Env of a POSIX system: the terminal, the current folder, the local date.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/file_names.h"
#include "platform/lock_failure.h"

namespace qalmaint {

// The names of the current folder as lstat and readdir see them.
class PosixFolderNames final : public FolderNames {
 public:
  Presence LookUp(const char* name) override;
  std::vector<std::string> NamesIgnoringCase(const char* name) override;
};

class PosixEnv final : public ConsoleEnv {
 public:
  PosixEnv(std::string_view program, NamePartnerRule partners);
  ~PosixEnv() override;
  PosixEnv(const PosixEnv&) = delete;
  PosixEnv& operator=(const PosixEnv&) = delete;

  std::vector<std::string> CommandLine(int argc, char** argv) override;
  LockAttempt LockFolder(LockKind kind) override;
  std::string FolderLockHolders() override;
  std::string OtherWriters(const char* name) override;

  Status ChangeFolder(const char* path) override;
  std::string ShownFolder() override;
  Status BecomeFolderOwner() override;
  Result<std::unique_ptr<File>> Open(const char* name, OpenMode mode) override;
  Status Remove(const char* name) override;
  Status Rename(const char* from, const char* to) override;
  Status SyncFolder() override;
  EntryKind KindOfEntry(const char* name) override;
  Status MayRemove(const char* name) override;
  std::string NameOnDisk(const char* name) override;

  Date Today() override;

  // Flushes the console output if the oldest of it has waited too long.
  // Called on every file operation, so that a long walk keeps the screen
  // current.
  void FlushIfStale() { pending_output().FlushIfStale(); }

 private:
  // The name under which a data file or working file lies in the folder; a
  // failure without a reason, after saying why, when several differ from it
  // only in case.
  Result<std::string> FindFileName(const char* name);
  // Opens an existing data file as `mode` asks (one of the modes but
  // kFreshWorkingFile) and gives its descriptor.
  Result<int> OpenDataFile(const char* name, OpenMode mode);

  const std::string program_;  // what the diagnostics begin with
  // The names of the data and working files as they lie in the folder.
  PosixFolderNames folder_names_;
  NameResolver names_;
  int folder_lock_ = -1;  // held open, and so locked, until the process ends
};

namespace {

#if QALMAINT_HAVE_SYNC_FILE_RANGE
// Once this much has been written to a file, the kernel is asked to start
// writing it out.
constexpr std::uint64_t kWriteOutAfter = std::uint64_t{4} * 1024 * 1024;
#endif
#if QALMAINT_HAVE_COPY_FILE_RANGE
// How much one kernel copy call moves at most.
constexpr std::uint64_t kKernelCopyPiece = std::uint64_t{8} * 1024 * 1024;
#endif

// The terminal settings to put back if a signal ends the program while a
// keystroke is awaited with echo and line editing off.
struct termios saved_terminal;
volatile sig_atomic_t terminal_is_raw = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The system's words for errno's value `error_number`.
Status SystemFailure(int error_number) {
  return Status::Failure(error_number == 0 ? std::string()
                                           : std::strerror(error_number));
}

// The same for errno as the failed call left it.
Status Failed() { return SystemFailure(errno); }

// The same, naming what could not be carried over to a replacement.
Status FailedToCarry(const std::string& what) {
  return Status::Failure("cannot carry over " + what + ": " +
                         std::strerror(errno));
}

#ifdef FS_IOC_GETFLAGS
// The inode flags (chattr) that are carried over to a replacement: those a
// user may set on a file of his own. Immutable and append-only are not
// among them, for the rename into place and every later replacement would
// fail on them; the rest are the file system's own.
constexpr unsigned kCarriedInodeFlags =
    FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
    FS_NOATIME_FL | FS_NOTAIL_FL | FS_NOCOMP_FL | FS_NOCOW_FL;
#endif

// "nobody (uid 65534)", or the number alone for a user the system does not
// know.
std::string UserName(uid_t uid) {
  std::string number = "uid " + std::to_string(uid);
  const struct passwd* entry = getpwuid(uid);
  if (entry == nullptr || entry->pw_name == nullptr) return number;
  return ShownSystemText(entry->pw_name) + " (" + number + ")";
}

// "users (gid 100)", or the number alone for a group the system does not
// know.
std::string GroupName(gid_t gid) {
  std::string number = "gid " + std::to_string(gid);
  const struct group* entry = getgrgid(gid);
  if (entry == nullptr || entry->gr_name == nullptr) return number;
  return ShownSystemText(entry->gr_name) + " (" + number + ")";
}

// The current folder's full path.
Result<std::string> CurrentFolderPath() {
  std::string here(256, '\0');
  while (getcwd(here.data(), here.size()) == nullptr) {
    if (errno != ERANGE) return Failed();
    here.resize(here.size() * 2);
  }
  here.resize(std::strlen(here.c_str()));
  return here;
}

// The system's words for errno as a failed call on `path` left it. A
// refused permission also says what it was judged by: the owner, group and
// mode of `path` (the file, or "." for the folder), as `looked_at` holds
// them where the caller has them already, and the user the process works
// as, which run as root is by then the folder's owner.
Status FailedOn(const char* path, const struct stat* looked_at = nullptr) {
  const int error_number = errno;
  Status failure = SystemFailure(error_number);
  struct stat status;
  if (error_number != EACCES) return failure;
  if (looked_at != nullptr) {
    status = *looked_at;
  } else if (stat(path, &status) != 0) {
    return failure;
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o",
                static_cast<unsigned>(status.st_mode & 07777));
  return Status::Failure(failure.reason() + " (" +
                         (S_ISDIR(status.st_mode) ? "folder" : "file") +
                         " owner " + UserName(status.st_uid) + ", group " +
                         GroupName(status.st_gid) + ", mode " + mode +
                         "; working as " + UserName(geteuid()) + ")");
}

// The group of an owner the system has no account of: nogroup, which owns
// no file, where the group database does not name it.
constexpr gid_t kNoGroup = 65534;

// The most links one walk follows, as the kernel's limit.
constexpr int kMostLinks = 40;

// How a folder is opened to be walked on from or entered: for its
// descriptor alone, where the system can, so that a folder its user may
// search but not read can be.
#if QALMAINT_HAVE_O_PATH
constexpr int kFolderLook = O_PATH | O_DIRECTORY;
#else
constexpr int kFolderLook = O_RDONLY | O_DIRECTORY;
#endif

// A descriptor, closed with it; AT_FDCWD, the current folder, is kept but
// never closed.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  // Another descriptor of the same folder or file as `fd`, or AT_FDCWD
  // again.
  static Descriptor CopyOf(int fd) {
    return Descriptor(fd < 0 ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 0));
  }

 private:
  int fd_ = -1;
};

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// What a walk found at the end of a path: the folder that holds it, its
// name there, its status, and, where the system has such descriptors, one
// of the entry that opens nothing (a device is not acted on, a FIFO not
// waited for). A folder always has one.
struct WalkedEntry {
  Descriptor folder;
  std::string name;
  struct stat status = {};
  Descriptor entry;
};

// Looks at the entry `name` of `folder` once, without following a link
// and without opening what it is: fills `status`, and gives a descriptor of
// it (of a folder always, of anything else where the system can).
Result<Descriptor> LookAt(int folder, const char* name, struct stat& status) {
#if QALMAINT_HAVE_O_PATH
  Descriptor entry(openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (entry.get() < 0 || fstat(entry.get(), &status) != 0) return Failed();
  return entry;
#else
  if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return Failed();
  if (!S_ISDIR(status.st_mode)) return Descriptor();
  Descriptor entry(
      openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened;
  if (entry.get() < 0 || fstat(entry.get(), &opened) != 0) return Failed();
  if (!SameFile(opened, status)) return SystemFailure(EAGAIN);
  return entry;
#endif
}

// The text of the link `name` in `folder` that LookAt found, `status`
// being its status then.
Result<std::string> ReadLink(int folder, const char* name,
                             const Descriptor& entry,
                             const struct stat& status) {
  std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
  for (;;) {
#if QALMAINT_HAVE_O_PATH
    static_cast<void>(folder);
    static_cast<void>(name);
    const ssize_t got = readlinkat(entry.get(), "", text.data(), text.size());
#else
    static_cast<void>(entry);
    const ssize_t got = readlinkat(folder, name, text.data(), text.size());
#endif
    if (got < 0) return Failed();
    if (static_cast<std::size_t>(got) < text.size()) {
      text.resize(static_cast<std::size_t>(got));
      break;
    }
    text.resize(text.size() * 2);
  }
#if !QALMAINT_HAVE_O_PATH
  // A link's text never changes: the same link after the read is the one
  // whose owner was judged, unless it was swapped away and back meanwhile,
  // which the walk rules out by the folder (LinkWalk::LinkMayChange).
  struct stat after;
  if (fstatat(folder, name, &after, AT_SYMLINK_NOFOLLOW) != 0) return Failed();
  if (!SameFile(after, status)) return SystemFailure(EAGAIN);
#endif
  return text;
}

// Follows a path one name at a time from a folder, each name looked at
// once, and each link on the way judged by its owner before its text is
// followed from the folder that holds it: as the kernel would walk it,
// but with no link taken that `trusts` refuses, and no name resolved
// twice between the judgement and the use.
class LinkWalk {
 public:
  LinkWalk(std::function<bool(uid_t)> trusts, std::string distrust)
      : trusts_(std::move(trusts)), distrust_(std::move(distrust)) {}

  // What `path` leads to from `folder` (AT_FDCWD: the current folder).
  Result<WalkedEntry> Follow(int folder, std::string_view path) {
    Descriptor current = path.starts_with('/')
                             ? Descriptor(open("/", kFolderLook | O_CLOEXEC))
                             : Descriptor::CopyOf(folder);
    if (path.starts_with('/') && current.get() < 0) return Failed();
    std::vector<std::string> names;
    for (std::size_t at = 0; at < path.size();) {
      const std::size_t end = std::min(path.find('/', at), path.size());
      const std::string_view name = path.substr(at, end - at);
      if (!name.empty() && name != ".") names.emplace_back(name);
      at = end + 1;
    }
    if (depth_ == 0) single_name_ = names.size() == 1 && !path.starts_with('/');
    if (names.empty()) {
      // The folder itself.
      WalkedEntry found;
      found.name = ".";
      found.entry =
          Descriptor(openat(current.get(), ".", kFolderLook | O_CLOEXEC));
      if (found.entry.get() < 0 ||
          fstat(found.entry.get(), &found.status) != 0) {
        return Failed();
      }
      found.folder = std::move(current);
      return found;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool last = i + 1 == names.size();
      const char* name = names[i].c_str();
      struct stat status;
      Result<Descriptor> entry = LookAt(current.get(), name, status);
      if (!entry) return entry.status();
      if (S_ISLNK(status.st_mode)) {
        ++links_met_;
        if (!trusts_(status.st_uid)) {
          return Distrusted(name, status.st_uid, last);
        }
        if (const Status unsafe = LinkMayChange(current.get()); !unsafe.ok()) {
          return unsafe;
        }
        if (links_met_ > kMostLinks) return SystemFailure(ELOOP);
        const Result<std::string> text =
            ReadLink(current.get(), name, *entry, status);
        if (!text) return text.status();
        ++depth_;
        Result<WalkedEntry> target = Follow(current.get(), *text);
        --depth_;
        if (!target || last) return target;
        if (!S_ISDIR(target->status.st_mode)) return SystemFailure(ENOTDIR);
        current = std::move(target->entry);
      } else if (last) {
        WalkedEntry found;
        found.folder = std::move(current);
        found.name = name;
        found.status = status;
        found.entry = std::move(*entry);
        return found;
      } else if (S_ISDIR(status.st_mode)) {
        current = std::move(*entry);
      } else {
        return SystemFailure(ENOTDIR);
      }
    }
    return SystemFailure(ENOENT);  // not reached: the last name returns
  }

  // How many links the walk has met so far, followed or refused.
  int links_met() const { return links_met_; }

 private:
  // Without descriptors that open nothing, a link is looked at, read and
  // looked at again by its name; one swapped away and back meanwhile would
  // pass. So a link is followed only in a folder that no one but those
  // trusted may change: one of theirs, which neither its group nor others
  // may write unless it is sticky (then they may not touch the link).
  Status LinkMayChange(int folder) const {
#if QALMAINT_HAVE_O_PATH
    static_cast<void>(folder);
    return Status::Ok();
#else
    struct stat status;
    if (fstatat(folder, ".", &status, 0) != 0) return Failed();
    const bool shared = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
                        (status.st_mode & S_ISVTX) == 0;
    if (trusts_(status.st_uid) && !shared) return Status::Ok();
    return Status::Failure(
        "a symbolic link in a folder that others may change, not followed: "
        "this system cannot read a link and judge its owner in one look");
#endif
  }

  // The refusal of the link `name`, whose owner is `owner`, as the only
  // name asked for or on the way to it. `last` when it is the last name of
  // the path asked for.
  Status Distrusted(const std::string& name, uid_t owner, bool last) const {
    const std::string why = "not trusted, not followed: ";
    const std::string whose = UserName(owner) + ", " + distrust_;
    if (depth_ == 0 && last && single_name_ && links_met_ == 1) {
      return Status::Failure("a symbolic link that is " + why +
                             "it belongs to " + whose);
    }
    return Status::Failure("it leads through a symbolic link that is " + why +
                           name + " belongs to " + whose);
  }

  std::function<bool(uid_t)> trusts_;
  std::string distrust_;
  int links_met_ = 0;
  int depth_ = 0;             // the links being followed
  bool single_name_ = false;  // the path asked for is one name
};

#ifdef __linux__
// The value of one extended attribute of an open file; false with errno set
// when it cannot be read (ENODATA: there is none of that name).
bool ReadAttribute(int fd, const char* name, std::string& value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t got = fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // it grew meanwhile: once more
  }
}

// The extended attributes of an open file that the running user may list
// (not trusted.* but for root), ACLs among them. A file system without
// extended attributes has none; false, errno set, when they cannot be read.
bool ReadAttributes(int fd, std::vector<ExtendedAttribute>& attributes) {
  attributes.clear();
  std::vector<char> names;
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    names.resize(static_cast<std::size_t>(size));
    if (size == 0) break;
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;
  }
  // Each name ends in a NUL.
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (name.empty()) continue;
    std::string value;
    if (!ReadAttribute(fd, name.c_str(), value)) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    attributes.push_back({name, std::move(value)});
  }
  return true;
}
#endif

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

// The entries of the current folder whose names equal `name` ignoring case.
std::vector<std::string> NamesIgnoringCase(std::string_view name) {
  std::vector<std::string> matches;
  DIR* folder = opendir(".");
  if (folder == nullptr) return matches;
  while (const struct dirent* entry = readdir(folder)) {
    if (SameNameIgnoringCase(entry->d_name, name)) {
      matches.emplace_back(entry->d_name);
    }
  }
  closedir(folder);
  std::sort(matches.begin(), matches.end());
  return matches;
}

}  // namespace

FolderNames::Presence PosixFolderNames::LookUp(const char* name) {
  struct stat status;
  if (lstat(name, &status) == 0) return Presence::kPresent;
  return errno == ENOENT ? Presence::kAbsent : Presence::kUnknown;
}

std::vector<std::string> PosixFolderNames::NamesIgnoringCase(const char* name) {
  return qalmaint::NamesIgnoringCase(name);
}

namespace {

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

class PosixFile final : public File {
 public:
  PosixFile(int fd, PosixEnv& env) : fd_(fd), env_(env) {}
  ~PosixFile() override {
    if (fd_ >= 0) close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Result<std::uint64_t> Size() override {
    env_.FlushIfStale();
    struct stat status;
    if (fstat(fd_, &status) != 0) return Failed();
    if (status.st_size < 0) return Status::Failure();
    return static_cast<std::uint64_t>(status.st_size);
  }

  Result<std::size_t> ReadAt(std::uint64_t offset,
                             std::span<std::uint8_t> bytes) override {
    env_.FlushIfStale();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = pread(fd_, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return Failed();
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  Status WriteAt(std::uint64_t offset,
                 std::span<const std::uint8_t> bytes) override {
    env_.FlushIfStale();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return Failed();
      }
      done += static_cast<std::size_t>(put);
    }
    StartWritingOut(offset, bytes.size());
    return Status::Ok();
  }

  Result<std::uint64_t> CopyFrom(File& source, std::uint64_t source_offset,
                                 std::uint64_t offset,
                                 std::uint64_t length) override {
    std::uint64_t done = 0;
#if QALMAINT_HAVE_COPY_FILE_RANGE
    if (auto* posix_source = dynamic_cast<PosixFile*>(&source)) {
      const Result<std::uint64_t> copied =
          CopyInKernel(*posix_source, source_offset, offset, length);
      if (!copied) return copied;
      done = *copied;
    }
#endif
    if (done == length) return done;
    const Result<std::uint64_t> rest = CopyByReadAndWrite(
        source, source_offset + done, *this, offset + done, length - done);
    if (!rest) return rest;
    return done + *rest;
  }

  Status Sync() override {
    // A sync can take a while; what the command has said so far should be
    // on the screen meanwhile.
    env_.Flush();
    return fsync(fd_) == 0 ? Status::Ok() : Failed();
  }

  Result<FileIdentity> Identity() override {
    struct stat status;
    if (fstat(fd_, &status) != 0) return Failed();
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.index = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.change_time = std::int64_t{status.st_ctim.tv_sec} * 1000000000 +
                           status.st_ctim.tv_nsec;
    return identity;
  }

  Result<Ownership> GetOwnership() override {
    struct stat status;
    if (fstat(fd_, &status) != 0) return Failed();
    Ownership ownership;
    ownership.mode = static_cast<std::uint32_t>(status.st_mode & 07777);
    ownership.owner = static_cast<std::uint32_t>(status.st_uid);
    ownership.group = static_cast<std::uint32_t>(status.st_gid);
#ifdef __linux__
    if (!ReadAttributes(fd_, ownership.attributes)) return Failed();
#endif
#ifdef FS_IOC_GETFLAGS
    // A file system without inode flags has none to carry over.
    int flags = 0;
    if (ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      ownership.inode_flags = static_cast<unsigned>(flags) & kCarriedInodeFlags;
    } else if (errno != ENOTTY && errno != ENOTSUP && errno != EINVAL &&
               errno != ENOSYS) {
      return Failed();
    }
#endif
    return ownership;
  }

  Status SetOwnership(const Ownership& ownership) override {
    // The owner first: changing it may clear the set-id bits and a file
    // capability. Only root may give a file away, and a user only to a
    // group he belongs to. A new file that would belong to someone other
    // than the old one's owner is not what the sysop had: the replacement
    // stops, as it does for bits that cannot be set.
    if (fchown(fd_, ownership.owner, ownership.group) != 0) {
      return FailedToCarry("the owner and group");
    }
#ifdef __linux__
    if (Status set = SetAttributes(ownership.attributes); !set.ok()) {
      return set;
    }
#endif
    // The bits after the ACL, whose mask they are, so that both end as the
    // old file had them.
    if (fchmod(fd_, static_cast<mode_t>(ownership.mode)) != 0) return Failed();
    return SetInodeFlags(ownership.inode_flags);
  }

  Status Close() override {
    env_.FlushIfStale();
    const int fd = fd_;
    fd_ = -1;
    if (fd < 0) return SystemFailure(EBADF);
    return close(fd) == 0 ? Status::Ok() : Failed();
  }

 private:
#ifdef __linux__
  // Gives the file exactly the extended attributes listed, as far as the
  // running user can list them.
  Status SetAttributes(const std::vector<ExtendedAttribute>& wanted) {
    std::vector<ExtendedAttribute> present;
    if (!ReadAttributes(fd_, present)) return Failed();
    const auto find = [](const std::vector<ExtendedAttribute>& list,
                         std::string_view name) {
      return std::find_if(
          list.begin(), list.end(),
          [name](const ExtendedAttribute& a) { return a.name == name; });
    };
    // A new file takes an access ACL from a default ACL of the folder; the
    // file it replaces may have had none. The system's own attributes of a
    // new file (an SELinux label) are the system's business.
    constexpr std::string_view kAccessAcl = "system.posix_acl_access";
    if (find(present, kAccessAcl) != present.end() &&
        find(wanted, kAccessAcl) == wanted.end() &&
        fremovexattr(fd_, kAccessAcl.data()) != 0) {
      return FailedToCarry("the lack of an ACL");
    }
    for (const ExtendedAttribute& attribute : wanted) {
      const auto now = find(present, attribute.name);
      if (now != present.end() && now->value == attribute.value) continue;
      if (fsetxattr(fd_, attribute.name.c_str(), attribute.value.data(),
                    attribute.value.size(), 0) != 0) {
        return FailedToCarry("the extended attribute " + attribute.name);
      }
    }
    return Status::Ok();
  }
#endif

  // Gives the file the carried inode flags that `wanted` holds, and only
  // those of them.
  Status SetInodeFlags([[maybe_unused]] std::uint32_t wanted) {
#ifdef FS_IOC_GETFLAGS
    // Where the old file had none there is nothing the sysop set to keep,
    // and a file system without flags must not fail the command.
    int flags = 0;
    if (ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
      return wanted == 0 ? Status::Ok() : FailedToCarry("the inode flags");
    }
    const int target = static_cast<int>(
        (static_cast<unsigned>(flags) & ~kCarriedInodeFlags) | wanted);
    if (target != flags && ioctl(fd_, FS_IOC_SETFLAGS, &target) != 0) {
      return wanted == 0 ? Status::Ok() : FailedToCarry("the inode flags");
    }
#endif
    return Status::Ok();
  }

#if QALMAINT_HAVE_COPY_FILE_RANGE
  // As much of the copy as the kernel makes by itself: all of it, or less
  // where it cannot copy between these files or stops short, and the rest
  // is left to plain reads and writes. A failure on an error of the copy.
  Result<std::uint64_t> CopyInKernel(PosixFile& source,
                                     std::uint64_t source_offset,
                                     std::uint64_t offset,
                                     std::uint64_t length) {
    std::uint64_t done = 0;
    while (!kernel_copy_refused_ && done < length) {
      // In pieces, so that the console is kept current meanwhile.
      env_.FlushIfStale();
      auto from = static_cast<off_t>(source_offset + done);
      auto to = static_cast<off_t>(offset + done);
      const ssize_t copied = copy_file_range(
          source.fd_, &from, fd_, &to,
          static_cast<std::size_t>(std::min(length - done, kKernelCopyPiece)),
          0);
      if (copied > 0) {
        StartWritingOut(offset + done, static_cast<std::uint64_t>(copied));
        done += static_cast<std::uint64_t>(copied);
        continue;
      }
      if (copied < 0 && errno == EINTR) continue;
      // Another file system, an old kernel or a file system that cannot:
      // the rest goes by plain reads and writes. So does a copy that stops
      // short, which some file systems do before the end of the source;
      // the reads tell where it really ends.
      if (copied < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS &&
          errno != EOPNOTSUPP) {
        return Failed();
      }
      kernel_copy_refused_ = copied < 0;
      break;
    }
    return done;
  }
#endif

  // Has the kernel begin to write out what was written, once there is
  // enough of it, without waiting for it: the disk then works while the
  // command goes on, and the sync at the end has less left to wait for.
  // Without sync_file_range the sync does all of it.
  void StartWritingOut([[maybe_unused]] std::uint64_t offset,
                       [[maybe_unused]] std::uint64_t length) {
#if QALMAINT_HAVE_SYNC_FILE_RANGE
    if (unstarted_length_ == 0) {
      unstarted_begin_ = offset;
      unstarted_end_ = offset + length;
    } else {
      unstarted_begin_ = std::min(unstarted_begin_, offset);
      unstarted_end_ = std::max(unstarted_end_, offset + length);
    }
    unstarted_length_ += length;
    if (unstarted_length_ < kWriteOutAfter) return;
    // Only a hint: the sync still decides whether the data is on the disk.
    (void)sync_file_range(fd_, static_cast<off_t>(unstarted_begin_),
                          static_cast<off_t>(unstarted_end_ - unstarted_begin_),
                          SYNC_FILE_RANGE_WRITE);
    unstarted_length_ = 0;
#endif
  }

  int fd_;
  PosixEnv& env_;
#if QALMAINT_HAVE_SYNC_FILE_RANGE
  std::uint64_t unstarted_begin_ = 0;
  std::uint64_t unstarted_end_ = 0;
  std::uint64_t unstarted_length_ = 0;
#endif
#if QALMAINT_HAVE_COPY_FILE_RANGE
  // Set once the kernel has refused to copy into this file.
  bool kernel_copy_refused_ = false;
#endif
};

}  // namespace

PosixEnv::PosixEnv(std::string_view program, NamePartnerRule partners)
    : ConsoleEnv(std::make_unique<PosixTerminal>()),
      program_(program),
      names_(folder_names_, partners) {}

PosixEnv::~PosixEnv() {
  Flush();
  if (folder_lock_ >= 0) close(folder_lock_);
}

std::vector<std::string> PosixEnv::CommandLine(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  if (!ConvertsToUtf8()) return arguments;
  // A name typed on a UTF-8 terminal is looked for as the chat stored it.
  // An argument that is not UTF-8, or holds a character the code page
  // lacks, is taken as the bytes it is ($'J\x81rgen').
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (std::optional<std::string> converted =
            Utf8ToCodePage(arguments[i], ChatCodePage())) {
      arguments[i] = std::move(*converted);
    }
  }
  return arguments;
}

Env::LockAttempt PosixEnv::LockFolder(LockKind kind) {
  if (folder_lock_ < 0) {
    // A folder that cannot be opened (one its user may not read) says
    // nothing about whether its file system can lock.
    folder_lock_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_lock_ < 0) return {LockResult::kFailed, FailedOn(".")};
  }
  const int operation = kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH;
  while (flock(folder_lock_, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error_number = errno;
    return {FlockFailure(error_number), SystemFailure(error_number)};
  }
  return {LockResult::kHeld, Status::Ok()};
}

namespace {

// "process 4242 (qal)", as the process table names it.
std::string ProcessNamed(const std::string& pid) {
  std::string name;
  std::ifstream comm("/proc/" + pid + "/comm");
  std::getline(comm, name);
  // Any process may name itself: the name is shown as the system's text is.
  return "process " + pid +
         (name.empty() ? std::string() : " (" + ShownSystemText(name) + ")");
}

// The processes that the kernel's list of locks, /proc/locks, names as
// holding a lock on the file `file` (flock(2) locks alone, or every kind),
// each once. Its lines read "1: FLOCK  ADVISORY  WRITE 4242 08:01:1310723 0
// EOF", the device as hexadecimal major and minor numbers, and "->" after
// the number for a process waiting for it. Other systems have no such list,
// and the holders stay untold.
std::vector<std::string> LockHolders(const struct stat& file, bool flock_only) {
  char device_and_inode[64];
  std::snprintf(device_and_inode, sizeof device_and_inode, "%02x:%02x:%ju",
                major(file.st_dev), minor(file.st_dev),
                static_cast<std::uintmax_t>(file.st_ino));
  std::ifstream locks("/proc/locks");
  std::vector<std::string> pids;
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    fields >> number >> kind;
    if (kind == "->" || (flock_only && kind != "FLOCK")) continue;
    fields >> mode >> access >> pid >> where;
    // A pid outside this process's namespace shows as 0 or less. The
    // kernel lists the locks of every file system in a few pieces; when
    // locks come and go meanwhile, one may be listed twice.
    if (where != device_and_inode || pid.empty() || pid[0] == '0' ||
        pid[0] == '-' || pid == std::to_string(getpid()) ||
        std::find(pids.begin(), pids.end(), pid) != pids.end()) {
      continue;
    }
    pids.push_back(pid);
  }
  return pids;
}

#ifdef __linux__
// Whether the process `pid` has the file open for writing: one of its
// descriptors (/proc/PID/fd) is the file, and its flags (/proc/PID/fdinfo)
// let it write. A process whose descriptors the running user may not see
// is not found.
bool HasOpenForWriting(const std::string& pid, const struct stat& file) {
  const std::string fds = "/proc/" + pid + "/fd";
  DIR* folder = opendir(fds.c_str());
  if (folder == nullptr) return false;
  bool writing = false;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    struct stat target;
    if (stat((fds + '/' + entry->d_name).c_str(), &target) != 0 ||
        target.st_dev != file.st_dev || target.st_ino != file.st_ino) {
      continue;
    }
    std::ifstream info("/proc/" + pid + "/fdinfo/" + entry->d_name);
    std::string key;
    std::string flags;
    while (info >> key >> flags && key != "flags:") {
    }
    if (key == "flags:" &&
        (std::strtoul(flags.c_str(), nullptr, 8) & O_ACCMODE) != O_RDONLY) {
      writing = true;
      break;
    }
  }
  closedir(folder);
  return writing;
}
#endif

}  // namespace

std::string PosixEnv::FolderLockHolders() {
  struct stat folder;
  if (folder_lock_ < 0 || fstat(folder_lock_, &folder) != 0) return {};
  std::string holders;
  for (const std::string& pid : LockHolders(folder, true)) {
    if (!holders.empty()) holders += ", ";
    holders += ProcessNamed(pid);
  }
  return holders;
}

// The chat keeps its files open while it runs, and may lock them; another
// program that writes a data file while a command changes it would have its
// changes lost, or lose the command's.
std::string PosixEnv::OtherWriters(const char* name) {
  // Names that differ only in case are refused at the open, which says so.
  std::string refusal;
  const std::optional<std::string> found = names_.Find(name, refusal);
  struct stat file;
  if (!found || lstat(found->c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
    return {};
  }
  std::vector<std::string> users;
#ifdef __linux__
  if (DIR* processes = opendir("/proc")) {
    const std::string self = std::to_string(getpid());
    while (const dirent* entry = readdir(processes)) {
      const std::string pid = entry->d_name;
      if (pid.find_first_not_of("0123456789") != std::string::npos ||
          pid == self || !HasOpenForWriting(pid, file)) {
        continue;
      }
      users.push_back(ProcessNamed(pid) + " has it open for writing");
    }
    closedir(processes);
  }
#endif
  for (const std::string& pid : LockHolders(file, false)) {
    users.push_back(ProcessNamed(pid) + " holds a lock on it");
  }
  std::string said;
  for (const std::string& user : users) {
    if (!said.empty()) said += ", ";
    said += user;
  }
  return said;
}

Status PosixEnv::ChangeFolder(const char* path) {
  if (geteuid() != 0) {
    if (chdir(path) != 0) return FailedOn(path);
  } else {
    // Root enters the folder one name at a time, following a link only
    // where root owns it: whoever owns a folder on the way could otherwise
    // put a link to another board's folder in place of the one meant.
    LinkWalk walk([](uid_t owner) { return owner == 0; }, "not root");
    const Result<WalkedEntry> found = walk.Follow(AT_FDCWD, path);
    if (!found) return found.status();
    if (!S_ISDIR(found->status.st_mode)) return SystemFailure(ENOTDIR);
    if (fchdir(found->entry.get()) != 0) return Failed();
  }
  // The names found so far belong to the folder left behind.
  names_.ForgetFolder();
  return Status::Ok();
}

std::string PosixEnv::ShownFolder() {
  // A folder that is gone, or out of reach, is not named.
  const Result<std::string> here = CurrentFolderPath();
  return here ? ShownSystemText(*here) : std::string(".");
}

Status PosixEnv::BecomeFolderOwner() {
  if (geteuid() != 0) return Status::Ok();
  struct stat folder;
  if (stat(".", &folder) != 0) return Failed();
  if (folder.st_uid == 0) return Status::Ok();
  const uid_t user = folder.st_uid;
  // The owner's own groups and no other: the folder's group may be one he
  // lacks (root's, left by a chown of the user alone, or a setgid folder's),
  // and a file of that group would be open to him through a link of his.
  // An owner the system does not know has no group of his own: the group
  // that owns nothing stands in.
  gid_t group = kNoGroup;
  std::vector<gid_t> groups;
  if (const struct passwd* entry = getpwuid(user)) {
    group = entry->pw_gid;
    int count = 64;
    for (;;) {
      groups.resize(static_cast<std::size_t>(count));
      const int listed = count;
      if (getgrouplist(entry->pw_name, group, groups.data(), &count) >= 0) {
        groups.resize(static_cast<std::size_t>(count));
        break;
      }
      if (count <= listed) count = listed * 2;
    }
  } else if (const struct group* nogroup = getgrnam("nogroup")) {
    group = nogroup->gr_gid;
  }
  // The groups before the user id, which once given up leaves no right to
  // change them; all three user ids, so that the process cannot turn back
  // into root.
  if (setgroups(groups.size(), groups.data()) != 0 ||
      setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0) {
    return Failed();
  }
  if (setuid(0) == 0) {
    return Status::Failure("root's rights could not be given up");
  }
  return Status::Ok();
}

Result<std::string> PosixEnv::FindFileName(const char* name) {
  std::string refusal;
  std::optional<std::string> found = names_.Find(name, refusal);
  if (!found) {
    Diagnose(program_ + ": " + refusal);
    // The line says why; no system error belongs to it.
    return Status::Failure();
  }
  return std::move(*found);
}

Result<int> PosixEnv::OpenDataFile(const char* name, OpenMode mode) {
  // Whoever may write the folder may plant a link in it, to a file that
  // only the running user may read or write. Root's links and the running
  // user's own lead where their owners could have gone anyway; so do the
  // folder owner's once root has become him, and only then.
  const uid_t user = geteuid();
  LinkWalk walk([user](uid_t owner) { return owner == 0 || owner == user; },
                "neither root nor the running user");
  Result<WalkedEntry> found = walk.Follow(AT_FDCWD, name);
  const bool replaces =
      mode == OpenMode::kReadToReplace || mode == OpenMode::kUpdateToReplace;
  if (replaces && walk.links_met() > 0) {
    // A link to anything else is reported as what it leads to; errno has
    // no word for it.
    if (found && !S_ISREG(found->status.st_mode)) {
      return Status::Failure("Not a regular file");
    }
    return Status::Failure(
        "a symbolic link, which the command would replace with a plain file "
        "and leave its target as it was; run the command in the folder that "
        "holds the files");
  }
  if (!found) return found.status();
  // Looked at before it is opened: the open of a device may act on it, and
  // that of a FIFO wait for a writer.
  if (!S_ISREG(found->status.st_mode)) {
    return Status::Failure("Not a regular file");
  }
  // O_NONBLOCK: should a FIFO appear under the name after all, its open
  // does not wait. It means nothing to a regular file.
  const bool read_only =
      mode == OpenMode::kRead || mode == OpenMode::kReadToReplace;
  const int fd = openat(found->folder.get(), found->name.c_str(),
                        (read_only ? O_RDONLY : O_RDWR) | O_NONBLOCK |
                            O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return FailedOn(found->name.c_str(), &found->status);
  struct stat opened;
  if (fstat(fd, &opened) != 0) {
    const Status failed = Failed();
    close(fd);
    return failed;
  }
  if (!SameFile(opened, found->status)) {
    close(fd);
    return Status::Failure(
        "it changed while it was opened; no longer the file "
        "that was looked at");
  }
  return fd;
}

Result<std::unique_ptr<File>> PosixEnv::Open(const char* dos_name,
                                             OpenMode mode) {
  const Result<std::string> found = FindFileName(dos_name);
  if (!found) return found.status();
  const char* name = found->c_str();
  FlushIfStale();
  int fd = -1;
  switch (mode) {
    case OpenMode::kRead:
    case OpenMode::kUpdate:
    case OpenMode::kReadToReplace:
    case OpenMode::kUpdateToReplace: {
      const Result<int> opened = OpenDataFile(name, mode);
      if (!opened) return opened.status();
      fd = *opened;
      break;
    }
    case OpenMode::kFreshWorkingFile: {
      struct stat status;
      // Removing and creating a name are the folder's to allow.
      if (lstat(name, &status) == 0 && S_ISREG(status.st_mode) &&
          unlink(name) != 0) {
        return FailedOn(".");
      }
      // O_EXCL with O_NOFOLLOW: whatever may have appeared under the name
      // since, a link above all, makes the open fail instead of being
      // written through. Its owner alone may read it until it is finished;
      // fchmod makes that so under any umask.
      fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0600);
      if (fd >= 0 && fchmod(fd, 0600) != 0) {
        const Status failed = Failed();
        close(fd);
        unlink(name);
        return failed;
      }
      if (fd < 0) return FailedOn(".");
      break;
    }
  }
  return std::unique_ptr<File>(std::make_unique<PosixFile>(fd, *this));
}

Status PosixEnv::Remove(const char* dos_name) {
  const Result<std::string> found = FindFileName(dos_name);
  if (!found) return found.status();
  FlushIfStale();
  return unlink(found->c_str()) == 0 ? Status::Ok() : FailedOn(".");
}

Status PosixEnv::Rename(const char* dos_from, const char* dos_to) {
  const Result<std::string> found_from = FindFileName(dos_from);
  const Result<std::string> found_to = FindFileName(dos_to);
  if (!found_from) return found_from.status();
  if (!found_to) return found_to.status();
  FlushIfStale();
  return rename(found_from->c_str(), found_to->c_str()) == 0 ? Status::Ok()
                                                             : FailedOn(".");
}

Status PosixEnv::SyncFolder() {
  Flush();
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Failed();
  // The sync's failure is the one to report, should the close fail too.
  const Status synced = fsync(folder) == 0 ? Status::Ok() : Failed();
  const Status closed = close(folder) == 0 ? Status::Ok() : Failed();
  return synced.ok() ? closed : synced;
}

Env::EntryKind PosixEnv::KindOfEntry(const char* name) {
  // As the file operations find names: a name that is not there as asked
  // may be there in other letter case, and is missing only when it is not.
  // Several such names are not taken for one.
  struct stat status;
  if (lstat(name, &status) != 0) {
    if (errno != ENOENT) return EntryKind::kOther;
    const std::vector<std::string> matches = NamesIgnoringCase(name);
    if (matches.empty()) return EntryKind::kMissing;
    if (matches.size() > 1 || lstat(matches.front().c_str(), &status) != 0) {
      return EntryKind::kOther;
    }
  }
  return S_ISREG(status.st_mode) ? EntryKind::kRegularFile : EntryKind::kOther;
}

Status PosixEnv::MayRemove(const char* dos_name) {
  const Result<std::string> found = FindFileName(dos_name);
  if (!found) return found.status();
  const char* name = found->c_str();
  struct stat folder;
  struct stat entry;
  if (stat(".", &folder) != 0 || lstat(name, &entry) != 0) return Failed();
  // The effective user's rights, by which the removal itself is judged.
  if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return FailedOn(".");
  }
  // Root may remove anything from a sticky folder; anybody else only what
  // he owns, or anything from a folder he owns.
  const uid_t user = geteuid();
  if ((folder.st_mode & S_ISVTX) != 0 && user != 0 && entry.st_uid != user &&
      folder.st_uid != user) {
    return Status::Failure(
        "Operation not permitted: in this sticky folder only the folder's "
        "owner and the file's owner, " +
        UserName(entry.st_uid) + ", may remove or rename it");
  }
#ifdef FS_IOC_GETFLAGS
  // Nobody may remove or rename an immutable or append-only file, nor
  // anything in such a folder.
  for (const char* path : {".", name}) {
    const int fd =
        open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    int flags = 0;
    const bool known = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    if (known && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
      return Status::Failure(std::string("Operation not permitted: ") +
                             (path == name ? "the file" : "the folder") +
                             " is immutable or append-only (lsattr shows it)");
    }
  }
#endif
  return Status::Ok();
}

std::string PosixEnv::NameOnDisk(const char* name) {
  Result<std::string> found = FindFileName(name);
  return found ? std::move(*found) : std::string(name);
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

std::optional<int> OutputTerminalColumns() {
  if (isatty(STDOUT_FILENO) != 1) return std::nullopt;
  struct winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return 80;
  }
  return size.ws_col;
}

Result<std::string> FolderArgument(int argc, char** argv, int index) {
  if (index < 0 || index >= argc) return Status::Failure("no such argument");
  return std::string(argv[index]);
}

Result<std::string> FolderFromHere(const std::string& path) {
  if (path.starts_with('/')) return path;
  Result<std::string> here = CurrentFolderPath();
  if (!here) return here;
  if (!here->ends_with('/')) *here += '/';
  return *here + path;
}

std::unique_ptr<Env> MakeSystemEnv(std::string_view program,
                                   NamePartnerRule partners) {
  return std::make_unique<PosixEnv>(program, partners);
}

std::string_view EditionCredit() {
  return "POSIX edition: keeps the chat's user and biography files in order.";
}

}  // namespace qalmaint
