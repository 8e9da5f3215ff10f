// qalinfo idle and qalinfo diff, run as the sysop runs them, on boards
// that the real commands have changed; CSV that a spreadsheet cannot run;
// and the system's reason in qalinfo's lines for a file it cannot read.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "fault_env.h"
#include "info/data_set.h"
#include "records/user_record.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

using Json = nlohmann::json;

RunResult Qalinfo(const std::string& dir, const std::vector<std::string>& args,
                  const std::string& locale = "C.UTF-8") {
  RunOptions options;
  options.locale = locale;
  return RunProgram(QalinfoUnderTest(), dir, args, options);
}

// What qalinfo showed on a pseudo-terminal of `columns` columns, each line
// checked to fit them.
std::string ShownOnTerminal(const std::string& dir,
                            const std::vector<std::string>& args,
                            unsigned short columns, const std::string& locale,
                            unsigned short fits = 0) {
  TerminalOptions options;
  options.program = QalinfoUnderTest();
  options.columns = columns;
  options.locale = locale;
  TerminalSession session(dir, args, options);
  session.Finish();
  const std::string screen = session.screen();
  std::size_t start = 0;
  while (start < screen.size()) {
    const std::size_t end = std::min(screen.find("\r\n", start), screen.size());
    const std::string line = screen.substr(start, end - start);
    start = end + 2;
    if (UnderEmulator() && line == kCannotConvertLine) continue;
    std::size_t width = 0;
    for (char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(width, fits ? fits : columns) << line;
  }
  return screen;
}

std::string FormatDate(const CalendarDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month,
                date.day);
  return text;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  ASSERT_EQ(std::fclose(file), 0);
}

void WriteBoard(const std::string& dir, const std::vector<UserRecord>& users,
                const std::vector<BioIndexRecord>& index, int responses) {
  std::vector<BioResponseRecord> records;
  for (int r = 0; r < responses; ++r) records.push_back(MakeResponse(r));
  WriteFile(dir + "/USERS.QAL", UserFile(users));
  WriteFile(dir + "/BIOIDX.QAL", Records(index));
  WriteFile(dir + "/BIORESP.QAL", Records(records));
}

void CopyBoard(const TempDir& from, const TempDir& to) {
  for (const char* name : {"USERS.QAL", "BIOIDX.QAL", "BIORESP.QAL"}) {
    to.Write(name, from.Read(name));
  }
}

// ---- idle ----------------------------------------------------------------

// Idle times on and beside the bands' edges, dates after today, and users
// who never entered (an all-zero date, idle as long as PURGE counts).
constexpr int kDaysAgo[] = {0,   1,   29,  30,  31,  89,   90, 179, 180,
                            364, 365, 729, 730, 731, 4000, -1, -30};
constexpr std::uint16_t kSecurities[] = {0, 5, 19, 20, 21, 99, 100, 65535};
constexpr int kNever = 1 << 20;

struct Generated {
  std::vector<UserRecord> users;
  std::vector<int> days_ago;  // per live user; kNever for no date
  std::vector<std::uint16_t> security;
  int blank = 0;
};

Generated GenerateBoard() {
  Generated board;
  std::mt19937 random(32);
  for (int i = 0; i < 150; ++i) {
    if (random() % 12 == 0) {
      board.users.push_back(MakeBlankUser());
      ++board.blank;
      continue;
    }
    const int days =
        random() % 15 == 0 ? kNever : kDaysAgo[random() % std::size(kDaysAgo)];
    const std::uint16_t security =
        kSecurities[random() % std::size(kSecurities)];
    // Appended rather than added, as in WriteDiffBoard (-Wrestrict).
    const std::string number = std::to_string(i);
    board.users.push_back(MakeUser(
        std::string("User ").append(number), std::string("H").append(number),
        security, days == kNever ? CalendarDate{} : DaysAgo(days)));
    board.days_ago.push_back(days);
    board.security.push_back(security);
  }
  return board;
}

