// Run as root in a folder that others may change: the chat's own user, who
// owns it, or the members of a group that may write it. Nothing planted
// there makes a root run read, write or show what those users could not,
// a replacement that cannot finish does not begin, and what the sysop set
// on the files survives their replacement.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/bio_pack.h"
#include "commands/pack.h"
#include "fault_env.h"
#include "fault_sweep.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

using Files = TempDir::Files;

// Neither root, nor nobody, nor the owner of any folder of the tests.
constexpr uid_t kStranger = 4242;

#define SKIP_UNLESS_ROOT()                                                  \
  do {                                                                      \
    SKIP_FOR_WINDOWS_BUILD("POSIX owners, links and identities");           \
    if (geteuid() != 0) {                                                   \
      GTEST_SKIP() << "needs root, who alone gives folders to other users"; \
    }                                                                       \
  } while (false)

const std::string kUsers =
    UserFile({MakeUser("Ann Archer", "Ace", 10, DaysAgo(400)), MakeBlankUser(),
              MakeUser("Bob Baker", "Bee", 10, DaysAgo(2))});
const std::string kIndex =
    Records<BioIndexRecord>({MakeIndex({2}), MakeIndex({}), MakeIndex({3, 2})});
const std::string kResponses = Records<BioResponseRecord>(
    {MakeResponse(1), MakeResponse(2), MakeResponse(3), MakeResponse(4)});

// The chat's three files, each with this owner.
void LayData(const TempDir& dir, uid_t owner = 0) {
  dir.Write("USERS.QAL", kUsers);
  dir.Write("BIOIDX.QAL", kIndex);
  dir.Write("BIORESP.QAL", kResponses);
  for (const char* name : {"USERS.QAL", "BIOIDX.QAL", "BIORESP.QAL"}) {
    ASSERT_EQ(chown((dir / name).c_str(), owner, owner), 0) << name;
  }
}

// A folder of the chat's user, nobody, holding the chat's files, all his.
void MakeChatFolder(const TempDir& dir) {
  ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  LayData(dir, kNobody);
}

const char* const kDataFiles[] = {"USERS.QAL", "BIOIDX.QAL", "BIORESP.QAL"};

struct Status {
  uid_t owner;
  gid_t group;
  mode_t mode;
};
Status StatusOf(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

// Where the system cannot judge a link and read it in one look, the
// refusal of a link in a folder that others may change.
constexpr char kSharedFolderLink[] =
    "a symbolic link in a folder that others may change, not followed: this "
    "system cannot read a link and judge its owner in one look";

// A file only root may read or write, in a folder only root may enter,
// that would look like a user file to any command: "Ann" is in it. Given a
// group, its members may read and write it and enter its folder too.
struct RootOnlyFile {
  TempDir dir;
  std::string path = dir / "secret";
  const std::string bytes =
      UserFile({MakeUser("Ann Secret", "Hidden", 10, DaysAgo(400)),
                MakeUser("Sam Secret", "Veiled", 10, DaysAgo(400))});
  explicit RootOnlyFile(std::optional<gid_t> group = std::nullopt) {
    dir.Write("secret", bytes);
    chmod(path.c_str(), 0600);
    if (!group) return;
    EXPECT_EQ(chown(dir.path().c_str(), 0, *group), 0);
    EXPECT_EQ(chmod(dir.path().c_str(), 0770), 0);
    EXPECT_EQ(chown(path.c_str(), 0, *group), 0);
    EXPECT_EQ(chmod(path.c_str(), 0660), 0);
  }
};

void PlantLink(const TempDir& dir, const std::string& name,
               const std::string& target, uid_t owner) {
  std::filesystem::remove(dir / name);
  ASSERT_EQ(symlink(target.c_str(), (dir / name).c_str()), 0);
  ASSERT_EQ(lchown((dir / name).c_str(), owner, owner), 0);
}

// A program run on a folder: which program, its arguments, what it prints
// before it opens a data file, and the data file that a test puts
// something under.
struct Runner {
  std::string label;
  std::string binary;
  std::vector<std::string> args;
  std::string header;  // after the banner; qalinfo prints none
  std::string planted;
  bool replaces = false;  // PACK and BIOPACK replace that file
  bool is_qalinfo = false;
};

std::vector<Runner> Runners() {
  std::vector<Runner> runners;
  for (const WritingCommand& command : WritingCommands("Ann")) {
    const bool biopack = command.args[0] == "BIOPACK";
    runners.push_back({command.args[0], ProgramUnderTest(), command.args,
                       command.header, biopack ? "BIOIDX.QAL" : "USERS.QAL",
                       command.args[0] == "PACK" || biopack});
  }
#ifdef QALINFO_BINARY
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"users", "--all"}, {"purge", "/D30"}, {"check"}}) {
    runners.push_back({"qalinfo " + args[0], QALINFO_BINARY, args, "",
                       "USERS.QAL", false, true});
  }
