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
#include <utility>
#include <vector>

#include "platform/status.h"

namespace qalmaint {

struct NamePartner;
using NamePartnerRule = NamePartner (*)(std::string_view name);

// The modes that open an existing data file look at the name before they
// open it: only a regular file is opened, so a FIFO, a device or a folder
// under the name is refused without an open that could wait or act, and
// after the open it must be the very file looked at. A symbolic link is
// followed only when its owner could have written the target anyway: root
// or the running user (the kernel's rule for links in sticky folders, here
// in every folder); so is every link it leads through, each looked at once.
enum class OpenMode {
  kRead,    // an existing file, read only ("rb")
  kUpdate,  // an existing file, read and written in place ("r+b")
  // As kRead and kUpdate, for a data file that is to be replaced by its
  // working file: a link is refused whoever owns it, since the replacement
  // would put a plain file in its place and leave its target stale.
  kReadToReplace,
  kUpdateToReplace,
  // A working file that is about to replace a data file ("wb"). Whatever
  // stood under the name before is never written through: a regular file is
  // removed and a new one created; a link or anything else that is not a
  // regular file makes the open fail. It is created readable and writable
  // by its owner only, whatever the umask, until it is given the mode of the
  // file it replaces.
  kFreshWorkingFile,
};

// One extended attribute of a file (a POSIX ACL is one too:
// system.posix_acl_access).
struct ExtendedAttribute {
  std::string name;
  std::string value;
  bool operator==(const ExtendedAttribute&) const = default;
};

// What the sysop set on a file, carried over to its replacement: its owner
// and permission bits, the extended attributes the running user can list,
// and the inode flags that can be given to a new file.
struct Ownership {
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::vector<ExtendedAttribute> attributes;
  std::uint32_t inode_flags = 0;
};

// Which file an open file is, as the system tells it (the device and inode
// on POSIX, the volume's serial number and the file's index on Windows),
// with its length and the time of its last change of contents or status:
// a name that later holds another file, or this one changed, shows it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t change_time = 0;  // nanoseconds since the system's epoch
  bool operator==(const FileIdentity&) const = default;
};

class File {
 public:
  virtual ~File() = default;

  // The length in bytes.
  virtual Result<std::uint64_t> Size() = 0;
  // Reads up to bytes.size() bytes from the byte offset and tells how many it
  // read: fewer only where the file ends.
  virtual Result<std::size_t> ReadAt(std::uint64_t offset,
                                     std::span<std::uint8_t> bytes) = 0;
  // Writes all the bytes at the byte offset; a failure unless every one was.
  virtual Status WriteAt(std::uint64_t offset,
                         std::span<const std::uint8_t> bytes) = 0;
  // Forces what was written onto the disk.
  virtual Status Sync() = 0;
  virtual Result<FileIdentity> Identity() = 0;
  virtual Result<Ownership> GetOwnership() = 0;
  // Sets the owner and group, then the extended attributes, the permission
  // bits and the inode flags; a failure when any of them could not be set (a
  // system without owners has none to set).
  virtual Status SetOwnership(const Ownership& ownership) = 0;
  // Closes the file; a failure when the system reports that pending data
  // was lost. A file that is destroyed unclosed is closed without a report.
  virtual Status Close() = 0;
};

// The console: the screen on standard output, the keyboard, and the
// program's own diagnostics on standard error. It knows terminals and
// nothing of files.
class Console {
 public:
  // Returned by ReadKey when there is no keystroke to be had.
  static constexpr int kNoKey = -1;

  virtual ~Console() = default;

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
};

// The files of the current folder, and the folder itself. It knows files
// and nothing of the console.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The data folder (the current folder) is locked for the rest of the
  // process, exclusively by the commands that change files, shared by
  // readers. The kernel lets go when the process ends, however it ends.
  enum class LockKind { kExclusive, kShared };
  // Success when the lock is ours until the process ends; Status::Busy()
  // where another process holds a lock that excludes ours;
  // Status::Unsupported() where the file system says it cannot lock, and the
  // command goes on without; any other failure where the folder could not be
  // locked. Each with the system's reason.
  virtual Status LockFolder(LockKind kind) = 0;
  // After LockFolder found the folder busy: the processes that hold its
  // lock, where the system tells ("process 4242 (tar)"); empty where it
  // does not.
  virtual std::string FolderLockHolders() = 0;

  // The other processes that have the file `name` of the current folder
  // open for writing or hold a lock on it, as far as the system tells and
  // the running user may see ("process 4242 (qal) has it open for
  // writing"); empty when none is found. A process that only reads it does
  // not count.
  virtual std::string OtherWriters(const char* name) = 0;

  // Makes `path` the current folder, the one whose files the names below
  // refer to. Root follows only root's links on the way.
  virtual Status ChangeFolder(const char* path) = 0;
  // The current folder's full path as a diagnostic shows it
  // (ShownSystemText), so that a line about a file says where it looked;
  // "." where the system cannot tell.
  virtual std::string ShownFolder() = 0;
  // Run by root in a folder that belongs to another user, takes that user's
  // identity for the rest of the process, as logrotate's `su` does: its user
  // id and its account's groups, never the folder's group unless the user
  // has it (nogroup alone for a user without an account). From then on the
  // system itself keeps every file operation within the rights of the
  // folder's owner, and what is created is that user's. Does nothing for
  // any other user or folder. A failure when the identity could not be
  // taken: the program must not go on as root then.
  virtual Status BecomeFolderOwner() = 0;

  // Files by name in the current folder. A name that several differ from
  // only in case fails as Status::Reported(): the refusal has been diagnosed.
  virtual Result<std::unique_ptr<File>> Open(const char* name,
                                             OpenMode mode) = 0;
  virtual Status Remove(const char* name) = 0;
  virtual Status Rename(const char* from, const char* to) = 0;
  // Makes the current folder's entries (a rename, a removal) durable.
  virtual Status SyncFolder() = 0;
  // What stands under a name in the current folder, a link not followed.
  // kOther also when it cannot be found out: nothing is taken to be missing,
  // or to be a regular file, without the system saying so.
  enum class EntryKind { kMissing, kRegularFile, kOther };
  virtual EntryKind KindOfEntry(const char* name) = 0;
  // Whether the system would let the running user remove the entry `name`
  // from the current folder, or rename it: a folder it may write, and in a
  // sticky folder a file or folder of its own (or the right to override
  // that); on Windows, a file without the read-only attribute. A failure
  // telling why where it would not. It changes nothing.
  virtual Status MayRemove(const char* name) = 0;
  // The name under which a data file or working file lies in the folder, or
  // would be created: `name` itself, or the same name in the case of letters
  // that the folder's files have (users.new beside users.qal).
  virtual std::string NameOnDisk(const char* name) = 0;
};

