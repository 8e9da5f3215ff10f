// The nightly job's system calls on Windows: CreateProcess in a job object,
// pipes, the console's control events.
//
// Paths and command lines go through the system's ANSI calls: the job's
// configuration names its folders and hooks in the system's own code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/process.h"

#include <windows.h>
// The access lists; they need windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace qalmaint {
namespace {

// How long Run and Sleep wait between looks at caught_signal, and so roughly how late they notice
// a stop.
constexpr DWORD kPollMilliseconds = 50;
// The numbers a stop is reported with, those of the POSIX signals that mean
// the same: Ctrl-C and Ctrl-Break SIGINT, the console's close and the
// system's shutdown SIGTERM.
constexpr int kInterrupt = 2;
constexpr int kTerminate = 15;

// Zero until a control event comes, then kInterrupt or kTerminate. Nothing sets it back: after a
// stop, Sleep returns at once and a stoppable Run ends its child on the first turn that finds it
// still running.
volatile LONG caught_signal = 0;

// Windows calls this on a thread of its own, so it does no more than leave a number for the
// polling loops in Run and Sleep to find.
BOOL WINAPI NoteControlEvent(DWORD event) {
  const LONG number = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT
                          ? kInterrupt
                          : kTerminate;
  // Stores the number only while the variable is still 0, so the first event wins: a Ctrl-C
  // followed by a close of the console stays 2.
  InterlockedCompareExchange(&caught_signal, number, 0);
  // Handled: the job ends by itself once it has put the boards back.
  return TRUE;
}

// The system's text for an error, cut to fit inside a longer message: "Access is denied.\r\n"
// loses its line end and full stop. An error the system has no text for gives its number instead.
std::string SystemReason(DWORD error) {
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text and stores its address
  // through this argument, hence the cast of a pointer to a pointer. The buffer is released with
  // LocalFree.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length > 0 ? std::string(text, length) : std::string();
  LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "Windows error " + std::to_string(error);
  return reason;
}

// Call this directly after the call that failed: another system call in between, even a
// CloseHandle, may replace the error it reads.
Status LastFailure() { return Status::Failure(SystemReason(GetLastError())); }

bool WriteAll(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    // WriteFile counts in 32 bits, so a longer text goes out in pieces of at most 1 GiB rather
    // than having its size cut by the cast.
    const DWORD piece =
        static_cast<DWORD>(text.size() < (1u << 30) ? text.size() : (1u << 30));
    if (!WriteFile(handle, text.data(), piece, &written, nullptr)) return false;
    text.remove_prefix(written);
  }
  return true;
}

