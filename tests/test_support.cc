#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "platform/code_page.h"
#include "platform/env.h"
#include "records/day_number.h"
#include "rules/working_files.h"

namespace qalmaint::test {

bool TestingWindowsBuild() {
  const char* windows = std::getenv("QALMAINT_TEST_WINDOWS_BUILD");
  return windows != nullptr && *windows != '\0';
}

const char* ProgramUnderTest() {
  return TestingWindowsBuild() ? std::getenv("QALMAINT_TEST_WINDOWS_BUILD")
                               : QALMAINT_BINARY;
}

std::string QalinfoUnderTest() {
  if (TestingWindowsBuild()) {
    const char* windows = std::getenv("QALINFO_TEST_WINDOWS_BUILD");
    return windows != nullptr ? windows : "";
  }
#ifdef QALINFO_BINARY
  return QALINFO_BINARY;
#else
  return "";
#endif
}

std::vector<std::string> Emulator() {
  std::vector<std::string> words;
#ifdef QALMAINT_EMULATOR
  // The Windows build runs under wine, not under this build's emulator.
  if (TestingWindowsBuild()) return words;
  std::istringstream command(QALMAINT_EMULATOR);
  for (std::string word; command >> word;) words.push_back(word);
#endif
  return words;
}

bool UnderEmulator() { return !Emulator().empty(); }

std::string RunningProgramName() {
  if (!UnderEmulator()) return "qalmaint";
  // The kernel keeps the first 15 bytes of the name of the file executed.
  constexpr std::size_t kCommLength = 15;
  return std::filesystem::path(Emulator().front())
      .filename()
      .string()
      .substr(0, kCommLength);
}

bool CodePagesConvert() {
  // The test program runs under the same emulator, on the same libraries,
  // as the programs it starts: what converts here converts there.
  return CodePageToUtf8("\x81", 437) == "\xC3\xBC";
}

BannerText::operator std::string() const {
  return std::string(
             "QALMaint v3.00b - User maintenance utility for QAL v3.00b\n") +
         (TestingWindowsBuild()
              ? "Windows edition: keeps the chat's user and biography files "
                "in order.\n"
              : "POSIX edition: keeps the chat's user and biography files in "
                "order.\n") +
         "\n";
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "qalmaint-test-XXXXXX")
          .string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  // As the programs name the folder in their messages: without links.
  path_ = std::filesystem::canonical(pattern).string();
}

