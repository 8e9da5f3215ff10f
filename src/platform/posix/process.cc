// The nightly job's system calls on POSIX: fork and exec, poll, signals.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qalmaint {
namespace {

// The signals that ask the job to stop; a child gets them back as the
// system has them by default.
constexpr std::array<int, 3> kStopSignals = {SIGTERM, SIGINT, SIGHUP};

// Zero until a stop signal arrives. Nothing sets it back, so one request holds for the rest of the
// process, and Run, Sleep and Caught all see it. The type is one a handler may write while other
// code reads it.
volatile sig_atomic_t caught_signal = 0;

// Does nothing but store the number, since little else is allowed in a handler; the loops in Run
// and Sleep act on it later. The first signal wins: SIGTERM followed by SIGINT still reads as
// SIGTERM.
extern "C" void NoteStopSignal(int signal_number) {
  if (caught_signal == 0) caught_signal = signal_number;
}

// How often a running child and the signals are looked at.
constexpr int kPollMilliseconds = 100;
// How long a child stopped with SIGTERM may take before SIGKILL.
constexpr auto kTermGrace = std::chrono::seconds(5);

// Reads errno, so it has to come straight after the failed call, before a close or another call
// can change the value.
Status Failed() { return Status::Failure(std::strerror(errno)); }

// One write may take only part of the text, so the part taken is cut off the front and the rest
// tried again. On false, some of the text may already be out, and errno is still that of the
// failed write, which the Append methods rely on when they call Failed.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Owns the descriptor from construction on and closes it in the destructor.
class PosixLogFile final : public LogFile {
 public:
  explicit PosixLogFile(int fd) : fd_(fd) {}
  ~PosixLogFile() override { close(fd_); }
  Status Append(std::string_view text) override {
    return WriteAll(fd_, text) ? Status::Ok() : Failed();
  }

 private:
  int fd_;
};

// One stream of a child being read into its capture.
struct Capture {
  // Becomes -1 at the end of the stream; Run then leaves it out of its polling and does not close
  // it again.
  int fd = -1;
  std::string* text = nullptr;
  // Counts the bytes read but not kept because `text` had reached `limit`.
  std::uint64_t* dropped = nullptr;
  std::size_t limit = 0;
  // Where set, what is read goes here instead.
  const std::function<void(std::string_view)>* sink = nullptr;

  // Reads what there is; false at the end of the stream.
  bool ReadSome() {
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // An interrupted read, or nothing there yet on a non-blocking descriptor, is not the end of
    // the stream, so it stays open.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (got <= 0) {
      close(fd);
      fd = -1;
      return false;
    }
    const std::size_t size = static_cast<std::size_t>(got);
    // Two cases mean no sink: a null pointer, as for the errors stream, and a pointer to an empty
    // function, which would throw if called. With a sink, neither `limit` nor `dropped` plays a
    // part.
    if (sink != nullptr && *sink) {
      (*sink)(std::string_view(buffer, size));
      return true;
    }
    // With a limit of 10, 8 bytes held and 5 read, room is 2: two bytes are kept and 3 are added
    // to `dropped`. Reading goes on past the limit because a child whose pipe is full would block
    // in its write and not end.
    const std::size_t room = limit > text->size() ? limit - text->size() : 0;
    text->append(buffer, size < room ? size : room);
    if (size > room) *dropped += size - room;
    return true;
  }
};

