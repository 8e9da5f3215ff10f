// The walk of a path that looks at every name once and judges every link
// on the way by its owner.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/system.h"

namespace qalmaint::posix {

namespace {

// The most links one walk follows, as the kernel's limit.
constexpr int kMostLinks = 40;

// How a folder is opened to be walked on from or entered: for its
// descriptor alone, where the system can, so that a folder its user may
// search but not read can be.
#if QALMAINT_HAVE_O_PATH
constexpr int kFolderLook = O_PATH | O_DIRECTORY;
#else
constexpr int kFolderLook = O_RDONLY | O_DIRECTORY;
#endif

// Looks at the entry `name` of `folder` once, without following a link
// and without opening what it is: fills `status`, and gives a descriptor of
// it (of a folder always, of anything else where the system can).
Result<Descriptor> LookAt(int folder, const char* name, struct stat& status) {
#if QALMAINT_HAVE_O_PATH
  Descriptor entry(openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (entry.get() < 0 || fstat(entry.get(), &status) != 0) return Failed();
  return entry;
#else
  if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return Failed();
  if (!S_ISDIR(status.st_mode)) return Descriptor();
  Descriptor entry(
      openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened;
  if (entry.get() < 0 || fstat(entry.get(), &opened) != 0) return Failed();
  if (!SameFile(opened, status)) return SystemFailure(EAGAIN);
  return entry;
#endif
}

// The text of the link `name` in `folder` that LookAt found, `status`
// being its status then.
Result<std::string> ReadLink(int folder, const char* name,
                             const Descriptor& entry,
                             const struct stat& status) {
  std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
  for (;;) {
#if QALMAINT_HAVE_O_PATH
    static_cast<void>(folder);
    static_cast<void>(name);
    const ssize_t got = readlinkat(entry.get(), "", text.data(), text.size());
#else
    static_cast<void>(entry);
    const ssize_t got = readlinkat(folder, name, text.data(), text.size());
#endif
    if (got < 0) return Failed();
    if (static_cast<std::size_t>(got) < text.size()) {
      text.resize(static_cast<std::size_t>(got));
      break;
    }
    text.resize(text.size() * 2);
  }
#if !QALMAINT_HAVE_O_PATH
  // A link's text never changes: the same link after the read is the one
  // whose owner was judged, unless it was swapped away and back meanwhile,
  // which the walk rules out by the folder (LinkWalk::LinkMayChange).
  struct stat after;
  if (fstatat(folder, name, &after, AT_SYMLINK_NOFOLLOW) != 0) return Failed();
  if (!SameFile(after, status)) return SystemFailure(EAGAIN);
#endif
  return text;
}

}  // namespace

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

Result<WalkedEntry> LinkWalk::Follow(int folder, std::string_view path) {
  Descriptor current = path.starts_with('/')
                           ? Descriptor(open("/", kFolderLook | O_CLOEXEC))
                           : Descriptor::CopyOf(folder);
  if (path.starts_with('/') && current.get() < 0) return Failed();
  std::vector<std::string> names;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = path.substr(at, end - at);
    if (!name.empty() && name != ".") names.emplace_back(name);
    at = end + 1;
  }
  if (depth_ == 0) single_name_ = names.size() == 1 && !path.starts_with('/');
  if (names.empty()) {
    // The folder itself.
    WalkedEntry found;
    found.name = ".";
    found.entry =
        Descriptor(openat(current.get(), ".", kFolderLook | O_CLOEXEC));
    if (found.entry.get() < 0 || fstat(found.entry.get(), &found.status) != 0) {
      return Failed();
    }
    found.folder = std::move(current);
    return found;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const char* name = names[i].c_str();
    struct stat status;
    Result<Descriptor> entry = LookAt(current.get(), name, status);
    if (!entry) return entry.status();
    if (S_ISLNK(status.st_mode)) {
      ++links_met_;
      if (!trusts_(status.st_uid)) {
        return Distrusted(name, status.st_uid, last);
      }
      if (const Status unsafe = LinkMayChange(current.get()); !unsafe.ok()) {
        return unsafe;
      }
      if (links_met_ > kMostLinks) return SystemFailure(ELOOP);
      const Result<std::string> text =
          ReadLink(current.get(), name, *entry, status);
      if (!text) return text.status();
      ++depth_;
      Result<WalkedEntry> target = Follow(current.get(), *text);
      --depth_;
      if (!target || last) return target;
      if (!S_ISDIR(target->status.st_mode)) return SystemFailure(ENOTDIR);
      current = std::move(target->entry);
    } else if (last) {
      WalkedEntry found;
      found.folder = std::move(current);
      found.name = name;
      found.status = status;
      found.entry = std::move(*entry);
      return found;
    } else if (S_ISDIR(status.st_mode)) {
      current = std::move(*entry);
    } else {
      return SystemFailure(ENOTDIR);
    }
  }
  return SystemFailure(ENOENT);  // not reached: the last name returns
}

Status LinkWalk::LinkMayChange(int folder) const {
#if QALMAINT_HAVE_O_PATH
  static_cast<void>(folder);
  return Status::Ok();
#else
  struct stat status;
  if (fstatat(folder, ".", &status, 0) != 0) return Failed();
  const bool shared = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
                      (status.st_mode & S_ISVTX) == 0;
  if (trusts_(status.st_uid) && !shared) return Status::Ok();
  return Status::Failure(
      "a symbolic link in a folder that others may change, not followed: "
      "this system cannot read a link and judge its owner in one look");
#endif
}

Status LinkWalk::Distrusted(const std::string& name, uid_t owner,
                            bool last) const {
  const std::string why = "not trusted, not followed: ";
  const std::string whose = UserName(owner) + ", " + distrust_;
  if (depth_ == 0 && last && single_name_ && links_met_ == 1) {
    return Status::Failure("a symbolic link that is " + why + "it belongs to " +
                           whose);
  }
  return Status::Failure("it leads through a symbolic link that is " + why +
                         name + " belongs to " + whose);
}

}  // namespace qalmaint::posix