std::string TempDir::Shown() const {
  if (!TestingWindowsBuild()) return path_;
  std::string windows = "Z:" + path_;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(*this / name, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool TempDir::Exists(const std::string& name) const {
  std::error_code ignored;
  return std::filesystem::symlink_status(*this / name, ignored).type() !=
         std::filesystem::file_type::not_found;
}

void TempDir::Resize(const std::string& name, std::uint64_t length) const {
  if (!Exists(name)) Write(name, "");
  std::filesystem::resize_file(*this / name, length);
}

void TempDir::WriteAt(const std::string& name, std::uint64_t offset,
                      const std::string& bytes) const {
  std::fstream file(*this / name,
                    std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + name);
}

std::string TempDir::ReadAt(const std::string& name, std::uint64_t offset,
                            std::size_t length) const {
  std::ifstream in(*this / name, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  bytes.resize(
      static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

std::uint64_t TempDir::Length(const std::string& name) const {
  return std::filesystem::file_size(*this / name);
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> TempDir::Contents(const std::string& name) const {
  if (!Exists(name)) return std::nullopt;
  return Read(name);
}

TempDir::Files TempDir::Snapshot() const {
  Files files;
  for (const std::string& name : List()) files[name] = Read(name);
  return files;
}

void TempDir::Lay(const Files& files) const {
  for (const auto& [name, bytes] : files) Write(name, bytes);
}

void ExpectWholeSomewhere(const TempDir& dir, const std::string& name,
                          const std::string& working, const std::string& old,
                          const std::string& replaced) {
  const std::optional<std::string> at_name = dir.Contents(name);
  const std::optional<std::string> at_working = dir.Contents(working);
  const bool waiting = at_working && *at_working == replaced;
  const bool in_place = at_name && *at_name == replaced && !at_working;
  const bool old_kept = !at_name || *at_name == old;
  EXPECT_TRUE((waiting && old_kept) || in_place)
      << name << (at_name ? " present" : " missing")
      << (at_name && *at_name == old ? " (old)" : "")
      << (at_name && *at_name == replaced ? " (new)" : "") << ", " << working
      << (at_working ? " present" : " missing")
      << (at_working && *at_working == replaced ? " (new)" : "");
}

void ExpectPairWholeSomewhere(const TempDir& dir, const ReplacedFile& first,
                              const ReplacedFile& second) {
  for (const std::string& name : dir.List()) {
    EXPECT_TRUE(name == first.name || name == first.working ||
                name == second.name || name == second.working ||
                name == "QALMAINT.JNL")
        << name;
  }
  ExpectWholeSomewhere(dir, first.name, first.working, first.old,
                       first.replaced);
  ExpectWholeSomewhere(dir, second.name, second.working, second.old,
                       second.replaced);
  const std::optional<std::string> a = dir.Contents(first.name);
  const std::optional<std::string> b = dir.Contents(second.name);
  if (a && b) {
    EXPECT_EQ(*a == first.replaced, *b == second.replaced);
  }
}

namespace {

// The code page a run is given (QALMAINT_CODEPAGE among `environment`).
int CodePageOf(const std::vector<std::string>& environment) {
  constexpr std::string_view kSetting = "QALMAINT_CODEPAGE=";
  for (const std::string& setting : environment) {
    if (setting.starts_with(kSetting)) {
      return std::atoi(setting.c_str() + kSetting.size());
    }
  }
  return 437;
}

// Whether `binary` is the Windows build, run under wine.
bool IsWindowsBuild(const std::string& binary) {
  return TestingWindowsBuild() &&
         (binary == ProgramUnderTest() || binary == QalinfoUnderTest());
}

std::vector<char*> ArgumentVector(const std::string& binary,
                                  const std::vector<std::string>& args,
                                  std::vector<std::string>& storage,
                                  const std::string& locale,
                                  const std::vector<std::string>& environment,
                                  bool of_this_machine = false) {
  storage = of_this_machine ? std::vector<std::string>() : Emulator();
  storage.push_back(binary);
  const bool typed_in_utf8 = locale.find("UTF-8") != std::string::npos;
  for (const std::string& arg : args) {
    // Wine takes the arguments as UTF-8 (see SetEnvironment) and gives the
    // program their characters. An argument a test types in a locale that
    // is not UTF-8 is bytes of the chat's code page, which reach the native
    // build as they are: for the Windows build it becomes their characters.
    std::optional<std::string> typed;
    if (IsWindowsBuild(binary) && !typed_in_utf8) {
      typed = CodePageToUtf8(arg, CodePageOf(environment));
    }
    storage.push_back(typed.value_or(arg));
  }
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

// Has the kernel take `action` on every later file lease call (fcntl
// F_SETLEASE) of this process, and of the program it executes, or where
// `returns_only` on those alone that give a lease back.
bool FilterLeaseCalls(std::uint32_t action, bool returns_only) {
  // The low half of a call's argument, whatever the byte order.
  const auto argument = [](int index) {
    return static_cast<std::uint32_t>(
        offsetof(struct seccomp_data, args) + 8 * index +
        (std::endian::native == std::endian::big ? 4 : 0));
  };
  std::vector<struct sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr))};
  std::vector<std::size_t> to_allow;  // the jumps past the action
#ifdef __NR_fcntl64
  filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl64, 1, 0));
#endif
  to_allow.push_back(filter.size());
  filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 0));
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(1)));
  to_allow.push_back(filter.size());
  filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETLEASE, 0, 0));
  if (returns_only) {
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(2)));
    to_allow.push_back(filter.size());
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_UNLCK, 0, 0));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, action));
  for (const std::size_t jump : to_allow) {
    filter[jump].jf = static_cast<std::uint8_t>(filter.size() - jump - 1);
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog program = {static_cast<unsigned short>(filter.size()),
                               filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Follows the traced `child` from its start to where it first gives a
// lease back, runs `hook` there and lets it go on untraced; the signals
// meanwhile go to it as they came. True, with `status` as waitpid gave it,
// where the program ended before.
bool TraceToLeaseReturn(pid_t child, const std::function<void()>& hook,
                        int& status) {
  bool started = false;
  for (;;) {
    int got = 0;
    if (waitpid(child, &got, 0) != child) throw std::runtime_error("waitpid");
    if (WIFEXITED(got) || WIFSIGNALED(got)) {
      status = got;
      return true;
    }
    // Stopped at the exec; a program that executes itself again (as a
    // sanitizer may) stops there too.
    if ((!started && WSTOPSIG(got) == SIGTRAP) ||
        got >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      started = true;
      ptrace(PTRACE_SETOPTIONS, child, nullptr,
             PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
      ptrace(PTRACE_CONT, child, nullptr, nullptr);
      continue;
    }
    if (got >> 8 == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
      hook();
      ptrace(PTRACE_DETACH, child, nullptr, nullptr);
      return false;
    }
    ptrace(PTRACE_CONT, child, nullptr,
           reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(got))));
  }
}

void DecodeStatus(int status, RunResult& result) {
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// In the child, before the program starts: the locale and the settings a
// test asks for, and nothing of the same kind from the caller's
// environment.
void SetEnvironment(const std::string& locale,
                    const std::vector<std::string>& environment,
                    bool windows_build) {
  unsetenv("QALMAINT_CODEPAGE");
  setenv("LC_ALL", locale.c_str(), 1);
  for (const std::string& setting : environment) {
    const std::size_t equals = setting.find('=');
    setenv(setting.substr(0, equals).c_str(),
           setting.substr(equals + 1).c_str(), 1);
  }
  // Wine reads the arguments in the locale's character set.
  if (windows_build) setenv("LC_ALL", "C.UTF-8", 1);
}

// Reads what arrives on the program's standard output and standard error
// until both reach their end, and closes them. Standard output is closed as
// soon as `output_limit` bytes of it have been read, as a reader such as
// head -c would.
void ReadAndClose(int output, std::string& output_text,
                  std::size_t output_limit, int errors,
                  std::string& errors_text) {
  struct pollfd streams[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
  std::string* texts[2] = {&output_text, &errors_text};
  const std::size_t limits[2] = {output_limit, SIZE_MAX};
  int open_streams = 2;
  char buffer[65536];
  while (open_streams > 0) {
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd >= 0 && texts[i]->size() >= limits[i]) {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
      }
    }
    if (open_streams == 0) break;
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      const ssize_t got =
          read(streams[i].fd, buffer,
               std::min(sizeof buffer, limits[i] - texts[i]->size()));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
        continue;
      }
      texts[i]->append(buffer, static_cast<std::size_t>(got));
    }
  }
  for (const struct pollfd& stream : streams) {
    if (stream.fd >= 0) close(stream.fd);
  }
}

}  // namespace

