// Entering a folder, root following only root's links on the way, and the
// paths of folders as the program names them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/system.h"

namespace qalmaint::posix {

// The current folder's full path.
Result<std::string> CurrentFolderPath() {
  std::string here(256, '\0');
  while (getcwd(here.data(), here.size()) == nullptr) {
    if (errno != ERANGE) return Failed();
    here.resize(here.size() * 2);
  }
  here.resize(std::strlen(here.c_str()));
  return here;
}

Status PosixEnv::SystemChangeFolder(const char* path) {
  if (geteuid() != 0) {
    if (chdir(path) != 0) return FailedOn(path);
  } else {
    // Root enters the folder one name at a time, following a link only
    // where root owns it: whoever owns a folder on the way could otherwise
    // put a link to another board's folder in place of the one meant.
    LinkWalk walk([](uid_t owner) { return owner == 0; }, "not root");
    const Result<WalkedEntry> found = walk.Follow(AT_FDCWD, path);
    if (!found) return found.status();
    if (!S_ISDIR(found->status.st_mode)) return SystemFailure(ENOTDIR);
    if (fchdir(found->entry.get()) != 0) return Failed();
  }
  return Status::Ok();
}

std::string PosixEnv::ShownFolder() {
  // A folder that is gone, or out of reach, is not named.
  const Result<std::string> here = CurrentFolderPath();
  return here ? ShownSystemText(*here) : std::string(".");
}

}  // namespace qalmaint::posix

namespace qalmaint {

Result<std::string> FolderArgument(int argc, char** argv, int index) {
  if (index < 0 || index >= argc) return Status::Failure("no such argument");
  return std::string(argv[index]);
}

Result<std::string> FolderFromHere(const std::string& path) {
  if (path.starts_with('/')) return path;
  Result<std::string> here = posix::CurrentFolderPath();
  if (!here) return here;
  if (!here->ends_with('/')) *here += '/';
  return *here + path;
}

}  // namespace qalmaint