#endif
  return runners;
}

// The runners that follow a trusted link: all but PACK and BIOPACK, which
// refuse every link.
std::vector<Runner> FollowingRunners() {
  std::vector<Runner> following;
  for (const Runner& runner : Runners()) {
    if (!runner.replaces) following.push_back(runner);
  }
  return following;
}

RunResult RunIn(const TempDir& dir, const Runner& runner,
                bool unprivileged = false) {
  RunOptions options;
  options.input = "yyy";
  options.unprivileged = unprivileged;
  return RunProgram(runner.binary, dir.path(), runner.args, options);
}

// The refusal of a data file: qalmaint's "Can't open" line after its
// header, or qalinfo's status 4 with nothing on standard output; the reason
// on standard error holds `reason`.
void ExpectCannotOpen(const RunResult& result, const Runner& runner,
                      const std::string& reason) {
  if (runner.is_qalinfo) {
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.exit_status, 4);
    EXPECT_TRUE(result.errors.starts_with("qalinfo: cannot open " +
                                          runner.planted + " in "))
        << result.errors;
  } else {
    EXPECT_EQ(result.output, kBanner + runner.header + "Can't open " +
                                 runner.planted + "!  Aborting...\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(
        result.errors.starts_with("qalmaint: " + runner.planted + " in "))
        << result.errors;
  }
  EXPECT_NE(result.errors.find(reason), std::string::npos) << result.errors;
}

// The refusal of a link into a file that the run must not reach: no byte
// of the file shown, none changed.
void ExpectKeptOut(const RunResult& result, const Runner& runner,
                   const std::string& reason, const TempDir& dir,
                   const std::string& bytes) {
  ExpectCannotOpen(result, runner, reason);
  EXPECT_EQ(result.output.find("Secret"), std::string::npos);
  EXPECT_EQ(dir.Read("secret"), bytes);
}

// A folder of root's that the members of nobody's group may write.
void MakeGroupFolder(const TempDir& dir) {
  ASSERT_EQ(chown(dir.path().c_str(), 0, kNobody), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0775), 0);
}

// Root's PURGE in `board`, whose USERS.QAL leads by root's links to that
// of `elsewhere`, purges the user there.
void ExpectPurgedThroughTheLinks(const TempDir& board,
                                 const TempDir& elsewhere) {
  const RunResult purge = RunQalmaint(board.path(), {"PURGE", "/D30"});
  EXPECT_EQ(purge.exit_status, 0) << purge.output << purge.errors;
  EXPECT_EQ(elsewhere.Read("USERS.QAL").substr(0, UserRecord::kSize),
            kZeroRecord);
}

// The chat's user plants a link to a file only root may touch, his own or
// one he gave away: no command follows it into that file. The command runs
// as the folder's owner, who may not read the file; a link of a stranger
// is not even followed; and PACK and BIOPACK, which would replace the link
// with a plain file, refuse a link of anybody's.
TEST(SharedFolder, APlantedLinkLeadsNoCommandIntoARootOnlyFile) {
  SKIP_UNLESS_ROOT();
  for (const uid_t link_owner : {kNobody, kStranger}) {
    for (const Runner& runner : Runners()) {
      SCOPED_TRACE(runner.label + ", the link of uid " +
                   std::to_string(link_owner));
      RootOnlyFile secret;
      TempDir chat;
      MakeChatFolder(chat);
      PlantLink(chat, runner.planted, secret.path, link_owner);
      const Files before = chat.Snapshot();

      const RunResult result = RunIn(chat, runner);

      ExpectKeptOut(result, runner,
                    runner.replaces           ? "run the command in the "
                                                "folder that holds the files"
                    : link_owner == kStranger ? "not trusted, not followed: "
                                                "it belongs to uid 4242"
                                              : "Permission denied",
                    secret.dir, secret.bytes);
      EXPECT_TRUE(chat.Snapshot() == before) << "a file was changed";
    }
  }
}

