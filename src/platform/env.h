// The program's view of the operating system: the console, the keyboard, the
// data files in the current folder and today's date. Nothing outside
// src/platform/ makes a system call; the commands ask an Env instead, which
// lets the tests wrap the real one and make any single operation fail.
#ifndef QALMAINT_PLATFORM_ENV_H_
#define QALMAINT_PLATFORM_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qalmaint {

// kRead and kUpdate open only a regular file and never wait in the open: a
// FIFO, a device or a folder under a data file's name makes the open fail.
enum class OpenMode {
  kRead,    // an existing file, read only ("rb")
  kUpdate,  // an existing file, read and written in place ("r+b")
  // A working file that is about to replace a data file ("wb"). Whatever
  // stood under the name before is never written through: a regular file is
  // removed and a new one created; a link or anything else that is not a
  // regular file makes the open fail. It is created readable and writable
  // by its owner only, whatever the umask, until it is given the mode of the
  // file it replaces.
  kFreshWorkingFile,
};

// Who owns a file and its permission bits, carried over to its replacement.
struct Ownership {
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

class File {
 public:
  virtual ~File() = default;

  // The length in bytes, or nothing when it cannot be found out.
  virtual std::optional<std::uint64_t> Size() = 0;
  // Reads up to bytes.size() bytes from the byte offset and tells how many it
  // read: fewer only where the file ends. Nothing on an error.
  virtual std::optional<std::size_t> ReadAt(std::uint64_t offset,
                                            std::span<std::uint8_t> bytes) = 0;
  // Writes all the bytes at the byte offset; false unless every one was.
  virtual bool WriteAt(std::uint64_t offset,
                       std::span<const std::uint8_t> bytes) = 0;
  // Copies `length` bytes of `source` from `source_offset` on into this file
  // at `offset`, by the system itself where it can, without the bytes
  // passing through the program, and by plain reads and writes where it
  // cannot. Tells how many it copied: fewer only where the source ends.
  // Nothing on an error.
  virtual std::optional<std::uint64_t> CopyFrom(File& source,
                                                std::uint64_t source_offset,
                                                std::uint64_t offset,
                                                std::uint64_t length) = 0;
  // Forces what was written onto the disk.
  virtual bool Sync() = 0;
  virtual std::optional<Ownership> GetOwnership() = 0;
  // Sets the owner and group where the process may (quietly leaving them
  // where it may not), then the permission bits; false when the bits could
  // not be set.
  virtual bool SetOwnership(const Ownership& ownership) = 0;
  // Closes the file; false when the system reports that pending data was
  // lost. A file that is destroyed unclosed is closed without a report.
  virtual bool Close() = 0;
};

class Env {
 public:
  // Returned by ReadKey when there is no keystroke to be had.
  static constexpr int kNoKey = -1;

  virtual ~Env() = default;

  // Console output. It reaches the screen promptly without a system call for
  // every piece; Flush makes it visible now. Failed writes are dropped.
  virtual void Write(std::string_view text) = 0;
  // The text of a stored field (a real name, a handle): it came from the
  // chat's callers, so on a terminal no control byte in it may reach the
  // screen as a control. On a pipe or a file it is written exactly as Write
  // writes it.
  virtual void WriteStoredText(std::string_view text) = 0;
  // Text already in the console's own character set (qalinfo's reports,
  // which choose per format how to show stored names), written as it is.
  virtual void WriteUnconverted(std::string_view text) = 0;
  virtual void Flush() = 0;
  // One keystroke, without echo and without waiting for Enter: one character
  // code per call, or kNoKey at the end of the input. On a terminal only a
  // key pressed after the call shows the prompt counts, a key that sends
  // several bytes (an arrow) is one keystroke, and nothing typed ahead is
  // left over afterwards.
  virtual int ReadKey() = 0;
  // Waits for any key where a person is looking at the screen (the PACK
  // help's pause); the key itself does not matter. Returns at once when
  // standard output is not a terminal.
  virtual void Pause() = 0;
  // Clears the screen when standard output is a terminal that can be
  // cleared. Never writes into a pipe or a file.
  virtual void ClearScreen() = 0;
  // One line of the program's own diagnostics on standard error (without
  // the line end), never mixed into the screens on standard output.
  virtual void Diagnose(std::string_view line) = 0;

  // The arguments as the program's commands should see them, argv[0]
  // included: in the chat's code page where the system's differs.
  virtual std::vector<std::string> CommandLine(int argc, char** argv) = 0;

  // The data folder (the current folder) is locked for the rest of the
  // process, exclusively by the commands that change files, shared by
  // readers. The kernel lets go when the process ends, however it ends.
  enum class LockKind { kExclusive, kShared };
  enum class LockResult {
    kHeld,         // the lock is ours until the process ends
    kBusy,         // another process holds a lock that excludes ours
    kUnsupported,  // the file system cannot lock; go on without
  };
  virtual LockResult LockFolder(LockKind kind) = 0;
  // After LockFolder found the folder busy: the processes that hold its
  // lock, where the system tells ("process 4242 (tar)"); empty where it
  // does not.
  virtual std::string FolderLockHolders() = 0;
  // The system's words for why the most recent failed operation failed
  // ("No space left on device"), or empty when there are none. A read that
  // succeeds clears them: a read that a command finds short has no reason
  // of the system's.
  virtual std::string LastFailure() const = 0;

  // Makes `path` the current folder, the one whose files the names below
  // refer to; false (with LastFailure telling why) when it cannot.
  virtual bool ChangeFolder(const char* path) = 0;

  // Files by name in the current folder; nullptr when the open fails.
  virtual std::unique_ptr<File> Open(const char* name, OpenMode mode) = 0;
  virtual bool Remove(const char* name) = 0;
  virtual bool Rename(const char* from, const char* to) = 0;
  // Makes the current folder's entries (a rename, a removal) durable.
  virtual bool SyncFolder() = 0;
  // What stands under a name in the current folder, a link not followed.
  // kOther also when it cannot be found out: nothing is taken to be missing,
  // or to be a regular file, without the system saying so.
  enum class EntryKind { kMissing, kRegularFile, kOther };
  virtual EntryKind Examine(const char* name) = 0;

  struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
  };
  virtual Date Today() = 0;
};

// CopyFrom by plain reads of `source` and writes of `target`, for the files
// and systems where the system cannot copy by itself.
std::optional<std::uint64_t> CopyByReadAndWrite(File& source,
                                                std::uint64_t source_offset,
                                                File& target,
                                                std::uint64_t offset,
                                                std::uint64_t length);

// The Env of the system the program was built for.
std::unique_ptr<Env> MakeSystemEnv();

// The banner's credit line, naming the edition the program was built for
// (without the line end).
std::string_view EditionCredit();

// Formatted console output, printf-style. The formats are the C99 ones on
// every system, Windows included.
void Print(Env& env, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_ENV_H_
