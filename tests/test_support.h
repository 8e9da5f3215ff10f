// What the tests share: a temporary data folder, running the real qalmaint
// in it (through pipes or on a pseudo-terminal), and record fixtures.
#ifndef QALMAINT_TESTS_TEST_SUPPORT_H_
#define QALMAINT_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/bio_records.h"
#include "records/user_record.h"

namespace qalmaint::test {

// The tests drive the native build, or with QALMAINT_TEST_WINDOWS_BUILD set
// to a command that runs qalmaint.exe (under wine) the Windows build. The
// tests that drive the commands in this process, and those that need what
// only POSIX has (a pseudo-terminal's settings, a link to a file, owners
// and permission bits, a flock, a locale), skip themselves then.
bool TestingWindowsBuild();
// The program the tests run.
const char* ProgramUnderTest();
// qalinfo as the tests run it: the native build's, or under
// QALMAINT_TEST_WINDOWS_BUILD the command in QALINFO_TEST_WINDOWS_BUILD that
// runs qalinfo.exe.
std::string QalinfoUnderTest();

#define SKIP_FOR_WINDOWS_BUILD(why)                                     \
  do {                                                                  \
    if (::qalmaint::test::TestingWindowsBuild()) GTEST_SKIP() << (why); \
  } while (false)
#define SKIP_IN_PROCESS_FOR_WINDOWS_BUILD() \
  SKIP_FOR_WINDOWS_BUILD("drives the commands with the native Env")

// A build for another architecture runs under an emulator (qemu-user):
// ctest starts the test programs through it, and the tests start the
// programs through it too. The words of its command, or none for a build
// that the kernel runs itself.
std::vector<std::string> Emulator();
bool UnderEmulator();
// The name the system gives a running qalmaint (its comm, as /proc/locks'
// holders are named): under an emulator, the emulator's.
std::string RunningProgramName();

#define SKIP_UNDER_EMULATOR(why)                                  \
  do {                                                            \
    if (::qalmaint::test::UnderEmulator()) GTEST_SKIP() << (why); \
  } while (false)

// Under an emulator the programs run on the cross libraries, whose iconv
// modules are not installed: there the code pages cannot be converted, and a
// test of the conversions has nothing to test.
bool CodePagesConvert();
// The line a run says first where the system cannot convert the chat's code
// page, as under an emulator without the cross libraries' conversions.
inline constexpr char kCannotConvertLine[] =
    "This system cannot convert code page 437 (QALMAINT_CODEPAGE); its text "
    "passes unconverted.";
#define SKIP_WITHOUT_CODE_PAGES()                                           \
  do {                                                                      \
    if (::qalmaint::test::UnderEmulator() &&                                \
        !::qalmaint::test::CodePagesConvert()) {                            \
      GTEST_SKIP() << "this system's iconv has no converter for code page " \
                      "437 (the cross libraries carry no iconv modules)";   \
    }                                                                       \
  } while (false)

// The banner block that every run prints before anything else. Which
// edition it names is known only when the tests run, and other files build
// constants of their own from it before that: so it is a value that makes
// its text when asked, not a string made once in some order.
class BannerText {
 public:
  operator std::string() const;  // NOLINT: used as the string it stands for
  std::string operator+(std::string_view rest) const {
    return std::string(*this) + std::string(rest);
  }
};
inline constexpr BannerText kBanner;

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The folder as the programs name it in their messages: its path, and for
  // the Windows build the path wine gives it (Z:\tmp\...).
  std::string Shown() const;
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

  // Whole files as byte strings.
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Sets the file's length, creating it if need be; what it grows by is a
  // hole that reads as zeros and takes no room on the disk.
  void Resize(const std::string& name, std::uint64_t length) const;
  // Writes bytes at an offset of an existing file.
  void WriteAt(const std::string& name, std::uint64_t offset,
               const std::string& bytes) const;
  // `length` bytes from an offset, fewer where the file ends before.
  std::string ReadAt(const std::string& name, std::uint64_t offset,
                     std::size_t length) const;
  std::uint64_t Length(const std::string& name) const;
  // The names in the folder, sorted.
  std::vector<std::string> List() const;
  // A file's bytes, or nothing when there is no such name.
  std::optional<std::string> Contents(const std::string& name) const;
  // Every file by name, and writing such a set back.
  using Files = std::map<std::string, std::string>;
  Files Snapshot() const;
  void Lay(const Files& files) const;

 private:
  std::string path_;
};

// Holds the folder's lock as a running QALMaint holds it (LOCK_EX), or as
// qalinfo does (LOCK_SH), for as long as it lives.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir, int kind = LOCK_EX);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

struct RunResult {
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error (pipes only)
  int exit_status = -1;
  int signal = 0;  // the signal that ended it, if one did
};

