#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/folder_path.h"
#include "platform/lock_failure.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

using Lock = Status::Kind;

// Only the file system's word that it cannot lock lets a command go on
// unlocked; a failure that may hide a run holding the lock stops it. The
// Windows rows are decided by the same code the Windows build runs.
TEST(LockFailure, OnlyTheFileSystemsWordThatItCannotLockGoesOnUnlocked) {
  const struct {
    int error_number;
    Lock expected;
  } flock_rows[] = {
      {EWOULDBLOCK, Lock::kBusy},       {ENOLCK, Lock::kUnsupported},
      {EOPNOTSUPP, Lock::kUnsupported}, {ENOSYS, Lock::kUnsupported},
      {EINVAL, Lock::kUnsupported},     {EIO, Lock::kFailed},
      {EBADF, Lock::kFailed},           {EACCES, Lock::kFailed},
      {ENOMEM, Lock::kFailed},          {EINTR, Lock::kFailed},
  };
  for (const auto& row : flock_rows) {
    EXPECT_EQ(LockFailureMeaning(LockCall::kFlock,
                                 static_cast<std::uint32_t>(row.error_number)),
              row.expected)
        << "errno " << row.error_number;
  }

  using Call = LockCall;
  const struct {
    Call call;
    std::uint32_t code;
    Lock expected;
  } windows_rows[] = {
      // A folder that cannot be opened, on either system, says nothing of
      // whether it could be locked.
      {Call::kOpenFolder, 5, Lock::kFailed},
      {Call::kOpenFolder, 50, Lock::kFailed},
      // The folder's identity, after which the mutex is named.
      {Call::kFolderIdentity, 1, Lock::kUnsupported},   // invalid function
      {Call::kFolderIdentity, 50, Lock::kUnsupported},  // not supported
      {Call::kFolderIdentity, 87, Lock::kUnsupported},  // invalid parameter
      {Call::kFolderIdentity, 5, Lock::kFailed},        // access denied
      {Call::kFolderIdentity, 6, Lock::kFailed},        // invalid handle
      {Call::kFolderIdentity, 21, Lock::kFailed},       // device not ready
      {Call::kFolderIdentity, 1117, Lock::kFailed},     // I/O device error
      {Call::kFolderIdentity, 59, Lock::kFailed},       // network error
      // Another user's run holds the mutex; a name taken by another kind
      // of object, or no resources, says nothing of who holds the folder.
      {Call::kCreateMutex, 5, Lock::kBusy},
      {Call::kCreateMutex, 6, Lock::kFailed},
      {Call::kCreateMutex, 1, Lock::kFailed},
      {Call::kCreateMutex, 50, Lock::kFailed},
      {Call::kCreateMutex, 1450, Lock::kFailed},  // no system resources
      {Call::kWait, 258, Lock::kBusy},            // timed out
      {Call::kWait, 0xFFFFFFFF, Lock::kFailed},   // wait failed
      {Call::kWait, 0xC0, Lock::kFailed},         // an I/O completion
  };
  for (const auto& row : windows_rows) {
    EXPECT_EQ(LockFailureMeaning(row.call, row.code), row.expected)
        << "call " << static_cast<int>(row.call) << ", code " << row.code;
  }
}