// How many users qalmaint PURGE blanks with these options, on a copy.
int PurgeBlanks(const TempDir& board, std::uint16_t minimum_security,
                std::uint16_t days) {
  TempDir copy;
  CopyBoard(board, copy);
  const RunResult run = RunQalmaint(
      copy.path(), {"PURGE", "/S" + std::to_string(minimum_security),
                    "/D" + std::to_string(days)});
  EXPECT_EQ(run.exit_status, 0);
  const std::string before = board.Read("USERS.QAL");
  const std::string after = copy.Read("USERS.QAL");
  int blanked = 0;
  for (std::size_t at = 0; at < before.size(); at += UserRecord::kSize) {
    blanked += before[at] != 0 && after[at] == 0;
  }
  return blanked;
}

TEST(InfoIdle, EachBandHoldsItsUsersAndPurgeTakesWhatItSays) {
  const Generated board = GenerateBoard();
  TempDir dir;
  WriteBoard(dir.path(), board.users,
             std::vector<BioIndexRecord>(board.users.size()), 0);
  const struct {
    std::vector<std::string> args;
    std::vector<int> starts;  // the first day of each band after the first
    std::uint16_t minimum_security;
  } cases[] = {
      {{}, {30, 90, 180, 365, 730}, 0},
      {{"/S20"}, {30, 90, 180, 365, 730}, 20},
      {{"--bands", "1,30,31"}, {1, 30, 31}, 0},
      {{"/s100", "--bands=365,65535"}, {365, 65535}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "defaults" : c.args[0]);
    std::vector<std::string> args = {"idle", "--format=json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = Qalinfo(dir.path(), args);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    const Json figures = Json::parse(result.output);
    const int limit = c.minimum_security == 0 ? 65535 : c.minimum_security;
    EXPECT_EQ(figures.at("security_limit"), limit);
    EXPECT_EQ(figures.at("live_users"), board.days_ago.size());
    EXPECT_EQ(figures.at("blank_records"), board.blank);

    // Counted here from the days each user was made idle for: a date after
    // today counts 0 days, one never entered more than any band's start.
    std::vector<int> firsts = {0};
    firsts.insert(firsts.end(), c.starts.begin(), c.starts.end());
    const Json& bands = figures.at("bands");
    ASSERT_EQ(bands.size(), firsts.size());
    std::uint64_t takes = 0;
    for (std::size_t b = firsts.size(); b-- > 0;) {
      std::uint64_t users = 0;
      std::uint64_t under = 0;
      for (std::size_t u = 0; u < board.days_ago.size(); ++u) {
        const int idle = std::max(board.days_ago[u], 0);
        if (idle < firsts[b] ||
            (b + 1 < firsts.size() && idle >= firsts[b + 1]))
          continue;
        ++users;
        under += board.security[u] < limit;
      }
      takes += under;
      SCOPED_TRACE("band from " + std::to_string(firsts[b]));
      EXPECT_EQ(bands[b].at("first_day"), firsts[b]);
      EXPECT_EQ(bands[b].at("users"), users);
      EXPECT_EQ(bands[b].at("under_limit"), under);
      EXPECT_EQ(bands[b].at("purge_takes"), takes);
      // And qalmaint PURGE itself takes exactly that many.
      if (c.minimum_security != 0 || firsts[b] != 0) {
        EXPECT_EQ(PurgeBlanks(dir, c.minimum_security,
                              static_cast<std::uint16_t>(firsts[b])),
                  static_cast<int>(takes));
      }
    }
    int after_today = 0;
    for (int days : board.days_ago) after_today += days < 0;
    EXPECT_EQ(figures.at("dated_after_today"), after_today);
  }
}

TEST(InfoIdle, TheTableAndTheFiguresBeneathIt) {
  TempDir dir;
  WriteBoard(dir.path(),
             {MakeUser("Ann", "A", 10, DaysAgo(3)),
              MakeUser("Bob", "B", 10, DaysAgo(10)), MakeBlankUser(),
              MakeUser("Cy", "C", 50, DaysAgo(100)),
              MakeUser("Di", "D", 10, DaysAgo(-2)),
              MakeUser("Ed", "E", 65535, DaysAgo(800))},
             std::vector<BioIndexRecord>(6), 0);
  const std::string today = FormatDate(DaysAgo(0));
  const std::string after = FormatDate(DaysAgo(-2));
  const std::string oldest = FormatDate(DaysAgo(800));
  // Into a pipe, without UTF-8: # for the bars, 80 columns.
  const RunResult table = Qalinfo(dir.path(), {"idle", "/S20"}, "C");
  EXPECT_EQ(table.exit_status, 0);
  EXPECT_EQ(table.output,
            "Idle days  Users  Share  Under /S20  PURGE takes\n"
            "0-29           3  60.0%           3            3  "
            "##############################\n"
            "30-89          0   0.0%           0            0\n"
            "90-179         1  20.0%           0            0  ##########\n"
            "180-364        0   0.0%           0            0\n"
            "365-729        0   0.0%           0            0\n"
            "730+           1  20.0%           0            0  ##########\n"
            "\n"
            "PURGE takes: whom qalmaint PURGE /S20 /Dn would delete today, n "
            "the band's first\nday (security < 20).\n"
            "Users: 5; blank records: 1.\n"
            "Last entered: the newest " +
                after + ", the oldest " + oldest +
                ".\n"
                "1 user last entered after today (" +
                today +
                "): the clock or the data is wrong.\nPURGE counts that user "
                "idle 0 days.\n");
  const RunResult csv = Qalinfo(dir.path(), {"idle", "--format=csv"});
  EXPECT_NE(csv.output.find("users,0,29,3\r\nshare_percent,0,29,60.0\r\n"
                            "under_limit,0,29,3\r\npurge_takes,0,29,4\r\n"),
            std::string::npos)
      << csv.output;
  EXPECT_NE(csv.output.find("purge_takes,730,,0\r\n"), std::string::npos);
  EXPECT_NE(csv.output.find("dated_after_today,,,1\r\n"), std::string::npos);

  // An empty board: every band empty, no dates.
  TempDir empty;
  WriteBoard(empty.path(), {}, {}, 0);
  const RunResult none = Qalinfo(empty.path(), {"idle", "--format=json"});
  EXPECT_EQ(none.exit_status, 0);
  const Json figures = Json::parse(none.output);
  EXPECT_EQ(figures.at("live_users"), 0);
  EXPECT_EQ(figures.at("newest_last_entered"), nullptr);
  EXPECT_EQ(figures.at("bands").size(), 6u);
  EXPECT_EQ(figures.at("bands")[0].at("share_percent"), 0.0);
  const RunResult empty_table = Qalinfo(empty.path(), {"idle"}, "C");
  EXPECT_NE(empty_table.output.find("Users: 0; blank records: 0.\n"),
            std::string::npos);
  EXPECT_EQ(empty_table.output.find("Last entered"), std::string::npos);
}

TEST(InfoIdle, OnATerminalItFits80ColumnsWithBlocksUnderUtf8Only) {
  SKIP_FOR_WINDOWS_BUILD("needs a pseudo-terminal");
  const Generated board = GenerateBoard();
  TempDir dir;
  WriteBoard(dir.path(), board.users,
             std::vector<BioIndexRecord>(board.users.size()), 0);
  for (const unsigned short columns : {80, 132}) {
    const std::string utf8 =
        ShownOnTerminal(dir.path(), {"idle", "/S20"}, columns, "C.UTF-8", 80);
    // An emulated program without the cross libraries' locale data may not
    // know the UTF-8 locale (the host's files are of its own byte order).
    if (!UnderEmulator() || CodePagesConvert()) {
      EXPECT_NE(utf8.find("█"), std::string::npos) << utf8;
    }
    const std::string plain =
        ShownOnTerminal(dir.path(), {"idle"}, columns, "C", 80);
    EXPECT_NE(plain.find("##"), std::string::npos) << plain;
    for (char c : plain) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  }
  // A narrow terminal gets its own width.
  ShownOnTerminal(dir.path(), {"idle"}, 60, "C.UTF-8");
}

TEST(InfoIdle, RefusesADAndBandsThatAreNoBands) {
  TempDir dir;
  WriteBoard(dir.path(), {MakeUser("Ann", "A")}, {BioIndexRecord{}}, 0);
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"/D30"}, "idle takes /S alone"},
      {{"-S20"}, "PURGE refuses -S20"},
      {{"--bands=30,30"}, "greater than the one before it"},
      {{"--bands=90,30"}, "greater than the one before it"},
      {{"--bands=0"}, "from 1 to 65535"},
      {{"--bands=65536"}, "from 1 to 65535"},
      {{"--bands=30,"}, "from 1 to 65535"},
      {{"--bands=+30"}, "from 1 to 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"idle"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = Qalinfo(dir.path(), args);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
  }
}