struct RunOptions {
  std::string input;            // fed to standard input, then end of input
  long file_size_limit = -1;    // RLIMIT_FSIZE in bytes, -1 for none
  bool closed_streams = false;  // start it with descriptors 0, 1, 2 closed
  // Reads only this many bytes of the output, then closes the pipe, as
  // `qalmaint ... | head -c N` would; -1 reads all of it.
  long output_limit = -1;
  // LC_ALL for the run. The C locale passes every byte as it is, so that
  // what the program prints can be compared byte for byte.
  std::string locale = "C";
  // More NAME=value settings; QALMAINT_CODEPAGE is unset unless given here.
  std::vector<std::string> environment = {};
  // A run still going after this many seconds ends with SIGALRM, so that a
  // run that would hang fails the test instead.
  unsigned alarm_seconds = 60;
  // Run it as the user nobody when the tests run as root, so that file
  // permissions hold for it.
  bool unprivileged = false;
  // A program of the machine the tests run on (its shell), started as it
  // is and not under the emulator the build's programs need.
  bool of_this_machine = false;
  // Every file lease asked for (fcntl F_SETLEASE) is refused with this
  // error number, as where the file system, the kernel's setting or the
  // user's rights allow none; 0 for none refused.
  int lease_error = 0;
  // Where set, the program is stopped where it first gives a lease back,
  // runs this meanwhile (what another process may do at just that moment),
  // and then goes on untraced.
  std::function<void()> while_leased = {};
};

// The unprivileged user the tests run the programs as, and give folders to,
// when they run as root.
inline constexpr uid_t kNobody = 65534;
// A user and a group as the programs name them in a message: "nobody (uid
// 65534)", "nogroup (gid 65534)", by the system's names for them.
std::string ShownUser(uid_t uid);
std::string ShownGroup(gid_t gid);
// Whether nobody may run `binary`: the build folder may lie where only its
// owner can reach it.
bool NobodyCanRun(const std::string& binary);
// `binary` where nobody can run it there, or else a copy of it that nobody
// can run (a test failure when none can be made). RunProgram runs this for
// a run that is `unprivileged`.
std::string ReachableByNobody(const std::string& binary);

// A data folder named to each program as the nightly job names it: qalinfo
// -C `folder` users --all, and qalmaint PURGE /D30 with QALMAINT_FOLDER, both
// started in `cwd`. `info` is left empty where qalinfo is not built.
struct FolderRuns {
  RunResult info;
  RunResult purge;
};
FolderRuns RunInFolder(const std::string& cwd, const std::string& folder);
// Both refused to enter `folder`, touching nothing, for the reason `why`
// ("it leads through a symbolic link that ...").
void ExpectFolderRefused(const FolderRuns& runs, const std::string& folder,
                         const std::string& why);
// Both entered it: qalinfo listed Ann Archer, and PURGE ran.
void ExpectFolderEntered(const FolderRuns& runs);

// The five commands that change files, on a user named `name`, each with
// the header line it prints first.
struct WritingCommand {
  std::vector<std::string> args;
  std::string header;
};
std::vector<WritingCommand> WritingCommands(const std::string& name);

// Command lines as a sysop might type them for cron or at the prompt, the
// command word first: those the programs refuse, with the refusal's words
// (what follows the program's name on standard error); those they take,
// with the line of the command's header that shows what it was given; and
// those that ask for the command's help screen, which qalmaint shows in
// place of the command and qalinfo options refuses with `refusal`.
struct OptionLine {
  std::vector<std::string> args;
  std::string refusal;  // empty for a line that is taken
  std::string header;   // for a line that is taken
  bool help = false;
  // Where qalinfo purge refuses the line as naming no option of PURGE's at
  // all: the argument, as its refusal shows it.
  std::string unexpected = {};
};
std::vector<OptionLine> OptionLines();

// Runs build/qalmaint with the arguments in `dir`, with no controlling
// terminal, and waits for it.
RunResult RunQalmaint(const std::string& dir,
                      const std::vector<std::string>& args,
                      const RunOptions& options = {});

