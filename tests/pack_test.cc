// PACK run as a process on real files: what it prints, byte for byte, and
// what it leaves in the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace qalmaint::test {
namespace {

const std::string kIntro =
    "PACK - Removing blank user records from USERS.QAL...\n\n";
const std::string kResponses = Records<BioResponseRecord>(
    {MakeResponse(1), MakeResponse(2), MakeResponse(3)});

using Folder = std::map<std::string, std::string>;

// The folder holds exactly these files with exactly these bytes.
void ExpectFolder(const TempDir& dir, const Folder& expected) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : expected) names.push_back(name);
  EXPECT_EQ(dir.List(), names);
  for (const auto& [name, bytes] : expected) {
    EXPECT_TRUE(dir.Read(name) == bytes) << name << " differs";
  }
}

void Plant(const TempDir& dir, const Folder& files) {
  for (const auto& [name, bytes] : files) dir.Write(name, bytes);
}

// The progress line for a walk over these users: each record number, and
// after a blank one the running count of removed records.
std::string Progress(const std::vector<UserRecord>& users) {
  std::string progress;
  int removed = 0;
  for (std::size_t i = 0; i < users.size(); ++i) {
    progress += std::to_string(i);
    if (users[i].bytes[0] == 0) {
      progress += "\t\t" + std::to_string(++removed) + " deleted.\r";
    } else {
      progress += "\r";
    }
  }
  return progress;
}

std::string CompletedOutput(const std::string& header,
                            const std::vector<UserRecord>& users, int removed) {
  return kBanner + kIntro + "Packing USERS.QAL and BIOIDX.QAL" + header +
         "...\n" + Progress(users) + PackClosing(removed);
}

// Index record k of a fixture: entries that tell it apart from the others.
BioIndexRecord Index(int k) {
  return MakeIndex({k * 3 + 1, 0, k * 3 + 2, -k, 1000 + k});
}

std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

TEST(Pack, BlankAtPositionThreeOfSixMovesUserAndIndexRecordsTogether) {
  TempDir dir;
  const std::vector<UserRecord> users = {
      MakeUser("Ann Archer", "Ace"), MakeUser("Bob Baker", "Bee"),
      MakeUser("Cy Carter", "Cat"),  MakeBlankUser(),
      MakeUser("Eve Eaton", "Eel"),  MakeUser("Fay Fisher", "Fox")};
  const std::vector<BioIndexRecord> index = {Index(0), Index(1), Index(2),
                                             Index(3), Index(4), Index(5)};
  Plant(dir, {{"USERS.QAL", UserFile(users)},
              {"BIOIDX.QAL", Records(index)},
              {"BIORESP.QAL", kResponses}});

  const RunResult result = RunQalmaint(dir.path(), {"PACK"});

  EXPECT_EQ(result.output,
            std::string(kBanner) +
                "PACK - Removing blank user records from USERS.QAL...\n\n"
                "Packing USERS.QAL and BIOIDX.QAL...\n"
                "0\r1\r2\r3\t\t1 deleted.\r4\r5\r"
                "Packing completed.                                     \n"
                "1 empty user records were removed.\n\n"
                "Deleting old USERS.QAL and BIOIDX.QAL...\n"
                "Renaming USERS.NEW to USERS.QAL...\n"
                "Renaming BIOIDX.NEW to BIOIDX.QAL...\n"
                "\nPack completed.\n");
  EXPECT_EQ(result.exit_status, 0);
  ExpectFolder(
      dir,
      {{"USERS.QAL",
        UserFile({users[0], users[1], users[2], users[4], users[5]})},
       {"BIOIDX.QAL", Records<BioIndexRecord>(
                          {index[0], index[1], index[2], index[4], index[5]})},
       {"BIORESP.QAL", kResponses}});
}