// In a folder of root's that a group may write, a link of a group member
// is not followed; one of root's is.
TEST(SharedFolder, AGroupMembersLinkInARootFolderIsNotFollowed) {
  SKIP_UNLESS_ROOT();
  for (const Runner& runner : FollowingRunners()) {
    SCOPED_TRACE(runner.label);
    RootOnlyFile secret;
    TempDir shared;
    LayData(shared);
    MakeGroupFolder(shared);
    PlantLink(shared, runner.planted, secret.path, kNobody);

    const RunResult result = RunIn(shared, runner);

    ExpectKeptOut(result, runner,
                  "not trusted, not followed: it belongs to nobody "
                  "(uid 65534), neither root nor the running user",
                  secret.dir, secret.bytes);
  }
  // Root's own link leads where root could go anyway, where the system
  // can judge a link and read it in one look; elsewhere no link is followed
  // in a folder that a group may change, for a member could swap his own
  // in and out between the looks.
  TempDir elsewhere;
  LayData(elsewhere);
  TempDir shared;
  LayData(shared);
  MakeGroupFolder(shared);
  PlantLink(shared, "USERS.QAL", elsewhere / "USERS.QAL", 0);
  if (QALMAINT_HAVE_O_PATH) {
    ExpectPurgedThroughTheLinks(shared, elsewhere);
    return;
  }
  const RunResult purge = RunQalmaint(shared.path(), {"PURGE", "/D30"});
  EXPECT_EQ(purge.errors, "qalmaint: USERS.QAL in " + shared.path() + ": " +
                              kSharedFolderLink + "\n");
  EXPECT_EQ(purge.exit_status, 1);
}

// Root's run in a folder of another user takes that user's own groups and
// no other: not the folder's group when he lacks it, which a link of his
// would otherwise open to him. nobody's groups are nogroup alone; a user
// the system does not know has no group of his own, and gets nogroup too.
TEST(SharedFolder, TheSwitchTakesTheOwnersGroupsAndNoOther) {
  SKIP_UNLESS_ROOT();
  constexpr gid_t kNoGroup = 65534;
  constexpr gid_t kAdm = 4;  // a group of Debian's that nobody is not in
  const struct {
    const char* label;
    uid_t owner;
    gid_t folder_group;
    mode_t folder_mode;
    gid_t file_group;
    bool reached;  // whether the owner may reach the file
  } cases[] = {
      {"a folder of group root", kNobody, 0, 0755, 0, false},
      {"a setgid folder of group root", kNobody, 0, 02755, 0, false},
      {"a folder of a group the owner lacks", kNobody, kAdm, 0755, kAdm, false},
      {"an unknown owner's folder of group root", kStranger, 0, 0755, 0, false},
      {"the owner's own group", kNobody, 0, 0755, kNoGroup, true},
  };
  for (const auto& c : cases) {
    for (const Runner& runner : FollowingRunners()) {
      SCOPED_TRACE(runner.label + ", " + c.label);
      RootOnlyFile secret(c.file_group);
      TempDir chat;
      LayData(chat, c.owner);
      ASSERT_EQ(chown(chat.path().c_str(), c.owner, c.folder_group), 0);
      ASSERT_EQ(chmod(chat.path().c_str(), c.folder_mode), 0);
      PlantLink(chat, runner.planted, secret.path, c.owner);

      const RunResult result = RunIn(chat, runner);

      if (c.reached) {
        EXPECT_EQ(result.errors.find("Permission denied"), std::string::npos)
            << result.errors;
        if (runner.label == "qalinfo users") {
          EXPECT_NE(result.output.find("Ann Secret"), std::string::npos)
              << result.output;
        }
        continue;
      }
      ExpectKeptOut(result, runner, "Permission denied", secret.dir,
                    secret.bytes);
    }
  }
}

// A link of root's into a folder that the chat's user writes, and his link
// there to a file of root's: every link on the way is judged, and his is
// not followed by root.
TEST(SharedFolder, EveryLinkOfAChainIsJudged) {
  SKIP_UNLESS_ROOT();
  for (const Runner& runner : FollowingRunners()) {
    SCOPED_TRACE(runner.label);
    RootOnlyFile secret;
    TempDir chat;
    MakeChatFolder(chat);
    PlantLink(chat, "hop", secret.path, kNobody);
    TempDir board;  // root's
    LayData(board);
    PlantLink(board, runner.planted, chat / "hop", 0);

    const RunResult result = RunIn(board, runner);

    ExpectKeptOut(result, runner,
                  ": it leads through a symbolic link that is not "
                  "trusted, not followed: hop belongs to nobody (uid "
                  "65534), neither root nor the running user\n",
                  secret.dir, secret.bytes);
  }
  // A chain of root's links is followed to its end.
  TempDir elsewhere;
  LayData(elsewhere);
  TempDir middle;
  PlantLink(middle, "hop", elsewhere / "USERS.QAL", 0);
  TempDir board;
  LayData(board);
  PlantLink(
      board, "USERS.QAL",
      "../" + std::filesystem::path(middle.path()).filename().string() + "/hop",
      0);
  ExpectPurgedThroughTheLinks(board, elsewhere);
}

