// The folder lock, and the other processes that hold it or write a data file,
// as the kernel's tables tell them.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/lock_failure.h"
#include "platform/posix/system.h"

namespace qalmaint::posix {

std::optional<LockCallFailure> PosixEnv::SystemLockFolder(LockKind kind) {
  if (folder_lock_ < 0) {
    folder_lock_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_lock_ < 0) {
      const auto error_number = static_cast<std::uint32_t>(errno);
      return LockCallFailure{LockCall::kOpenFolder, error_number,
                             FailedOn(".")};
    }
  }
  const int operation = kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH;
  while (flock(folder_lock_, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error_number = errno;
    return LockCallFailure{LockCall::kFlock,
                           static_cast<std::uint32_t>(error_number),
                           SystemFailure(error_number)};
  }
  return std::nullopt;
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

// What the kernel's list of locks, /proc/locks, tells of the file `file`.
struct ListedLocks {
  // The processes holding a lock on it (flock(2) locks alone, or every
  // kind), each once.
  std::vector<std::string> holders;
  // Whether anyone holds a lease on it (or the NFS server a delegation),
  // which an open of the file may break.
  bool leased = false;
};

// The list's lines read "1: FLOCK  ADVISORY  WRITE 4242 08:01:1310723 0
// EOF", the device as hexadecimal major and minor numbers, and "->" after
// the number for a process waiting for it. Other systems have no such list,
// and the holders stay untold.
ListedLocks LocksOn(const struct stat& file, bool flock_only) {
  char device_and_inode[64];
  std::snprintf(device_and_inode, sizeof device_and_inode, "%02x:%02x:%ju",
                major(file.st_dev), minor(file.st_dev),
                static_cast<std::uintmax_t>(file.st_ino));
  std::ifstream locks("/proc/locks");
  ListedLocks listed;
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    fields >> number >> kind;
    if (kind == "->") continue;
    fields >> mode >> access >> pid >> where;
    if (where != device_and_inode) continue;
    if (kind == "LEASE" || kind == "DELEG") listed.leased = true;
    // A pid outside this process's namespace shows as 0 or less. The
    // kernel lists the locks of every file system in a few pieces; when
    // locks come and go meanwhile, one may be listed twice.
    if ((flock_only && kind != "FLOCK") || pid.empty() || pid[0] == '0' ||
        pid[0] == '-' || pid == std::to_string(getpid()) ||
        std::find(listed.holders.begin(), listed.holders.end(), pid) !=
            listed.holders.end()) {
      continue;
    }
    listed.holders.push_back(pid);
  }
  return listed;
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
    // Looked up in the folder already open: the path from /proc on, walked
    // anew for every descriptor of every process, cost a quarter of this
    // check's time.
    struct stat target;
    if (fstatat(dirfd(folder), entry->d_name, &target, 0) != 0 ||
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

#if QALMAINT_HAVE_FILE_LEASES
// Whether no descriptor of any process, in any namespace, has the file open
// for writing: the kernel gives a read lease on it only then (fcntl(2)), and
// the lease is given back at once. False where it gives none, for that or
// for any other reason (a user who neither owns the file nor may lease it,
// a file system or a setting that allows no leases).
bool NoOneWrites(const char* name, const struct stat& file) {
  Result<Descriptor> opened = OpenLookedAt(AT_FDCWD, name, file, O_RDONLY);
  if (!opened) return false;
  // Whoever opens the file for writing while the lease is held breaks it,
  // and the kernel tells the holder by a signal, SIGIO unless the
  // descriptor names another, whose default action ends the process: any
  // user who may open the file could so end a run at will. It is ignored
  // until the lease is given back, by the close at the latest.
  struct sigaction ignored = {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  struct sigaction before;
  if (sigaction(SIGIO, &ignored, &before) != 0) return false;
  bool leased = false;
  {
    const Descriptor lease = std::move(*opened);
    leased = fcntl(lease.get(), F_SETLEASE, F_RDLCK) == 0;
    if (leased) fcntl(lease.get(), F_SETLEASE, F_UNLCK);
  }
  sigaction(SIGIO, &before, nullptr);
  return leased;
}
#endif

// Whether a process other than this one may have the file open for writing,
// so that the processes must be looked at.
bool MayBeWritten([[maybe_unused]] const char* name,
                  [[maybe_unused]] const struct stat& file,
                  [[maybe_unused]] const ListedLocks& locks) {
#if QALMAINT_HAVE_FILE_LEASES
  // The open for the lease would break another's lease; and a file that
  // this process writes is refused the lease too.
  return locks.leased || !NoOneWrites(name, file);
#else
  return true;
#endif
}
#endif

}  // namespace

std::string PosixEnv::FolderLockHolders() {
  struct stat folder;
  if (folder_lock_ < 0 || fstat(folder_lock_, &folder) != 0) return {};
  std::string holders;
  for (const std::string& pid : LocksOn(folder, true).holders) {
    if (!holders.empty()) holders += ", ";
    holders += ProcessNamed(pid);
  }
  return holders;
}

// The chat keeps its files open while it runs, and may lock them; another
// program that writes a data file while a command changes it would have its
// changes lost, or lose the command's.
std::string PosixEnv::SystemOtherWriters(const char* name) {
  struct stat file;
  if (lstat(name, &file) != 0 || !S_ISREG(file.st_mode)) {
    return {};
  }
  const ListedLocks locks = LocksOn(file, false);
  std::vector<std::string> users;
#ifdef __linux__
  // Looking at every process's descriptors costs far more than all the
  // rest of the check, and is done only where the kernel cannot tell that
  // no one writes the file.
  DIR* processes = MayBeWritten(name, file, locks) ? opendir("/proc") : nullptr;
  if (processes != nullptr) {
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
  for (const std::string& pid : locks.holders) {
    users.push_back(ProcessNamed(pid) + " holds a lock on it");
  }
  std::string said;
  for (const std::string& user : users) {
    if (!said.empty()) said += ", ";
    said += user;
  }
  return said;
}

}  // namespace qalmaint::posix