TEST(Pack, KeepsTheIndexInStepWithTheUsers) {
  const UserRecord ann = MakeUser("Ann Archer", "Ace");
  const UserRecord bob = MakeUser("Bob Baker", "Bee");
  const UserRecord cy = MakeUser("Cy Carter", "Cat");
  const UserRecord dee = MakeUser("Dee Dyer", "Doe");
  // Only the first byte decides: this one is live although all else is 0.
  UserRecord bare;
  bare.bytes[0] = 'Z';
  UserRecord zeros;
  const UserRecord blank = MakeBlankUser();
  const std::string i0 = Bytes(Index(0)), i1 = Bytes(Index(1)),
                    i2 = Bytes(Index(2)), i3 = Bytes(Index(3)),
                    i4 = Bytes(Index(4));
  struct Case {
    const char* name;
    std::vector<UserRecord> users;
    std::string user_tail;  // bytes after the last whole user record
    std::string index;
    std::string packed_users;
    std::string packed_index;
    int removed;
  };
  const Case cases[] = {
      {"no blank record",
       {ann, bare, cy},
       "",
       i0 + i1 + i2,
       UserFile({ann, bare, cy}),
       i0 + i1 + i2,
       0},
      {"every record blank",
       {blank, zeros, blank},
       "",
       i0 + i1 + i2,
       "",
       "",
       3},
      {"longer index: the surplus is dropped",
       {ann, blank, cy},
       "",
       i0 + i1 + i2 + i3 + i4 + i0.substr(0, 100),
       UserFile({ann, cy}),
       i0 + i2,
       1},
      {"shorter index: zeros for the users it lacks",
       {ann, blank, cy, dee},
       "",
       i0 + i1,
       UserFile({ann, cy, dee}),
       i0 + Zeros(400) + Zeros(400),
       1},
      {"partial index record: its bytes, then zeros",
       {ann, bob, cy, dee},
       "",
       i0 + i1 + i2.substr(0, 150),
       UserFile({ann, bob, cy, dee}),
       i0 + i1 + i2.substr(0, 150) + Zeros(250) + Zeros(400),
       0},
      {"partial index record of a blank user",
       {ann, blank, cy},
       "",
       i0 + i1.substr(0, 399),
       UserFile({ann, cy}),
       i0 + Zeros(400),
       1},
      {"empty files", {}, "", "", "", "", 0},
      {"a partial user record at the end is dropped",
       {ann, blank},
       Bytes(bob).substr(0, 1000),
       i0 + i1 + i2,
       UserFile({ann}),
       i0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Plant(dir, {{"USERS.QAL", UserFile(c.users) + c.user_tail},
                {"BIOIDX.QAL", c.index}});

    const RunResult result = RunQalmaint(dir.path(), {"PACK"});

    EXPECT_EQ(result.output, CompletedOutput("", c.users, c.removed));
    EXPECT_EQ(result.exit_status, 0);
    ExpectFolder(
        dir, {{"USERS.QAL", c.packed_users}, {"BIOIDX.QAL", c.packed_index}});
  }
}

TEST(Pack, OptionsChangeEveryKeptRecordAndNothingElse) {
  const std::vector<UserRecord> users = {MakeUser("Ann Archer", "Ace"),
                                         MakeBlankUser(),
                                         MakeUser("Bob Baker", "Bee")};
  // The fixture's fields before PACK, so that every change shows.
  ASSERT_EQ(users[0].bytes[926], 0xAB);
  ASSERT_EQ(users[0].bytes[1184], 1);
  ASSERT_EQ(Bytes(users[0]).substr(72, 12), std::string("Out fishing\0", 12));
  ASSERT_EQ(Bytes(users[0]).substr(1107, 4),
            std::string("\x40\xE2\x01\x00", 4));  // 123456

  using Change = std::function<void(UserRecord&)>;
  const Change reset_bio = [](UserRecord& r) { r.bytes[1184] = 0; };
  const auto set_total = [](std::string le_bytes) -> Change {
    return [le_bytes](UserRecord& r) {
      std::memcpy(&r.bytes[1107], le_bytes.data(), 4);
    };
  };
  const Change clear_status = [](UserRecord& r) {
    std::memset(&r.bytes[72], 0, 31);
    r.bytes[926] = 0x0B;
  };
  struct Case {
    std::vector<std::string> args;
    std::string header;
    std::vector<Change> changes;
  };
  const Case cases[] = {
      {{"PACK"}, "", {}},
      {{"PACK", "RESETBIO"}, " (with Bio reset)", {reset_bio}},
      {{"PACK", "CDSET=1000"},
       " (setting CDs to 1000)",
       {set_total(std::string("\xE8\x03\x00\x00", 4))}},
      {{"PACK", "CDSET=0"},
       " (setting CDs to 0)",
       {set_total(std::string("\x00\x00\x00\x00", 4))}},
      {{"PACK", "CDSET=4294967295"},
       " (setting CDs to 4294967295)",
       {set_total("\xFF\xFF\xFF\xFF")}},
      {{"PACK", "CLEARSTATUS"}, " (with status clearing)", {clear_status}},
      {{"PACK", "RESETBIO", "CDSET=1000", "CLEARSTATUS"},
       " (with Bio reset) (setting CDs to 1000) (with status clearing)",
       {reset_bio, set_total(std::string("\xE8\x03\x00\x00", 4)),
        clear_status}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.empty() ? "no option" : c.header);
    TempDir dir;
    Plant(dir, {{"USERS.QAL", UserFile(users)},
                {"BIOIDX.QAL",
                 Records<BioIndexRecord>({Index(0), Index(1), Index(2)})}});

    const RunResult result = RunQalmaint(dir.path(), c.args);

    std::vector<UserRecord> kept = {users[0], users[2]};
    for (UserRecord& record : kept) {
      for (const Change& change : c.changes) change(record);
    }
    EXPECT_EQ(result.output, CompletedOutput(c.header, users, 1));
    EXPECT_EQ(result.exit_status, 0);
    ExpectFolder(
        dir, {{"USERS.QAL", UserFile(kept)},
              {"BIOIDX.QAL", Records<BioIndexRecord>({Index(0), Index(2)})}});
  }
}

TEST(Pack, ExistingWorkingFilesAreReplacedNotWrittenThrough) {
  TempDir dir;
  const std::vector<UserRecord> users = {MakeUser("Ann Archer", "Ace"),
                                         MakeBlankUser()};
  const std::string leftover(3 * 2048 + 17, '\x5A');
  Plant(dir, {{"USERS.QAL", UserFile(users)},
              {"BIOIDX.QAL", Records<BioIndexRecord>({Index(0), Index(1)})},
              {"USERS.NEW", leftover},
              {"SAVED.IDX", leftover}});
  // A working file with a second name: replacing it must leave that name's
  // bytes alone.
  ASSERT_EQ(link((dir / "SAVED.IDX").c_str(), (dir / "BIOIDX.NEW").c_str()), 0);

  const RunResult result = RunQalmaint(dir.path(), {"PACK"});

  EXPECT_EQ(result.output, CompletedOutput("", users, 1));
  EXPECT_EQ(result.exit_status, 0);
  ExpectFolder(dir, {{"USERS.QAL", UserFile({users[0]})},
                     {"BIOIDX.QAL", Bytes(Index(0))},
                     {"SAVED.IDX", leftover}});
}

TEST(Pack, MissingDataFileStopsBeforeAnythingIsReplaced) {
  const std::string users = UserFile({MakeUser("Ann Archer", "Ace")});
  const std::string index = Bytes(Index(0));
  {
    // The USERS.NEW created before the index's open failed goes again: an
    // empty one left there would later look like the only copy.
    SCOPED_TRACE("BIOIDX.QAL missing: no USERS.NEW is left");
    TempDir dir;
    Plant(dir, {{"USERS.QAL", users}});
    const RunResult result = RunQalmaint(dir.path(), {"PACK", "RESETBIO"});
    EXPECT_EQ(result.output, std::string(kBanner) + kIntro +
                                 "Can't open BIOIDX.QAL!  Aborting...\n");
    EXPECT_EQ(result.exit_status, 1);
    ExpectFolder(dir, {{"USERS.QAL", users}});
  }
  {
    SCOPED_TRACE("USERS.QAL missing");
    TempDir dir;
    Plant(dir, {{"BIOIDX.QAL", index}});
    const RunResult result = RunQalmaint(dir.path(), {"PACK"});
    EXPECT_EQ(result.output, std::string(kBanner) + kIntro +
                                 "Can't open USERS.QAL!  Aborting...\n");
    EXPECT_EQ(result.exit_status, 1);
    ExpectFolder(dir, {{"BIOIDX.QAL", index}});
  }
}

TEST(Pack, UserFileOfTooManyRecordsIsRefusedBeforeAnyWorkingFile) {
  TempDir dir;
  WriteSparseUserFile(dir, 32768);
  dir.Write("BIOIDX.QAL", Bytes(Index(0)));

  const RunResult result = RunQalmaint(dir.path(), {"PACK"});

  EXPECT_EQ(result.output,
            std::string(kBanner) + kIntro +
                "USERS.QAL has too many records!  Aborting...\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BIOIDX.QAL", "USERS.QAL"}));
  EXPECT_EQ(dir.Length("USERS.QAL"), 32768u * 2048);
  EXPECT_EQ(dir.Read("BIOIDX.QAL"), Bytes(Index(0)));
}