// In the child, between fork and exec: only async-signal-safe calls. A
// failure is written to `report` as errno's bytes, and the child ends.
[[noreturn]] void StartChild(const ChildRun& run, char* const* argv, int output,
                             int errors, int report) {
  // A process group of its own lets Run signal the child together with what it starts, by way of
  // the negative process id.
  setpgid(0, 0);
  // A blocked-signal mask survives exec, so without this the program could start deaf to SIGTERM.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across exec, and until exec the child would still run the
  // job's handler.
  for (int signal_number : kStopSignals) signal(signal_number, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  // The program's input is at its end at once, so it cannot wait for a keystroke or eat the job's
  // own input.
  const int input = open("/dev/null", O_RDONLY);
  // errno is copied first, as write may change it. _exit skips the exit handlers and stream
  // buffers copied from the job, which would otherwise run or be flushed twice.
  const auto fail = [&] {
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
  };
  // The copies dup2 makes do not carry close-on-exec, so they stay open in the program while the
  // pipes' own descriptors close.
  if (input < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
      dup2(errors, 2) < 0) {
    fail();
  }
  if (!run.folder.empty() && chdir(run.folder.c_str()) != 0) fail();
  // Returns only on failure. There is no PATH search, and a relative argv[0] is resolved after the
  // chdir above.
  execv(argv[0], argv);
  fail();
  _exit(127);
}

// Has no fields: the one thing remembered between calls is caught_signal, which belongs to the
// process.
class PosixJobSystem final : public JobSystem {
 public:
  ChildEnd Run(const ChildRun& run) override;
  std::vector<std::string> ShellCommand(const std::string& command) override {
    // The command stays one argument, so splitting and quoting are left to the shell.
    return {"/bin/sh", "-c", command};
  }

  void Catch() override {
    struct sigaction action = {};
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kStopSignals) {
      sigaction(signal_number, &action, nullptr);
    }
  }
  int Caught() override { return caught_signal; }
  // Sleeps in slices, so a signal that lands between the check and the poll delays the return by
  // one slice at most. The steady clock keeps a change of the system time from stretching or
  // cutting the wait.
  void Sleep(int seconds) override {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (caught_signal == 0 && std::chrono::steady_clock::now() < end) {
      poll(nullptr, 0, kPollMilliseconds);
    }
  }

  Result<std::unique_ptr<LogFile>> OpenLog(const std::string& path) override;
  Result<std::string> ReadTextFile(const std::string& path) override;
  Result<std::unique_ptr<HeldFile>> OpenToRead(
      const std::string& path) override;
  bool IsFolder(const std::string& path) override {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }
  bool IsOnReadOnlyFileSystem(const std::string& path) override {
    struct statvfs status;
    return statvfs(path.c_str(), &status) == 0 &&
           (status.f_flag & ST_RDONLY) != 0;
  }
  bool IsAbsolutePath(const std::string& path) override {
    return !path.empty() && path[0] == '/';
  }
  void WriteOutput(std::string_view text) override { WriteAll(1, text); }
  void WriteError(std::string_view text) override { WriteAll(2, text); }
  std::string LocalTimeStamp() override;
  std::optional<std::string> FindProgram(std::string_view name) override;
  std::string OwnPath() override;
  std::string DefaultConfig() override;
  std::string DefaultHistory() override;
  std::string UtcNameStamp() override;
  Status MakePrivateFolder(const std::string& path) override;
  Result<std::unique_ptr<WholeFile>> CreateWholeFile(
      const std::string& path) override;
  Status SyncFolderAt(const std::string& path) override;

 private:
  std::string BesideInstallation(const char* path);
};

