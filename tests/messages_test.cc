// The lines a sysop meets first when something is wrong, from the real
// programs: each names where and who, on standard error, and standard
// output is what it always was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace qalmaint::test {
namespace {

void WriteChat(const TempDir& dir) {
  dir.Write("USERS.QAL",
            UserFile({MakeUser("Ann Able", "Ann", 10, DaysAgo(5)),
                      MakeUser("Bob Baker", "Bob", 10, DaysAgo(400))}));
  dir.Write("BIOIDX.QAL", Records(std::vector<BioIndexRecord>{MakeIndex({1}),
                                                              MakeIndex({2})}));
  dir.Write("BIORESP.QAL", Records(std::vector<BioResponseRecord>{
                               MakeResponse(1), MakeResponse(2)}));
}

// The name the kernel lists a process under, as the programs read it.
std::string ProcessName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

const std::string kPurgeHeader =
    "PURGE - Deleting users with security < 65535 who are idle at least 30 "
    "days...\n\n";
const std::string kPackHeader =
    "PACK - Removing blank user records from USERS.QAL...\n\n";

// `text` with each {folder} replaced by `folder`.
std::string WithFolder(std::string text, const std::string& folder) {
  constexpr std::string_view kMark = "{folder}";
  for (std::size_t at; (at = text.find(kMark)) != std::string::npos;) {
    text.replace(at, kMark.size(), folder);
  }
  return text;
}

struct Case {
  std::string label = {};
  bool qalinfo = false;
  // Only where the system has owners, locks and names that differ in case
  // alone: not the Windows build.
  bool posix_only = false;
  bool needs_root = false;
  // The name of the folder the program runs in, in the test's folder, and
  // as the messages show it.
  std::string folder = "qal";
  std::string shown_folder = "qal";
  // Whether it holds the chat's three files, and what is done to them then.
  bool files = true;
  std::function<void(const std::string& chat)> lay = {};
  // Whether the test holds the folder's lock, as a backup under flock(1)
  // would.
  bool locked = false;
  std::vector<std::string> args = {};
  std::string output = {};
  // The whole of standard error, {folder} standing for the folder as the
  // program names it.
  std::string errors = {};
  // Where the system's own words end the line (Windows has others), the
  // line up to them.
  std::string posix_reason = {};
};

TEST(Messages, SayWhereAndWhoOnStandardErrorAlone) {
  const std::string not_found = "No such file or directory";
  const std::string cannot_open_users =
      kBanner + kPurgeHeader + "Can't open USERS.QAL!  Aborting...\n";
  // Root's run works as the folder's owner, who may not read a file of
  // root's.
  const std::string refused =
      "Permission denied (file owner " + ShownUser(0) + ", group " +
      ShownGroup(0) + ", mode 0600; working as " + ShownUser(kNobody) + ")\n";
  // The folder and its files are nobody's, but USERS.QAL is root's alone.
  const auto give_to_nobody_but_users = [](const std::string& chat) {
    for (const auto& entry : std::filesystem::directory_iterator(chat)) {
      ASSERT_EQ(chown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chown(chat.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown((chat + "/USERS.QAL").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod((chat + "/USERS.QAL").c_str(), 0600), 0);
  };
  const auto two_indexes = [](const std::string& chat) {
    std::filesystem::rename(chat + "/BIOIDX.QAL", chat + "/bioidx.qal");
    std::filesystem::copy_file(chat + "/bioidx.qal", chat + "/BioIdx.qal");
  };
  const std::string holder = "process " + std::to_string(getpid()) + " (" +
                             ProcessName(getpid()) + ")";
  const std::string collision =
      "several files are named BIOIDX.QAL but for the case of letters: "
      "BioIdx.qal, bioidx.qal; rename or remove all but the one the chat "
      "uses, then run the command again\n";
  const std::vector<Case> cases = {
      {.label = "a missing user file",
       .files = false,
       .args = {"PURGE", "/D30"},
       .output = cannot_open_users,
       .errors = "qalmaint: USERS.QAL in {folder}: ",
       .posix_reason = not_found},
      {.label = "qalinfo, a missing user file",
       .qalinfo = true,
       .files = false,
       .args = {"users"},
       .errors = "qalinfo: cannot open USERS.QAL in {folder}: ",
       .posix_reason = not_found},
      // Whoever named the folder chose its bytes: no control byte of them
      // reaches the terminal.
      {.label = "a folder named with control bytes",
       .posix_only = true,
       .folder = "bbs\x1b[2J\x07qal",
       .shown_folder = "bbs\\x1B[2J\\x07qal",
       .files = false,
       .args = {"PURGE", "/D30"},
       .output = cannot_open_users,
       .errors = "qalmaint: USERS.QAL in {folder}: ",
       .posix_reason = not_found},
      {.label = "a permission failure as the folder's owner",
       .posix_only = true,
       .needs_root = true,
       .lay = give_to_nobody_but_users,
       .args = {"PURGE", "/D30"},
       .output = cannot_open_users,
       .errors = "qalmaint: USERS.QAL in {folder}: " + refused},
      {.label = "qalinfo, a permission failure as the folder's owner",
       .qalinfo = true,
       .posix_only = true,
       .needs_root = true,
       .lay = give_to_nobody_but_users,
       .args = {"purge", "/D30"},
       .errors = "qalinfo: cannot open USERS.QAL in {folder}: " + refused},
      {.label = "qalinfo, a held lock",
       .qalinfo = true,
       .posix_only = true,
       .locked = true,
       .args = {"check"},
       .errors = "qalinfo: another program holds the data folder's lock (a "
                 "qalmaint command changing the files, a backup, the chat): " +
                 holder + "; run qalinfo again when it has finished\n"},
      {.label = "a held lock",
       .posix_only = true,
       .locked = true,
       .args = {"PACK"},
       .output = kBanner + kPackHeader +
                 "Another QALMaint is working in this folder!  Aborting...\n",
       .errors = "qalmaint: another program holds this folder's lock (a "
                 "QALMaint run, a backup, the chat): " +
                 holder + "\n"},
      {.label = "two index files whose names differ in case alone",
       .posix_only = true,
       .lay = two_indexes,
       .args = {"PACK"},
       .output =
           kBanner + kPackHeader + "Can't open BIOIDX.QAL!  Aborting...\n",
       .errors = "qalmaint: " + collision},
      {.label = "qalinfo, two index files whose names differ in case alone",
       .qalinfo = true,
       .posix_only = true,
       .lay = two_indexes,
       .args = {"check"},
       .errors = "qalinfo: " + collision +
                 "qalinfo: cannot open BIOIDX.QAL in {folder}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.posix_only && TestingWindowsBuild()) continue;
    if (c.needs_root && geteuid() != 0) continue;
    if (c.qalinfo && QalinfoUnderTest().empty()) continue;
    TempDir dir;
    const std::string chat = dir / c.folder;
    ASSERT_EQ(mkdir(chat.c_str(), 0755), 0);
    if (c.files) {
      TempDir files;
      WriteChat(files);
      for (const char* name : {"USERS.QAL", "BIOIDX.QAL", "BIORESP.QAL"}) {
        std::filesystem::copy_file(files / name, chat + "/" + name);
      }
      if (c.lay) c.lay(chat);
    }
    std::optional<FolderLock> lock;
    if (c.locked) lock.emplace(chat);
    const RunResult result = c.qalinfo
                                 ? RunProgram(QalinfoUnderTest(), chat, c.args)
                                 : RunQalmaint(chat, c.args);
    EXPECT_EQ(result.output, c.output);
    EXPECT_NE(result.exit_status, 0);
    const std::string shown =
        dir.Shown() + (TestingWindowsBuild() ? "\\" : "/") + c.shown_folder;
    const std::string errors = WithFolder(c.errors, shown);
    if (c.posix_reason.empty()) {
      EXPECT_EQ(result.errors, errors);
    } else if (!TestingWindowsBuild()) {
      EXPECT_EQ(result.errors, errors + c.posix_reason + "\n");
    } else {
      EXPECT_TRUE(result.errors.starts_with(errors) &&
                  result.errors.find('\n') == result.errors.size() - 1)
          << result.errors;
    }
  }
}

// The help of `qalinfo purge` names the options it reads as qalmaint does.
TEST(Messages, PurgeHelpShowsItsSynopsis) {
  if (QalinfoUnderTest().empty()) GTEST_SKIP() << "qalinfo is not built";
  TempDir dir;
  const RunResult result =
      RunProgram(QalinfoUnderTest(), dir.path(), {"purge", "--help"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_NE(result.output.find(
                "\nUsage: qalinfo purge [OPTIONS] [/S<sec>] [/D<days>]\n"),
            std::string::npos)
      << result.output;
}

}  // namespace
}  // namespace qalmaint::test