TEST(Pack, LargestUserFileIsPackedWithoutTheCountersWrapping) {
  TempDir dir;
  WriteSparseUserFile(dir, 32767);
  dir.Write("BIOIDX.QAL", Bytes(Index(0)));

  const RunResult result = RunQalmaint(dir.path(), {"PACK"});

  ExpectSameText(result.output,
                 CompletedOutput("", std::vector<UserRecord>(32767), 32767));
  EXPECT_EQ(result.exit_status, 0);
  ExpectFolder(dir, {{"USERS.QAL", ""}, {"BIOIDX.QAL", ""}});
}

struct FileStatus {
  mode_t mode;
  uid_t owner;
  gid_t group;
};

FileStatus StatusOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) throw std::runtime_error("stat");
  return {status.st_mode & 07777, status.st_uid, status.st_gid};
}

TEST(Pack, ReplacedFilesKeepPermissionsAndOwner) {
  SKIP_FOR_WINDOWS_BUILD("POSIX permission bits and owners");
  TempDir dir;
  const std::vector<UserRecord> users = {MakeBlankUser(),
                                         MakeUser("Ann Archer", "Ace")};
  Plant(dir, {{"USERS.QAL", UserFile(users)},
              {"BIOIDX.QAL", Records<BioIndexRecord>({Index(0), Index(1)})}});
  ASSERT_EQ(chmod((dir / "USERS.QAL").c_str(), 0640), 0);
  ASSERT_EQ(chmod((dir / "BIOIDX.QAL").c_str(), 0604), 0);
  const bool root = geteuid() == 0;
  if (root) {
    // As a cron job run by root would find them: owned by the chat's user.
    ASSERT_EQ(chown((dir / "USERS.QAL").c_str(), 1234, 5678), 0);
    ASSERT_EQ(chown((dir / "BIOIDX.QAL").c_str(), 2345, 6789), 0);
  }

  const RunResult result = RunQalmaint(dir.path(), {"PACK"});

  EXPECT_EQ(result.output, CompletedOutput("", users, 1));
  EXPECT_EQ(result.exit_status, 0);
  ExpectFolder(dir, {{"USERS.QAL", UserFile({users[1]})},
                     {"BIOIDX.QAL", Bytes(Index(1))}});
  const FileStatus new_users = StatusOf(dir / "USERS.QAL");
  const FileStatus new_index = StatusOf(dir / "BIOIDX.QAL");
  EXPECT_EQ(new_users.mode, 0640u);
  EXPECT_EQ(new_index.mode, 0604u);
  if (root) {
    EXPECT_EQ(new_users.owner, 1234u);
    EXPECT_EQ(new_users.group, 5678u);
    EXPECT_EQ(new_index.owner, 2345u);
    EXPECT_EQ(new_index.group, 6789u);
  } else {
    EXPECT_EQ(new_users.owner, geteuid());
    EXPECT_EQ(new_index.owner, geteuid());
  }
}