// Starts the child, gathers its streams until it is reaped, drains what is left and then decides
// how it ended. A third pipe, `report`, tells a program that could not be started from one that
// ran and failed.
ChildEnd PosixJobSystem::Run(const ChildRun& run) {
  ChildEnd end;
  // execv wants writable pointers, so they point into this copy, which must stay unchanged until
  // the fork. Both vectors are built here because the child may not allocate between fork and
  // exec.
  std::vector<std::string> arguments = run.arguments;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int output[2], errors[2], report[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    end.reason = std::strerror(errno);
    return end;
  }
  // errors[0] at -1 marks that there is no second pipe. errors[1] is then the same descriptor as
  // output[1], so each later close asks errors[0] first, or it would be closed twice.
  if (run.errors_with_output) {
    errors[0] = -1;
    errors[1] = output[1];
  } else if (pipe2(errors, O_CLOEXEC) != 0) {
    end.reason = std::strerror(errno);
    close(output[0]);
    close(output[1]);
    return end;
  }
  if (pipe2(report, O_CLOEXEC) != 0) {
    end.reason = std::strerror(errno);
    close(output[0]);
    close(output[1]);
    if (errors[0] >= 0) close(errors[0]), close(errors[1]);
    return end;
  }
  // The environment is set in the job before fork, where the C library
  // may allocate, and put back after.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : run.environment) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied because setenv may invalidate the pointer getenv gave. A variable
    // that was not set is kept as nullopt, to be unset again rather than left empty.
    saved.emplace_back(name,
                       old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
  const pid_t child = fork();
  if (child == 0) StartChild(run, argv.data(), output[1], errors[1], report[1]);
  // Saved now, since restoring the environment and closing the pipes can change errno.
  const int fork_error = errno;
  for (const auto& [name, old] : saved) {
    if (old) {
      setenv(name.c_str(), old->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  // The job must give up its write ends: while it held one, the streams would never reach their
  // end, and the read of `report` below would wait forever after a successful exec.
  close(output[1]);
  if (errors[0] >= 0) close(errors[1]);
  close(report[1]);
  if (child < 0) {
    end.reason = std::strerror(fork_error);
    close(output[0]);
    if (errors[0] >= 0) close(errors[0]);
    close(report[0]);
    return end;
  }
  // Done on both sides of the fork, so the group exists whichever process runs first. Failure is
  // harmless here, as the child makes the same call before exec.
  setpgid(child, child);
  int start_error = 0;
  // Waits until the child has either exec'ed or failed. A successful exec closes the last write
  // end and the read gives 0 bytes; a failure delivers one whole int, the child's errno.
  const bool not_started = read(report[0], &start_error, sizeof start_error) ==
                           static_cast<ssize_t>(sizeof start_error);
  close(report[0]);

  std::vector<Capture> captures;
  captures.push_back({output[0], &end.output, &end.output_dropped,
                      run.output_limit, &run.output_to});
  if (errors[0] >= 0) {
    captures.push_back(
        {errors[0], &end.errors, &end.errors_dropped, run.output_limit});
  }
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> termed;
  // Until the job itself steps in, kExited stands for "not stopped by us"; the real ending is read
  // from wait_status at the end.
  ChildEnd::How stopped_as = ChildEnd::How::kExited;
  int wait_status = 0;
  bool reaped = false;
  // Each turn waits up to 100 ms for output, reads once from each ready stream, asks after the
  // child and then checks the limits. When both streams have ended, the poll over no descriptors
  // is just the pause between turns.
  while (!reaped) {
    std::vector<pollfd> fds;
    for (const Capture& capture : captures) {
      if (capture.fd >= 0) fds.push_back({capture.fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), kPollMilliseconds) > 0) {
      for (Capture& capture : captures) {
        for (const pollfd& fd : fds) {
          // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and it takes
          // a read to find the end and close it.
          if (fd.fd == capture.fd && fd.revents != 0) capture.ReadSome();
        }
      }
    }
    const pid_t waited = waitpid(child, &wait_status, WNOHANG);
    if (waited == child || (waited < 0 && errno != EINTR)) {
      reaped = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!termed) {
      // A stop signal takes precedence over the time limit, and a limit of 0 means none. With a
      // limit of 60, SIGTERM goes out after about 60 seconds and SIGKILL about 5 seconds later,
      // repeated each turn until the child is reaped.
      if (run.stoppable && caught_signal != 0) {
        stopped_as = ChildEnd::How::kStopped;
      } else if (run.time_limit > 0 &&
                 now - started >= std::chrono::seconds(run.time_limit)) {
        stopped_as = ChildEnd::How::kTimedOut;
      }
      if (stopped_as != ChildEnd::How::kExited) {
        kill(-child, SIGTERM);
        termed = now;
      }
    } else if (now - *termed >= kTermGrace) {
      kill(-child, SIGKILL);
    }
  }
  // What the child wrote before it ended; a process it left running that
  // holds the stream open is not waited for.
  for (Capture& capture : captures) {
    if (capture.fd < 0) continue;
    // Non-blocking, so that a read cannot hang on a stream another process still holds open. The
    // poll with no timeout ends the loop as soon as nothing is waiting.
    const int flags = fcntl(capture.fd, F_GETFL);
    fcntl(capture.fd, F_SETFL, flags | O_NONBLOCK);
    for (;;) {
      pollfd fd = {capture.fd, POLLIN, 0};
      if (poll(&fd, 1, 0) <= 0 || !capture.ReadSome()) break;
    }
    // ReadSome has already closed a stream that came to its end and left -1 here.
    if (capture.fd >= 0) close(capture.fd);
  }
  // Comes first, because a child that failed to start exits with 127 and would otherwise pass for
  // a program that ended with that status.
  if (not_started) {
    end.how = ChildEnd::How::kNotStarted;
    end.reason = std::strerror(start_error);
    return end;
  }
  // The job's own decision outranks wait_status: a child that answers SIGTERM by exiting with 0
  // still counts as stopped or timed out.
  if (stopped_as != ChildEnd::How::kExited) {
    end.how = stopped_as;
    end.status = caught_signal;
  } else if (WIFSIGNALED(wait_status)) {
    end.how = ChildEnd::How::kSignalled;
    end.status = WTERMSIG(wait_status);
  } else {
    end.how = ChildEnd::How::kExited;
    end.status = WEXITSTATUS(wait_status);
  }
  return end;
}

Result<std::unique_ptr<LogFile>> PosixJobSystem::OpenLog(
    const std::string& path) {
  // The folders on the way that are missing, each made in turn.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    // For /var/log/q/n.log this makes /var, /var/log and /var/log/q; the search starts at 1 to
    // pass over the root, and the last name is left to open. A folder that exists already is fine.
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return Failed();
  }
  // O_APPEND puts each write at the end of the file, so earlier entries are kept.
  const int fd = open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
  if (fd < 0) return Failed();
  return std::unique_ptr<LogFile>(new PosixLogFile(fd));
}

Result<std::string> PosixJobSystem::ReadTextFile(const std::string& path) {
  // Without waiting on a FIFO put under the name.
  const int fd =
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Failed();
  struct stat status;
  // The open descriptor is examined, not the name, so what was checked is what gets read even if
  // the name is replaced meanwhile.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return Status::Failure("not a regular file");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Worded before close, which may change errno.
      const Status failure = Failed();
      close(fd);
      return failure;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

namespace {

// Keeps one file open, so later reads stay with it even if its name is removed or replaced. Size
// is the size at opening and does not follow later growth.
class PosixHeldFile final : public HeldFile {
 public:
  PosixHeldFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixHeldFile() override { close(fd_); }
  PosixHeldFile(const PosixHeldFile&) = delete;
  PosixHeldFile& operator=(const PosixHeldFile&) = delete;
  std::uint64_t Size() const override { return size_; }
  // Gives fewer bytes than asked only at the end of the file: 16 bytes at offset 90 of a 100-byte
  // file give 10. pread leaves the file position alone, so calls may come in any order.
  Result<std::size_t> ReadAt(std::uint64_t offset,
                             std::span<std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = pread(fd_, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Failed();
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

 private:
  const int fd_;
  const std::uint64_t size_;
};

}  // namespace

// Unlike ReadTextFile, refuses a symbolic link as the last name; links among the folders before it
// are still followed.
Result<std::unique_ptr<HeldFile>> PosixJobSystem::OpenToRead(
    const std::string& path) {
  // Without waiting on a FIFO put under the name.
  const int fd = open(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Failed();
  struct stat status;
  if (fstat(fd, &status) != 0) {
    const Status failed = Failed();
    close(fd);
    return failed;
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    return Status::Failure("not a regular file");
  }
  return std::unique_ptr<HeldFile>(std::make_unique<PosixHeldFile>(
      fd, static_cast<std::uint64_t>(status.st_size)));
}

// Time and offset come from the same broken-down time, so they agree even around a change to or
// from summer time.
std::string PosixJobSystem::LocalTimeStamp() {
  const std::time_t now = std::time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  char time[32];
  char zone[16];
  const std::size_t time_length =
      std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &local);
  const std::size_t zone_length =
      std::strftime(zone, sizeof zone, "%z", &local);
  // +0100 as +01:00.
  const std::string_view offset(zone, zone_length);
  return std::string(time, time_length) +
         (offset.size() == 5 ? std::string(offset.substr(0, 3)) + ":" +
                                   std::string(offset.substr(3))
                             : std::string(offset));
}

// No colons, and fixed width, as in 20240115T020000Z, so names sort in order of time. Two calls
// within one second give the same text.
std::string PosixJobSystem::UtcNameStamp() {
  const std::time_t now = std::time(nullptr);
  struct tm utc = {};
  gmtime_r(&now, &utc);
  char text[32];
  return std::string(text,
                     std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc));
}

Status PosixJobSystem::MakePrivateFolder(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);;
       slash = path.find('/', slash + 1)) {
    // At the last step `slash` is npos and substr gives the whole path, so unlike in OpenLog the
    // last name is made too. Missing parents also get 0700; existing ones keep their mode.
    const std::string folder = path.substr(0, slash);
    if (!folder.empty() && mkdir(folder.c_str(), 0700) != 0 &&
        errno != EEXIST) {
      return Failed();
    }
    if (slash == std::string::npos) break;
  }
  struct stat status;
  // lstat does not follow a link in the last place, so one standing there is refused as not a
  // folder.
  if (lstat(path.c_str(), &status) != 0) return Failed();
  if (!S_ISDIR(status.st_mode)) return Status::Failure("not a folder");
  // mkdir leaves an existing folder's mode as it was, so one with 0755 is narrowed here. The mask
  // takes in the set-id and sticky bits as well.
  if ((status.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0) {
    return Failed();
  }
  return Status::Ok();
}

// The working file beside the new file, written, synced and renamed.
class PosixWholeFile final : public WholeFile {
 public:
  // Takes over `fd`, already open on the working file, and keeps a reference to the system, which
  // has to outlive it.
  PosixWholeFile(PosixJobSystem& system, std::string path, int fd)
      : system_(system),
        path_(std::move(path)),
        working_(path_ + ".part"),
        fd_(fd) {}
  ~PosixWholeFile() override {
    if (fd_ >= 0) close(fd_);
    // Dropped before Finish succeeds, it removes the working file, and whatever stood under the
    // final name is untouched.
    if (!finished_) unlink(working_.c_str());
  }
  Status Append(std::string_view bytes) override {
    return WriteAll(fd_, bytes) ? Status::Ok() : Failed();
  }
  Status Finish() override {
    // The contents must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (fsync(fd_) != 0) return Failed();
    const int fd = fd_;
    // Cleared before close, so the destructor does not close the number again, whatever close
    // returns.
    fd_ = -1;
    if (close(fd) != 0 || rename(working_.c_str(), path_.c_str()) != 0) {
      return Failed();
    }
    // Set before the folder is synced, because the working name is gone once the rename is done.
    // If that sync fails, the caller gets a failure although the new file is in place.
    finished_ = true;
    return system_.SyncFolderAt(path_.substr(0, path_.rfind('/')));
  }

 private:
  PosixJobSystem& system_;
  const std::string path_;
  // Must stay declared after path_, from which it is built: members are initialized in order of
  // declaration.
  const std::string working_;
  int fd_;
  bool finished_ = false;
};

Result<std::unique_ptr<WholeFile>> PosixJobSystem::CreateWholeFile(
    const std::string& path) {
  const std::string working = path + ".part";
  // Clears a leftover of an interrupted run, which O_EXCL below would refuse. The result is not
  // looked at, since open reports a name that is still taken.
  unlink(working.c_str());
  const int fd = open(
      working.c_str(),
      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return Failed();
  return std::unique_ptr<WholeFile>(
      std::make_unique<PosixWholeFile>(*this, path, fd));
}

// Syncing the folder is what makes a rename inside it last through a crash.
Status PosixJobSystem::SyncFolderAt(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed();
  const bool synced = fsync(fd) == 0;
  const Status status = synced ? Status::Ok() : Failed();
  close(fd);
  return status;
}

// Gives an empty string when the link cannot be read. readlink adds no terminator, so the returned
// length sets the size.
std::string PosixJobSystem::OwnPath() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return {};
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// `path` beside the installation: itself for one under /usr, under
// PREFIX for another.
std::string PosixJobSystem::BesideInstallation(const char* path) {
  std::string prefix = OwnPath();
  // With no slash rfind gives npos, and min turns that into the string's end, where erase removes
  // nothing instead of throwing. /opt/q/bin/tool becomes /opt/q/bin, then /opt/q, and the result
  // is /opt/q followed by `path`.
  prefix.erase(std::min(prefix.size(), prefix.rfind('/')));
  if (prefix.ends_with("/bin")) {
    prefix.erase(prefix.size() - 4);
  }
  // A program in /bin leaves an empty prefix and is treated like one in /usr, as is an unknown own
  // path. /usr/local is a prefix like any other.
  if (prefix.empty() || prefix == "/usr") return path;
  return prefix + path;
}

std::string PosixJobSystem::DefaultConfig() {
  return BesideInstallation("/etc/qalmaint/nightly.conf");
}

std::string PosixJobSystem::DefaultHistory() {
  return BesideInstallation("/var/lib/qalmaint");
}

// A program in the same folder as this one wins over PATH, which keeps the parts of one
// installation together.
std::optional<std::string> PosixJobSystem::FindProgram(std::string_view name) {
  const auto runnable = [](const std::string& path) {
    struct stat status;
    // The check for a regular file matters because a folder can pass the X_OK test too.
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
  };
  const std::string own = OwnPath();
  if (const std::size_t slash = own.rfind('/'); slash != std::string::npos) {
    const std::string beside = own.substr(0, slash + 1) + std::string(name);
    if (runnable(beside)) return beside;
  }
  const char* path = std::getenv("PATH");
  // The fallback is for an unset PATH only; one that is set but empty holds a single empty entry,
  // and nothing is found in it.
  std::string_view folders = path ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = folders.find(':');
    // With no colon left, npos makes substr take the whole rest, so the last folder is tried
    // before the loop ends. Of /usr/bin::tools:/bin, only /usr/bin and /bin are searched.
    std::string folder(folders.substr(0, colon));
    // An empty entry is the current folder, which is no place to take a
    // program from in a job that runs as root.
    if (!folder.empty() && folder[0] == '/') {
      const std::string candidate = folder + "/" + std::string(name);
      if (runnable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<JobSystem> MakeJobSystem() {
  return std::make_unique<PosixJobSystem>();
}

}  // namespace qalmaint