std::string ShownUser(uid_t uid) {
  const std::string number = "uid " + std::to_string(uid);
  const struct passwd* entry = getpwuid(uid);
  return entry == nullptr ? number
                          : std::string(entry->pw_name) + " (" + number + ")";
}

std::string ShownGroup(gid_t gid) {
  const std::string number = "gid " + std::to_string(gid);
  const struct group* entry = getgrgid(gid);
  return entry == nullptr ? number
                          : std::string(entry->gr_name) + " (" + number + ")";
}

bool NobodyCanRun(const std::string& binary) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
        setuid(kNobody) != 0) {
      _exit(1);
    }
    _exit(access(binary.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

FolderLock::FolderLock(const std::string& dir, int kind)
    : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  EXPECT_EQ(flock(fd_, kind | LOCK_NB), 0);
}

FolderLock::~FolderLock() { close(fd_); }

namespace {

// Copies of programs that nobody could not reach where they were built,
// in a folder every user may search; removed when the tests end.
class ProgramCopies {
 public:
  ~ProgramCopies() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // `binary`, or a copy of it that nobody may run; empty (with the reason in
  // `why`) when no such copy can be made.
  std::string For(const std::string& binary, std::string& why) {
    if (const auto found = copies_.find(binary); found != copies_.end()) {
      return found->second;
    }
    if (folder_.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "qalmaint-programs-XXXXXX")
              .string();
      if (mkdtemp(pattern.data()) == nullptr ||
          chmod(pattern.c_str(), 0755) != 0) {
        why = "cannot make a folder for a copy of " + binary + ": " +
              std::strerror(errno);
        return {};
      }
      folder_ = pattern;
    }
    const std::filesystem::path copy = std::filesystem::path(folder_) /
                                       std::filesystem::path(binary).filename();
    std::error_code error;
    std::filesystem::copy_file(binary, copy, error);
    if (!error) chmod(copy.c_str(), 0755);
    if (error || !NobodyCanRun(copy.string())) {
      why = "cannot give nobody a copy of " + binary + " to run" +
            (error ? ": " + error.message() : std::string());
      return {};
    }
    return copies_[binary] = copy.string();
  }

 private:
  std::string folder_;
  std::map<std::string, std::string> copies_;
};

}  // namespace

std::string ReachableByNobody(const std::string& binary) {
  if (geteuid() != 0 || NobodyCanRun(binary)) return binary;
  // The command that runs the Windows build finds qalmaint.exe and its wine
  // prefix beside itself in the build folder, and cannot be copied.
  if (TestingWindowsBuild() && binary == ProgramUnderTest()) return binary;
  static ProgramCopies copies;
  std::string why;
  std::string copy = copies.For(binary, why);
  if (copy.empty()) {
    ADD_FAILURE() << "nobody cannot reach " << binary << ", and " << why;
    return binary;
  }
  return copy;
}

RunResult RunQalmaint(const std::string& dir,
                      const std::vector<std::string>& args,
                      const RunOptions& options) {
  return RunProgram(ProgramUnderTest(), dir, args, options);
}

