// What the sysop set on a file and a replacement takes over: the owner, the
// permission bits, the extended attributes (ACLs among them) and the inode
// flags.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/system.h"

namespace qalmaint::posix {

namespace {

#ifdef FS_IOC_GETFLAGS
// The inode flags (chattr) that are carried over to a replacement: those a
// user may set on a file of his own. Immutable and append-only are not
// among them, for the rename into place and every later replacement would
// fail on them; the rest are the file system's own.
constexpr unsigned kCarriedInodeFlags =
    FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
    FS_NOATIME_FL | FS_NOTAIL_FL | FS_NOCOMP_FL | FS_NOCOW_FL;
#endif

#ifdef __linux__
// The value of one extended attribute of an open file; false with errno set
// when it cannot be read (ENODATA: there is none of that name).
bool ReadAttribute(int fd, const char* name, std::string& value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t got = fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // it grew meanwhile: once more
  }
}

// The extended attributes of an open file that the running user may list
// (not trusted.* but for root), ACLs among them. A file system without
// extended attributes has none; false, errno set, when they cannot be read.
bool ReadAttributes(int fd, std::vector<ExtendedAttribute>& attributes) {
  attributes.clear();
  std::vector<char> names;
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    names.resize(static_cast<std::size_t>(size));
    if (size == 0) break;
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;
  }
  // Each name ends in a NUL.
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (name.empty()) continue;
    std::string value;
    if (!ReadAttribute(fd, name.c_str(), value)) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    attributes.push_back({name, std::move(value)});
  }
  return true;
}
#endif

}  // namespace

Result<Ownership> PosixFile::GetOwnership() {
  struct stat status;
  if (fstat(fd_, &status) != 0) return Failed();
  Ownership ownership;
  ownership.mode = static_cast<std::uint32_t>(status.st_mode & 07777);
  ownership.owner = static_cast<std::uint32_t>(status.st_uid);
  ownership.group = static_cast<std::uint32_t>(status.st_gid);
#ifdef __linux__
  if (!ReadAttributes(fd_, ownership.attributes)) return Failed();
#endif
#ifdef FS_IOC_GETFLAGS
  // A file system without inode flags has none to carry over.
  int flags = 0;
  if (ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
    ownership.inode_flags = static_cast<unsigned>(flags) & kCarriedInodeFlags;
  } else if (errno != ENOTTY && errno != ENOTSUP && errno != EINVAL &&
             errno != ENOSYS) {
    return Failed();
  }
#endif
  return ownership;
}

Status PosixFile::SetOwnership(const Ownership& ownership) {
  // The owner first: changing it may clear the set-id bits and a file
  // capability. Only root may give a file away, and a user only to a
  // group he belongs to. A new file that would belong to someone other
  // than the old one's owner is not what the sysop had: the replacement
  // stops, as it does for bits that cannot be set.
  if (fchown(fd_, ownership.owner, ownership.group) != 0) {
    return FailedToCarry("the owner and group");
  }
#ifdef __linux__
  if (Status set = SetAttributes(ownership.attributes); !set.ok()) {
    return set;
  }
#endif
  // The bits after the ACL, whose mask they are, so that both end as the
  // old file had them.
  if (fchmod(fd_, static_cast<mode_t>(ownership.mode)) != 0) return Failed();
  return SetInodeFlags(ownership.inode_flags);
}

#ifdef __linux__
Status PosixFile::SetAttributes(const std::vector<ExtendedAttribute>& wanted) {
  std::vector<ExtendedAttribute> present;
  if (!ReadAttributes(fd_, present)) return Failed();
  const auto find = [](const std::vector<ExtendedAttribute>& list,
                       std::string_view name) {
    return std::find_if(
        list.begin(), list.end(),
        [name](const ExtendedAttribute& a) { return a.name == name; });
  };
  // A new file takes an access ACL from a default ACL of the folder; the
  // file it replaces may have had none. The system's own attributes of a
  // new file (an SELinux label) are the system's business.
  constexpr std::string_view kAccessAcl = "system.posix_acl_access";
  if (find(present, kAccessAcl) != present.end() &&
      find(wanted, kAccessAcl) == wanted.end() &&
      fremovexattr(fd_, kAccessAcl.data()) != 0) {
    return FailedToCarry("the lack of an ACL");
  }
  for (const ExtendedAttribute& attribute : wanted) {
    const auto now = find(present, attribute.name);
    if (now != present.end() && now->value == attribute.value) continue;
    if (fsetxattr(fd_, attribute.name.c_str(), attribute.value.data(),
                  attribute.value.size(), 0) != 0) {
      return FailedToCarry("the extended attribute " + attribute.name);
    }
  }
  return Status::Ok();
}
#endif

Status PosixFile::SetInodeFlags([[maybe_unused]] std::uint32_t wanted) {
#ifdef FS_IOC_GETFLAGS
  // Where the old file had none there is nothing the sysop set to keep,
  // and a file system without flags must not fail the command.
  int flags = 0;
  if (ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
    return wanted == 0 ? Status::Ok() : FailedToCarry("the inode flags");
  }
  const int target = static_cast<int>(
      (static_cast<unsigned>(flags) & ~kCarriedInodeFlags) | wanted);
  if (target != flags && ioctl(fd_, FS_IOC_SETFLAGS, &target) != 0) {
    return wanted == 0 ? Status::Ok() : FailedToCarry("the inode flags");
  }
#endif
  return Status::Ok();
}

}  // namespace qalmaint::posix