// One argument as the C runtime's reader takes it back (the rules of
// CommandLineToArgvW): in double quotes where it needs them, a quote and
// the backslashes before it escaped.
std::string Quoted(const std::string& argument) {
  // An empty argument has to go on to be quoted as "", or it would vanish from the command line
  // and shift those after it.
  if (!argument.empty() &&
      argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  // Backslashes are counted and held back, because what they become depends on the next character:
  // before a quote they are doubled, before anything else they stay as they are.
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes 1 * 2 + 1 = 3: two that read back as the backslash, and
    // one that escapes the quote.
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// The command line of a child. The command after cmd's /c is cmd's own to
// read, and goes in as it is.
std::string CommandLineOf(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    // This is the shape ShellCommand returns: the shell, /c, the command. Quoted would put
    // backslashes before the command's own quotes, which cmd does not read as escapes.
    const bool shell_command = i == 2 && arguments[1] == "/c";
    line += shell_command ? arguments[i] : Quoted(arguments[i]);
  }
  return line;
}

// Owns the handle from OpenLog and closes it when destroyed.
class Win32LogFile final : public LogFile {
 public:
  explicit Win32LogFile(HANDLE handle) : handle_(handle) {}
  ~Win32LogFile() override { CloseHandle(handle_); }
  Status Append(std::string_view text) override {
    return WriteAll(handle_, text) ? Status::Ok() : LastFailure();
  }

 private:
  HANDLE handle_;
};

// One stream of a child being read into its capture.
struct Capture {
  // Null once the pipe is closed, which makes both ReadWaiting and Close do nothing from then on.
  // Copies share the handle, and it is closed only by these two methods, not by a destructor.
  HANDLE pipe = nullptr;
  std::string* text = nullptr;
  std::uint64_t* dropped = nullptr;
  std::size_t limit = 0;
  // Where set, what is read goes here instead.
  const std::function<void(std::string_view)>* sink = nullptr;

  // Reads what is waiting, without blocking.
  void ReadWaiting() {
    if (pipe == nullptr) return;
    for (;;) {
      DWORD waiting = 0;
      // Peeking tells how many bytes wait without blocking, which a plain ReadFile on an empty
      // pipe would do. It fails once the pipe is empty and the last write end is closed, so that
      // is how the end of the stream shows.
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
        CloseHandle(pipe);
        pipe = nullptr;
        return;
      }
      if (waiting == 0) return;
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(pipe, buffer,
                    waiting < sizeof buffer ? waiting : sizeof buffer, &got,
                    nullptr) ||
          got == 0) {
        CloseHandle(pipe);
        pipe = nullptr;
        return;
      }
      if (sink != nullptr && *sink) {
        (*sink)(std::string_view(buffer, got));
        continue;
      }
      // Beyond the limit the bytes are still taken from the pipe, so the child can go on writing,
      // but they are only counted. With a limit of 10000, 8192 bytes held and 4096 read, room is
      // 1808: that many are kept and 2288 are added to dropped.
      const std::size_t room = limit > text->size() ? limit - text->size() : 0;
      text->append(buffer, got < room ? got : room);
      if (got > room) *dropped += got - room;
    }
  }
  void Close() {
    if (pipe != nullptr) CloseHandle(pipe);
    pipe = nullptr;
  }
};

// The folder's access list, none of it inherited from the folder above:
// administrators, SYSTEM and the running user (whom a job run by hand may
// be) have every right, and nobody else any; what is made in it inherits
// the same. %ProgramData% lets every user read what is made under it.
Status KeepToAdministrators(const std::string& path) {
  std::string user;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    // The first call has no buffer and only asks for the size; the SID that the second call
    // delivers points into that buffer, so the buffer must outlive the conversion to text.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    char* sid = nullptr;
    if (size != 0 &&
        GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidA(
            reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      user = std::string("(A;OICI;FA;;;") + sid + ")";
      LocalFree(sid);
    }
    CloseHandle(token);
  }
  // D:P is a protected access list, one that takes nothing from the folder above. Each entry
  // allows (A) full access (FA), inherited by files (OI) and folders (CI), to SYSTEM (SY), the
  // administrators (BA) or the user's SID.
  const std::string rules = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" + user;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          rules.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return LastFailure();
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  // Stays an error unless the descriptor really has a list. Setting a null list instead would give
  // everyone full access.
  DWORD result = ERROR_INVALID_SECURITY_DESCR;
  if (GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) &&
      present) {
    result = SetNamedSecurityInfoA(
        const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, list, nullptr);
  }
  // The list points into the descriptor, so the descriptor may be freed only after the list has
  // been set.
  LocalFree(descriptor);
  return result == ERROR_SUCCESS ? Status::Ok()
                                 : Status::Failure(SystemReason(result));
}