TEST(Pack, WorkingFileNameThatIsNotARegularFileIsNeverOpened) {
  const std::string users = UserFile({MakeUser("Ann Archer", "Ace")});
  const std::string index = Bytes(Index(0));
  const std::string precious = "the sysop's other file\n";
  enum class Kind { kLink, kDanglingLink, kFolder, kFifo };
  struct Case {
    const char* name;
    Kind kind;
  };
  const Case cases[] = {
      {"USERS.NEW", Kind::kLink},         {"BIOIDX.NEW", Kind::kLink},
      {"USERS.NEW", Kind::kDanglingLink}, {"BIOIDX.NEW", Kind::kDanglingLink},
      {"USERS.NEW", Kind::kFolder},       {"BIOIDX.NEW", Kind::kFifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " kind " +
                 std::to_string(static_cast<int>(c.kind)));
    // Wine shows a POSIX link to a file as that file, not as the reparse
    // point a Windows link is.
    if (c.kind == Kind::kLink && TestingWindowsBuild()) continue;
    TempDir dir;
    Plant(dir, {{"USERS.QAL", users}, {"BIOIDX.QAL", index}});
    Folder expected = {{"USERS.QAL", users}, {"BIOIDX.QAL", index}};
    const std::string at = dir / c.name;
    switch (c.kind) {
      case Kind::kLink:
        dir.Write("PRECIOUS", precious);
        expected["PRECIOUS"] = precious;
        ASSERT_EQ(symlink("PRECIOUS", at.c_str()), 0);
        break;
      case Kind::kDanglingLink:
        ASSERT_EQ(symlink("NOWHERE", at.c_str()), 0);
        break;
      case Kind::kFolder:
        ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
        break;
      case Kind::kFifo:
        ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
        break;
    }

    const RunResult result = RunQalmaint(dir.path(), {"PACK"});

    EXPECT_EQ(result.output, std::string(kBanner) + kIntro + "Can't open " +
                                 c.name + "!  Aborting...\n");
    EXPECT_EQ(result.exit_status, 1);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : expected) names.push_back(name);
    // The USERS.NEW created before BIOIDX.NEW was refused goes too.
    names.push_back(c.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.List(), names);
    for (const auto& [name, bytes] : expected) {
      EXPECT_EQ(dir.Read(name), bytes) << name;
    }
    struct stat status;
    ASSERT_EQ(lstat(at.c_str(), &status), 0);
    switch (c.kind) {
      case Kind::kLink:
      case Kind::kDanglingLink:
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        break;
      case Kind::kFolder:
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        break;
      case Kind::kFifo:
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        break;
    }
  }
}

