// What the nightly job asks of the system beyond the data files: child
// processes run with a time limit and their output caught (capped), the
// signals that ask the job to stop, the log file, the local time of a log
// line, and where the programs lie.
#ifndef QALMAINT_PLATFORM_PROCESS_H_
#define QALMAINT_PLATFORM_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace qalmaint {

// One program to run, with no input and its output caught.
struct ChildRun {
  // The program's full path first, then its arguments.
  std::vector<std::string> arguments;
  // The folder it starts in; empty: the job's own.
  std::string folder;
  // Variables set for it on top of the job's own environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // Seconds after which it is stopped (0: no limit).
  int time_limit = 0;
  // Bytes kept of each of its two streams; the rest is counted, not kept.
  std::size_t output_limit = std::size_t{1} << 20;
  // Its standard error into the same capture as its standard output, in
  // the order written (a hook's output as the shell would log it).
  bool errors_with_output = false;
  // Whether a stop asked of the job stops it too: not for the hook that
  // puts the board back after a stop.
  bool stoppable = true;
  // Where set, its standard output is handed here piece by piece as it
  // comes, none of it kept in `output` (and no limit applies).
  std::function<void(std::string_view)> output_to;
};

struct ChildEnd {
  enum class How {
    kExited,      // `status` is its exit status
    kSignalled,   // ended by signal `status`
    kTimedOut,    // stopped after its time limit
    kStopped,     // stopped because the job was asked to stop
    kNotStarted,  // `reason` says why
  };
  How how = How::kNotStarted;
  int status = 0;
  std::string output;
  std::string errors;
  std::uint64_t output_dropped = 0;  // bytes past output_limit
  std::uint64_t errors_dropped = 0;
  std::string reason;
};

// The child processes of the job. A child runs in a process group of its
// own, so that a stop ends it and whatever it started.
class ChildProcesses {
 public:
  virtual ~ChildProcesses() = default;
  virtual ChildEnd Run(const ChildRun& run) = 0;
  // The arguments that run a hook's command line through the system's
  // shell: /bin/sh -c on POSIX, cmd /c on Windows.
  virtual std::vector<std::string> ShellCommand(const std::string& command) = 0;
};

// SIGTERM and SIGINT (on Windows Ctrl-C, Ctrl-Break and the console's
// close): once caught, the job finishes what must be finished and ends.
class StopSignals {
 public:
  virtual ~StopSignals() = default;
  // From now on the signals are caught rather than ending the job.
  virtual void Catch() = 0;
  // The signal that asked the job to stop, or 0.
  virtual int Caught() = 0;
  // Waits `seconds`, or less when a stop is asked for.
  virtual void Sleep(int seconds) = 0;
};

// A log file, appended to line by line.
class LogFile {
 public:
  virtual ~LogFile() = default;
  virtual Status Append(std::string_view text) = 0;
};

// A file being written whole (JobSystem::CreateWholeFile).
class WholeFile {
 public:
  virtual ~WholeFile() = default;
  virtual Status Append(std::string_view bytes) = 0;
  virtual Status Finish() = 0;
};

// A file read from its start in pieces (JobSystem::ReadInPieces).
class PieceReader {
 public:
  virtual ~PieceReader() = default;
  // Up to `size` bytes into `buffer`; fewer only at the end.
  virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;
};

// A file held open to be read anywhere in it (JobSystem::OpenToRead). The
// handle stays good when the process changes its user afterwards.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  // The length in bytes, as it was when the file was opened.
  virtual std::uint64_t Size() const = 0;
  // Up to bytes.size() bytes from `offset`; fewer only where the file ends.
  virtual Result<std::size_t> ReadAt(std::uint64_t offset,
                                     std::span<std::uint8_t> bytes) = 0;
};

class JobSystem : public ChildProcesses, public StopSignals {
 public:
  // Opens `path` for appending, creating it (readable by its owner and
  // group) and the folder it is in where they are missing. The job's
  // children do not inherit it.
  virtual Result<std::unique_ptr<LogFile>> OpenLog(const std::string& path) = 0;
  // The whole of a small text file.
  virtual Result<std::string> ReadTextFile(const std::string& path) = 0;
  // Opens `path` to read, where it is a regular file and not a link to
  // one: a failure otherwise.
  virtual Result<std::unique_ptr<HeldFile>> OpenToRead(
      const std::string& path) = 0;
  // Whether `path` names an existing folder.
  virtual bool IsFolder(const std::string& path) = 0;
  // Whether the file system that holds `path` is mounted read only (as a
  // folder left out of a systemd service's ReadWritePaths= is).
  virtual bool IsOnReadOnlyFileSystem(const std::string& path) = 0;
  // Whether `path` is absolute on this system.
  virtual bool IsAbsolutePath(const std::string& path) = 0;
  // Standard output, for the log when it goes there.
  virtual void WriteOutput(std::string_view text) = 0;
  virtual void WriteError(std::string_view text) = 0;
  // Now, local time, ISO 8601 with the zone's offset
  // (2026-12-24T03:00:01+01:00).
  virtual std::string LocalTimeStamp() = 0;
  // The full path of program `name` (qalmaint, qalinfo) in the folder of
  // the running program, or else on PATH; nothing where it is in neither.
  virtual std::optional<std::string> FindProgram(std::string_view name) = 0;
  // The full path of the running program itself.
  virtual std::string OwnPath() = 0;
  // The configuration of the nightly job where none is named: beside the
  // installation (/etc/qalmaint/nightly.conf for one under /usr, PREFIX/etc
  // for another; %ProgramData%\QALMaint\nightly.conf on Windows).
  virtual std::string DefaultConfig() = 0;

  // The folders and files of the kept nights, which only the job's own
  // user (root) may read.
  // Where they are kept where the configuration names no place, beside
  // the installation as the configuration is (/var/lib/qalmaint for one
  // under /usr, PREFIX/var/lib/qalmaint for another;
  // %ProgramData%\QALMaint\history on Windows).
  virtual std::string DefaultHistory() = 0;
  // Now in UTC, as a night's name that sorts by time: 20261224T020001Z.
  virtual std::string UtcNameStamp() = 0;
  // Makes the folder `path`, and those missing above it, readable by the
  // running user alone; a failure where something that is not a folder (a
  // link among them) stands under the name.
  virtual Status MakePrivateFolder(const std::string& path) = 0;
  // Begins the new file `path`, readable by the running user alone: its
  // bytes go into a working file beside it, which Finish syncs and renames
  // to `path`, and the folder is synced, so that the file is whole or
  // absent. Unfinished, the working file is removed.
  virtual Result<std::unique_ptr<WholeFile>> CreateWholeFile(
      const std::string& path) = 0;
  // Makes a rename or a link in the folder `path` durable.
  virtual Status SyncFolderAt(const std::string& path) = 0;
  // A second name for the file `existing` (a hard link).
  Status LinkFile(const std::string& existing, const std::string& name);
  Status RenameEntry(const std::string& from, const std::string& to);
  // The file `path`, to be read from its start in pieces.
  Result<std::unique_ptr<PieceReader>> ReadInPieces(const std::string& path);
  // The length of the file `path`.
  Result<std::uint64_t> FileSize(const std::string& path);
  // The names in the folder `path`, sorted.
  Result<std::vector<std::string>> FolderEntries(const std::string& path);
  // Removes `path` and, where it is a folder, what it holds; a link is
  // removed, never followed.
  Status RemoveTree(const std::string& path);
};

std::unique_ptr<JobSystem> MakeJobSystem();

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_PROCESS_H_