// The working file beside the new file, written, flushed and renamed.
class Win32WholeFile final : public WholeFile {
 public:
  Win32WholeFile(std::string path, HANDLE file)
      : path_(std::move(path)), working_(path_ + ".part"), file_(file) {}
  ~Win32WholeFile() override {
    // Closing comes before deleting, because the file was opened without sharing and cannot be
    // deleted while that handle is open.
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!finished_) DeleteFileA(working_.c_str());
  }
  Status Append(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD done = 0;
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      if (!WriteFile(file_, bytes.data(), chunk, &done, nullptr)) {
        return LastFailure();
      }
      bytes.remove_prefix(done);
    }
    return Status::Ok();
  }
  Status Finish() override {
    // The contents are flushed before the rename, so that the final name does not come to stand
    // for data that has not reached the disk.
    if (!FlushFileBuffers(file_)) return LastFailure();
    CloseHandle(file_);
    // The handle is closed for the rename, which an unshared open file would refuse, and marked so
    // that the destructor does not close it again if the rename fails.
    file_ = INVALID_HANDLE_VALUE;
    if (!MoveFileExA(working_.c_str(), path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return LastFailure();
    }
    finished_ = true;
    return Status::Ok();
  }

 private:
  // Must stay declared before working_: members are initialised in this order, and working_ is
  // built from path_ after the parameter has been moved away.
  const std::string path_;
  const std::string working_;
  HANDLE file_;
  bool finished_ = false;
};

// The members share caught_signal: Catch installs the handler that sets it, and Sleep, Caught and
// Run read it. Until Catch has been called, control events have their default effect and Caught
// gives 0.
class Win32JobSystem final : public JobSystem {
 public:
  ChildEnd Run(const ChildRun& run) override;
  std::vector<std::string> ShellCommand(const std::string& command) override {
    const char* shell = std::getenv("ComSpec");
    return {shell != nullptr && *shell != '\0' ? shell : "cmd.exe", "/c",
            command};
  }

  void Catch() override { SetConsoleCtrlHandler(NoteControlEvent, TRUE); }
  int Caught() override { return static_cast<int>(caught_signal); }
  // Sleeps in short steps so that a caught event ends the wait early. The steady clock keeps a
  // change of the system's time from stretching or shortening it.
  void Sleep(int seconds) override {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (caught_signal == 0 && std::chrono::steady_clock::now() < end) {
      ::Sleep(kPollMilliseconds);
    }
  }

  Result<std::unique_ptr<LogFile>> OpenLog(const std::string& path) override;
  Result<std::string> ReadTextFile(const std::string& path) override;
  Result<std::unique_ptr<HeldFile>> OpenToRead(
      const std::string& path) override;
  // A junction or a link to a folder counts as a folder here, since it has the directory attribute
  // itself; MakePrivateFolder refuses these.
  bool IsFolder(const std::string& path) override {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  // Asks for the volume the path is on, which may be mounted in a folder, and then for its flags.
  // If either question fails the answer is false.
  bool IsOnReadOnlyFileSystem(const std::string& path) override {
    char root[MAX_PATH * 2];
    DWORD flags = 0;
    return GetVolumePathNameA(path.c_str(), root, sizeof root) &&
           GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, &flags,
                                 nullptr, 0) &&
           (flags & FILE_READ_ONLY_VOLUME) != 0;
  }
  // Accepts C:\jobs and \\server\share. C:jobs depends on the current folder of the drive and
  // \jobs on the current drive, so neither counts as absolute.
  bool IsAbsolutePath(const std::string& path) override {
    const auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && path[1] == ':' && slash(path[2])) return true;
    return path.size() >= 2 && slash(path[0]) && slash(path[1]);
  }
  void WriteOutput(std::string_view text) override {
    WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), text);
  }
  void WriteError(std::string_view text) override {
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), text);
  }
  std::string LocalTimeStamp() override;
  std::optional<std::string> FindProgram(std::string_view name) override;
  std::string OwnPath() override {
    char path[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length);
  }
  std::string DefaultConfig() override {
    const char* data = std::getenv("ProgramData");
    return std::string(data != nullptr && *data != '\0' ? data
                                                        : "C:\\ProgramData") +
           "\\QALMaint\\nightly.conf";
  }
  std::string DefaultHistory() override {
    const char* data = std::getenv("ProgramData");
    return std::string(data != nullptr && *data != '\0' ? data
                                                        : "C:\\ProgramData") +
           "\\QALMaint\\history";
  }
  // Sixteen characters without a colon, which a Windows file name may not have. The fields have
  // fixed widths from year to second, so names sorted as text are in order of time.
  std::string UtcNameStamp() override {
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    char text[32];
    std::snprintf(text, sizeof text, "%04u%02u%02uT%02u%02u%02uZ", utc.wYear,
                  utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond);
    return text;
  }
  // A folder that exists already is accepted and gets the same access list. The check after the
  // creation refuses a link or junction under the name.
  Status MakePrivateFolder(const std::string& path) override {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return Status::Failure(error.message());
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Status::Failure("not a folder");
    }
    return KeepToAdministrators(path);
  }
  Result<std::unique_ptr<WholeFile>> CreateWholeFile(
      const std::string& path) override {
    const std::string working = path + ".part";
    // Removes a working file left by an earlier run. If it cannot be removed, CREATE_NEW fails
    // below instead of writing into what is there. The suffix must match the one Win32WholeFile
    // adds.
    DeleteFileA(working.c_str());
    HANDLE file = CreateFileA(working.c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastFailure();
    return std::unique_ptr<WholeFile>(
        std::make_unique<Win32WholeFile>(path, file));
  }
  // MoveFileEx's MOVEFILE_WRITE_THROUGH makes a rename durable; a folder
  // has nothing more to sync on Windows.
  Status SyncFolderAt(const std::string&) override { return Status::Ok(); }
};