RunResult RunProgram(const std::string& binary, const std::string& dir,
                     const std::vector<std::string>& args,
                     const RunOptions& options) {
  std::vector<std::string> storage;
  // A build folder may lie where only its owner can reach it (one made by
  // mktemp -d): a run as nobody then runs a copy that nobody can reach.
  const std::string program =
      options.unprivileged ? ReachableByNobody(binary) : binary;
  std::vector<char*> argv =
      ArgumentVector(program, args, storage, options.locale,
                     options.environment, options.of_this_machine);
  int input[2];
  int output[2];
  int errors[2];
  if (pipe(input) != 0 || pipe(output) != 0 || pipe(errors) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    // No controlling terminal: the program must not find one to clear.
    setsid();
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    for (const int fd :
         {input[0], input[1], output[0], output[1], errors[0], errors[1]}) {
      close(fd);
    }
    SetEnvironment(options.locale, options.environment, IsWindowsBuild(binary));
    alarm(options.alarm_seconds);
    // The test process ignores SIGPIPE; the program must do so itself.
    signal(SIGPIPE, SIG_DFL);
    if (options.file_size_limit >= 0) {
      // Ignored, SIGXFSZ lets a write past the limit fail with EFBIG, as a
      // full disk fails it.
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {
          static_cast<rlim_t>(options.file_size_limit),
          static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Into the folder first, so that nobody need not be able to reach it
    // through the test's own folders.
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (options.unprivileged && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
          setuid(kNobody) != 0) {
        _exit(126);
      }
    }
    if (options.lease_error != 0 &&
        !FilterLeaseCalls(
            SECCOMP_RET_ERRNO |
                (static_cast<unsigned>(options.lease_error) & SECCOMP_RET_DATA),
            false)) {
      _exit(126);
    }
    if (options.while_leased &&
        (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 ||
         !FilterLeaseCalls(SECCOMP_RET_TRACE, true))) {
      _exit(126);
    }
    if (options.closed_streams) {
      close(STDIN_FILENO);
      close(STDOUT_FILENO);
      close(STDERR_FILENO);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  close(errors[1]);
  // The program reads its keys one at a time, so a short input fits the
  // pipe and can be written whole before the output is read.
  signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  while (done < options.input.size()) {
    const ssize_t put = write(input[1], options.input.data() + done,
                              options.input.size() - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  close(input[1]);
  int status = 0;
  const bool ended = options.while_leased &&
                     TraceToLeaseReturn(child, options.while_leased, status);
  RunResult result;
  // Both pipes at once: a program that fills one while the test waits on
  // the other would never end. The output is closed once it reaches its
  // limit, as `head -c` would close it.
  const std::size_t limit =
      options.output_limit < 0 ? SIZE_MAX
                               : static_cast<std::size_t>(options.output_limit);
  ReadAndClose(output[0], result.output, limit, errors[0], result.errors);
  if (!ended) waitpid(child, &status, 0);
  DecodeStatus(status, result);
  // Under an emulator whose libraries cannot convert the chat's code page,
  // every run in a UTF-8 locale says so first, once for each folder it
  // reads (qalinfo diff reads two). The line tells of the cross libraries,
  // not of what a test looks at; the tests of the conversion itself skip
  // there.
  if (UnderEmulator() && !CodePagesConvert()) {
    const std::string cannot_convert = std::string(kCannotConvertLine) + "\n";
    while (result.errors.starts_with(cannot_convert)) {
      result.errors.erase(0, cannot_convert.size());
    }
  }
  return result;
}

TerminalSession::TerminalSession(const std::string& dir,
                                 const std::vector<std::string>& args,
                                 const TerminalOptions& options) {
  std::vector<std::string> storage;
  const std::string program =
      options.program.empty() ? ProgramUnderTest() : options.program;
  std::vector<char*> argv = ArgumentVector(program, args, storage,
                                           options.locale, options.environment);
  struct winsize size = {};
  size.ws_row = 25;
  size.ws_col = options.columns;
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty");
  }
  int lifeline[2];
  if (pipe2(lifeline, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // The program starts when a byte arrives here (or the write end closes).
  int start[2];
  if (pipe2(start, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  child_ = fork();
  if (child_ < 0) throw std::runtime_error("fork");
  if (child_ == 0) {
    close(master_);
    // The write end goes with the program through exec, and to what it runs.
    if (fcntl(lifeline[1], F_SETFD, 0) != 0) _exit(127);
    if (login_tty(slave_) != 0) _exit(127);
    if (chdir(dir.c_str()) != 0) _exit(127);
    SetEnvironment(options.locale, options.environment, TestingWindowsBuild());
    if (options.terminal.empty()) {
      unsetenv("TERM");
    } else {
      setenv("TERM", options.terminal.c_str(), 1);
    }
    signal(SIGPIPE, SIG_DFL);
    for (const int ignored : options.ignored_signals) signal(ignored, SIG_IGN);
    // A test that ends the program with SIGQUIT leaves no core file behind.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    close(start[1]);
    char go = 0;
    while (read(start[0], &go, 1) < 0 && errno == EINTR) {
    }
    if (options.output_through_pipe) {
      std::vector<char*> piped = {const_cast<char*>("sh"),
                                  const_cast<char*>("-c"),
                                  const_cast<char*>("\"$0\" \"$@\" | cat")};
      piped.insert(piped.end(), argv.begin(), argv.end());
      execv("/bin/sh", piped.data());
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(lifeline[1]);
  lifeline_ = lifeline[0];
  close(start[0]);
  if (!options.typed_ahead.empty()) {
    Type(options.typed_ahead);
    if (!WaitFor(options.typed_ahead)) {
      kill(child_, SIGKILL);
      close(start[1]);
      throw std::runtime_error(
          "the terminal did not echo the typed-ahead keys");
    }
  }
  close(start[1]);
}

TerminalSession::~TerminalSession() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  if (lifeline_ >= 0) close(lifeline_);
}

void TerminalSession::Signal(int signal_number) {
  if (child_ > 0) kill(child_, signal_number);
}

std::string TerminalSession::UnreadInput() {
  // Without line editing, and without waiting: what is there, at once.
  struct termios saved;
  if (tcgetattr(slave_, &saved) != 0) return "<no terminal>";
  struct termios settings = saved;
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  tcsetattr(slave_, TCSANOW, &settings);
  std::string unread;
  char buffer[256];
  for (;;) {
    const ssize_t got = read(slave_, buffer, sizeof buffer);
    if (got <= 0) break;
    unread.append(buffer, static_cast<std::size_t>(got));
  }
  tcsetattr(slave_, TCSANOW, &saved);
  return unread;
}

namespace {

// How long a test waits for what a program shows or for its end: long
// enough for a loaded machine or an emulator, only a guard against a hang.
constexpr std::chrono::seconds kTerminalPatience{20};

// Milliseconds from now until `deadline`, for poll; 0 once it has passed.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

}  // namespace

bool TerminalSession::ReadUntil(
    std::chrono::steady_clock::time_point deadline) {
  struct pollfd ready = {master_, POLLIN, 0};
  if (poll(&ready, 1, MillisecondsUntil(deadline)) <= 0) return false;
  char buffer[4096];
  const ssize_t got = read(master_, buffer, sizeof buffer);
  if (got <= 0) return false;
  screen_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

bool TerminalSession::WaitFor(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kTerminalPatience;
  while (screen_.find(text) == std::string::npos) {
    if (!ReadUntil(deadline) && std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
  }
  return true;
}

void TerminalSession::Type(const std::string& keys) {
  if (write(master_, keys.data(), keys.size()) !=
      static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("cannot type");
  }
}

bool TerminalSession::Echoes() const {
  struct termios settings;
  if (tcgetattr(master_, &settings) != 0) return false;
  return (settings.c_lflag & ECHO) != 0 && (settings.c_lflag & ICANON) != 0;
}

RunResult TerminalSession::Finish() {
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + kTerminalPatience;
  // What the program shows is read while it runs, so that it never waits
  // on a full terminal; its end is the lifeline's end of file.
  for (;;) {
    struct pollfd ready[2] = {{master_, POLLIN, 0}, {lifeline_, POLLIN, 0}};
    const int events = poll(ready, 2, MillisecondsUntil(deadline));
    if (events < 0 && errno == EINTR) continue;
    if (events <= 0) {
      kill(child_, SIGKILL);
      break;
    }
    if ((ready[0].revents & POLLIN) != 0) ReadUntil(deadline);
    if ((ready[1].revents & (POLLIN | POLLHUP)) != 0) break;
  }
  int status = 0;
  waitpid(child_, &status, 0);
  child_ = -1;
  // The terminal hands on what was written to it a moment later, but in
  // order: all the program wrote has been read once a line written behind
  // it has.
  const std::string end_mark = "[end of the test's session]";
  if (write(slave_, end_mark.data(), end_mark.size()) ==
      static_cast<ssize_t>(end_mark.size())) {
    const std::size_t shown = screen_.size();
    while (screen_.find(end_mark, shown) == std::string::npos &&
           ReadUntil(std::chrono::steady_clock::now() + kTerminalPatience)) {
    }
    const std::size_t at = screen_.rfind(end_mark);
    if (at != std::string::npos) screen_.erase(at, end_mark.size());
  }
  DecodeStatus(status, result);
  result.output = screen_;
  // qemu-user reports on the terminal that the program it ran ended by a
  // signal that dumps core; the line is the emulator's, not the program's.
  if (UnderEmulator()) {
    constexpr std::string_view kQemuReport = "qemu: uncaught target signal";
    for (std::size_t at;
         (at = result.output.find(kQemuReport)) != std::string::npos;) {
      const std::size_t end = result.output.find('\n', at);
      result.output.erase(at, end == std::string::npos ? end : end + 1 - at);
    }
  }
  return result;
}

std::string PackClosing(int removed) {
  return "Packing completed." + std::string(37, ' ') + "\n" +
         std::to_string(removed) +
         " empty user records were removed.\n\n"
         "Deleting old USERS.QAL and BIOIDX.QAL...\n"
         "Renaming USERS.NEW to USERS.QAL...\n"
         "Renaming BIOIDX.NEW to BIOIDX.QAL...\n"
         "\nPack completed.\n";
}

std::string AsShown(const std::string& output) {
  std::string shown;
  for (const char c : output) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

void ExpectSameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return;
  const auto parted = std::mismatch(actual.begin(), actual.end(),
                                    expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(parted.first - actual.begin());
  ADD_FAILURE() << "outputs of " << actual.size() << " and " << expected.size()
                << " bytes differ from byte " << at << ": \""
                << actual.substr(at, 40) << "\" instead of \""
                << expected.substr(at, 40) << "\"";
}

UserRecord PatternedUser() {
  UserRecord record;
  for (std::size_t i = 0; i < UserRecord::kSize; ++i) {
    record.bytes[i] = static_cast<std::uint8_t>(0x80 | ((i * 7 + 3) & 0x7F));
  }
  return record;
}

UserRecord MakeUser(const std::string& real_name, const std::string& handle,
                    std::uint16_t security, CalendarDate last_entered) {
  UserRecord record = PatternedUser();
  record.SetRealName(real_name);
  record.SetHandle(handle);
  record.SetStatusText("Out fishing");
  record.SetSecurity(security);
  record.SetLastEntered(last_entered);
  record.SetStatusBits(0xAB);
  record.SetZorbitTotal(123456);
  record.SetBioFilledOut(1);
  return record;
}

UserRecord MakeBlankUser() {
  UserRecord record = PatternedUser();
  record.bytes[UserRecord::kRealName] = 0;
  return record;
}

CalendarDate Date(int year, int day, int month) {
  return CalendarDate{static_cast<std::int16_t>(year),
                      static_cast<std::int8_t>(day),
                      static_cast<std::int8_t>(month)};
}

CalendarDate DaysAgo(int days) {
  return DaysBefore(MakeSystemEnv("qalmaint", WorkingFilePartner)->Today(),
                    days);
}

std::string Bytes(const UserRecord& record) {
  return std::string(record.bytes.begin(), record.bytes.end());
}
std::string Bytes(const BioIndexRecord& record) {
  return std::string(record.bytes.begin(), record.bytes.end());
}
std::string Bytes(const BioResponseRecord& record) {
  return std::string(record.bytes.begin(), record.bytes.end());
}

std::string UserFile(const std::vector<UserRecord>& users) {
  return Records(users);
}

void WriteSparseUserFile(
    const TempDir& dir, std::uint64_t records,
    const std::vector<std::pair<std::uint64_t, UserRecord>>& users) {
  dir.Resize("USERS.QAL", records * UserRecord::kSize);
  for (const auto& [n, user] : users) {
    dir.WriteAt("USERS.QAL", n * UserRecord::kSize, Bytes(user));
  }
}

BioIndexRecord MakeIndex(std::initializer_list<ResponseRef> entries) {
  BioIndexRecord record;
  std::size_t k = 0;
  for (ResponseRef entry : entries) record.SetEntry(k++, entry);
  return record;
}

BioResponseRecord MakeResponse(int seed) {
  BioResponseRecord record;
  for (std::size_t i = 0; i < BioResponseRecord::kSize; ++i) {
    record.bytes[i] = static_cast<std::uint8_t>(seed * 31 + i);
  }
  std::snprintf(reinterpret_cast<char*>(record.bytes.data()), 16, "resp%d",
                seed);
  return record;
}

std::string Lower(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

RunResult RunInSystemShell(const std::string& dir, const std::string& line) {
  if (!TestingWindowsBuild()) {
    RunOptions shell;
    shell.of_this_machine = true;
    return RunProgram("/bin/sh", dir, {"-c", line}, shell);
  }
  const char* shell = std::getenv("QALMAINT_TEST_WINDOWS_SHELL");
  if (shell == nullptr || *shell == '\0') {
    ADD_FAILURE() << "QALMAINT_TEST_WINDOWS_SHELL names no cmd.exe to run "
                  << line;
    return {};
  }
  // Typed at its prompt, as the sysop does.
  return RunProgram(shell, dir, {}, {.input = line + "\r\nexit\r\n"});
}

FolderRuns RunInFolder(const std::string& cwd, const std::string& folder) {
  FolderRuns runs;
#ifdef QALINFO_BINARY
  runs.info =
      RunProgram(QalinfoUnderTest(), cwd, {"-C", folder, "users", "--all"});
#endif
  RunOptions options;
  options.environment = {"QALMAINT_FOLDER=" + folder};
  runs.purge = RunQalmaint(cwd, {"PURGE", "/D30"}, options);
  return runs;
}

void ExpectFolderRefused(const FolderRuns& runs, const std::string& folder,
                         const std::string& why) {
  const std::string line = "cannot enter " + folder + ": " + why + "\n";
#ifdef QALINFO_BINARY
  EXPECT_EQ(runs.info.output, "");
  EXPECT_EQ(runs.info.errors, "qalinfo: " + line);
  EXPECT_EQ(runs.info.exit_status, 4);
#endif
  EXPECT_EQ(runs.purge.output, "");
  EXPECT_EQ(runs.purge.errors, "qalmaint: " + line);
  EXPECT_EQ(runs.purge.exit_status, 1);
}

void ExpectFolderEntered(const FolderRuns& runs) {
#ifdef QALINFO_BINARY
  EXPECT_EQ(runs.info.exit_status, 0) << runs.info.errors;
  EXPECT_NE(runs.info.output.find("Ann Archer"), std::string::npos)
      << runs.info.output;
#endif
  EXPECT_EQ(runs.purge.exit_status, 0)
      << runs.purge.output << runs.purge.errors;
}

std::vector<WritingCommand> WritingCommands(const std::string& name) {
  return {
      {{"DELETE", name}, "DELETE - Deleting \"" + name + "\"...\n\n"},
      {{"SETSEC", "5", name},
       "SETSEC - Setting security of \"" + name + "\" to 5...\n\n"},
      {{"PURGE", "/S100", "/D30"},
       "PURGE - Deleting users with security < 100 who are idle at least 30 "
       "days...\n\n"},
      {{"PACK"}, "PACK - Removing blank user records from USERS.QAL...\n\n"},
      {{"BIOPACK"},
       "BIOPACK - Removing unused response records from BIORESP.QAL...\n\n"},
  };
}

std::vector<OptionLine> OptionLines() {
  const std::string slash_s =
      ": /S takes a number from 0 to 65535 right after it, as in /S20";
  const std::string slash_d =
      ": /D takes a number from 0 to 65535 right after it, as in /D90";
  const std::string purge_number =
      ": a number on its own belongs right after /S or /D, as in /D90";
  const std::string written = ": PURGE's options are written ";
  const std::string cdset =
      ": CDSET= takes a number from 0 to 4294967295 right after it, as in "
      "CDSET=1000";
  const std::string order =
      ": PACK takes RESETBIO, CDSET= and CLEARSTATUS once each and in this "
      "order, right after PACK";
  const std::string pack_number =
      ": a number on its own belongs right after CDSET=, as in CDSET=1000";
  const auto purge = [](int security, int days) {
    return "PURGE - Deleting users with security < " +
           std::to_string(security) + " who are idle at least " +
           std::to_string(days) + " days...\n";
  };
  const std::string packing = "Packing USERS.QAL and BIOIDX.QAL";
  const auto no_such = [](std::string command, const std::string& arg,
                          const std::string& preview = "") {
    std::string refusal =
        command + " refuses " + arg + ": " + command + " has no such option";
    if (command == "PURGE") {
      refusal += "; qalinfo purge " +
                 (preview.empty() ? "/S<sec> /D<days>" : preview) +
                 " shows what it would do";
    }
    return refusal;
  };
  const std::string foreign_byte =
      " holds a quote, a blank, a control byte or a byte outside ASCII";
  const std::string run_together =
      " takes no free text, and an option run together with other text "
      "would be lost";
  const std::string level =
      ": the level is plain digits from 0 to 65535 before the name, as in "
      "SETSEC 20 Marlow";
  const auto setsec = [](const std::string& level) {
    return "SETSEC - Setting security of \"Marlow\" to " + level + "...\n";
  };
  const std::string all_first =
      ": ALL goes right after BIOPACK, once, as in BIOPACK ALL";
  const std::string bio_pack =
      "BIOPACK - Removing unused response records from BIORESP.QAL...\n";
  std::vector<OptionLine> lines = {
      // A value parted from its option, or misread: today's PURGE would
      // take every level, or every date.
      {{"PURGE", "/S", "20", "/D90"}, "PURGE refuses /S" + slash_s, ""},
      {{"PURGE", "/S20", "/D", "90"}, "PURGE refuses /D" + slash_d, ""},
      {{"PURGE", "/S20", "90"}, "PURGE refuses 90" + purge_number, ""},
      {{"PURGE", "/D90", "-1"}, "PURGE refuses -1" + purge_number, ""},
      {{"PURGE", "/S"}, "PURGE refuses /S" + slash_s, ""},
      {{"PURGE", "/s65536"}, "PURGE refuses /s65536" + slash_s, ""},
      {{"PURGE", "/S20x", "/D90"}, "PURGE refuses /S20x" + slash_s, ""},
      {{"PURGE", "/Sabc", "/D90"}, "PURGE refuses /Sabc" + slash_s, ""},
      {{"PURGE", "/S-1"}, "PURGE refuses /S-1" + slash_s, ""},
      {{"PURGE", "/S+5"}, "PURGE refuses /S+5" + slash_s, ""},
      {{"PURGE", "/D70000"}, "PURGE refuses /D70000" + slash_d, ""},
      {{"PURGE", "/d 90"}, "PURGE refuses \"/d 90\"" + slash_d, ""},
      // An earlier good one does not save a later bad one, nor the other way.
      {{"PURGE", "/S20", "/Sx"}, "PURGE refuses /Sx" + slash_s, ""},
      {{"PURGE", "/Sx", "/S20"}, "PURGE refuses /Sx" + slash_s, ""},
      // S and D in another program's form.
      {{"PURGE", "-S20", "/D90"}, "PURGE refuses -S20" + written + "/S20", ""},
      {{"PURGE", "/S20", "-d90"}, "PURGE refuses -d90" + written + "/D90", ""},
      {{"PURGE", "S20"}, "PURGE refuses S20" + written + "/S20", ""},
      {{"PURGE", "/S20", "--days=90"},
       "PURGE refuses --days=90" + written + "/D90",
       ""},
      {{"PURGE", "sec:20"}, "PURGE refuses sec:20" + written + "/S20", ""},
      {{"PURGE", "-D", "90"}, "PURGE refuses -D" + written + "/D<days>", ""},
      // Taken: other words are passed over, the last of each option decides.
      {{"PURGE", "x", "/s100", "y", "/d5"}, "", purge(100, 5)},
      {{"PURGE", "/S65535"}, "", purge(65535, 0)},
      {{"PURGE", "/D30", "/D60"}, "", purge(65535, 60)},
      {{"PURGE", "/S007", "/D0"}, "", purge(7, 0)},
      {{"PURGE", "/S5", "?"}, "", purge(5, 0)},
      {{"PURGE", "S", "debug", "Sort", "BIOPACK", "/D9"}, "", purge(65535, 9)},

      // What a Unix user types next: an option PURGE does not have, which
      // it would pass over and purge. qalinfo purge knows none of them.
      {{"PURGE", "/S20", "/D90", "--dry-run"},
       no_such("PURGE", "--dry-run", "/S20 /D90"),
       "",
       false,
       "--dry-run"},
      {{"purge", "-x", "/d1"}, no_such("PURGE", "-x", "/d1"), "", false, "-x"},
      {{"PURGE", "S", "-debug", "/D9"},
       no_such("PURGE", "-debug", "/D9"),
       "",
       false,
       "-debug"},
      {{"PURGE", "-n", "/S20"},
       no_such("PURGE", "-n", "/S20"),
       "",
       false,
       "-n"},
      {{"PURGE", "/S20", "--force"},
       no_such("PURGE", "--force", "/S20"),
       "",
       false,
       "--force"},
      {{"PURGE", "/Q", "/S20"},
       no_such("PURGE", "/Q", "/S20"),
       "",
       false,
       "/Q"},
      {{"PURGE", "-S", "/D90"}, "PURGE refuses -S" + written + "/S<sec>", ""},
      {{"PURGE", "--", "/S20", "/D90"},
       no_such("PURGE", "--", "/S20 /D90"),
       "",
       false,
       "--"},
      {{"PURGE", "--version", "/S20"},
       no_such("PURGE", "--version", "/S20"),
       "",
       false,
       "--version"},
      {{"PURGE", "/S20", "--sort=idle"},
       no_such("PURGE", "--sort=idle", "/S20"),
       "",
       false,
       "--sort=idle"},
      // A word with its shell quotes kept (purge = "/S20" /D90 in a
      // configuration), a leading blank, a full-width letter, an option run
      // together with other text: PURGE takes no free text.
      {{"PURGE", "\"/S20\"", "/D90"},
       "PURGE refuses \"\\\"/S20\\\"\": no option of PURGE's" + foreign_byte,
       ""},
      {{"PURGE", "'/S20'", "/D90"},
       "PURGE refuses '/S20': no option of PURGE's" + foreign_byte,
       ""},
      {{"PURGE", " /S20", "/D90"},
       "PURGE refuses \" /S20\": no option of PURGE's" + foreign_byte,
       ""},
      {{"PURGE",
        "/\xEF\xBC\xB3"
        "20",
        "/D90"},
       "PURGE refuses /\\xEF\\xBC\\xB320: no option of PURGE's" + foreign_byte,
       ""},
      {{"PURGE", "/D90", "x\t"},
       "PURGE refuses x\\x09: no option of PURGE's" + foreign_byte,
       ""},
      {{"PURGE", "x/S20", "/D90"},
       "PURGE refuses x/S20: PURGE" + run_together,
       ""},
      {{"PURGE", "/D90", "purge/s20"},
       "PURGE refuses purge/s20: PURGE" + run_together,
       ""},

      // A total misread, or an option of PACK's that it would pass over.
      {{"PACK", "CDSET=1O00"}, "PACK refuses CDSET=1O00" + cdset, ""},
      {{"PACK", "CDSET=abc"}, "PACK refuses CDSET=abc" + cdset, ""},
      {{"PACK", "CDSET="}, "PACK refuses CDSET=" + cdset, ""},
      {{"PACK", "CDSET=", "1000"}, "PACK refuses CDSET=" + cdset, ""},
      {{"PACK", "cdset=-1"}, "PACK refuses cdset=-1" + cdset, ""},
      {{"PACK", "CDSET=4294967296"},
       "PACK refuses CDSET=4294967296" + cdset,
       ""},
      {{"PACK", "RESETBIO", "CDSET=12abc"},
       "PACK refuses CDSET=12abc" + cdset,
       ""},
      {{"PACK", "CLEARSTATUS", "RESETBIO"},
       "PACK refuses RESETBIO" + order,
       ""},
      {{"PACK", "CDSET=5", "RESETBIO"}, "PACK refuses RESETBIO" + order, ""},
      {{"PACK", "CDSET=1", "CDSET=2"}, "PACK refuses CDSET=2" + order, ""},
      {{"PACK", "RESETBIO", "RESETBIO"}, "PACK refuses RESETBIO" + order, ""},
      {{"PACK", "x", "CLEARSTATUS"}, "PACK refuses CLEARSTATUS" + order, ""},
      {{"PACK", "1000"}, "PACK refuses 1000" + pack_number, ""},
      {{"PACK", "CLEARSTATUS", "5"}, "PACK refuses 5" + pack_number, ""},
      {{"PACK", "CDSET"},
       "PACK refuses CDSET: the total follows an equals sign, as in "
       "CDSET=1000",
       ""},
      // Taken: in their order, other words passed over.
      {{"PACK"}, "", packing + "...\n"},
      {{"pack", "resetbio", "cdset=4294967295", "clearstatus"},
       "",
       packing + " (with Bio reset) (setting CDs to 4294967295) (with status "
                 "clearing)...\n"},
      {{"PACK", "CDSET=0007", "x"}, "", packing + " (setting CDs to 7)...\n"},
      {{"PACK", "RESETBIO", "RESETBIOX", "BIOPACK", "?"},
       "",
       packing + " (with Bio reset)...\n"},
      {{"PACK", "CLEARSTATUS", "x"},
       "",
       packing + " (with status clearing)...\n"},

      // SETSEC's level is plain digits; the name is free text.
      {{"SETSEC", "1OO", "Vera Lindqvist"}, "SETSEC refuses 1OO" + level, ""},
      {{"SETSEC", "-1", "Marlow"}, "SETSEC refuses -1" + level, ""},
      {{"SETSEC", "70000", "Marlow"}, "SETSEC refuses 70000" + level, ""},
      {{"SETSEC", "20abc", "Marlow"}, "SETSEC refuses 20abc" + level, ""},
      {{"SETSEC", "Marlow", "20"}, "SETSEC refuses Marlow" + level, ""},
      {{"SETSEC", "", "Marlow"}, "SETSEC refuses \"\"" + level, ""},
      {{"SETSEC", " 20", "Marlow"}, "SETSEC refuses \" 20\"" + level, ""},
      {{"SETSEC", "0", "Marlow"}, "", setsec("0")},
      {{"setsec", "65535", "Marlow"}, "", setsec("65535")},
      {{"SETSEC", "20", "Marlow"}, "", setsec("20")},
      {{"SETSEC", "00020", "Marlow", "-x"}, "", setsec("20")},

      // BIOPACK's only option is ALL right after it: other plain words are
      // passed over.
      {{"BIOPACK", "x", "?", "PACK"}, "", bio_pack},
      {{"BIOPACK", "x/S20"},
       "BIOPACK refuses x/S20: BIOPACK" + run_together,
       ""},
      {{"BIOPACK", "ALL\""},
       "BIOPACK refuses \"ALL\\\"\": no option of BIOPACK's" + foreign_byte,
       ""},
      // ALL where BIOPACK would pass it over, and run at its limit.
      {{"BIOPACK", "x", "ALL"}, "BIOPACK refuses ALL" + all_first, ""},
      {{"BIOPACK", "ALL", "all"}, "BIOPACK refuses all" + all_first, ""},
      // Taken: right after BIOPACK, in any case.
      {{"BIOPACK", "All"}, "", bio_pack},
      {{"BIOPACK", "ALL", "x"}, "", bio_pack},
      {{"biopack", "ALLX", "PACK"}, "", bio_pack},
  };
  // What a Unix or DOS user types for an option that is not there, after
  // each command that has options to take.
  for (const char* command : {"PURGE", "PACK", "BIOPACK"}) {
    for (const char* arg : {"--dry-run", "-n", "--force", "/Q", "-S"}) {
      if (std::string(command) == "PURGE") continue;  // above, with values
      lines.push_back({{command, arg}, no_such(command, arg), ""});
    }
  }
  // Every spelling of a request for help, right after each command word.
  for (const char* command : {"DELETE", "PURGE", "PACK", "SETSEC", "BIOPACK"}) {
    for (const char* arg :
         {"?", "--help", "-h", "-?", "/?", "/H", "--HELP", "-H", "/h"}) {
      const std::string word = command;
      lines.push_back({{command, arg, "/S20", "Marlow"},
                       word + " refuses " + arg + ": right after " + word +
                           " it shows " + word +
                           "'s help screen and runs nothing",
                       "",
                       true,
                       arg});
    }
  }
  return lines;
}

}  // namespace qalmaint::test
