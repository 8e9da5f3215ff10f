// The folder against other runs and odd files: one QALMaint at a time,
// nothing but regular files taken for data files, short reads taken for
// failed ones, and the system's reasons on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/bio_pack.h"
#include "commands/delete_setsec.h"
#include "commands/pack.h"
#include "commands/purge.h"
#include "fault_env.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

using Files = TempDir::Files;

// A small system in which every command has something to do.
void LayData(const TempDir& dir) {
  dir.Write("USERS.QAL",
            UserFile({MakeUser("Ann Archer", "Ace", 10, DaysAgo(400)),
                      MakeBlankUser(),
                      MakeUser("Bob Baker", "Bee", 10, DaysAgo(2))}));
  dir.Write("BIOIDX.QAL",
            Records<BioIndexRecord>(
                {MakeIndex({2}), MakeIndex({}), MakeIndex({3, 2})}) +
                "partial");
  dir.Write("BIORESP.QAL",
            Records<BioResponseRecord>({MakeResponse(1), MakeResponse(2),
                                        MakeResponse(3), MakeResponse(4)}));
}

const std::vector<WritingCommand> kCommands = WritingCommands("Ann");

const char kBusy[] =
    "Another QALMaint is working in this folder!  Aborting...\n";

// Where the system lists its locks (Linux), the refusal names the holder.
bool SystemNamesLockHolders() {
  return !TestingWindowsBuild() && std::filesystem::exists("/proc/locks");
}

const std::string kBusyWhy =
    "qalmaint: another program holds this folder's lock (a QALMaint run, a "
    "backup, the chat)";

// `holder` is the name the system gives the process that holds the lock.
void ExpectRefusedByTheLock(const TempDir& dir, const std::string& holder) {
  const Files before = dir.Snapshot();
  for (const WritingCommand& command : kCommands) {
    SCOPED_TRACE(command.args[0]);
    const RunResult result = RunQalmaint(dir.path(), command.args, {"y"});
    EXPECT_EQ(result.output, kBanner + command.header + kBusy);
    if (SystemNamesLockHolders()) {
      EXPECT_TRUE(result.errors.starts_with(kBusyWhy + ": process "))
          << result.errors;
      EXPECT_TRUE(result.errors.ends_with(" (" + holder + ")\n"))
          << result.errors;
    } else {
      EXPECT_EQ(result.errors, kBusyWhy + ".\n");
    }
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_TRUE(dir.Snapshot() == before) << "a file was changed";
  }
}

TEST(FolderLock, EveryCommandRefusesAFolderLockedByAnother) {
  SKIP_FOR_WINDOWS_BUILD("the Windows build's lock is no flock");
  TempDir dir;
  LayData(dir);
  FolderLock held(dir.path());
  // The holder is this test: its pid and its name exactly.
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);
  const RunResult one = RunQalmaint(dir.path(), {"PACK"});
  if (SystemNamesLockHolders()) {
    EXPECT_EQ(one.errors, kBusyWhy + ": process " + std::to_string(getpid()) +
                              " (" + name + ")\n");
  }
  ExpectRefusedByTheLock(dir, name);
  // A help screen changes nothing and takes no lock.
  const RunResult help = RunQalmaint(dir.path(), {"PACK", "?"}, {"x"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.output.find("Aborting"), std::string::npos);
}

// The lock lasts as long as the process, through every wait for a key, and
// goes with it however it ends.
TEST(FolderLock, ADeleteAtItsPromptKeepsItAndAKilledOneLetsGo) {
  TempDir dir;
  LayData(dir);
  {
    TerminalSession waiting(dir.path(), {"DELETE", "Ann"});
    ASSERT_TRUE(waiting.WaitFor("Do you mean Ann Archer (Ace)?"));
    ExpectRefusedByTheLock(dir, RunningProgramName());
    // The session ends with SIGKILL.
  }
  const RunResult pack = RunQalmaint(dir.path(), {"PACK"});
  EXPECT_EQ(pack.exit_status, 0);
  EXPECT_TRUE(pack.output.ends_with("\nPack completed.\n")) << pack.output;
}