// A user working in a folder that another user owns and shares with his
// group: the owner's link to the user's own file is not followed, for the
// run has not become the owner.
TEST(SharedFolder, AnotherUsersRunDoesNotFollowTheFolderOwnersLink) {
  SKIP_UNLESS_ROOT();
  for (const Runner& runner : FollowingRunners()) {
    SCOPED_TRACE(runner.label);
    TempDir own;  // nobody's, with his file only he may read and write
    own.Write("mine", kUsers);
    ASSERT_EQ(chown(own.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown((own / "mine").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod((own / "mine").c_str(), 0600), 0);
    TempDir shared;  // the stranger's, shared with nobody's group
    LayData(shared, kStranger);
    ASSERT_EQ(chown(shared.path().c_str(), kStranger, kNobody), 0);
    ASSERT_EQ(chmod(shared.path().c_str(), 0775), 0);
    for (const char* name : kDataFiles) {
      ASSERT_EQ(chmod((shared / name).c_str(), 0666), 0);
    }
    PlantLink(shared, runner.planted, own / "mine", kStranger);

    const RunResult result = RunIn(shared, runner, /*unprivileged=*/true);

    ExpectCannotOpen(result, runner,
                     "a symbolic link that is not trusted, not followed: it "
                     "belongs to uid 4242, neither root nor the running "
                     "user\n");
    EXPECT_EQ(own.Read("mine"), kUsers);
  }
}

// The chat's user owns the folder that holds his board, and puts a link of
// his in the board's place, to another board that only root may reach.
// Root's qalinfo -C and qalmaint, told the folder by QALMAINT_FOLDER as the
// nightly job tells it, enter no such folder; a board under his folder,
// one in a folder that a group may write, and root's link on the way are
// entered as ever.
TEST(SharedFolder, AFolderIsEnteredThroughRootsLinksOnly) {
  SKIP_UNLESS_ROOT();
  const struct {
    const char* label;
    uid_t home_owner;
    mode_t home_mode;
    bool planted;     // board is a link of the home's owner to hidden
    bool roots_link;  // board is a link of root's to a board elsewhere
  } cases[] = {
      {"a link planted by the chat's user", kNobody, 0755, true, false},
      {"a board under the chat user's folder", kNobody, 0755, false, false},
      {"a board in a folder a group may write", 0, 0775, false, false},
      {"root's link on the way", kNobody, 0755, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir hidden;  // another board, root's alone
    LayData(hidden);
    hidden.Write(
        "USERS.QAL",
        UserFile({MakeUser("Ann Secret", "Hidden", 10, DaysAgo(400))}));
    const Files hidden_before = hidden.Snapshot();
    TempDir elsewhere;  // a board of the chat's user, reached by root's link
    MakeChatFolder(elsewhere);
    TempDir home;
    ASSERT_EQ(chown(home.path().c_str(), c.home_owner, kNobody), 0);
    ASSERT_EQ(chmod(home.path().c_str(), c.home_mode), 0);
    const std::string board = home / "board";
    if (c.planted) {
      PlantLink(home, "board", hidden.path(), kNobody);
    } else if (c.roots_link) {
      PlantLink(home, "board", elsewhere.path(), 0);
    } else {
      ASSERT_EQ(mkdir(board.c_str(), 0755), 0);
      ASSERT_EQ(chown(board.c_str(), kNobody, kNobody), 0);
      for (const char* name : kDataFiles) {
        std::filesystem::copy_file(elsewhere / name, board + "/" + name);
        ASSERT_EQ(chown((board + "/" + name).c_str(), kNobody, kNobody), 0);
      }
    }
    TempDir cwd;
    const FolderRuns runs = RunInFolder(cwd.path(), board);

    if (c.roots_link && !QALMAINT_HAVE_O_PATH) {
      // No link is followed in a folder that its owner may change.
      EXPECT_EQ(runs.purge.errors, "qalmaint: cannot enter " + board + ": " +
                                       kSharedFolderLink + "\n");
      EXPECT_EQ(runs.purge.exit_status, 1);
      continue;
    }
    if (c.planted) {
      ExpectFolderRefused(runs, board,
                          "it leads through a symbolic link that is not "
                          "trusted, not followed: board belongs to nobody "
                          "(uid 65534), not root");
      EXPECT_TRUE(hidden.Snapshot() == hidden_before) << "a file was changed";
      continue;
    }
    ExpectFolderEntered(runs);
    const std::string purged =
        c.roots_link ? elsewhere / "USERS.QAL" : board + "/USERS.QAL";
    std::ifstream file(purged, std::ios::binary);
    std::string first(UserRecord::kSize, '\1');
    file.read(first.data(), static_cast<std::streamsize>(first.size()));
    EXPECT_EQ(first, kZeroRecord) << "Ann was not purged";
    // Worked on as the board's owner: the files stay his.
    EXPECT_EQ(StatusOf(purged).owner, kNobody);
  }
}

// A member of the group that may write root's folder swaps his own link
// with root's, again and again, while root's runs judge and open it. No
// run ever reads or writes the file his link leads to.
TEST(SharedFolder, ALinkSwappedWhileItIsJudgedNeverLeadsFurther) {
  SKIP_UNLESS_ROOT();
  RootOnlyFile secret;
  TempDir elsewhere;
  LayData(elsewhere);
  TempDir shared;
  LayData(shared);
  MakeGroupFolder(shared);
  PlantLink(shared, "USERS.QAL", elsewhere / "USERS.QAL", 0);
  PlantLink(shared, "bait", secret.path, kNobody);
  const std::string users = shared / "USERS.QAL";
  const std::string bait = shared / "bait";
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    for (;;) {
      syscall(SYS_renameat2, AT_FDCWD, users.c_str(), AT_FDCWD, bait.c_str(),
              RENAME_EXCHANGE);
    }
  }
  int reached = 0;
  for (int run = 0; run < 300; ++run) {
#ifdef QALINFO_BINARY
    RunOptions options;
    const RunResult users_run =
        RunProgram(QALINFO_BINARY, shared.path(), {"users", "--all"}, options);
    if (users_run.output.find("Secret") != std::string::npos) ++reached;
#endif
    RunQalmaint(shared.path(), {"PURGE", "/D30"});
    if (secret.dir.Read("secret") != secret.bytes) ++reached;
    secret.dir.Write("secret", secret.bytes);
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_EQ(reached, 0) << "runs that reached the root-only file";
}

// PACK and BIOPACK would put a plain file in place of a link and leave its
// target as it was, stale, for a chat that reads the target: they refuse a
// link even of root's.
TEST(SharedFolder, PackAndBioPackRefuseALinkAtADataFile) {
  SKIP_UNLESS_ROOT();
  for (const Runner& runner : Runners()) {
    if (!runner.replaces) continue;
    for (const char* name : {"USERS.QAL", "BIOIDX.QAL", "BIORESP.QAL"}) {
      if (runner.label == "BIOPACK" && std::string(name) == "USERS.QAL") {
        continue;  // BIOPACK never opens it
      }
      SCOPED_TRACE(runner.label + ", " + name);
      TempDir real;
      LayData(real);
      TempDir dir;
      LayData(dir);
      PlantLink(dir, name, real / name, 0);
      const Files before = real.Snapshot();

      Runner at = runner;
      at.planted = name;
      const RunResult result = RunIn(dir, at);

      if (runner.label == "PACK" && std::string(name) == "BIORESP.QAL") {
        // PACK does not touch the responses.
        EXPECT_EQ(result.exit_status, 0) << result.output;
        continue;
      }
      ExpectCannotOpen(result, at,
                       "a symbolic link, which the command would replace "
                       "with a plain file and leave its target as it was; "
                       "run the command in the folder that holds the files");
      struct stat status;
      ASSERT_EQ(lstat((dir / name).c_str(), &status), 0);
      EXPECT_TRUE(S_ISLNK(status.st_mode));
      EXPECT_TRUE(real.Snapshot() == before);
    }
  }
}

// A device behind a link is refused as not a regular file before anything
// opens it: the open of some devices acts (a tape rewinds, a modem
// hangs up).
TEST(SharedFolder, ADeviceBehindALinkIsNeverOpened) {
  SKIP_UNLESS_ROOT();
  TempDir devices;
  const std::string node = devices / "null";
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "no device node can be made here: " << strerror(errno);
  }
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, node.c_str(), IN_OPEN), 0);
  const auto opens = [watch] {
    alignas(struct inotify_event) char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    return got > 0 ? got / static_cast<ssize_t>(sizeof(struct inotify_event))
                   : 0;
  };
  for (const Runner& runner : Runners()) {
    SCOPED_TRACE(runner.label);
    TempDir dir;
    LayData(dir);
    PlantLink(dir, runner.planted, node, 0);

    const RunResult result = RunIn(dir, runner);

    ExpectCannotOpen(result, runner, "Not a regular file");
    EXPECT_EQ(opens(), 0) << "the device was opened";
  }
  // The watch sees an open.
  close(open(node.c_str(), O_RDONLY));
  EXPECT_GT(opens(), 0);
  close(watch);
}

