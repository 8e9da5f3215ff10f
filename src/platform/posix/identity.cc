// Who the process is: the names of users and groups, and root turning into
// the data folder's owner.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/posix/system.h"

namespace qalmaint::posix {

namespace {

// The group of an owner the system has no account of: nogroup, which owns
// no file, where the group database does not name it.
constexpr gid_t kNoGroup = 65534;

}  // namespace

// "nobody (uid 65534)", or the number alone for a user the system does not
// know.
std::string UserName(uid_t uid) {
  std::string number = "uid " + std::to_string(uid);
  const struct passwd* entry = getpwuid(uid);
  if (entry == nullptr || entry->pw_name == nullptr) return number;
  return ShownSystemText(entry->pw_name) + " (" + number + ")";
}

// "users (gid 100)", or the number alone for a group the system does not
// know.
std::string GroupName(gid_t gid) {
  std::string number = "gid " + std::to_string(gid);
  const struct group* entry = getgrgid(gid);
  if (entry == nullptr || entry->gr_name == nullptr) return number;
  return ShownSystemText(entry->gr_name) + " (" + number + ")";
}

Status PosixEnv::BecomeFolderOwner() {
  if (geteuid() != 0) return Status::Ok();
  struct stat folder;
  if (stat(".", &folder) != 0) return Failed();
  if (folder.st_uid == 0) return Status::Ok();
  const uid_t user = folder.st_uid;
  // The owner's own groups and no other: the folder's group may be one he
  // lacks (root's, left by a chown of the user alone, or a setgid folder's),
  // and a file of that group would be open to him through a link of his.
  // An owner the system does not know has no group of his own: the group
  // that owns nothing stands in.
  gid_t group = kNoGroup;
  std::vector<gid_t> groups;
  if (const struct passwd* entry = getpwuid(user)) {
    group = entry->pw_gid;
    int count = 64;
    for (;;) {
      groups.resize(static_cast<std::size_t>(count));
      const int listed = count;
      if (getgrouplist(entry->pw_name, group, groups.data(), &count) >= 0) {
        groups.resize(static_cast<std::size_t>(count));
        break;
      }
      if (count <= listed) count = listed * 2;
    }
  } else if (const struct group* nogroup = getgrnam("nogroup")) {
    group = nogroup->gr_gid;
  }
  // The groups before the user id, which once given up leaves no right to
  // change them; all three user ids, so that the process cannot turn back
  // into root.
  if (setgroups(groups.size(), groups.data()) != 0 ||
      setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0) {
    return Failed();
  }
  if (setuid(0) == 0) {
    return Status::Failure("root's rights could not be given up");
  }
  return Status::Ok();
}

}  // namespace qalmaint::posix