// The chat holding USERS.QAL open for writing, or a lock or a lease on it:
// PURGE and PACK refuse with status 3 and name the process, changing
// nothing, and leave the lease unbroken. A process that only reads the file
// does not count. The same where the kernel gives no file lease, which
// would have told that no one writes the file.
TEST(FolderLock, AProgramWritingOrLockingAFileMakesTheCommandsRefuse) {
  SKIP_FOR_WINDOWS_BUILD("Windows tells no process holding a file");
  if (!std::filesystem::exists("/proc/self/fdinfo")) {
    GTEST_SKIP() << "the system lists no process's open files";
  }
  enum Hold { kNothing, kFlock, kWriteLease };
  const struct {
    const char* what;
    int flags;
    Hold hold;
    const char* said;  // null where the commands run
  } cases[] = {
      {"open for writing", O_WRONLY | O_APPEND, kNothing,
       "has it open for writing"},
      {"locked", O_RDONLY, kFlock, "holds a lock on it"},
      {"leased", O_RDONLY, kWriteLease, "holds a lock on it"},
      {"only read", O_RDONLY, kNothing, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An emulator may give no leases.
    if (c.hold == kWriteLease && UnderEmulator()) continue;
    TempDir dir;
    LayData(dir);
    // Looked at before the holder holds it: a read breaks a write lease.
    const Files before = dir.Snapshot();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      // A broken lease would be told by SIGIO, and seen in /proc/locks.
      signal(SIGIO, SIG_IGN);
      const int fd = open((dir / "USERS.QAL").c_str(), c.flags);
      if (fd < 0 || (c.hold == kFlock && flock(fd, LOCK_SH) != 0) ||
          (c.hold == kWriteLease && fcntl(fd, F_SETLEASE, F_WRLCK) != 0)) {
        _exit(1);
      }
      (void)!write(ready[1], "x", 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(holder) + "/comm"),
                 name);
    // Leases refused as by a file system that has none, and as to a user
    // who neither owns the file nor may lease it; the seccomp filter that
    // refuses them needs the system's own call numbers.
    std::vector<int> lease_errors = {0};
    if (!UnderEmulator()) {
      lease_errors.insert(lease_errors.end(), {EINVAL, EACCES});
    }
    for (const WritingCommand& command : kCommands) {
      if (command.args[0] != "PURGE" && command.args[0] != "PACK") continue;
      for (const int lease_error : lease_errors) {
        SCOPED_TRACE(command.args[0] + ", leases refused with errno " +
                     std::to_string(lease_error));
        RunOptions options;
        options.lease_error = lease_error;
        const RunResult result = RunQalmaint(dir.path(), command.args, options);
        if (c.said == nullptr) {
          EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
          continue;
        }
        EXPECT_EQ(result.output,
                  kBanner + command.header +
                      "USERS.QAL is in use by another program!  Aborting...\n");
        EXPECT_EQ(result.errors, "qalmaint: USERS.QAL: process " +
                                     std::to_string(holder) + " (" + name +
                                     ") " + c.said + "\n");
        EXPECT_EQ(result.exit_status, 3);
      }
    }
    if (c.hold == kWriteLease) {
      // As the kernel lists it: "1: LEASE  ACTIVE    WRITE 4242 ...".
      std::ifstream locks("/proc/locks");
      std::string line;
      std::string held;
      while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, state, access, pid;
        fields >> number >> kind >> state >> access >> pid;
        if (pid == std::to_string(holder))
          held = kind + " " + state + " " + access;
      }
      EXPECT_EQ(held, "LEASE ACTIVE WRITE") << "the lease was broken";
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    if (c.said != nullptr) {
      EXPECT_TRUE(dir.Snapshot() == before) << "a file was changed";
    }
  }
}

// The kernel's read lease tells that no one writes a file; while a run
// holds it, anyone who may open the file for writing breaks it, and the
// kernel signals the run (SIGIO, which would end it). Such an open comes
// here at the last moment of the lease: the run goes on as if it had come
// a moment later.
TEST(FolderLock, AnOpenForWritingThatBreaksTheLeaseEndsNoRun) {
  SKIP_FOR_WINDOWS_BUILD("Windows has no file leases");
  SKIP_UNDER_EMULATOR("the tracer needs the system's own call numbers");
  if (!QALMAINT_HAVE_FILE_LEASES) GTEST_SKIP() << "built without leases";
  TempDir dir;
  LayData(dir);
  std::vector<int> refusals;  // the errno of each open refused
  RunOptions options;
  options.while_leased = [&] {
    for (const char* name : {"USERS.QAL", "BIOIDX.QAL", "BIORESP.QAL"}) {
      const int fd = open((dir / name).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) refusals.push_back(errno);
      if (fd >= 0) close(fd);
    }
  };
  const RunResult result = RunQalmaint(dir.path(), {"PACK"}, options);
  // The open of the file under the lease broke it, refused for now.
  EXPECT_EQ(refusals, std::vector<int>{EWOULDBLOCK});
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(result.output.ends_with("\nPack completed.\n")) << result.output;
}