// Starts the child suspended with its output on pipes, puts it in a job object and lets it run,
// then drains the pipes in turns with waiting for its end, a stop or the time limit. The result
// tells whether it was not started, stopped, timed out or exited; a failure before the child
// exists is reported through end.reason.
ChildEnd Win32JobSystem::Run(const ChildRun& run) {
  ChildEnd end;
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE output_read = nullptr, output_write = nullptr;
  HANDLE errors_read = nullptr, errors_write = nullptr;
  if (!CreatePipe(&output_read, &output_write, &inherited, 0)) {
    end.reason = SystemReason(GetLastError());
    return end;
  }
  // Only the write end is for the child. If it inherited the read end too, it would hold the pipe
  // open itself and not notice when this side closes.
  SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
  if (run.errors_with_output) {
    // Both streams share one handle, so their text arrives in the order written. errors_read stays
    // null, which means no second capture is made and the handle must be closed once only.
    errors_write = output_write;
  } else if (CreatePipe(&errors_read, &errors_write, &inherited, 0)) {
    SetHandleInformation(errors_read, HANDLE_FLAG_INHERIT, 0);
  } else {
    end.reason = SystemReason(GetLastError());
    CloseHandle(output_read);
    CloseHandle(output_write);
    return end;
  }
  // The child reads an immediate end of file from NUL instead of waiting for input that nobody
  // gives.
  const HANDLE input =
      CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  // A job object, so that a stop ends the child and what it started.
  const HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // Closing the last handle of the job ends whatever still runs in it, also when this program
    // itself dies and Windows closes the handle.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                            sizeof limits);
  }

  // The child gets its variables by inheritance: they are set in this process, CreateProcessA
  // copies them, and the old values are put back right after. getenv reads the C runtime's copy,
  // which SetEnvironmentVariableA does not change, so a name listed twice still saves its original
  // value.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : run.environment) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name,
                       old ? std::optional<std::string>(old) : std::nullopt);
    SetEnvironmentVariableA(name.c_str(), value.c_str());
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output_write;
  startup.hStdError = errors_write;
  PROCESS_INFORMATION process = {};
  std::string line = CommandLineOf(run.arguments);
  // Suspended, so that the child cannot start a process of its own before it is in the job. The
  // new process group and the windowless console keep a Ctrl-C at this program's console from
  // reaching it directly; the loop below decides about a stop.
  const BOOL started = CreateProcessA(
      nullptr, line.data(), nullptr, nullptr, TRUE,
      CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
      run.folder.empty() ? nullptr : run.folder.c_str(), &startup, &process);
  // Kept now, since the calls that restore the environment and close handles may overwrite the
  // last error.
  const DWORD start_error = GetLastError();
  for (const auto& [name, old] : saved) {
    SetEnvironmentVariableA(name.c_str(), old ? old->c_str() : nullptr);
  }
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  // This process must give up its copies of the write ends, or the pipes would never report their
  // end after the child is gone.
  CloseHandle(output_write);
  if (!run.errors_with_output) CloseHandle(errors_write);
  std::vector<Capture> captures;
  captures.push_back({output_read, &end.output, &end.output_dropped,
                      run.output_limit, &run.output_to});
  if (errors_read != nullptr) {
    // The error stream has no sink, so its text is kept up to output_limit, counted apart from
    // that of the output.
    captures.push_back(
        {errors_read, &end.errors, &end.errors_dropped, run.output_limit});
  }
  if (!started) {
    end.how = ChildEnd::How::kNotStarted;
    end.reason = SystemReason(start_error);
    for (Capture& capture : captures) capture.Close();
    if (job != nullptr) CloseHandle(job);
    return end;
  }
  if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  const auto begun = std::chrono::steady_clock::now();
  ChildEnd::How stopped_as = ChildEnd::How::kExited;
  for (;;) {
    // Reading on every turn matters: a child whose pipe is full blocks in its write and would not
    // end by itself.
    for (Capture& capture : captures) capture.ReadWaiting();
    if (WaitForSingleObject(process.hProcess, kPollMilliseconds) !=
        WAIT_TIMEOUT) {
      break;
    }
    // Already told to end: the loop only goes on reading and waiting until the process is really
    // gone, without terminating it again.
    if (stopped_as != ChildEnd::How::kExited) continue;
    // A stop is looked at before the time limit, so when both are due on the same turn it is
    // reported as a stop. A time_limit of 0 or less means none.
    if (run.stoppable && caught_signal != 0) {
      stopped_as = ChildEnd::How::kStopped;
    } else if (run.time_limit > 0 && std::chrono::steady_clock::now() - begun >=
                                         std::chrono::seconds(run.time_limit)) {
      stopped_as = ChildEnd::How::kTimedOut;
    }
    if (stopped_as != ChildEnd::How::kExited) {
      if (job != nullptr) {
        TerminateJobObject(job, 1);
      } else {
        // Without a job only the child itself can be ended, not what it started.
        TerminateProcess(process.hProcess, 1);
      }
    }
  }
  // One more read takes what the child wrote between the last turn and its end. The pipes are then
  // closed without waiting for their end, which a process left behind by the child could put off
  // by holding a write end.
  for (Capture& capture : captures) {
    capture.ReadWaiting();
    capture.Close();
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  // Through the limit set above, this also ends processes the child left running after a normal
  // exit.
  if (job != nullptr) CloseHandle(job);
  if (stopped_as != ChildEnd::How::kExited) {
    end.how = stopped_as;
    // The number of the caught event for a stop; after a timeout it is 0 unless an event has come
    // as well.
    end.status = static_cast<int>(caught_signal);
  } else {
    end.how = ChildEnd::How::kExited;
    end.status = static_cast<int>(exit_code);
  }
  return end;
}

