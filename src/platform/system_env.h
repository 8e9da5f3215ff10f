// The rules of the current folder's files that are the same on every
// system, written once above the few calls that differ, as SQLite's os.c
// stands above os_unix.c and os_win.c: the names looked for whatever the
// case of their letters, and refused where several differ only in it; the
// screen kept current while the files are worked on; a link refused where
// a file is to be replaced; the working file made fresh; what a failed lock
// means. A system's Env derives from SystemEnv and gives only its calls
// (the System* below, on names as they lie in the folder), and its files
// derive from SystemFile.
#ifndef QALMAINT_PLATFORM_SYSTEM_ENV_H_
#define QALMAINT_PLATFORM_SYSTEM_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/lock_failure.h"
#include "platform/name_lookup.h"

namespace qalmaint {

// An open file of a system's. Before each call that may take a while the
// screen is brought up to date: what has waited goes out before a read, a
// write or a close, and everything before a sync.
class SystemFile : public File {
 public:
  Result<std::uint64_t> Size() final;
  Result<std::size_t> ReadAt(std::uint64_t offset,
                             std::span<std::uint8_t> bytes) final;
  Status WriteAt(std::uint64_t offset,
                 std::span<const std::uint8_t> bytes) final;
  Status Sync() final;
  Status Close() final;

 protected:
  explicit SystemFile(PendingOutput& pending) : pending_(pending) {}

  // For a system's own long call, a copy in pieces.
  PendingOutput& pending() { return pending_; }

  // The system's calls, as File's of the same name.
  virtual Result<std::uint64_t> SystemSize() = 0;
  virtual Result<std::size_t> SystemReadAt(std::uint64_t offset,
                                           std::span<std::uint8_t> bytes) = 0;
  virtual Status SystemWriteAt(std::uint64_t offset,
                               std::span<const std::uint8_t> bytes) = 0;
  virtual Status SystemSync() = 0;
  virtual Status SystemClose() = 0;

 private:
  PendingOutput& pending_;
};

// The FileSystem of a system, by its calls below.
class SystemEnv : public ConsoleEnv, protected FolderNames {
 public:
  Status LockFolder(LockKind kind) final;
  std::string OtherWriters(const char* name) final;
  Status ChangeFolder(const char* path) final;
  Result<std::unique_ptr<File>> Open(const char* name, OpenMode mode) final;
  Status Remove(const char* name) final;
  Status Rename(const char* from, const char* to) final;
  Status SyncFolder() final;
  EntryKind KindOfEntry(const char* name) final;
  Status MayRemove(const char* name) final;
  std::string NameOnDisk(const char* name) final;

 protected:
  // `program` is the name the diagnostics begin with; `partners` pairs the
  // names that belong together for their letter case (NameResolver).
  SystemEnv(std::unique_ptr<ConsoleDevice> device, std::string_view program,
            NamePartnerRule partners);

  // The system's calls. Each takes a name as it lies in the folder (the
  // FolderNames' lookups, which the system gives too, have found it).

  // Opens an existing file in one of the modes but kFreshWorkingFile,
  // only a regular file, as OpenMode tells. Where `links_refused`, a name
  // that is a link, or leads through one, to a regular file (or to nothing
  // found) is not opened and sets `link_met`.
  virtual Result<std::unique_ptr<File>> SystemOpen(const char* name,
                                                   OpenMode mode,
                                                   bool links_refused,
                                                   bool& link_met) = 0;
  // Creates a new file, readable and writable by its owner alone; it fails
  // on any name that exists, a link above all, and never writes through
  // one.
  virtual Result<std::unique_ptr<File>> SystemCreate(const char* name) = 0;
  virtual Status SystemRemove(const char* name) = 0;
  virtual Status SystemRename(const char* from, const char* to) = 0;
  // Makes the current folder's entries durable.
  virtual Status SystemSyncFolder() = 0;
  // What stands under the name, a link not followed; kOther where the
  // system cannot tell.
  virtual EntryKind SystemEntryKind(const char* name) = 0;
  virtual Status SystemMayRemove(const char* name) = 0;
  virtual std::string SystemOtherWriters(const char* name) = 0;
  virtual Status SystemChangeFolder(const char* path) = 0;
  // Takes the folder lock without waiting; nothing once it is held, and
  // otherwise the call that failed.
  virtual std::optional<LockCallFailure> SystemLockFolder(LockKind kind) = 0;

 private:
  // The name under which a data file or working file lies in the folder;
  // Status::Reported(), after saying why, when several differ from it only
  // in case.
  Result<std::string> FindFileName(const char* name);

  const std::string program_;  // what the diagnostics begin with
  // The names of the data and working files as they lie in the folder.
  NameResolver names_;
};

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_SYSTEM_ENV_H_