TEST(InfoCommandLine, IdleAndDiffHaveTheirHelpAndUsage) {
  TempDir dir;
  WriteBoard(dir.path(), {MakeUser("Ann", "A")}, {BioIndexRecord{}}, 0);
  const struct {
    std::vector<std::string> args;
    int exit_status;
  } cases[] = {
      {{"idle", "--help"}, 0},
      {{"diff", "--help"}, 0},
      {{"diff"}, 2},
      {{"diff", "."}, 2},
      {{"diff", ".", ".", "."}, 2},
      {{"diff", ".", ".", "--format=xml"}, 2},
      {{"idle", "extra"}, 0},  // passed over, as PURGE passes it over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    const RunResult result = Qalinfo(dir.path(), c.args);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.errors;
    EXPECT_EQ(result.errors.empty(), c.exit_status == 0) << result.errors;
  }
  EXPECT_NE(Qalinfo(dir.path(), {"diff", "--help"}).output.find("--brief"),
            std::string::npos);
}

// ---- diff ----------------------------------------------------------------

// A board with biographies: users whose index records refer to responses
// (a quarter of the responses referred to by nobody, so that BIOPACK has
// work and renumbers), blank records for PACK, and two pairs of namesakes.
void WriteDiffBoard(const TempDir& dir) {
  std::vector<UserRecord> users;
  std::vector<BioIndexRecord> index;
  for (int i = 0; i < 24; ++i) {
    if (i % 7 == 3) {
      users.push_back(MakeBlankUser());
      index.push_back(MakeIndex({1, 2}));
      continue;
    }
    const bool namesake = i == 5 || i == 9 || i == 16;
    // Appended rather than added: GCC 12 takes "User " + std::to_string(i)
    // for an overlapping copy in an optimised build and warns (-Wrestrict).
    const std::string number = std::to_string(i);
    UserRecord user =
        MakeUser(namesake ? "Sam Spade" : std::string("User ").append(number),
                 namesake ? "Sam" : std::string("H").append(number),
                 static_cast<std::uint16_t>(i * 5), DaysAgo(i * 40));
    users.push_back(user);
    index.push_back(MakeIndex({4 * i + 3, 4 * i + 4, 0, 4 * i + 5}));
  }
  WriteBoard(dir.path(), users, index, 24 * 4 + 8);
}