TEST(FolderLock, AFolderThatCannotBeLockedIsWorkedOnAsBefore) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  TempDir dir;
  LayData(dir);
  InFolder in(dir.path());
  FaultEnv busy(0);
  busy.lock_result = Status::Kind::kBusy;
  EXPECT_EQ(PackUsers(busy, busy, PackOptions{}), Outcome::kBusy);
  EXPECT_EQ(busy.operations(), 0);
  FaultEnv unsupported(0);
  unsupported.lock_result = Status::Kind::kUnsupported;
  EXPECT_EQ(PackUsers(unsupported, unsupported, PackOptions{}),
            Outcome::kCompleted);
}

// Windows cannot enter a folder one name at a time, as POSIX root does:
// the path the system resolves for the opened folder must be the one
// given. A board reached through a link, at its own name or on the way, is
// refused by qalinfo -C and by qalmaint's QALMAINT_FOLDER alike, and the
// board behind the link stays as it was; a board by its own path, absolute
// or from the current folder, is entered. Wine shows a link of the POSIX
// side as Windows shows a symbolic link.
TEST(FolderPaths, AWindowsFolderReachedThroughALinkIsRefused) {
  if (!TestingWindowsBuild()) {
    GTEST_SKIP() << "POSIX walks the path one name at a time (SharedFolder)";
  }
  // The Windows name wine gives a path of the POSIX side.
  const auto windows_name = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
  };
  const struct {
    const char* label;
    bool relative;     // the path from the current folder, not absolute
    const char* path;  // from the folder that holds the links
    const char* link;  // the link named in the refusal; none to enter
  } cases[] = {
      {"a link at the folder's name", false, "link", "link"},
      {"a link at its name, with a separator after it", false, "link/", "link"},
      {"a link on the way", false, "up/board", "up"},
      {"a link from the current folder", true, "up/board", "up"},
      {"the folder by its own path", false, "real/board", nullptr},
      {"the folder from the current folder", true, "real/board", nullptr},
  };
  TempDir model;
  LayData(model);
  const std::vector<std::string> names = model.List();
  const auto bytes_of = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A board of its own, a copy of the model's.
  const auto lay_board = [&](const std::string& board) {
    std::filesystem::create_directories(board);
    for (const std::string& name : names) {
      std::filesystem::copy_file(model / name, board + "/" + name);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir top;
    TempDir hidden;  // another board's folder, reached only through links
    lay_board(top / "real/board");
    lay_board(hidden / "board");
    std::filesystem::create_directory_symlink(hidden / "board", top / "link");
    std::filesystem::create_directory_symlink(hidden.path(), top / "up");
    const std::string path = c.relative ? c.path : top / c.path;
    const std::string& cwd = top.path();

    const FolderRuns runs = RunInFolder(cwd, path);
    if (c.link != nullptr) {
      const std::string target =
          std::string(c.link) == "up" ? hidden.path() : hidden / "board";
      ExpectFolderRefused(runs, path,
                          "it leads through a symbolic link that is not "
                          "trusted, not followed: " +
                              std::string(c.link) + " leads to " +
                              windows_name(target));
    } else {
      ExpectFolderEntered(runs);
      EXPECT_TRUE(bytes_of(top / "real/board/USERS.QAL") !=
                  model.Read("USERS.QAL"))
          << "Ann was not purged";
    }
    for (const std::string& name : names) {
      EXPECT_TRUE(bytes_of(hidden / "board/" + name) == model.Read(name))
          << name << " behind the links was changed";
    }
  }
}