// A folder its user may not read cannot be opened to be locked. The lock
// is not skipped then, for another run may hold it: the command stops
// before it opens a data file. Root's run works as that user, and stops
// the same way.
TEST(SharedFolder, AFolderThatCannotBeOpenedForTheLockStopsTheCommand) {
  SKIP_UNLESS_ROOT();
  TempDir chat;
  MakeChatFolder(chat);
  ASSERT_EQ(chmod(chat.path().c_str(), 0300), 0);
  const FolderLock held(chat.path());
  const Files before = chat.Snapshot();
  for (const bool unprivileged : {false, true}) {
    for (const Runner& runner : Runners()) {
      SCOPED_TRACE(runner.label + (unprivileged ? " as nobody" : " as root"));
      const RunResult result = RunIn(chat, runner, unprivileged);
      if (runner.is_qalinfo) {
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.exit_status, 4);
        EXPECT_TRUE(result.errors.starts_with("qalinfo: cannot lock"))
            << result.errors;
      } else {
        EXPECT_EQ(result.output,
                  kBanner + runner.header +
                      "Can't lock the current folder!  Aborting...\n");
        EXPECT_EQ(result.exit_status, 1);
        // What the permission was judged by: the folder, and the user that
        // root's run works as.
        EXPECT_EQ(result.errors,
                  "qalmaint: .: Permission denied (folder owner " +
                      ShownUser(kNobody) + ", group " + ShownGroup(kNobody) +
                      ", mode 0300; working as " + ShownUser(kNobody) + ")\n");
      }
      EXPECT_TRUE(chat.Snapshot() == before) << "a file was changed";
    }
  }
}

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A replacement whose deletion or rename would be refused half way would
// leave the chat without its file: it stops before the first deletion and
// leaves everything as it was.
TEST(SharedFolder, AReplacementThatCouldNotFinishDoesNotBegin) {
  SKIP_UNLESS_ROOT();
  // A stranger's file in a sticky folder can be neither replaced by one of
  // the same owner nor deleted; an immutable file cannot be deleted by
  // anyone. Either way the command stops before it deletes anything.
  const struct {
    const char* command;
    const char* file;
    bool immutable;  // else the stranger's, in a sticky folder
    const char* output_end;
    const char* errors;
  } cases[] = {
      {"PACK", "BIOIDX.QAL", false, "Can't write BIOIDX.NEW!  Aborting...\n",
       "qalmaint: BIOIDX.NEW: cannot carry over the owner and group: "
       "Operation not permitted\n"},
      {"BIOPACK", "BIORESP.QAL", false,
       "Can't write BIORESP.NEW!  Aborting...\n",
       "qalmaint: BIORESP.NEW: cannot carry over the owner and group: "
       "Operation not permitted\n"},
      {"BIOPACK", "BIOIDX.QAL", false, "Can't write BIOIDX.NEW!  Aborting...\n",
       "qalmaint: BIOIDX.NEW: cannot carry over the owner and group: "
       "Operation not permitted\n"},
      {"PACK", "BIOIDX.QAL", true,
       "Deleting old USERS.QAL and BIOIDX.QAL...\n"
       "Can't delete BIOIDX.QAL!  Aborting...\n",
       "qalmaint: BIOIDX.QAL: Operation not permitted: the file is immutable "
       "or append-only (lsattr shows it)\n"},
      {"BIOPACK", "BIORESP.QAL", true,
       "Deleting old BIORESP.QAL...\nCan't delete BIORESP.QAL!  Aborting...\n",
       "qalmaint: BIORESP.QAL: Operation not permitted: the file is immutable "
       "or append-only (lsattr shows it)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + ", " + c.file +
                 (c.immutable ? " immutable" : " a stranger's"));
    TempDir shared;
    const std::string path = shared / c.file;
    if (c.immutable) {
      MakeChatFolder(shared);
    } else {
      ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
      LayData(shared, kNobody);
      ASSERT_EQ(chown(path.c_str(), kStranger, kStranger), 0);
      ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    }
    if (c.immutable && !Shell("chattr +i '" + path + "'")) {
      GTEST_SKIP() << "needs chattr (Debian package e2fsprogs) on a file "
                      "system that takes the immutable flag";
    }
    const Files before = shared.Snapshot();

    RunOptions options;
    options.unprivileged = !c.immutable;
    const RunResult result = RunQalmaint(shared.path(), {c.command}, options);
    if (c.immutable) Shell("chattr -i '" + path + "'");

    EXPECT_TRUE(result.output.ends_with(c.output_end)) << result.output;
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_TRUE(shared.Snapshot() == before) << "a file was changed or left";
  }
}