// Today's date, by the system's local time.
class Clock {
 public:
  virtual ~Clock() = default;

  struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
  };
  virtual Date Today() = 0;
};

// Everything the program asks of the operating system. A part of the
// program that needs only the console, the files or the date takes only
// that part.
class Env : public Console, public FileSystem, public Clock {
 public:
  // The arguments as the program's commands should see them, argv[0]
  // included: in the chat's code page where the system's differs.
  virtual std::vector<std::string> CommandLine(int argc, char** argv) = 0;
};

// An Env that hands every call on to another one it owns. A test double
// derives from it and overrides only the calls it changes, in the manner of
// LevelDB's EnvWrapper: whatever it leaves alone is the system's own.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(std::unique_ptr<Env> target)
      : target_(std::move(target)) {}

  Env& target() const { return *target_; }

  void Write(std::string_view text) override { target_->Write(text); }
  void WriteStoredText(std::string_view text) override {
    target_->WriteStoredText(text);
  }
  void WriteUnconverted(std::string_view text) override {
    target_->WriteUnconverted(text);
  }
  void Flush() override { target_->Flush(); }
  int ReadKey() override { return target_->ReadKey(); }
  void Pause() override { target_->Pause(); }
  void ClearScreen() override { target_->ClearScreen(); }
  void Diagnose(std::string_view line) override { target_->Diagnose(line); }
  std::vector<std::string> CommandLine(int argc, char** argv) override {
    return target_->CommandLine(argc, argv);
  }
  Status LockFolder(LockKind kind) override {
    return target_->LockFolder(kind);
  }
  std::string FolderLockHolders() override {
    return target_->FolderLockHolders();
  }
  std::string OtherWriters(const char* name) override {
    return target_->OtherWriters(name);
  }
  Status ChangeFolder(const char* path) override {
    return target_->ChangeFolder(path);
  }
  std::string ShownFolder() override { return target_->ShownFolder(); }
  Status BecomeFolderOwner() override { return target_->BecomeFolderOwner(); }
  Result<std::unique_ptr<File>> Open(const char* name, OpenMode mode) override {
    return target_->Open(name, mode);
  }
  Status Remove(const char* name) override { return target_->Remove(name); }
  Status Rename(const char* from, const char* to) override {
    return target_->Rename(from, to);
  }
  Status SyncFolder() override { return target_->SyncFolder(); }
  EntryKind KindOfEntry(const char* name) override {
    return target_->KindOfEntry(name);
  }
  Status MayRemove(const char* name) override {
    return target_->MayRemove(name);
  }
  std::string NameOnDisk(const char* name) override {
    return target_->NameOnDisk(name);
  }
  Date Today() override { return target_->Today(); }

 private:
  std::unique_ptr<Env> target_;
};

// The width in columns of the terminal that standard output is (80 where
// the terminal does not say), or nothing when standard output is a pipe or
// a file.
std::optional<int> OutputTerminalColumns();

// Argument `index` of the program's command line as a folder's name that
// ChangeFolder takes: argv's own on POSIX; on Windows the argument as typed,
// from the wide command line, in the chat's code page, and a failure where
// that code page cannot spell it (argv holds it in the ANSI code page, which
// would lead to another folder, or to none).
Result<std::string> FolderArgument(int argc, char** argv, int index);

// The folder `path` names from the current folder, as a path that still
// names it once the current folder has changed; a failure with the
// system's reason where the current folder's own path cannot be had.
Result<std::string> FolderFromHere(const std::string& path);

// The Env of the system the program was built for. `program` is the name
// its diagnostics begin with ("qalmaint"). `partners` pairs the
// names of files that belong together, for their letter case (NameResolver
// in platform/name_lookup.h); null where no name has a partner.
std::unique_ptr<Env> MakeSystemEnv(std::string_view program,
                                   NamePartnerRule partners);

// The data folder that QALMAINT_FOLDER names, for a caller that has the
// program enter it (the nightly job: as root, only root's links are
// followed on the way); nothing when it is unset or empty.
std::optional<std::string> NamedDataFolder();

// The banner's credit line, naming the edition the program was built for
// (without the line end).
std::string_view EditionCredit();

// Formatted console output, printf-style. The formats are the C99 ones on
// every system, Windows included.
void Print(Console& console, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_ENV_H_