TEST(Pack, CompletesWhenItsOutputPipeIsClosedEarly) {
  TempDir dir;
  // Three users, then thousands of blank records: their progress text is
  // far more than a pipe holds, so most of it is written after the reader
  // has gone.
  constexpr int kBlanks = 8000;
  const std::vector<UserRecord> kept = {MakeUser("Ann Archer", "Ace"),
                                        MakeUser("Bob Baker", "Bee"),
                                        MakeUser("Cy Carter", "Cat")};
  dir.Write("USERS.QAL", UserFile(kept));
  dir.Write("BIOIDX.QAL",
            Records<BioIndexRecord>({Index(0), Index(1), Index(2)}));
  dir.Resize("USERS.QAL", (3 + kBlanks) * 2048);
  dir.Resize("BIOIDX.QAL", (3 + kBlanks) * 400);

  // Like `qalmaint PACK | head -c 10`. The program starts with SIGPIPE at
  // its default, as a shell starts it, and must cope with the closed pipe
  // itself.
  RunOptions head;
  head.output_limit = 10;
  const RunResult result = RunQalmaint(dir.path(), {"PACK"}, head);

  EXPECT_EQ(result.output, std::string(kBanner).substr(0, 10));
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 0);
  ExpectFolder(dir, {{"USERS.QAL", UserFile(kept)},
                     {"BIOIDX.QAL", Records<BioIndexRecord>(
                                        {Index(0), Index(1), Index(2)})}});
}

}  // namespace
}  // namespace qalmaint::test