// Where a folder cannot be walked one name at a time (Windows), the path
// the system resolves for the opened folder must be the given one, name for
// name; only the drive or the current folder it starts from is taken as it
// is.
TEST(FolderPath, TheResolvedPathMustBeTheGivenOneNameForName) {
  const struct {
    const wchar_t* path;
    std::size_t root;
  } roots[] = {
      {L"C:\\BBS", 3},
      {L"c:\\", 3},
      {L"\\\\server\\share\\BBS", 15},
      {L"\\\\server\\share", 14},
      {L"\\\\?\\C:\\BBS", 7},
      {L"\\\\?\\UNC\\server\\share\\BBS", 21},
      {L"BBS", 0},
      {L"\\\\server", 0},
      {L"\\\\server\\", 0},
  };
  for (const auto& row : roots) {
    EXPECT_EQ(PathRootLength(row.path), row.root) << "root of " << row.path;
  }

  const std::wstring kHere = L"C:\\Users\\Sysop";
  const struct {
    const wchar_t* path;
    std::size_t base;
  } bases[] = {
      {L"C:\\Users\\Sysop\\Board", kHere.size()},
      {L"c:\\users\\sysop\\Board", kHere.size()},
      {L"C:\\Users\\Sysop", kHere.size()},
      {L"C:\\Users\\Sysop2\\Board", 3},
      {L"C:\\Users", 3},
      {L"D:\\Users\\Sysop\\Board", 3},
  };
  for (const auto& row : bases) {
    EXPECT_EQ(PartTakenAsGiven(row.path, kHere), row.base)
        << "base of " << row.path;
  }
  EXPECT_EQ(PartTakenAsGiven(L"C:\\Board", L"C:\\"), 2u);

  const struct {
    const char* label;
    const wchar_t* given;
    std::size_t base;
    const wchar_t* resolved_base;
    const wchar_t* resolved;
    bool reached;
  } cases[] = {
      {"its own names", L"C:\\BBS\\Board", 3, L"\\\\?\\C:\\",
       L"\\\\?\\C:\\BBS\\Board", true},
      {"typed in another case", L"c:\\bbs\\BOARD", 3, L"\\\\?\\C:\\",
       L"\\\\?\\C:\\BBS\\Board", true},
      {"with separators at the end", L"C:\\BBS\\Board\\\\", 3, L"\\\\?\\C:\\",
       L"\\\\?\\C:\\BBS\\Board\\", true},
      {"the drive itself", L"C:\\", 3, L"\\\\?\\C:\\", L"\\\\?\\C:\\", true},
      {"a link on the way", L"C:\\BBS\\Link\\Board", 3, L"\\\\?\\C:\\",
       L"\\\\?\\C:\\Hidden\\Board", false},
      {"a link at its name", L"C:\\BBS\\Board", 3, L"\\\\?\\C:\\",
       L"\\\\?\\C:\\BBS\\Hidden", false},
      {"the same names on another drive", L"C:\\BBS\\Board", 3, L"\\\\?\\C:\\",
       L"\\\\?\\D:\\BBS\\Board", false},
      {"a longer last name", L"C:\\BBS\\Board", 3, L"\\\\?\\C:\\",
       L"\\\\?\\C:\\BBS\\Board2", false},
      {"a name one level up", L"C:\\BBS\\Board", 3, L"\\\\?\\C:\\",
       L"\\\\?\\C:\\BBS", false},
      {"a substituted drive", L"S:\\Board", 3, L"\\\\?\\C:\\Boards",
       L"\\\\?\\C:\\Boards\\Board", true},
      {"a link behind a substituted drive", L"S:\\Board", 3,
       L"\\\\?\\C:\\Boards", L"\\\\?\\C:\\Hidden", false},
      {"a network drive", L"Z:\\Board", 3, L"\\\\?\\UNC\\server\\share\\",
       L"\\\\?\\UNC\\server\\share\\Board", true},
      {"a share", L"\\\\server\\share\\Board", 15, L"\\\\?\\UNC\\server\\share",
       L"\\\\?\\UNC\\server\\share\\Board", true},
      {"another share's folder of the name", L"\\\\server\\share\\Board", 15,
       L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\other\\Board",
       false},
      {"from a current folder reached by a link", L"C:\\Users\\Sysop\\Board",
       14, L"\\\\?\\C:\\Elsewhere", L"\\\\?\\C:\\Elsewhere\\Board", true},
      {"a link below the current folder", L"C:\\Users\\Sysop\\Board", 14,
       L"\\\\?\\C:\\Users\\Sysop", L"\\\\?\\C:\\Hidden", false},
      {"another case of a letter beyond Z", L"C:\\BBS\\\u00e4rger", 3,
       L"\\\\?\\C:\\", L"\\\\?\\C:\\BBS\\\u00c4rger", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReachedByItsNames(c.given, c.base, c.resolved_base, c.resolved),
              c.reached)
        << c.label;
  }
  EXPECT_EQ(PlainPath(L"\\\\?\\UNC\\server\\share\\Board\\"),
            L"\\\\server\\share\\Board");
  EXPECT_EQ(PlainPath(L"\\\\?\\C:\\BBS//Board"), L"C:\\BBS\\Board");
}

// Started with standard input, output and error closed, as a careless
// cron line or a daemon may start it, the program must not take a data file
// for its console: a user named Y... would be read as the answer yes, and
// the screen text would be written over the first records.
TEST(ClosedStreams, NeverTakeADataFileForTheConsole) {
  // Wine itself needs descriptors 0 to 2: started without them, its
  // connection to the wine server takes their place and the run breaks
  // off. Windows has no such reuse of standard handles.
  SKIP_FOR_WINDOWS_BUILD("wine cannot start with closed descriptors");
  TempDir dir;
  const std::string users =
      UserFile({MakeUser("Yannick Novak", "Nibbler"), MakeBlankUser(),
                MakeUser("Yolanda Quade", "QWK")});
  const std::string index =
      Records<BioIndexRecord>({MakeIndex({1}), MakeIndex({}), MakeIndex({2})});
  dir.Write("USERS.QAL", users);
  dir.Write("BIOIDX.QAL", index);
  RunOptions closed;
  closed.closed_streams = true;

  RunResult result = RunQalmaint(dir.path(), {"DELETE", "Y"}, closed);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("USERS.QAL"), users);

  result = RunQalmaint(dir.path(), {"PACK"}, closed);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("USERS.QAL"),
            UserFile({MakeUser("Yannick Novak", "Nibbler"),
                      MakeUser("Yolanda Quade", "QWK")}));
  EXPECT_EQ(dir.Read("BIOIDX.QAL"),
            Records<BioIndexRecord>({MakeIndex({1}), MakeIndex({2})}));
}

}  // namespace
}  // namespace qalmaint::test
