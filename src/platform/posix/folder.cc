// The files of the current folder by name: their names whatever the case of
// letters, the opens, removals and renames.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/posix/system.h"

namespace qalmaint::posix {

namespace {

// The entries of the current folder whose names equal `name` ignoring case.
std::vector<std::string> NamesIgnoringCase(std::string_view name) {
  std::vector<std::string> matches;
  DIR* folder = opendir(".");
  if (folder == nullptr) return matches;
  while (const struct dirent* entry = readdir(folder)) {
    if (SameIgnoringAsciiCase(entry->d_name, name)) {
      matches.emplace_back(entry->d_name);
    }
  }
  closedir(folder);
  std::sort(matches.begin(), matches.end());
  return matches;
}

}  // namespace

Result<Descriptor> OpenLookedAt(int folder, const char* name,
                                const struct stat& looked_at, int access) {
  // O_NONBLOCK: should a FIFO appear under the name after all, its open
  // does not wait. It means nothing to a regular file.
  Descriptor fd(openat(
      folder, name, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return FailedOn(name, &looked_at);
  struct stat opened;
  if (fstat(fd.get(), &opened) != 0) return Failed();
  if (!SameFile(opened, looked_at)) {
    return Status::Failure(
        "it changed while it was opened; no longer the file "
        "that was looked at");
  }
  return fd;
}

FolderNames::Presence PosixEnv::LookUp(const char* name) {
  struct stat status;
  if (lstat(name, &status) == 0) return Presence::kPresent;
  return errno == ENOENT ? Presence::kAbsent : Presence::kUnknown;
}

std::vector<std::string> PosixEnv::NamesIgnoringCase(const char* name) {
  return posix::NamesIgnoringCase(name);
}

Result<std::unique_ptr<File>> PosixEnv::SystemOpen(const char* name,
                                                   OpenMode mode,
                                                   bool links_refused,
                                                   bool& link_met) {
  // Whoever may write the folder may plant a link in it, to a file that
  // only the running user may read or write. Root's links and the running
  // user's own lead where their owners could have gone anyway; so do the
  // folder owner's once root has become him, and only then.
  const uid_t user = geteuid();
  LinkWalk walk([user](uid_t owner) { return owner == 0 || owner == user; },
                "neither root nor the running user");
  Result<WalkedEntry> found = walk.Follow(AT_FDCWD, name);
  if (links_refused && walk.links_met() > 0) {
    // A link to anything else is reported as what it leads to; errno has
    // no word for it.
    if (found && !S_ISREG(found->status.st_mode)) {
      return Status::Failure("Not a regular file");
    }
    link_met = true;
    return Status::Failure();
  }
  if (!found) return found.status();
  // Looked at before it is opened: the open of a device may act on it, and
  // that of a FIFO wait for a writer.
  if (!S_ISREG(found->status.st_mode)) {
    return Status::Failure("Not a regular file");
  }
  const bool read_only =
      mode == OpenMode::kRead || mode == OpenMode::kReadToReplace;
  Result<Descriptor> opened =
      OpenLookedAt(found->folder.get(), found->name.c_str(), found->status,
                   read_only ? O_RDONLY : O_RDWR);
  if (!opened) return opened.status();
  return std::unique_ptr<File>(
      std::make_unique<PosixFile>(opened->release(), pending_output()));
}

Result<std::unique_ptr<File>> PosixEnv::SystemCreate(const char* name) {
  // O_EXCL with O_NOFOLLOW: whatever may have appeared under the name, a
  // link above all, makes the open fail instead of being written through.
  // Its owner alone may read it until it is finished; fchmod makes that so
  // under any umask. Creating a name is the folder's to allow.
  const int fd =
      open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return FailedOn(".");
  if (fchmod(fd, 0600) != 0) {
    const Status failed = Failed();
    close(fd);
    unlink(name);
    return failed;
  }
  return std::unique_ptr<File>(
      std::make_unique<PosixFile>(fd, pending_output()));
}

Status PosixEnv::SystemRemove(const char* name) {
  // Removing a name is the folder's to allow.
  return unlink(name) == 0 ? Status::Ok() : FailedOn(".");
}

Status PosixEnv::SystemRename(const char* from, const char* to) {
  return rename(from, to) == 0 ? Status::Ok() : FailedOn(".");
}

Status PosixEnv::SystemSyncFolder() {
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Failed();
  // The sync's failure is the one to report, should the close fail too.
  const Status synced = fsync(folder) == 0 ? Status::Ok() : Failed();
  const Status closed = close(folder) == 0 ? Status::Ok() : Failed();
  return synced.ok() ? closed : synced;
}

Env::EntryKind PosixEnv::SystemEntryKind(const char* name) {
  struct stat status;
  if (lstat(name, &status) != 0) {
    return errno == ENOENT ? EntryKind::kMissing : EntryKind::kOther;
  }
  return S_ISREG(status.st_mode) ? EntryKind::kRegularFile : EntryKind::kOther;
}

Status PosixEnv::SystemMayRemove(const char* name) {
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

}  // namespace qalmaint::posix