// The same for another program of the build.
RunResult RunProgram(const std::string& binary, const std::string& dir,
                     const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Runs `line` in `dir` as a sysop types it into the shell of the system
// under test: sh, or for the Windows build cmd.exe, through the command in
// QALMAINT_TEST_WINDOWS_SHELL (wine's).
RunResult RunInSystemShell(const std::string& dir, const std::string& line);

struct TerminalOptions {
  std::string locale = "C";        // LC_ALL, as for RunOptions
  std::string terminal = "xterm";  // TERM; empty leaves it unset
  std::vector<std::string> environment = {};
  // Signals the program starts with set to be ignored, as nohup or a
  // script's trap '' leaves them.
  std::vector<int> ignored_signals = {};
  // Standard output into a pipe that cat copies to the terminal, as into a
  // pager; standard input stays the terminal.
  bool output_through_pipe = false;
  std::string program = {};     // the program to run; empty for qalmaint
  unsigned short columns = 80;  // the terminal's width
  // Keys typed before the program starts: it is run only once the terminal,
  // still editing lines, has echoed them, so they are surely typed ahead.
  std::string typed_ahead = {};
};

// qalmaint on a pseudo-terminal of its own, driven like a person at a
// keyboard.
class TerminalSession {
 public:
  TerminalSession(const std::string& dir, const std::vector<std::string>& args,
                  const TerminalOptions& options = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Reads the terminal until `text` has appeared in what it showed; false if
  // it did not within a generous time.
  bool WaitFor(const std::string& text);
  void Type(const std::string& keys);
  // Sends the program a signal, as kill(1) would.
  void Signal(int signal_number);
  // Waits for the program to end and reads what it still printed.
  RunResult Finish();
  // Whether the terminal echoes typed keys now.
  bool Echoes() const;
  // What was typed but never read, left for whatever reads the terminal
  // next (the shell). Only once the program has ended.
  std::string UnreadInput();
  const std::string& screen() const { return screen_; }

 private:
  // Reads what the terminal shows, waiting for it until `deadline`; false
  // when nothing came by then.
  bool ReadUntil(std::chrono::steady_clock::time_point deadline);
  int master_ = -1;
  // The terminal's own end stays open here too, so that what was typed
  // stays in it after the program ends.
  int slave_ = -1;
  // The read end of a pipe whose write end only the program (and what it
  // runs) holds: it reads as ended when they all have ended.
  int lifeline_ = -1;
  pid_t child_ = -1;
  std::string screen_;
};

// What a run showed on a terminal, which turns each line end into a
// carriage return and a line feed.
std::string AsShown(const std::string& output);

// Everything a PACK prints after its walk when it completes, having removed
// `removed` records.
std::string PackClosing(int removed);

// For outputs too long to print whole: where they part, if they do.
void ExpectSameText(const std::string& actual, const std::string& expected);

// A record in which every byte differs from its neighbours and none is 0,
// so that a field written one byte off shows, and so does any change to
// the bytes the chat owns.
UserRecord PatternedUser();

// Where a replacement of `name` by its working file may have been stopped:
// the new contents whole under the working name beside the old contents or
// no file under the name, or the new contents in place and the working
// name gone.
void ExpectWholeSomewhere(const TempDir& dir, const std::string& name,
                          const std::string& working, const std::string& old,
                          const std::string& replaced);

// One data file of a pair that a command replaces together: its names and
// its contents before and after.
struct ReplacedFile {
  std::string name, working;
  std::string old, replaced;
};
// After a failure part way through replacing a pair: each file whole under
// one of its names, the pair never half old and half new under the data
// names, and no other file in the folder but the replacement's record.
void ExpectPairWholeSomewhere(const TempDir& dir, const ReplacedFile& first,
                              const ReplacedFile& second);

// A patterned user with these fields set.
UserRecord MakeUser(const std::string& real_name, const std::string& handle,
                    std::uint16_t security = 10,
                    CalendarDate last_entered = {1995, 14, 3});
// A record whose first byte is 0 and whose other bytes are not.
UserRecord MakeBlankUser();
// A date written year, day, month, the order in which the chat stores it.
// A field value above the signed range is written as the byte or word the
// file holds, so that a test shows what a stored 200 or 65535 means.
CalendarDate Date(int year, int day, int month);
// The date `days` days before today (negative: after), in local time.
CalendarDate DaysAgo(int days);

std::string Bytes(const UserRecord& record);
std::string Bytes(const BioIndexRecord& record);
std::string Bytes(const BioResponseRecord& record);
std::string UserFile(const std::vector<UserRecord>& users);
// What DELETE and PURGE leave of a user's record.
inline const std::string kZeroRecord(UserRecord::kSize, '\0');

// The name with the letters A to Z in lower case, as the chat under DOSEMU
// may have created it.
std::string Lower(std::string name);

// USERS.QAL of `records` records that takes no room on the disk: all zero
// but for the users written at the given record numbers.
void WriteSparseUserFile(
    const TempDir& dir, std::uint64_t records,
    const std::vector<std::pair<std::uint64_t, UserRecord>>& users = {});

// An index record with the given entries from entry 0 on, the rest 0.
BioIndexRecord MakeIndex(std::initializer_list<ResponseRef> entries);
// A response record whose bytes all tell its seed apart from others.
BioResponseRecord MakeResponse(int seed);

// Concatenated records.
template <typename Record>
std::string Records(const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& r : records) bytes += Bytes(r);
  return bytes;
}

}  // namespace qalmaint::test

#endif  // QALMAINT_TESTS_TEST_SUPPORT_H_