// PACK then BIOPACK, both as they should end.
void PackBoth(const TempDir& dir) {
  const RunResult pack = RunQalmaint(dir.path(), {"PACK"});
  EXPECT_TRUE(pack.output.ends_with("\nPack completed.\n"))
      << pack.output << pack.errors;
  const RunResult biopack = RunQalmaint(dir.path(), {"BIOPACK"});
  EXPECT_TRUE(biopack.output.ends_with("\nBioPack completed.\n"))
      << biopack.output << biopack.errors;
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BIOIDX.QAL", "BIORESP.QAL",
                                                  "USERS.QAL"}));
}

// The ordinary case: root's cron job packs the chat user's files, which
// stay his, with their modes.
TEST(SharedFolder, RootPacksTheChatUsersFilesAndTheyStayHis) {
  SKIP_UNLESS_ROOT();
  TempDir chat;
  MakeChatFolder(chat);
  const std::map<std::string, mode_t> modes = {
      {"USERS.QAL", 0640}, {"BIOIDX.QAL", 0604}, {"BIORESP.QAL", 0660}};
  for (const auto& [name, mode] : modes) {
    ASSERT_EQ(chmod((chat / name).c_str(), mode), 0);
  }

  PackBoth(chat);

  for (const auto& [name, mode] : modes) {
    const Status status = StatusOf(chat / name);
    EXPECT_EQ(status.owner, kNobody) << name;
    EXPECT_EQ(status.group, kNobody) << name;
    EXPECT_EQ(status.mode, mode) << name;
  }
  EXPECT_EQ(chat.Read("USERS.QAL"),
            UserFile({MakeUser("Ann Archer", "Ace", 10, DaysAgo(400)),
                      MakeUser("Bob Baker", "Bee", 10, DaysAgo(2))}));
}