// Opening a FIFO for reading waits for a writer; the commands must not.
// Whatever stands at a data file's name and is no regular file gets that
// file's open failure at once, and no file is changed.
TEST(DataFiles, OnlyRegularFilesAreOpened) {
  struct Case {
    const char* name;
    const char* kind;                   // "fifo", "folder" or "device"
    std::vector<std::size_t> commands;  // indexes into kCommands
  } cases[] = {
      {"USERS.QAL", "fifo", {0, 1, 2, 3}}, {"BIOIDX.QAL", "fifo", {3, 4}},
      {"BIORESP.QAL", "fifo", {4}},        {"USERS.QAL", "folder", {0, 2, 3}},
      {"USERS.QAL", "device", {0, 2, 3}},  {"BIOIDX.QAL", "device", {4}},
  };
  for (const Case& c : cases) {
    for (const std::size_t k : c.commands) {
      const WritingCommand& command = kCommands[k];
      SCOPED_TRACE(std::string(c.kind) + " at " + c.name + ", " +
                   command.args[0]);
      TempDir dir;
      LayData(dir);
      std::filesystem::remove(dir / c.name);
      const std::string kind = c.kind;
      if (kind == "fifo") {
        ASSERT_EQ(mkfifo((dir / c.name).c_str(), 0600), 0);
      } else if (kind == "folder") {
        ASSERT_EQ(mkdir((dir / c.name).c_str(), 0700), 0);
      } else {
        ASSERT_EQ(symlink("/dev/null", (dir / c.name).c_str()), 0);
      }
      const std::vector<std::string> before = dir.List();
      // Built in one piece: GCC 12 takes options.input = "y" for an
      // overlapping copy in an optimised build and warns (-Wrestrict).
      const RunOptions options{.input = "y", .alarm_seconds = 20};
      const RunResult result = RunQalmaint(dir.path(), command.args, options);
      EXPECT_EQ(result.signal, 0);
      EXPECT_TRUE(result.output.ends_with(std::string("Can't open ") + c.name +
                                          "!  Aborting...\n"))
          << result.output;
      EXPECT_EQ(result.exit_status, 1);
      // A folder opened for writing fails in the open itself.
      const std::string prefix =
          std::string("qalmaint: ") + c.name + " in " + dir.Shown() + ": ";
      EXPECT_TRUE(
          result.errors == prefix + "Not a regular file\n" ||
          (kind == "folder" && result.errors == prefix + "Is a directory\n"))
          << result.errors;
      // Nor is a working file left that PACK or BIOPACK had created before
      // the open of the index failed.
      EXPECT_EQ(dir.List(), before);
    }
  }
}

// A data file the chat created in lower case is there, not missing: a
// working file beside it is left over, and nothing is refused. Missing in
// every case, it is waited for.
TEST(DataFiles, AnInterruptedReplacementIsJudgedIgnoringCase) {
  TempDir dir;
  LayData(dir);
  for (const char* name : {"USERS.QAL", "BIOIDX.QAL", "BIORESP.QAL"}) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    std::filesystem::rename(dir / name, dir / lower);
  }
  dir.Write("USERS.NEW", "left over");
  RunResult result = RunQalmaint(dir.path(), {"DELETE", "Nobody"});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(result.output.ends_with("\nDeletion completed.\n"))
      << result.output;

  std::filesystem::rename(dir / "users.qal", dir / "users.new");
  std::filesystem::remove(dir / "USERS.NEW");
  result = RunQalmaint(dir.path(), {"DELETE", "Nobody"});
  EXPECT_EQ(result.exit_status, 5);
  EXPECT_TRUE(result.output.ends_with(
      "USERS.NEW waits to be renamed to USERS.QAL!  Aborting...\n"))
      << result.output;
}

// One line on standard error naming the file and giving the system's
// reason. The Windows build gives the system's own message, in words that
// differ between Windows and wine: there the line's form is checked.
void ExpectReason(const std::string& errors, const std::string& file,
                  const std::string& posix_reason) {
  const std::string line = "qalmaint: " + file + ": ";
  if (!TestingWindowsBuild()) {
    EXPECT_EQ(errors, line + posix_reason + "\n");
    return;
  }
  EXPECT_TRUE(errors.starts_with(line) && errors.size() > line.size() + 1 &&
              errors.find('\n') == errors.size() - 1)
      << errors;
}

// The system's reason for a failure goes to standard error, one line naming
// the file; standard output is as it always was.
TEST(DataFiles, TheSystemsReasonGoesToStandardError) {
  TempDir dir;
  RunResult result = RunQalmaint(dir.path(), {"PURGE", "/D30"});
  EXPECT_TRUE(result.output.ends_with("\nCan't open USERS.QAL!  Aborting...\n"))
      << result.output;
  ExpectReason(result.errors, "USERS.QAL in " + dir.Shown(),
               "No such file or directory");

  LayData(dir);
  RunOptions limited;
  limited.file_size_limit = 3000;
  result = RunQalmaint(dir.path(), {"PACK"}, limited);
  EXPECT_TRUE(result.output.ends_with("Can't write USERS.NEW!  Aborting...\n"))
      << result.output;
  ExpectReason(result.errors, "USERS.NEW", "File too large");
}