Result<std::unique_ptr<LogFile>> Win32JobSystem::OpenLog(
    const std::string& path) {
  // The folders on the way that are missing, each made in turn.
  for (std::size_t i = 3; i < path.size(); ++i) {
    if (path[i] != '\\' && path[i] != '/') continue;
    const std::string folder = path.substr(0, i);
    if (!CreateDirectoryA(folder.c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return LastFailure();
    }
  }
  // With FILE_APPEND_DATA and no general write access, Windows puts each write at the current end
  // of the file, even if another program has added lines meanwhile. OPEN_ALWAYS keeps what an
  // existing log holds.
  const HANDLE handle = CreateFileA(
      path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastFailure();
  return std::unique_ptr<LogFile>(new Win32LogFile(handle));
}

Result<std::string> Win32JobSystem::ReadTextFile(const std::string& path) {
  const HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastFailure();
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (got != 0) return Status::Failure(SystemReason(error));
  return text;
}

namespace {

// The file is opened sharing only reads, so nobody can write to it while this object lives, and
// the size taken at the opening stays right. Copying is forbidden because each copy's destructor
// would close the same handle.
class Win32HeldFile final : public HeldFile {
 public:
  Win32HeldFile(HANDLE handle, std::uint64_t size)
      : handle_(handle), size_(size) {}
  ~Win32HeldFile() override { CloseHandle(handle_); }
  Win32HeldFile(const Win32HeldFile&) = delete;
  Win32HeldFile& operator=(const Win32HeldFile&) = delete;
  std::uint64_t Size() const override { return size_; }
  // Each read names its own offset, so calls do not depend on one another's position. A count
  // below bytes.size() means the file ended there.
  Result<std::size_t> ReadAt(std::uint64_t offset,
                             std::span<std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      OVERLAPPED position = {};
      position.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
      position.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
      const DWORD piece = static_cast<DWORD>(
          std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(handle_, bytes.data() + done, piece, &got, &position)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        return Status::Failure(SystemReason(error));
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  const HANDLE handle_;
  const std::uint64_t size_;
};

}  // namespace

Result<std::unique_ptr<HeldFile>> Win32JobSystem::OpenToRead(
    const std::string& path) {
  // The link itself where the name is one, so that it is refused below.
  const HANDLE handle = CreateFileA(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastFailure();
  BY_HANDLE_FILE_INFORMATION information;
  // The order counts: information is filled only once GetFileInformationByHandle has succeeded,
  // and its attributes are looked at after that.
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(handle);
    return Status::Failure("not a regular file");
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
      information.nFileSizeLow;
  return std::unique_ptr<HeldFile>(
      std::make_unique<Win32HeldFile>(handle, size));
}

std::string Win32JobSystem::LocalTimeStamp() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  TIME_ZONE_INFORMATION zone;
  const DWORD kind = GetTimeZoneInformation(&zone);
  // Windows gives the bias in minutes to add to local time to get UTC, the reverse of the sign in
  // a time stamp. A Bias of -60 with a DaylightBias of -60 makes -120, so the offset is 120 and
  // prints as +02:00. Where the zone has no daylight time, Bias alone is used.
  long bias = zone.Bias;
  if (kind == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (kind == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  const long offset = -bias;
  char text[40];
  // The sign is printed apart from the absolute value, because dividing -210 would give -3 and a
  // remainder of -30; this way it becomes -03:30.
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld",
                local.wYear, local.wMonth, local.wDay, local.wHour,
                local.wMinute, local.wSecond, offset < 0 ? '-' : '+',
                (offset < 0 ? -offset : offset) / 60,
                (offset < 0 ? -offset : offset) % 60);
  return text;
}

// Looks beside this program first, so that a copy installed with it goes before one that the
// system's search order would find. The name comes without .exe.
std::optional<std::string> Win32JobSystem::FindProgram(std::string_view name) {
  const std::string file = std::string(name) + ".exe";
  const std::string own = OwnPath();
  const std::size_t slash = own.find_last_of("\\/");
  if (slash != std::string::npos) {
    const std::string beside = own.substr(0, slash + 1) + file;
    const DWORD attributes = GetFileAttributesA(beside.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return beside;
    }
  }
  char found[MAX_PATH * 2];
  const DWORD length =
      SearchPathA(nullptr, file.c_str(), nullptr, sizeof found, found, nullptr);
  // Zero means not found. When the buffer is too small, SearchPathA returns the size it needs, and
  // found then holds no usable path.
  if (length == 0 || length >= sizeof found) return std::nullopt;
  return std::string(found, length);
}

}  // namespace

std::unique_ptr<JobSystem> MakeJobSystem() {
  return std::make_unique<Win32JobSystem>();
}

}  // namespace qalmaint