// Every extended attribute of a file that its user can list, by name.
std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t length = listxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < length;) {
    const std::string name(names + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t size =
        getxattr(path.c_str(), name.c_str(), value, sizeof value);
    attributes[name] = std::string(value, size < 0 ? 0 : size);
  }
  return attributes;
}

int InodeFlags(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) close(fd);
  return flags;
}

// An ACL that gives another user access, an extended attribute of the
// sysop's and the no-atime flag survive PACK and BIOPACK, in a root run in
// the chat user's folder.
TEST(SharedFolder, AclsAttributesAndInodeFlagsAreKept) {
  SKIP_UNLESS_ROOT();
  if (!Shell("command -v setfacl") || !Shell("command -v chattr")) {
    GTEST_SKIP() << "needs setfacl (Debian package acl) and chattr "
                    "(e2fsprogs)";
  }
  TempDir chat;
  MakeChatFolder(chat);
  for (const char* name : kDataFiles) {
    const std::string path = chat / name;
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    if (!Shell("setfacl -m u:4242:rw '" + path + "'")) {
      GTEST_SKIP() << "the file system of " << chat.path()
                   << " refuses POSIX ACLs";
    }
    const std::string note = std::string("kept by ") + name;
    if (setxattr(path.c_str(), "user.qalmaint.note", note.data(), note.size(),
                 0) != 0) {
      GTEST_SKIP() << "the file system refuses user extended attributes: "
                   << strerror(errno);
    }
    if (!Shell("chattr +A '" + path + "'")) {
      GTEST_SKIP() << "the file system refuses chattr +A (tmpfs does)";
    }
  }
  std::map<std::string, std::map<std::string, std::string>> attributes;
  for (const char* name : kDataFiles) {
    attributes[name] = Attributes(chat / name);
    ASSERT_EQ(attributes[name].count("system.posix_acl_access"), 1u);
    ASSERT_EQ(attributes[name].count("user.qalmaint.note"), 1u);
    ASSERT_NE(InodeFlags(chat / name) & FS_NOATIME_FL, 0);
  }
  const Status users = StatusOf(chat / "USERS.QAL");

  PackBoth(chat);

  for (const char* name : kDataFiles) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Attributes(chat / name) == attributes[name]);
    const int flags = InodeFlags(chat / name);
    EXPECT_TRUE(flags != -1 && (flags & FS_NOATIME_FL) != 0) << flags;
    const Status status = StatusOf(chat / name);
    EXPECT_EQ(status.owner, users.owner);
    EXPECT_EQ(status.mode, users.mode);
  }
}