// Runs the commands in `dir` in order, each with the keys of `input`.
void RunEach(const TempDir& dir,
             const std::vector<std::vector<std::string>>& commands,
             const std::string& input) {
  for (const std::vector<std::string>& command : commands) {
    RunOptions options;
    options.input = input;
    ASSERT_EQ(RunQalmaint(dir.path(), command, options).exit_status, 0)
        << command[0];
  }
}

Json Diff(const std::string& a, const std::string& b, int exit_status,
          const std::string& from = "/") {
  const RunResult result = Qalinfo(from, {"diff", a, b, "--format=json"});
  EXPECT_EQ(result.exit_status, exit_status) << result.errors;
  EXPECT_EQ(result.errors, "");
  return Json::parse(result.output);
}

// The differences as "change record_a record_b field a b" lines.
std::vector<std::string> Lines(const Json& diff) {
  std::vector<std::string> lines;
  for (const Json& d : diff.at("differences")) {
    std::string line = d.at("change").get<std::string>();
    for (const char* record : {"record_a", "record_b"}) {
      line += ' ' +
              (d.at(record).is_null() ? std::string("-") : d.at(record).dump());
    }
    if (d.contains("field")) {
      line += ' ' + d.at("field").get<std::string>() + ' ' +
              d.at("a").get<std::string>() + ' ' + d.at("b").get<std::string>();
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(InfoDiff, ShowsWhatEachRealCommandChanged) {
  TempDir a;
  WriteDiffBoard(a);
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> commands;  // run in B, in order
    const char* input;                               // keys for DELETE, SETSEC
    int exit_status;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", {}, "", 0, {}},
      {"PURGE",
       {{"PURGE", "/S40", "/D200"}},
       "",
       1,
       // Security under 40 and idle 200 days or more: users 5 to 7.
       {"blanked 5 -", "blanked 6 -", "blanked 7 -"}},
      // PACK moves every record after a blank one; nobody changed.
      {"PACK", {{"PACK"}}, "", 0, {}},
      // BIOPACK renumbers the entries; every answer is still the user's.
      {"BIOPACK", {{"BIOPACK"}}, "", 0, {}},
      {"PACK and BIOPACK", {{"PACK"}, {"BIOPACK"}}, "", 0, {}},
      {"SETSEC",
       {{"SETSEC", "7", "User 12"}},
       "y",
       1,
       {"changed 12 12 security 60 7"}},
      {"DELETE", {{"DELETE", "User 20"}}, "y", 1, {"blanked 20 -"}},
      {"PACK RESETBIO after a DELETE",
       {{"DELETE", "User 1"}, {"PACK", "RESETBIO"}},
       "y",
       1,
       {"removed 1 -", "changed 0 0 bio_filled_out yes no",
        "changed 2 1 bio_filled_out yes no"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir b;
    CopyBoard(a, b);
    RunEach(b, c.commands, c.input);
    const Json diff = Diff(a.path(), b.path(), c.exit_status);
    std::vector<std::string> lines = Lines(diff);
    // RESETBIO clears every flag; only the first two are named above.
    if (std::string(c.name).starts_with("PACK RESETBIO")) lines.resize(3);
    EXPECT_EQ(lines, c.lines);
    const Json& summary = diff.at("summary");
    EXPECT_EQ(summary.at("same"), c.exit_status == 0);
    EXPECT_EQ(summary.at("biographies_compared"), true);
    if (std::string(c.name).find("BIOPACK") != std::string::npos) {
      EXPECT_LT(summary.at("response_records_b"),
                summary.at("response_records_a"));
      EXPECT_GT(summary.at("entries_renumbered"), 0);
    }
    if (std::string(c.name) == "PACK") {
      EXPECT_EQ(summary.at("user_records_b"), 21);
      EXPECT_EQ(summary.at("entries_renumbered"), 0);
    }
    // The other way round, what was blanked or removed is new.
    const Json back = Diff(b.path(), a.path(), c.exit_status);
    EXPECT_EQ(back.at("summary").at("only_in_b"),
              diff.at("summary").at("only_in_a"));
    // Neither copy was changed by either run.
    EXPECT_EQ(a.List(), std::vector<std::string>(
                            {"BIOIDX.QAL", "BIORESP.QAL", "USERS.QAL"}));
  }
}

TEST(InfoDiff, NamesakesStayPairedWithThemselves) {
  TempDir a;
  WriteDiffBoard(a);  // Sam Spade (Sam) at records 5, 9 and 16
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> lines;
  } cases[] = {
      // The first of three namesakes blanked: the other two are themselves.
      {"PURGE",
       {{"PURGE", "/S26", "/D1"}},
       {"blanked 1 -", "blanked 2 -", "blanked 4 -", "blanked 5 -"}},
      // And moved down by PACK: the first namesake is gone, not changed.
      {"PURGE and PACK",
       {{"PURGE", "/S26", "/D1"}, {"PACK"}},
       {"removed 1 -", "removed 2 -", "removed 4 -", "removed 5 -"}},
      // The middle one changed: paired with itself, between the others.
      {"SETSEC", {{"SETSEC", "1", "Sam"}}, {"changed 5 5 security 25 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir b;
    CopyBoard(a, b);
    RunEach(b, c.commands, "y");  // SETSEC offers the first Sam
    EXPECT_EQ(Lines(Diff(a.path(), b.path(), 1)), c.lines);
  }
}

TEST(InfoDiff, AnswersThatWentOrChangedAreNamed) {
  TempDir a;
  WriteDiffBoard(a);
  TempDir b;
  CopyBoard(a, b);
  // User 2's second answer rewritten, User 4's index record emptied.
  b.WriteAt("BIORESP.QAL", (4 * 2 + 3) * BioResponseRecord::kSize,
            Bytes(MakeResponse(999)));
  b.WriteAt("BIOIDX.QAL", 4 * BioIndexRecord::kSize, Bytes(MakeIndex({})));
  EXPECT_EQ(
      Lines(Diff(a.path(), b.path(), 1)),
      std::vector<std::string>({"changed 2 2 biography 3 answers 3 answers",
                                "changed 4 4 biography 3 answers 0 answers"}));
  // Without the biography files the answers are not compared.
  TempDir c;
  c.Write("USERS.QAL", a.Read("USERS.QAL"));
  const Json diff = Diff(a.path(), c.path(), 0);
  EXPECT_EQ(diff.at("summary").at("biographies_compared"), false);
}

TEST(InfoDiff, RefusesACopyItCannotReadAsTheOthersDo) {
  TempDir a;
  WriteDiffBoard(a);
  TempDir b;
  b.Write("BIOIDX.QAL", "");
  RunResult result = Qalinfo("/", {"diff", a.path(), b.path()});
  EXPECT_EQ(result.exit_status, 4);
  EXPECT_EQ(result.output, "");
  // The system's reason is its own on Windows.
  const std::string cannot_open =
      "qalinfo: " + b.path() + ": cannot open USERS.QAL in " + b.Shown() + ": ";
  EXPECT_TRUE(result.errors.starts_with(cannot_open)) << result.errors;
  if (!TestingWindowsBuild()) {
    EXPECT_EQ(result.errors, cannot_open + "No such file or directory\n");
  }
  result = Qalinfo("/", {"diff", a / "none", a.path()});
  EXPECT_EQ(result.exit_status, 4);
  // Named as the system names it from the folder qalinfo started in.
  EXPECT_TRUE(result.errors.starts_with("qalinfo: cannot enter ") &&
              result.errors.find("none: ") != std::string::npos)
      << result.errors;

  // A copy in the middle of a replacement.
  CopyBoard(a, b);
  ASSERT_EQ(std::rename((b / "USERS.QAL").c_str(), (b / "USERS.NEW").c_str()),
            0);
  result = Qalinfo("/", {"diff", a.path(), b.path()});
  EXPECT_EQ(result.exit_status, 5);
  EXPECT_EQ(result.output, "");
  EXPECT_NE(result.errors.find("USERS.NEW waits to be renamed"),
            std::string::npos);
  ASSERT_EQ(std::rename((b / "USERS.NEW").c_str(), (b / "USERS.QAL").c_str()),
            0);

  if (!TestingWindowsBuild()) {
    // Each copy is locked: a command changing either keeps diff out.
    for (const TempDir* locked : {&a, &b}) {
      FolderLock writer(locked->path(), LOCK_EX);
      result = Qalinfo("/", {"diff", a.path(), b.path()});
      EXPECT_EQ(result.exit_status, 3);
      EXPECT_EQ(result.output, "");
    }
  }

  // Relative names, from where qalinfo starts or from -C.
  TempDir parent;
  ASSERT_EQ(mkdir((parent / "old").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((parent / "new").c_str(), 0755), 0);
  WriteDiffBoard(a);
  for (const char* name : {"old", "new"}) {
    for (const char* file : {"USERS.QAL", "BIOIDX.QAL", "BIORESP.QAL"}) {
      WriteFile(parent / name + "/" + file, a.Read(file));
    }
  }
  RunOptions options;
  options.input = "y";
  ASSERT_EQ(
      RunQalmaint(parent / "new", {"DELETE", "User 0"}, options).exit_status,
      0);
  EXPECT_EQ(Lines(Diff("old", "new", 1, parent.path())),
            std::vector<std::string>({"blanked 0 -"}));
  result = Qalinfo("/", {"-C", parent.path(), "diff", "old", "new", "--brief"});
  EXPECT_EQ(result.exit_status, 1) << result.errors;
  EXPECT_NE(result.output.find("The copies differ.\n"), std::string::npos);
  result = Qalinfo(parent / "old", {"diff", ".", "../old"});
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_NE(result.output.find(
                "The copies hold the same users with the same fields.\n"),
            std::string::npos);
}

TEST(InfoDiff, TheTableFitsTheTerminalAndShowsNamesSafely) {
  SKIP_FOR_WINDOWS_BUILD("needs a pseudo-terminal");
  SKIP_WITHOUT_CODE_PAGES();
  TempDir a;
  std::vector<UserRecord> users = {
      MakeUser(std::string(40, 'R'), std::string(30, 'H'), 10, DaysAgo(5)),
      MakeUser("Esc\x1b[2J", "Bell\x07", 20, DaysAgo(6)),
      MakeUser("Ivy", "Rook", 30, DaysAgo(7))};
  WriteBoard(a.path(), users, std::vector<BioIndexRecord>(3), 0);
  TempDir b;
  users[0].SetSecurity(11);
  users[1].SetStatusText("\x1b]0;pwned\x07 and a long status");
  users[2] = MakeBlankUser();
  WriteBoard(b.path(), users, std::vector<BioIndexRecord>(3), 0);
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    const std::string screen =
        ShownOnTerminal("/", {"diff", a.path(), b.path()}, 80, locale);
    EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\x07'), std::string::npos) << screen;
    EXPECT_NE(screen.find("security"), std::string::npos) << screen;
    EXPECT_NE(screen.find("status_text"), std::string::npos) << screen;
    EXPECT_NE(screen.find("blanked"), std::string::npos) << screen;
    EXPECT_NE(screen.find("The copies differ."), std::string::npos) << screen;
  }
  // Into a pipe the table has the names whole, shown as on a terminal.
  const RunResult piped = Qalinfo("/", {"diff", a.path(), b.path()});
  EXPECT_EQ(piped.exit_status, 1);
  EXPECT_NE(
      piped.output.find(std::string(40, 'R') + "  " + std::string(30, 'H')),
      std::string::npos)
      << piped.output;
  EXPECT_NE(piped.output.find("Esc←[2J"), std::string::npos);
  EXPECT_EQ(piped.output.find('\x1b'), std::string::npos);
}

// ---- CSV a spreadsheet cannot run ----------------------------------------

TEST(InfoCsv, AFieldThatLooksLikeAFormulaIsText) {
  TempDir a;
  const std::vector<std::pair<std::string, std::string>> names = {
      {"=HYPERLINK(\"http://x\",\"y\")", "+1"},
      {"-2", "@SUM(A1)"},
      {"\tTab", "\rReturn"},
      {"Plain = fine", "a-b"},
  };
  std::vector<UserRecord> users;
  for (const auto& [real_name, handle] : names) {
    users.push_back(MakeUser(real_name, handle, 10, {1995, 14, 3}));
  }
  WriteBoard(a.path(), users, std::vector<BioIndexRecord>(users.size()), 0);
  const RunResult csv = Qalinfo(a.path(), {"users", "--format=csv"}, "C");
  EXPECT_EQ(csv.exit_status, 0);
  const std::string tail = ",10,1995-03-14,";
  for (const std::string& row :
       {"0,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",'+1" + tail,
        "1,'-2,'@SUM(A1)" + tail, "2,'\tTab,\"'\rReturn\"" + tail,
        "3,Plain = fine,a-b" + tail}) {
    EXPECT_NE(csv.output.find("\r\n" + row), std::string::npos) << row;
  }
  // JSON keeps the data as it is.
  const Json json =
      Json::parse(Qalinfo(a.path(), {"users", "--format=json"}).output);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(json[i].at("real_name"), names[i].first);
    EXPECT_EQ(json[i].at("handle"), names[i].second);
  }
  // diff's CSV too.
  TempDir b;
  WriteBoard(b.path(), {}, {}, 0);
  const RunResult diff =
      Qalinfo("/", {"diff", a.path(), b.path(), "--format=csv"}, "C");
  EXPECT_EQ(diff.exit_status, 1);
  EXPECT_NE(diff.output.find("\r\nremoved,1,,'-2,'@SUM(A1),,,\r\n"),
            std::string::npos)
      << diff.output;
}

// ---- the system's reason ---------------------------------------------------

TEST(InfoErrors, EveryFailedReadCarriesTheSystemsReason) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  TempDir dir;
  WriteDiffBoard(dir);
  // Each operation of opening the set and reading it for every report.
  const auto read = [&](FaultEnv& env, std::string& error) {
    if (!env.ChangeFolder(dir.path().c_str()).ok()) return false;
    Result<info::DataSet> set = info::OpenDataSet(env, true);
    if (!set) {
      error = set.status().reason();
      return false;
    }
    const Result<std::vector<info::UserRow>> rows = info::ReadUsers(
        *set, DaysAgo(0), [](const UserRecord&) { return true; });
    if (!rows) {
      error = rows.status().reason();
      return false;
    }
    const Result<info::CheckFigures> figures = info::CountCheckFigures(*set);
    if (!figures) error = figures.status().reason();
    return figures.ok();
  };
  FaultEnv counting(0);
  std::string error;
  ASSERT_TRUE(read(counting, error)) << error;
  const int operations = counting.operations();
  ASSERT_GT(operations, 5);
  for (int n = 1; n <= operations; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n));
    FaultEnv env(n);
    error.clear();
    EXPECT_FALSE(read(env, error));
    EXPECT_TRUE(error.ends_with(std::string(": ") + FaultEnv::kInjectedReason))
        << error;
  }
  // A file that ends before the length it was measured at says so.
  FaultEnv short_read(0);
  short_read.ShortReadAt(1);
  error.clear();
  EXPECT_FALSE(read(short_read, error));
  EXPECT_EQ(error,
            "cannot read USERS.QAL: it ended before the length it was "
            "measured at");
}

// ---- folder names ----------------------------------------------------------

// A folder name with letters outside ASCII reaches that folder, on Windows
// from the line as typed, not from argv's ANSI code page.
TEST(InfoCommandLine, AFolderNamedOutsideAsciiIsTheOneEntered) {
  TempDir parent;
  const std::string name = "J\xC3\xBCrgen M\xC3\xBCller";  // UTF-8
  ASSERT_EQ(mkdir((parent / name).c_str(), 0755), 0);
  WriteBoard(parent / name, {MakeUser("Ann", "A")}, {BioIndexRecord{}}, 0);
  RunResult result = Qalinfo(parent.path(), {"-C", name, "check"});
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_NE(result.output.find("User records                 1\n"),
            std::string::npos);
  result = Qalinfo(parent.path(), {"diff", name, parent / name, "--brief"});
  EXPECT_EQ(result.exit_status, 0) << result.errors;
}

// Names typed differently can be spelt alike in the chat's code page (ü
// typed in UTF-8, and the byte 0x81 that is ü in code page 437): each folder
// is still the one named at its own place on the line.
TEST(InfoCommandLine, FoldersSpeltAlikeInTheCodePageStayApart) {
  SKIP_FOR_WINDOWS_BUILD("a folder name that is not UTF-8 is a POSIX one");
  TempDir parent;
  const std::string typed = "J\xC3\xBCrgen";
  const std::string stored = "J\x81rgen";
  for (const std::string& folder :
       {typed, stored, stored + "/" + typed, stored + "/other"}) {
    ASSERT_EQ(mkdir((parent / folder).c_str(), 0755), 0) << folder;
  }
  WriteBoard(parent / typed, {MakeUser("Ann", "A")}, {BioIndexRecord{}}, 0);
  WriteBoard(parent / stored, {MakeUser("Bob", "B")}, {BioIndexRecord{}}, 0);
  WriteBoard(parent / (stored + "/" + typed), {MakeUser("Cy", "C")},
             {BioIndexRecord{}}, 0);
  WriteBoard(parent / (stored + "/other"), {MakeUser("Cy", "C")},
             {BioIndexRecord{}}, 0);
  RunResult result = Qalinfo(parent.path(), {"diff", typed, stored, "--brief"});
  EXPECT_EQ(result.exit_status, 1) << result.errors;
  // -C's folder, spelt as the first of diff's, is not taken for it.
  result =
      Qalinfo(parent.path(), {"-C", stored, "diff", typed, "other", "--brief"});
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  result = Qalinfo(parent.path(), {"-C", typed, "users", "--format=csv"});
  EXPECT_NE(result.output.find(",Ann,A,"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace qalmaint::test
