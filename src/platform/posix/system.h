// What the units of the POSIX Env share: the Env itself, its open file,
// the failures in the system's words and the walk of a path that judges
// every link on the way. Only src/platform/posix/ includes it.
#ifndef QALMAINT_PLATFORM_POSIX_SYSTEM_H_
#define QALMAINT_PLATFORM_POSIX_SYSTEM_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/lock_failure.h"
#include "platform/system_env.h"

namespace qalmaint::posix {

// The system's words for errno's value `error_number`.
Status SystemFailure(int error_number);

// The same for errno as the failed call left it.
Status Failed();

// The same, naming what could not be carried over to a replacement.
Status FailedToCarry(const std::string& what);

// The system's words for errno as a failed call on `path` left it. A
// refused permission also says what it was judged by: the owner, group and
// mode of `path` (the file, or "." for the folder), as `looked_at` holds
// them where the caller has them already, and the user the process works
// as, which run as root is by then the folder's owner.
Status FailedOn(const char* path, const struct stat* looked_at = nullptr);

// "nobody (uid 65534)", or the number alone for a user the system does not
// know.
std::string UserName(uid_t uid);

// "users (gid 100)", or the number alone for a group the system does not
// know.
std::string GroupName(gid_t gid);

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
  // The descriptor, no longer closed with this.
  int release() { return std::exchange(fd_, -1); }
  // Another descriptor of the same folder or file as `fd`, or AT_FDCWD
  // again.
  static Descriptor CopyOf(int fd) {
    return Descriptor(fd < 0 ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 0));
  }

 private:
  int fd_ = -1;
};

bool SameFile(const struct stat& one, const struct stat& other);

// Opens `name` in `folder` (AT_FDCWD: the current folder) with `access`
// (O_RDONLY or O_RDWR), never through a link, never waiting and never
// taking a terminal, if it is still the regular file `looked_at` describes:
// the name may have been swapped since it was looked at.
Result<Descriptor> OpenLookedAt(int folder, const char* name,
                                const struct stat& looked_at, int access);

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
  Result<WalkedEntry> Follow(int folder, std::string_view path);

  // How many links the walk has met so far, followed or refused.
  int links_met() const { return links_met_; }

 private:
  // Without descriptors that open nothing, a link is looked at, read and
  // looked at again by its name; one swapped away and back meanwhile would
  // pass. So a link is followed only in a folder that no one but those
  // trusted may change: one of theirs, which neither its group nor others
  // may write unless it is sticky (then they may not touch the link).
  Status LinkMayChange(int folder) const;

  // The refusal of the link `name`, whose owner is `owner`, as the only
  // name asked for or on the way to it. `last` when it is the last name of
  // the path asked for.
  Status Distrusted(const std::string& name, uid_t owner, bool last) const;

  std::function<bool(uid_t)> trusts_;
  std::string distrust_;
  int links_met_ = 0;
  int depth_ = 0;             // the links being followed
  bool single_name_ = false;  // the path asked for is one name
};

// The current folder's full path.
Result<std::string> CurrentFolderPath();

// The standard streams and the keyboard of a POSIX terminal.
std::unique_ptr<ConsoleDevice> MakeTerminal();

class PosixEnv final : public SystemEnv {
 public:
  PosixEnv(std::string_view program, NamePartnerRule partners);
  ~PosixEnv() override;
  PosixEnv(const PosixEnv&) = delete;
  PosixEnv& operator=(const PosixEnv&) = delete;

  std::vector<std::string> CommandLine(int argc, char** argv) override;
  std::string FolderLockHolders() override;
  std::string ShownFolder() override;
  Status BecomeFolderOwner() override;
  Date Today() override;

 private:
  // The names of the current folder as lstat and readdir see them.
  Presence LookUp(const char* name) override;
  std::vector<std::string> NamesIgnoringCase(const char* name) override;

  Result<std::unique_ptr<File>> SystemOpen(const char* name, OpenMode mode,
                                           bool links_refused,
                                           bool& link_met) override;
  Result<std::unique_ptr<File>> SystemCreate(const char* name) override;
  Status SystemRemove(const char* name) override;
  Status SystemRename(const char* from, const char* to) override;
  Status SystemSyncFolder() override;
  EntryKind SystemEntryKind(const char* name) override;
  Status SystemMayRemove(const char* name) override;
  std::string SystemOtherWriters(const char* name) override;
  Status SystemChangeFolder(const char* path) override;
  std::optional<LockCallFailure> SystemLockFolder(LockKind kind) override;

  int folder_lock_ = -1;  // held open, and so locked, until the process ends
};

class PosixFile final : public SystemFile {
 public:
  PosixFile(int fd, PendingOutput& pending) : SystemFile(pending), fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Result<FileIdentity> Identity() override;
  Result<Ownership> GetOwnership() override;
  Status SetOwnership(const Ownership& ownership) override;

 private:
  Result<std::uint64_t> SystemSize() override;
  Result<std::size_t> SystemReadAt(std::uint64_t offset,
                                   std::span<std::uint8_t> bytes) override;
  Status SystemWriteAt(std::uint64_t offset,
                       std::span<const std::uint8_t> bytes) override;
  Status SystemSync() override;
  Status SystemClose() override;

#ifdef __linux__
  // Gives the file exactly the extended attributes listed, as far as the
  // running user can list them.
  Status SetAttributes(const std::vector<ExtendedAttribute>& wanted);
#endif
  // Gives the file the carried inode flags that `wanted` holds, and only
  // those of them.
  Status SetInodeFlags(std::uint32_t wanted);
  // Has the kernel begin to write out what was written, once there is
  // enough of it, without waiting for it: the disk then works while the
  // command goes on, and the sync at the end has less left to wait for.
  // Without sync_file_range the sync does all of it.
  void StartWritingOut(std::uint64_t offset, std::uint64_t length);

  int fd_;
#if QALMAINT_HAVE_SYNC_FILE_RANGE
  std::uint64_t unstarted_begin_ = 0;
  std::uint64_t unstarted_end_ = 0;
  std::uint64_t unstarted_length_ = 0;
#endif
};

}  // namespace qalmaint::posix

#endif  // QALMAINT_PLATFORM_POSIX_SYSTEM_H_