// A kill between the deletions and the renames of a replacement on files
// the chat created in lower case: the next command finishes it under the
// names on the disk and says so in them; where it cannot, the commands it
// gives for finishing by hand name the files as they are on the disk.
TEST(SharedFolder, AnInterruptedReplacementIsFinishedUnderTheNamesOnTheDisk) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const struct {
    const char* command;
    std::function<Outcome(FaultEnv&)> run;
    const char* first;
    const char* second;
    const char* refusal;
    const char* finished;
    const char* by_hand;
  } cases[] = {
      {"PACK", [](FaultEnv& env) { return PackUsers(env, env, PackOptions{}); },
       "users", "bioidx", "USERS.NEW waits to be renamed to USERS.QAL",
       "users.new to users.qal, bioidx.new to bioidx.qal.",
       "mv users.new users.qal; mv bioidx.new bioidx.qal; rm QALMAINT.JNL;"},
      {"BIOPACK", [](FaultEnv& env) { return PackBiographies(env, env); },
       "bioresp", "bioidx", "BIORESP.NEW waits to be renamed to BIORESP.QAL",
       "bioresp.new to bioresp.qal, bioidx.new to bioidx.qal.",
       "mv bioresp.new bioresp.qal; mv bioidx.new bioidx.qal; rm "
       "QALMAINT.JNL;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Files before = {{"users.qal", kUsers},
                          {"bioidx.qal", kIndex},
                          {"bioresp.qal", kResponses}};
    // Killed at each operation until both old files are gone.
    bool reached = false;
    for (int at = 1; !reached; ++at) {
      TempDir dir;
      dir.Lay(before);
      {
        InFolder in(dir.path());
        FaultEnv env(0);
        env.CrashAt(at, Crash::kKill);
        try {
          c.run(env);
        } catch (const ProcessDied&) {
        }
        if (!env.crashed()) break;
      }
      const std::string first = c.first;
      const std::string second = c.second;
      if (dir.Exists(first + ".qal") || dir.Exists(second + ".qal")) continue;
      reached = true;
      // A file planted where the first old one was: refused, in the names on
      // the disk.
      dir.Write(first + ".qal", "");
      const Files planted = dir.Snapshot();
      const RunResult refused = RunQalmaint(dir.path(), {"DELETE", "Nobody"});
      EXPECT_EQ(refused.exit_status, 5);
      // The line on standard output spells the names as ever.
      EXPECT_TRUE(
          refused.output.ends_with(std::string(c.refusal) + "!  Aborting...\n"))
          << refused.output;
      EXPECT_TRUE(
          refused.errors.ends_with("qalmaint: to finish it by hand, once you "
                                   "know which files to keep: " +
                                   std::string(c.by_hand) + "\n"))
          << refused.errors;
      EXPECT_TRUE(dir.Snapshot() == planted);
      std::filesystem::remove(dir / (first + ".qal"));

      const RunResult again = RunQalmaint(dir.path(), {"DELETE", "Nobody"});
      EXPECT_EQ(again.exit_status, 0) << again.output << again.errors;
      // The line comes first; DELETE's own about Nobody follows it.
      EXPECT_TRUE(again.errors.starts_with(
          "qalmaint: finished the replacement that an earlier run had "
          "begun: " +
          std::string(c.finished) + "\n"))
          << again.errors;
      EXPECT_EQ(dir.List(), (std::vector<std::string>{
                                "bioidx.qal", "bioresp.qal", "users.qal"}));
    }
    EXPECT_TRUE(reached) << "no crash point between the deletions and the "
                            "renames";
  }
}

}  // namespace
}  // namespace qalmaint::test