// Windows deletes no file that has the read-only attribute. A replacement
// that would meet one half way, after an old file is gone, stops before the
// first deletion, as a refused deletion stops on POSIX, and leaves the
// folder as it was: the attribute is the sysop's, and stays. (On POSIX the
// file may be removed from a folder its user may write, and the command
// completes.)
TEST(DataFiles, AReadOnlyFileStopsAWindowsReplacementBeforeItBegins) {
  if (!TestingWindowsBuild()) {
    GTEST_SKIP() << "the read-only attribute refuses a deletion on Windows";
  }
  const struct {
    const char* command;
    const char* file;
    const char* output_end;
  } cases[] = {
      {"PACK", "BIOIDX.QAL",
       "\nDeleting old USERS.QAL and BIOIDX.QAL...\n"
       "Can't delete BIOIDX.QAL!  Aborting...\n"},
      {"PACK", "USERS.QAL",
       "\nDeleting old USERS.QAL and BIOIDX.QAL...\n"
       "Can't delete USERS.QAL!  Aborting...\n"},
      {"BIOPACK", "BIORESP.QAL",
       "\nDeleting old BIORESP.QAL...\n"
       "Can't delete BIORESP.QAL!  Aborting...\n"},
      // Windows itself refuses already to open a read-only BIOIDX.QAL for
      // update; wine, run as root, opens it, and the check still stops it.
      {"BIOPACK", "BIOIDX.QAL",
       "\nDeleting old BIORESP.QAL...\n"
       "Can't delete BIOIDX.QAL!  Aborting...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + ", " + c.file + " read-only");
    TempDir dir;
    LayData(dir);
    // Wine gives a file that nobody may write the read-only attribute.
    const std::string path = dir / c.file;
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const Files before = dir.Snapshot();

    const RunResult result = RunQalmaint(dir.path(), {c.command});

    EXPECT_TRUE(result.output.ends_with(c.output_end)) << result.output;
    EXPECT_EQ(result.exit_status, 1);
    const std::string line = std::string("qalmaint: ") + c.file + ": ";
    EXPECT_TRUE(result.errors.starts_with(line) &&
                result.errors.ends_with(": the file is read-only\n") &&
                result.errors.find('\n') == result.errors.size() - 1)
        << result.errors;
    EXPECT_TRUE(dir.Snapshot() == before) << "a file was changed or left";
    struct stat status = {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444U) << "the attribute was cleared";
  }
}

struct InProcess {
  const char* name;
  std::function<Outcome(Env&)> run;
};

// A read that brings back fewer bytes than the file holds is a failed read
// for every command: no record is taken from it, nothing is replaced.
TEST(DataFiles, AShortReadIsAFailedRead) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const InProcess commands[] = {
      {"DELETE", [](Env& env) { return DeleteUser(env, env, "B"); }},
      {"SETSEC", [](Env& env) { return SetSecurity(env, env, 5, "B"); }},
      {"PURGE", [](Env& env) { return PurgeUsers(env, env, env, 100, 1); }},
      {"PACK", [](Env& env) { return PackUsers(env, env, PackOptions{}); }},
      {"BIOPACK", [](Env& env) { return PackBiographies(env, env); }},
  };
  for (const InProcess& command : commands) {
    TempDir clean;
    LayData(clean);
    const Files before = clean.Snapshot();
    int reads = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(command.name) + ", read " + std::to_string(n) +
                   " short");
      TempDir dir;
      LayData(dir);
      FaultEnv env(0, "yyy");
      env.ShortReadAt(n);
      Outcome outcome;
      {
        InFolder in(dir.path());
        outcome = command.run(env);
      }
      if (env.reads() < n) {
        // No read number n in the run: the sweep is over.
        EXPECT_EQ(outcome, Outcome::kCompleted);
        break;
      }
      ++reads;
      EXPECT_EQ(outcome, Outcome::kFailed);
      const std::string& output = env.output();
      const std::size_t at = output.rfind("Can't read ");
      ASSERT_NE(at, std::string::npos) << output;
      EXPECT_TRUE(output.ends_with("!  Aborting...\n")) << output;
      // The system reported nothing wrong, so there is no reason to add.
      EXPECT_EQ(env.diagnostics(), "");
      // Every record in USERS.QAL is as it was or blank; the other files are
      // as they were, and no working file is left.
      const Files after = dir.Snapshot();
      for (const auto& [name, bytes] : before) {
        if (name != "USERS.QAL") {
          EXPECT_TRUE(after.at(name) == bytes) << name;
        }
      }
      EXPECT_EQ(after.size(), before.size());
      const std::string& users = after.at("USERS.QAL");
      const std::string& old = before.at("USERS.QAL");
      ASSERT_EQ(users.size(), old.size());
      for (std::size_t r = 0; r < users.size(); r += UserRecord::kSize) {
        const std::string record = users.substr(r, UserRecord::kSize);
        EXPECT_TRUE(record == old.substr(r, UserRecord::kSize) ||
                    record[0] == '\0')
            << "record " << r / UserRecord::kSize;
      }
    }
    EXPECT_GT(reads, 0) << command.name;
  }
}

}  // namespace
}  // namespace qalmaint::test
