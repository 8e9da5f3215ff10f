// qalinfo, run as the sysop runs it, on real files in a temporary folder:
// that its purge preview is what qalmaint PURGE then does, that check finds
// each fault with its figure, and that it never writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "rules/user_match.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

using Json = nlohmann::json;

RunResult RunQalinfo(const std::string& dir,
                     const std::vector<std::string>& args,
                     const std::string& locale = "C.UTF-8") {
  RunOptions options;
  options.locale = locale;
  return RunProgram(QalinfoUnderTest(), dir, args, options);
}

// "qalinfo: cannot open NAME in FOLDER: " and the system's reason, which is
// its own on Windows.
void ExpectCannotOpen(const std::string& errors, const std::string& name,
                      const TempDir& dir) {
  const std::string line =
      "qalinfo: cannot open " + name + " in " + dir.Shown() + ": ";
  if (!TestingWindowsBuild()) {
    EXPECT_EQ(errors, line + "No such file or directory\n");
    return;
  }
  EXPECT_TRUE(errors.starts_with(line) && errors.size() > line.size() + 1 &&
              errors.find('\n') == errors.size() - 1)
      << errors;
}

std::string DateText(const CalendarDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month,
                date.day);
  return text;
}

// A set whose index pairs with the user file and refers to nothing.
void WriteSet(const TempDir& dir, const std::vector<UserRecord>& users,
              std::vector<BioIndexRecord> index = {}, int response_count = 0) {
  if (index.empty()) index.resize(users.size());
  std::vector<BioResponseRecord> responses;
  for (int r = 0; r < response_count; ++r) responses.push_back(MakeResponse(r));
  dir.Write("USERS.QAL", UserFile(users));
  dir.Write("BIOIDX.QAL", Records(index));
  dir.Write("BIORESP.QAL", Records(responses));
}

std::vector<std::uint64_t> RecordsOf(const std::string& json) {
  std::vector<std::uint64_t> records;
  for (const Json& user : Json::parse(json)) {
    records.push_back(user.at("record").get<std::uint64_t>());
  }
  return records;
}

// ---- purge ---------------------------------------------------------------

// Securities and idle times that sit on and beside the limits the options
// below give, and dates after today, which PURGE counts as very long idle.
constexpr std::uint16_t kSecurities[] = {0,  1,   2,   19,  20,    21,
                                         99, 100, 101, 255, 65534, 65535};
constexpr int kDaysAgo[] = {0,  1,  2,   6,   7,   8,  29,  30,   31,  59,
                            60, 61, 364, 365, 366, -1, -10, 2000, 6000};

TEST(InfoPurge, ListsExactlyWhomQalmaintPurgeBlanks) {
  const std::vector<std::vector<std::string>> option_sets = {
      {"/S20", "/D30"},   {"/D30"},           {"/S1"},
      {"/S65535", "/D0"}, {"/s65535"},        {"/D1"},
      {"/S100", "/D365"}, {"/D30", "/D60"},   {"x", "/S20", "/d7"},
      {"/S65534", "/D2"}, {"/D65535"},        {"/S0100", "/D8"},
      {"/S0", "/D366"},   {"/S21", "/D64000"}};
  std::mt19937 random(20261222);
  for (int round = 0; round < 28; ++round) {
    const std::vector<std::string>& options =
        option_sets[round % option_sets.size()];
    SCOPED_TRACE("round " + std::to_string(round) + ": " + options[0]);
    std::vector<UserRecord> users;
    const int count = 20 + static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) {
      const unsigned kind = random() % 10;
      if (kind == 0) {
        users.push_back(MakeBlankUser());
        continue;
      }
      const std::uint16_t security =
          kind == 1 ? static_cast<std::uint16_t>(random())
                    : kSecurities[random() % std::size(kSecurities)];
      CalendarDate date = DaysAgo(kDaysAgo[random() % std::size(kDaysAgo)]);
      if (kind == 2) date = CalendarDate{};  // never entered
      if (kind == 3) date = DaysAgo(static_cast<int>(random() % 4000));
      users.push_back(MakeUser("User " + std::to_string(i),
                               std::string("H").append(std::to_string(i)),
                               security, date));
    }
    TempDir dir;
    WriteSet(dir, users);
    std::vector<std::string> args = {"purge"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--format=json");
    const RunResult preview = RunQalinfo(dir.path(), args);
    ASSERT_EQ(preview.exit_status, 0) << preview.errors;

    std::vector<std::string> purge = {"PURGE"};
    purge.insert(purge.end(), options.begin(), options.end());
    const RunResult run = RunQalmaint(dir.path(), purge);
    ASSERT_EQ(run.exit_status, 0);
    const std::string after = dir.Read("USERS.QAL");
    std::vector<std::uint64_t> blanked;
    for (int i = 0; i < count; ++i) {
      if (!users[i].IsBlank() &&
          after.substr(i * UserRecord::kSize, UserRecord::kSize) ==
              kZeroRecord) {
        blanked.push_back(static_cast<std::uint64_t>(i));
      }
    }
    // The same records in the same order: PURGE walks the file forwards.
    EXPECT_EQ(RecordsOf(preview.output), blanked);
    EXPECT_NE(run.output.find(std::string("\n")
                                  .append(std::to_string(blanked.size()))
                                  .append(" users were deleted.")),
              std::string::npos);
  }
}

// The preview and qalinfo options refuse what qalmaint refuses, in its
// words, and take what it takes; options reads no folder, so it answers in
// one that is not there.
TEST(InfoPurge, RefusesWhatQalmaintRefusesInItsWords) {
  TempDir dir;
  TempDir empty;
  WriteSet(dir, {MakeUser("Ansel Marlow", "Marl", 10, DaysAgo(400))});
  const std::string before = dir.Read("USERS.QAL");
  std::vector<OptionLine> lines = OptionLines();
  lines.push_back({{"PURGE"}, "PURGE needs /S or /D other than 0", ""});
  lines.push_back(
      {{"PURGE", "/S0", "/D0"}, "PURGE needs /S or /D other than 0", ""});
  lines.push_back(
      {{"PURGE", "BIOPACK"}, "PURGE needs /S or /D other than 0", ""});
  for (const OptionLine& line : lines) {
    std::string shown;
    for (const std::string& arg : line.args) shown += " [" + arg + "]";
    SCOPED_TRACE(shown);
    const std::string command = UpperCaseAscii(line.args[0]);
    if (command != "PURGE" && command != "PACK") continue;
    const bool purge = command == "PURGE";
    const std::vector<std::string> rest(line.args.begin() + 1, line.args.end());
    // Taken in any case, as qalmaint takes its command words.
    std::vector<std::string> check = {"options", purge ? "PURGE" : "Pack"};
    check.insert(check.end(), rest.begin(), rest.end());
    // Typed as qalmaint's lines are, in the chat's code page: the Windows
    // build would otherwise be given a full-width letter the code page
    // lacks as its plain stand-in, as both programs are.
    const RunResult checked = RunQalinfo(empty.path(), check, "C");
    const int status = line.refusal.empty() ? 0 : 2;
    EXPECT_EQ(checked.exit_status, status);
    EXPECT_EQ(checked.output, "");
    EXPECT_EQ(checked.errors,
              line.refusal.empty() ? "" : "qalinfo: " + line.refusal + "\n");
    // qalinfo purge --help, -h and --version are qalinfo's own.
    const std::string first = rest.empty() ? "" : rest[0];
    if (!purge || first == "--help" || first == "-h" || first == "--version") {
      continue;
    }
    std::vector<std::string> preview = {"Purge"};
    preview.insert(preview.end(), rest.begin(), rest.end());
    preview.push_back("--format=csv");
    const RunResult previewed = RunQalinfo(dir.path(), preview, "C");
    EXPECT_EQ(previewed.exit_status, status);
    // What is no PURGE option at all, the preview knows no more than
    // qalinfo users would.
    EXPECT_EQ(previewed.errors,
              line.unexpected.empty()
                  ? checked.errors
                  : "qalinfo: unexpected argument " + line.unexpected + "\n");
    EXPECT_EQ(previewed.output.empty(), status != 0);
  }
  EXPECT_EQ(dir.Read("USERS.QAL"), before);
  // qalinfo's -C before the words is qalinfo's; after them, it is one of
  // the arguments qalmaint PURGE would get, and refuse.
  const RunResult folder = RunQalinfo(
      empty.path(),
      {"-C", dir.path(), "OPTIONS", "purge", "/S20", "-C", dir.path()});
  EXPECT_EQ(folder.exit_status, 2);
  EXPECT_EQ(folder.errors,
            "qalinfo: PURGE refuses -C: PURGE has no such option; qalinfo "
            "purge /S20 shows what it would do\n");
}

TEST(InfoPurge, TableEndsWithTheCount) {
  TempDir dir;
  const CalendarDate long_ago = DaysAgo(400);
  WriteSet(dir, {MakeUser("Ansel Marlow", "Marl", 10, long_ago),
                 MakeUser("Jonas Quade", "JQ", 100, long_ago),
                 MakeUser("Ivy Rook", "Rookie", 10, DaysAgo(3))});
  const RunResult result = RunQalinfo(dir.path(), {"purge", "/S100", "/D30"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output,
            "Record  Real name     Handle  Security  Last entered  Idle days  "
            "Zorbits  Bio  Responses\n"
            "     0  Ansel Marlow  Marl          10  " +
                DateText(long_ago) +
                "          400   123456  yes          0\n"
                "1 user would be deleted by PURGE (security < 100, idle at "
                "least 30 days).\n");
  const RunResult none = RunQalinfo(dir.path(), {"purge", "/S5"});
  EXPECT_EQ(none.output,
            "0 users would be deleted by PURGE (security < 5, idle at least "
            "0 days).\n");
  const RunResult two = RunQalinfo(dir.path(), {"purge", "/S11", "/D1"});
  EXPECT_NE(two.output.find("\n2 users would be deleted by PURGE (security "
                            "< 11, idle at least 1 day).\n"),
            std::string::npos);
}

// PURGE reads USERS.QAL alone, and so do its preview and the list of
// users; the responses are then unknown. check needs the three files and
// names the one that is missing.
TEST(InfoPurge, NeedsOnlyTheUserFileAsPurgeDoes) {
  TempDir dir;
  const CalendarDate long_ago = DaysAgo(400);
  dir.Write("USERS.QAL",
            UserFile({MakeUser("Ansel Marlow", "Marl", 10, long_ago),
                      MakeUser("Ivy Rook", "Rookie", 10, DaysAgo(3))}));
  RunResult result = RunQalinfo(dir.path(), {"purge", "/S20", "/D90"});
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.output,
            "Record  Real name     Handle  Security  Last entered  Idle days  "
            "Zorbits  Bio  Responses\n"
            "     0  Ansel Marlow  Marl          10  " +
                DateText(long_ago) +
                "          400   123456  yes          -\n"
                "1 user would be deleted by PURGE (security < 20, idle at "
                "least 90 days).\n");
  result = RunQalinfo(dir.path(), {"users", "--format=json"});
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_TRUE(Json::parse(result.output).at(1).at("responses").is_null());
  result = RunQalinfo(dir.path(), {"users", "--format=csv"});
  EXPECT_NE(result.output.find(",true,\r\n"), std::string::npos);

  // The biography files are used where both are there.
  dir.Write("BIOIDX.QAL", Bytes(MakeIndex({1})));
  EXPECT_TRUE(
      Json::parse(RunQalinfo(dir.path(), {"users", "--format=json"}).output)
          .at(0)
          .at("responses")
          .is_null());
  dir.Write("BIORESP.QAL", Bytes(MakeResponse(1)));
  EXPECT_EQ(
      Json::parse(RunQalinfo(dir.path(), {"users", "--format=json"}).output)
          .at(0)
          .at("responses"),
      1);

  const std::string before = dir.Read("USERS.QAL");
  std::remove((dir / "BIORESP.QAL").c_str());
  result = RunQalinfo(dir.path(), {"check"});
  EXPECT_EQ(result.exit_status, 4);
  EXPECT_EQ(result.output, "");
  ExpectCannotOpen(result.errors, "BIORESP.QAL", dir);

  // And qalmaint PURGE then blanks just the user listed.
  ASSERT_EQ(RunQalmaint(dir.path(), {"PURGE", "/S20", "/D90"}).exit_status, 0);
  EXPECT_EQ(dir.Read("USERS.QAL"),
            kZeroRecord + before.substr(UserRecord::kSize));
}

// ---- users ---------------------------------------------------------------

TEST(InfoUsers, TableShowsNamesAsTheDosScreenDid) {
  SKIP_FOR_WINDOWS_BUILD("the table's characters follow a POSIX locale");
  SKIP_WITHOUT_CODE_PAGES();
  TempDir dir;
  const CalendarDate date = DaysAgo(40);
  UserRecord jurgen = MakeUser("J\x81rgen \x01", "Esc\x1b", 100, date);
  jurgen.SetBioFilledOut(0);
  jurgen.SetZorbitTotal(7);
  WriteSet(
      dir,
      {MakeUser("Ansel Marlow", "Marl", 20, date), MakeBlankUser(), jurgen},
      // Only references into BIORESP.QAL count as responses.
      {MakeIndex({1, 0, 2}), MakeIndex({3}), MakeIndex({-1, 4, 3, 0, 1})}, 3);
  const std::string row0 = "     0  Ansel Marlow  Marl          20  " +
                           DateText(date) + "           40   123456  yes  " +
                           "        2\n";
  const std::string row2 = "     2  Jürgen ☺      Esc←         100  " +
                           DateText(date) +
                           "           40        7  no           2\n";
  const std::string heading =
      "Record  Real name     Handle  Security  Last entered  Idle days  "
      "Zorbits  Bio  Responses\n";
  RunResult result = RunQalinfo(dir.path(), {"users"});
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_EQ(result.output, heading + row0 + row2);

  // Without UTF-8 nothing but printable ASCII reaches the terminal.
  result = RunQalinfo(dir.path(), {"users"}, "C");
  EXPECT_EQ(result.output,
            "Record  Real name       Handle   Security  Last entered  Idle "
            "days  Zorbits  Bio  Responses\n"
            "     0  Ansel Marlow    Marl           20  " +
                DateText(date) +
                "           40   123456  yes          2\n"
                "     2  J\\x81rgen \\x01  Esc\\x1B       100  " +
                DateText(date) + "           40        7  no           2\n");

  // The ISO code pages have C1 controls where the DOS ones have letters
  // (0x9B is U+009B, which a terminal takes for ESC [): they show as the
  // bytes without a character do.
  for (const char* code_page : {"819", "912"}) {
    SCOPED_TRACE(code_page);
    TempDir iso;
    WriteSet(iso, {MakeUser("J\xFCrgen\x9B", "Esc\x85", 100, date)},
             {MakeIndex({})}, 0);
    RunOptions options;
    options.locale = "C.UTF-8";
    options.environment = {std::string("QALMAINT_CODEPAGE=") + code_page};
    result = RunProgram(QalinfoUnderTest(), iso.path(), {"users"}, options);
    EXPECT_EQ(result.output.find("\xC2\x9B"), std::string::npos);
    EXPECT_NE(result.output.find("  Jürgen\\x9B  Esc\\x85"), std::string::npos)
        << result.output;
  }

  // Typed on a UTF-8 terminal, a name is looked for as the chat stored it.
  result = RunQalinfo(dir.path(), {"users", "--match", "ÜRG", "--format=json"});
  EXPECT_EQ(RecordsOf(result.output), std::vector<std::uint64_t>{});
  result = RunQalinfo(dir.path(), {"users", "--match", "üRG", "--format=json"});
  EXPECT_EQ(RecordsOf(result.output), std::vector<std::uint64_t>{2});

  // --all shows the blank record too, with whatever its bytes hold.
  result = RunQalinfo(dir.path(), {"users", "--all", "--format=json"});
  EXPECT_EQ(RecordsOf(result.output), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(InfoUsers, SortOrders) {
  TempDir dir;
  WriteSet(dir, {MakeUser("zeta", "a", 50, DaysAgo(10)),
                 MakeUser("Alpha", "b", 10, DaysAgo(300)),
                 MakeUser("beta", "c", 50, DaysAgo(300)), MakeBlankUser(),
                 MakeUser("ALPHA", "d", 5, DaysAgo(0))});
  const struct {
    const char* sort;
    std::vector<std::uint64_t> records;
  } cases[] = {
      {"record", {0, 1, 2, 4}},
      {"name", {1, 4, 2, 0}},  // a to z folded, ties in record order
      {"idle", {1, 2, 0, 4}},  // the longest idle first
      {"security", {4, 1, 0, 2}},
  };
  for (const auto& c : cases) {
    const RunResult result =
        RunQalinfo(dir.path(),
                   {"users", std::string("--sort=") + c.sort, "--format=json"});
    EXPECT_EQ(RecordsOf(result.output), c.records) << c.sort;
  }
  // A refused value is echoed as every other argument is shown, byte by
  // byte, not as raw code-page bytes on a UTF-8 terminal.
  const RunResult refused = RunQalinfo(dir.path(), {"users", "--sort=ü"});
  EXPECT_EQ(refused.exit_status, 2);
  // (\x81 where the system converts the code page, the bytes as typed
  // where it cannot.)
  EXPECT_NE(refused.errors.find("--sort: \\x"), std::string::npos)
      << refused.errors;
  EXPECT_TRUE(std::all_of(refused.errors.begin(), refused.errors.end(),
                          [](char c) { return (c & 0x80) == 0; }))
      << refused.errors;
}

// The users that DELETE offers, in its order, answered no to every time.
std::vector<std::string> OfferedByDelete(const TempDir& dir,
                                         const std::string& name) {
  RunOptions options;
  options.input = std::string(100, 'n');
  const RunResult result = RunQalmaint(dir.path(), {"DELETE", name}, options);
  std::vector<std::string> offered;
  const std::regex prompt("Do you mean ([^\n]*) \\(([^\n]*)\\)\\? ");
  for (auto it = std::sregex_iterator(result.output.begin(),
                                      result.output.end(), prompt);
       it != std::sregex_iterator(); ++it) {
    offered.push_back((*it)[1].str() + "|" + (*it)[2].str());
  }
  return offered;
}

TEST(InfoUsers, MatchOffersWhomDeleteWould) {
  TempDir dir;
  WriteSet(dir,
           {MakeUser("Ansel Marlow", "Marl"), MakeUser("Jonas Quade", "jq"),
            MakeBlankUser(), MakeUser("Tom Rook", "ROOKIE"),
            MakeUser("\x8e"
                     "rni Marl",
                     "x"),
            MakeUser("Ivy", "Rookwood")});
  // Two bytes of the handle the blank record still holds: DELETE offers it.
  const std::string in_blank_handle = MakeBlankUser().Handle().substr(3, 2);
  ASSERT_EQ(in_blank_handle.size(), 2U);
  for (const std::string& text : std::vector<std::string>{
           "marl", "ROOK", "o", "Q", "\x8e", "\x84", in_blank_handle, ""}) {
    // DELETE looks at blank records too: one that still holds a handle
    // can be offered.
    const std::vector<std::string> args = {"users", "--all", "--match", text,
                                           "--format=csv"};
    const RunResult result = RunQalinfo(dir.path(), args, "C");
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    // The names here hold no comma, quote or line end: the rows split
    // plainly.
    std::vector<std::string> listed;
    std::size_t line = result.output.find("\r\n") + 2;
    while (line < result.output.size()) {
      const std::size_t end = result.output.find("\r\n", line);
      const std::string row = result.output.substr(line, end - line);
      const std::size_t name = row.find(',') + 1;
      const std::size_t handle = row.find(',', name) + 1;
      listed.push_back(row.substr(name, handle - 1 - name) + "|" +
                       row.substr(handle, row.find(',', handle) - handle));
      line = end + 2;
    }
    EXPECT_EQ(listed, OfferedByDelete(dir, text)) << text;
  }
}

// qalinfo uses the code page under every locale (its JSON is always
// UTF-8), and says once when the setting is not taken.
TEST(InfoUsers, SaysOnceWhenTheCodePageSettingIsNotTaken) {
  SKIP_WITHOUT_CODE_PAGES();
  TempDir dir;
  WriteSet(dir, {MakeUser("J\x81rgen", "Marl")});
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    RunOptions options;
    options.locale = locale;
    options.environment = {"QALMAINT_CODEPAGE=932"};
    const RunResult result = RunProgram(QalinfoUnderTest(), dir.path(),
                                        {"users", "--format=json"}, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.errors,
              "Code page 932 (QALMAINT_CODEPAGE) is a double-byte code page, "
              "which the chat's names are not written in; code page 437 is "
              "used instead.\n");
    EXPECT_EQ(Json::parse(result.output).at(0).at("real_name"), "Jürgen");
  }
}

// ---- on a terminal -----------------------------------------------------

// What qalinfo showed on a pseudo-terminal of `columns` columns.
std::string OnTerminal(const TempDir& dir, const std::vector<std::string>& args,
                       unsigned short columns,
                       const std::string& locale = "C.UTF-8") {
  TerminalOptions options;
  options.program = QalinfoUnderTest();
  options.columns = columns;
  options.locale = locale;
  TerminalSession session(dir.path(), args, options);
  const RunResult result = session.Finish();
  EXPECT_EQ(result.exit_status, 0) << session.screen();
  return session.screen();
}

// The longest names the user file holds, a name with control bytes and a
// short one.
void WriteLongNames(const TempDir& dir) {
  UserRecord longest = MakeUser(std::string(39, 'R') + "\x81",
                                std::string(29, 'H') + "!", 10, DaysAgo(400));
  longest.SetZorbitTotal(4000000000U);
  WriteSet(dir,
           {longest, MakeUser("Esc\x1b[2J", "Bell\x07", 20, DaysAgo(30)),
            MakeUser("Ivy", "Rook", 30, DaysAgo(2))},
           {MakeIndex({1}), MakeIndex({}), MakeIndex({})}, 1);
}

TEST(InfoTerminal, TheTableFitsTheTerminalsWidth) {
  SKIP_FOR_WINDOWS_BUILD("needs a pseudo-terminal");
  SKIP_WITHOUT_CODE_PAGES();
  TempDir dir;
  WriteLongNames(dir);
  const std::string d400 = DateText(DaysAgo(400));
  const std::string d30 = DateText(DaysAgo(30));
  const std::string d2 = DateText(DaysAgo(2));
  // 80 columns: the six columns a sysop needs, the longer name cut first.
  EXPECT_EQ(
      OnTerminal(dir, {"users"}, 80),
      AsShown("Record  Real name           Handle             Security  "
              "Last entered  Idle days\n"
              "     0  RRRRRRRRRRRRRRRRR…  HHHHHHHHHHHHHHHH…        10  " +
              d400 +
              "          400\n"
              "     1  Esc←[2J             Bell•                    20  " +
              d30 +
              "           30\n"
              "     2  Ivy                 Rook                     30  " +
              d2 + "            2\n"));
  // 120 columns: every column, the names cut to what is left.
  EXPECT_EQ(
      OnTerminal(dir, {"users"}, 120),
      AsShown("Record  Real name                 Handle                   "
              "Security  Last entered  Idle days     Zorbits  Bio  Responses\n"
              "     0  RRRRRRRRRRRRRRRRRRRRRRR…  HHHHHHHHHHHHHHHHHHHHHH…  "
              "      10  " +
              d400 +
              "          400  4000000000  yes          1\n"
              "     1  Esc←[2J                   Bell•                    "
              "      20  " +
              d30 +
              "           30      123456  yes          0\n"
              "     2  Ivy                       Rook                     "
              "      30  " +
              d2 + "            2      123456  yes          0\n"));
  // Without UTF-8 the cut is marked with ~, and \xHH is never cut apart.
  const std::string plain = OnTerminal(dir, {"purge", "/S11"}, 80, "C");
  EXPECT_NE(
      plain.find("     0  RRRRRRRRRRRRRRRRR~  HHHHHHHHHHHHHHHH~        10"),
      std::string::npos)
      << plain;
  // --wide: everything, whole, as into a pipe.
  const std::string wide = OnTerminal(dir, {"users", "--wide"}, 80);
  EXPECT_EQ(wide, AsShown(RunQalinfo(dir.path(), {"users"}).output));
  EXPECT_NE(
      wide.find(std::string(39, 'R') + "ü  " + std::string(29, 'H') + "!"),
      std::string::npos);
  for (const unsigned short columns : {80, 120}) {
    const std::string screen = OnTerminal(dir, {"users"}, columns);
    std::size_t start = 0;
    while (start < screen.size()) {
      const std::size_t end = screen.find("\r\n", start);
      const std::string line = screen.substr(start, end - start);
      std::size_t width = 0;
      for (char c : line)
        width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      EXPECT_LE(width, columns) << line;
      start = end + 2;
    }
  }
}

// CSV and JSON on a terminal show a stored control byte as the table does;
// into a pipe they are the exact data.
TEST(InfoTerminal, CsvAndJsonShowControlBytesOnATerminalOnly) {
  SKIP_FOR_WINDOWS_BUILD("needs a pseudo-terminal");
  SKIP_WITHOUT_CODE_PAGES();
  TempDir dir;
  WriteSet(dir, {MakeUser("Esc\x1b[2J", "Bell\x07,\"")});
  const struct {
    const char* locale;
    const char* format;
    std::string terminal;  // the names as the terminal shows them
    std::string pipe;
  } cases[] = {
      {"C.UTF-8", "--format=csv", "0,Esc←[2J,\"Bell•,\"\"\",",
       "0,Esc\x1b[2J,\"Bell\x07,\"\"\","},
      {"C", "--format=csv", "0,Esc\\x1B[2J,\"Bell\\x07,\"\"\",",
       "0,Esc\x1b[2J,\"Bell\x07,\"\"\","},
      {"C.UTF-8", "--format=json",
       "\"real_name\":\"Esc←[2J\",\"handle\":\"Bell•,\\\"\"",
       "\"real_name\":\"Esc\\u001b[2J\",\"handle\":\"Bell\\u0007,\\\"\""},
      {"C", "--format=json",
       "\"real_name\":\"Esc\\\\x1B[2J\",\"handle\":\"Bell\\\\x07,\\\"\"",
       "\"real_name\":\"Esc\\u001b[2J\",\"handle\":\"Bell\\u0007,\\\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.format);
    const std::string screen =
        OnTerminal(dir, {"users", c.format}, 80, c.locale);
    EXPECT_NE(screen.find(c.terminal), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\x1b'), std::string::npos);
    EXPECT_EQ(screen.find('\x07'), std::string::npos);
    const RunResult piped =
        RunQalinfo(dir.path(), {"users", c.format}, c.locale);
    EXPECT_NE(piped.output.find(c.pipe), std::string::npos) << piped.output;
  }
}

// Help is broken between words for the terminal, or for 80 columns.
TEST(InfoTerminal, HelpFitsTheWidthAndKeepsEveryWordWhole) {
  SKIP_WITHOUT_CODE_PAGES();
  TempDir dir;
  const auto words = [](const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string word; in >> word;) all.push_back(word);
    return all;
  };
  const auto widest = [](const std::string& text) {
    std::size_t widest = 0;
    std::size_t width = 0;
    for (char c : text) {
      if (c == '\n' || c == '\r') {
        width = 0;
        continue;
      }
      width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      widest = std::max(widest, width);
    }
    return widest;
  };
  for (const char* command : {"users", "purge", "check"}) {
    SCOPED_TRACE(command);
    const RunResult piped = RunQalinfo(dir.path(), {command, "--help"});
    EXPECT_LE(widest(piped.output), 80U);
    // The footer, whatever its lines, holds the same words in order.
    const std::vector<std::string> all = words(piped.output);
    const std::vector<std::string> footer = words(
        "Exit status: 0 done (for check: the files are consistent); 1 check "
        "found a problem; 2 a usage error; 3 the data folder is locked by a "
        "qalmaint command that is changing the files (qalinfo does not wait: "
        "run it again when that command has finished); 4 a data file could "
        "not be read;");
    EXPECT_NE(std::search(all.begin(), all.end(), footer.begin(), footer.end()),
              all.end());
    if (!TestingWindowsBuild()) {
      const std::string narrow = OnTerminal(dir, {command, "--help"}, 60);
      EXPECT_LE(widest(narrow), 60U) << narrow;
      EXPECT_EQ(words(narrow), all);
    }
  }
}

// ---- check ---------------------------------------------------------------

// A clean set: three users, the third without responses, three responses
// each referred to once.
struct CheckCase {
  const char* name;
  void (*spoil)(const TempDir& dir);
  Json changed;  // the figures that differ from the clean set's
  int exit_status;
};

void WriteCleanSet(const TempDir& dir) {
  WriteSet(dir,
           {MakeUser("Ansel Marlow", "Marl"), MakeUser("Jonas Quade", "JQ"),
            MakeUser("Ivy Rook", "Rookie")},
           {MakeIndex({1, 0, 2}), MakeIndex({0, 0, 3}), MakeIndex({})}, 3);
}

BioIndexRecord With(BioIndexRecord record, std::size_t k, ResponseRef v) {
  record.SetEntry(k, v);
  return record;
}

const Json kCleanFigures = {
    {"user_records", 3},
    {"user_partial_bytes", 0},
    {"index_records", 3},
    {"index_partial_bytes", 0},
    {"response_records", 3},
    {"response_partial_bytes", 0},
    {"index_missing_records", 0},
    {"index_surplus_records", 0},
    {"blank_users", 0},
    {"blank_users_with_responses", 0},
    {"negative_references", 0},
    {"references_beyond_end", 0},
    {"unused_responses", 0},
    {"biopack_runs", 0},
    {"unused_responses_after_pack", 0},
    {"biopack_runs_after_pack", 0},
    {"shared_responses", 0},
    {"consistent", true},
};

TEST(InfoCheck, FindsEachFaultAloneWithItsFigure) {
  const CheckCase cases[] = {
      {"clean", [](const TempDir&) {}, Json::object(), 0},
      {"partial user record",
       [](const TempDir& d) { d.Resize("USERS.QAL", 3 * 2048 + 100); },
       {{"user_partial_bytes", 100}},
       1},
      {"partial index record",
       [](const TempDir& d) { d.Resize("BIOIDX.QAL", 3 * 400 + 10); },
       {{"index_partial_bytes", 10}},
       1},
      {"partial response record",
       [](const TempDir& d) { d.Resize("BIORESP.QAL", 3 * 128 + 5); },
       {{"response_partial_bytes", 5}},
       1},
      {"index short of the user file",
       [](const TempDir& d) { d.Resize("BIOIDX.QAL", 2 * 400); },
       {{"index_records", 2}, {"index_missing_records", 1}},
       1},
      {"index beyond the user file",
       [](const TempDir& d) { d.Resize("BIOIDX.QAL", 5 * 400); },
       {{"index_records", 5}, {"index_surplus_records", 2}},
       1},
      // BIOPACK keeps what a surplus index record refers to.
      {"response referred to by a surplus index record only",
       [](const TempDir& d) {
         d.Write("BIOIDX.QAL", d.Read("BIOIDX.QAL") + Bytes(MakeIndex({4})));
         d.Resize("BIORESP.QAL", 4 * 128);
       },
       {{"index_records", 4},
        {"index_surplus_records", 1},
        {"response_records", 4},
        {"unused_responses_after_pack", 1},
        {"biopack_runs_after_pack", 1}},
       1},
      {"negative reference",
       [](const TempDir& d) {
         d.WriteAt("BIOIDX.QAL", 800, Bytes(MakeIndex({-7})));
       },
       {{"negative_references", 1}},
       1},
      {"reference one beyond the end",
       [](const TempDir& d) {
         d.WriteAt("BIOIDX.QAL", 800, Bytes(With(MakeIndex({}), 99, 4)));
       },
       {{"references_beyond_end", 1}},
       1},
      // Work for PACK and BIOPACK, and sharing, which the chat allows: each
      // found with its figure, none of them a fault.
      {"blank user with responses",
       [](const TempDir& d) {
         d.WriteAt("USERS.QAL", 2048, Bytes(MakeBlankUser()));
       },
       {{"blank_users", 1},
        {"blank_users_with_responses", 1},
        {"unused_responses_after_pack", 1},
        {"biopack_runs_after_pack", 1}},
       0},
      {"blank user without responses",
       [](const TempDir& d) {
         d.WriteAt("USERS.QAL", 2 * 2048, Bytes(MakeBlankUser()));
       },
       {{"blank_users", 1}},
       0},
      // PACK removes a blank user that has no index record too.
      {"blank user beyond the end of the index",
       [](const TempDir& d) {
         d.WriteAt("USERS.QAL", 2 * 2048, Bytes(MakeBlankUser()));
         d.Resize("BIOIDX.QAL", 2 * 400);
       },
       {{"blank_users", 1}, {"index_records", 2}, {"index_missing_records", 1}},
       1},
      {"unused response",
       [](const TempDir& d) { d.Resize("BIORESP.QAL", 4 * 128); },
       {{"response_records", 4},
        {"unused_responses", 1},
        {"biopack_runs", 1},
        {"unused_responses_after_pack", 1},
        {"biopack_runs_after_pack", 1}},
       0},
      {"shared response",
       [](const TempDir& d) {
         d.WriteAt("BIOIDX.QAL", 800, Bytes(MakeIndex({3})));
       },
       {{"shared_responses", 1}},
       0},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteCleanSet(dir);
    c.spoil(dir);
    const RunResult result = RunQalinfo(dir.path(), {"check", "--format=json"});
    EXPECT_EQ(result.exit_status, c.exit_status) << result.errors;
    Json figures = Json::parse(result.output);
    EXPECT_EQ(figures.at("problems").size(), c.exit_status == 0 ? 0U : 1U);
    figures.erase("problems");
    EXPECT_EQ(figures.at("leftover_working_files"), Json::array());
    figures.erase("leftover_working_files");
    Json expected = kCleanFigures;
    expected.update(c.changed);
    expected["consistent"] = c.exit_status == 0;
    EXPECT_EQ(figures, expected);
  }
}

// Working files beside their data files, with no replacement recorded, are
// no problem: the next PACK or BIOPACK overwrites them. Each is listed with
// its size and whether it holds whole records.
TEST(InfoCheck, ListsLeftoverWorkingFiles) {
  TempDir dir;
  WriteCleanSet(dir);
  dir.Write("USERS.NEW", std::string(4096, 'u'));
  dir.Write("BIOIDX.NEW", std::string(100, 'i'));
  RunResult result = RunQalinfo(dir.path(), {"check"});
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_TRUE(result.output.ends_with(
      "The files are consistent.\n"
      "\n"
      "Left over beside their data files by a run that stopped before its "
      "replacement began (the next PACK or BIOPACK overwrites them):\n"
      "  USERS.NEW: 4096 bytes, whole records (a finished copy, it seems)\n"
      "  BIOIDX.NEW: 100 bytes, ends in a partial record (an unfinished "
      "copy)\n"))
      << result.output;
  result = RunQalinfo(dir.path(), {"check", "--format=csv"});
  EXPECT_TRUE(result.output.ends_with(
      "consistent,true\r\n"
      "leftover,\"USERS.NEW: 4096 bytes, whole records (a finished copy, it "
      "seems)\"\r\n"
      "leftover,\"BIOIDX.NEW: 100 bytes, ends in a partial record (an "
      "unfinished copy)\"\r\n"))
      << result.output;
  result = RunQalinfo(dir.path(), {"check", "--format=json"});
  EXPECT_EQ(Json::parse(result.output).at("leftover_working_files"),
            Json::parse(R"([
              {"name": "USERS.NEW", "bytes": 4096, "whole_records": true},
              {"name": "BIOIDX.NEW", "bytes": 100, "whole_records": false}
            ])"));
}

TEST(InfoCheck, TableAndCsvNameTheSameFigures) {
  TempDir dir;
  WriteCleanSet(dir);
  dir.Resize("BIOIDX.QAL", 2 * 400);
  RunResult result = RunQalinfo(dir.path(), {"check"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output,
            "User records                 3\n"
            "User partial bytes           0\n"
            "Index records                2\n"
            "Index partial bytes          0\n"
            "Response records             3\n"
            "Response partial bytes       0\n"
            "Index missing records        1\n"
            "Index surplus records        0\n"
            "Blank users                  0\n"
            "Blank users with responses   0\n"
            "Negative references          0\n"
            "References beyond end        0\n"
            "Unused responses             0\n"
            "BIOPACK runs                 0\n"
            "Unused responses after PACK  0\n"
            "BIOPACK runs after PACK      0\n"
            "Shared responses             0\n"
            "\n"
            "Problems:\n"
            "  1 user record has no BIOIDX.QAL record (PACK gives it an empty "
            "one)\n");
  // The problems as texts too, a row each.
  result = RunQalinfo(dir.path(), {"check", "--format=csv"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output,
            "figure,value\r\nuser_records,3\r\nuser_partial_bytes,0\r\n"
            "index_records,2\r\nindex_partial_bytes,0\r\n"
            "response_records,3\r\nresponse_partial_bytes,0\r\n"
            "index_missing_records,1\r\nindex_surplus_records,0\r\n"
            "blank_users,0\r\n"
            "blank_users_with_responses,0\r\nnegative_references,0\r\n"
            "references_beyond_end,0\r\nunused_responses,0\r\n"
            "biopack_runs,0\r\nunused_responses_after_pack,0\r\n"
            "biopack_runs_after_pack,0\r\nshared_responses,0\r\n"
            "consistent,false\r\n"
            "problem,1 user record has no BIOIDX.QAL record (PACK gives it an "
            "empty one)\r\n");
  dir.Resize("BIOIDX.QAL", 1 * 400 + 1);
  result = RunQalinfo(dir.path(), {"check", "--format=json"});
  EXPECT_EQ(Json::parse(result.output).at("problems"),
            Json({"BIOIDX.QAL ends in a partial record of 1 byte",
                  "2 user records have no BIOIDX.QAL record (PACK gives them "
                  "empty ones)"}));
}

// Where plain BIOPACK would take more than one run, now or after a PACK, the
// table adds that BIOPACK ALL takes one; the figures stay plain BIOPACK's.
TEST(InfoCheck, TheTableAdvisesBioPackAllWherePlainBioPackTakesRuns) {
  const struct {
    int responses;
    bool blank_user;  // a second user, blank, whose entries name 2 to 101
    std::string advice;
  } cases[] = {
      {10001, false, ""},
      {10002, false,
       "BIOPACK takes 2 runs to remove the 10001 unused responses; BIOPACK "
       "ALL removes them in one.\n"},
      {10001, true, ""},
      {10002, true,
       "After PACK, BIOPACK takes 2 runs to remove the 10001 unused "
       "responses; BIOPACK ALL removes them in one.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.responses);
    TempDir dir;
    std::vector<UserRecord> users = {MakeUser("Ansel Marlow", "Marl")};
    std::vector<BioIndexRecord> index = {MakeIndex({1})};
    if (c.blank_user) {
      users.push_back(MakeBlankUser());
      BioIndexRecord record;
      for (std::size_t k = 0; k < 100; ++k) {
        record.SetEntry(k, static_cast<ResponseRef>(k + 2));
      }
      index.push_back(record);
    }
    WriteSet(dir, users, index, c.responses);
    const RunResult result = RunQalinfo(dir.path(), {"check"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(
        result.output.ends_with("\nThe files are consistent.\n" + c.advice))
        << result.output;
    const RunResult csv = RunQalinfo(dir.path(), {"check", "--format=csv"});
    EXPECT_TRUE(csv.output.ends_with("consistent,true\r\n")) << csv.output;
  }
}

// A PACK or BIOPACK stopped between deleting the old files and renaming the
// new ones: check names the renames that finish it, as qalmaint's commands
// do, and reads nothing. A working file beside its data file is a leftover.
TEST(InfoCheck, NamesTheRenamesThatFinishAWaitingReplacement) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> moves;  // from, to
    const char* waiting;  // none for a leftover
    // The renames, in sh's words and in those of cmd.exe and PowerShell.
    const char* posix;
    const char* windows;
  } cases[] = {
      {"PACK, both old files deleted",
       {{"USERS.QAL", "USERS.NEW"}, {"BIOIDX.QAL", "BIOIDX.NEW"}},
       "USERS.NEW waits to be renamed to USERS.QAL",
       "mv USERS.NEW USERS.QAL; mv BIOIDX.NEW BIOIDX.QAL;",
       "cmd /c \"move /Y USERS.NEW USERS.QAL && move /Y BIOIDX.NEW "
       "BIOIDX.QAL\""},
      {"PACK, the user file renamed",
       {{"BIOIDX.QAL", "BIOIDX.NEW"}},
       "BIOIDX.NEW waits to be renamed to BIOIDX.QAL",
       "mv BIOIDX.NEW BIOIDX.QAL;",
       "cmd /c \"move /Y BIOIDX.NEW BIOIDX.QAL\""},
      // BIOPACK deletes only BIORESP.QAL; its BIOIDX.NEW goes with it.
      {"BIOPACK, the responses deleted",
       {{"BIORESP.QAL", "BIORESP.NEW"}, {"", "BIOIDX.NEW"}},
       "BIORESP.NEW waits to be renamed to BIORESP.QAL",
       "mv BIOIDX.NEW BIOIDX.QAL; mv BIORESP.NEW BIORESP.QAL;",
       "cmd /c \"move /Y BIOIDX.NEW BIOIDX.QAL && move /Y BIORESP.NEW "
       "BIORESP.QAL\""},
      // As DOSEMU leaves them: the renames in the names on the disk.
      {"PACK, in lower case",
       {{"USERS.QAL", "users.new"}, {"BIOIDX.QAL", "bioidx.new"}},
       "USERS.NEW waits to be renamed to USERS.QAL",
       "mv users.new users.qal; mv bioidx.new bioidx.qal;",
       "cmd /c \"move /Y users.new users.qal && move /Y bioidx.new "
       "bioidx.qal\""},
      {"a leftover working file",
       {{"", "USERS.NEW"}},
       nullptr,
       nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteCleanSet(dir);
    for (const auto& [from, to] : c.moves) {
      if (*from == '\0') {
        dir.Write(to, "");
      } else {
        ASSERT_EQ(std::rename((dir / from).c_str(), (dir / to).c_str()), 0);
      }
    }
    const std::string renames = c.waiting == nullptr    ? ""
                                : TestingWindowsBuild() ? c.windows
                                                        : c.posix;
    const std::string errors =
        c.waiting == nullptr
            ? ""
            : std::string("qalinfo: ") + c.waiting +
                  ": a qalmaint run was stopped while it replaced the data "
                  "files, and the waiting files hold the only copy of their "
                  "data.\nqalinfo: to finish the replacement: " +
                  renames + " then run qalmaint again.\n";
    const std::vector<std::string> names = dir.List();
    for (const char* format : {"--format=table", "--format=csv"}) {
      const RunResult result = RunQalinfo(dir.path(), {"check", format});
      EXPECT_EQ(result.errors, errors);
      EXPECT_EQ(result.exit_status, errors.empty() ? 0 : 5);
      EXPECT_EQ(result.output.empty(), !errors.empty());
    }
    EXPECT_EQ(dir.List(), names);
    if (c.waiting == nullptr) continue;
    // Typed into the system's shell, the renames finish the replacement.
    RunInSystemShell(dir.path(), renames);
    const RunResult after = RunQalinfo(dir.path(), {"check"});
    EXPECT_EQ(after.errors, "");
    EXPECT_NE(after.exit_status, 5);
    for (const std::string& name : dir.List()) {
      EXPECT_FALSE(name.ends_with(".NEW") || name.ends_with(".new")) << name;
    }
  }
}

std::uint64_t Figure(const TempDir& dir, const char* name) {
  const RunResult result = RunQalinfo(dir.path(), {"check", "--format=json"});
  return Json::parse(result.output).at(name).get<std::uint64_t>();
}

// What BIOPACK run until check reports no unused response left did.
struct BioPackRuns {
  std::uint64_t removed = 0;
  std::uint64_t runs = 0;
};

// Runs BIOPACK until check reports no unused response (five times at the
// most), calling `after_each` with the number of runs so far after each.
void BioPackUntilDone(
    const TempDir& dir, BioPackRuns& done,
    const std::function<void(std::uint64_t)>& after_each = {}) {
  const std::regex removed("\n([0-9]+) unused response records were removed");
  while (Figure(dir, "unused_responses") > 0) {
    ASSERT_LT(done.runs, 5U);
    const RunResult result = RunQalmaint(dir.path(), {"BIOPACK"});
    ASSERT_EQ(result.exit_status, 0);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.output, match, removed));
    done.removed += std::stoull(match[1].str());
    ++done.runs;
    if (after_each) after_each(done.runs);
  }
}
TEST(InfoCheck, UnusedResponsesAndRunsAreWhatBioPackRemoves) {
  // 25,000 responses: every fifth referred to, once or (every tenth) twice,
  // the others by nobody; 20,000 unused take BIOPACK three runs.
  TempDir dir;
  std::vector<BioIndexRecord> index(80);
  std::size_t entry = 0;
  for (ResponseRef v = 1; v <= 25000; v += 5) {
    index[entry / 100].SetEntry(entry % 100, v);
    ++entry;
    if (v % 10 == 1) {
      index[entry / 100].SetEntry(entry % 100, v);
      ++entry;
    }
  }
  std::vector<UserRecord> users;
  for (int i = 0; i < 80; ++i)
    users.push_back(MakeUser(std::string("U").append(std::to_string(i)), "h"));
  WriteSet(dir, users, index);
  dir.Resize("BIORESP.QAL", std::uint64_t{25000} * 128);
  EXPECT_EQ(Figure(dir, "unused_responses"), 20000U);
  EXPECT_EQ(Figure(dir, "biopack_runs"), 2U);
  EXPECT_EQ(Figure(dir, "shared_responses"), 2500U);

  // One more unused response takes a third run.
  dir.Resize("BIORESP.QAL", std::uint64_t{25001} * 128);
  std::uint64_t unused = Figure(dir, "unused_responses");
  std::uint64_t runs = Figure(dir, "biopack_runs");
  EXPECT_EQ(unused, 20001U);
  EXPECT_EQ(runs, 3U);
  BioPackRuns done;
  ASSERT_NO_FATAL_FAILURE(
      BioPackUntilDone(dir, done, [&](std::uint64_t bio_packs) {
        EXPECT_EQ(Figure(dir, "biopack_runs"), runs - bio_packs);
      }));
  EXPECT_EQ(done.removed, unused);
  EXPECT_EQ(done.runs, runs);
}

// What check says PACK leaves, and the BIOPACK runs after it, against
// running PACK and then BIOPACK until no unused response is left.
TEST(InfoCheck, AfterPackFiguresAreWhatPackAndBioPackThenDo) {
  const struct {
    const char* name;
    std::uint64_t unused;  // after PACK
    std::uint64_t runs;
    void (*lay)(const TempDir& dir);
  } cases[] = {
      // 250 users with 100 responses each, every other one blank; ten
      // surplus index records with 100 more each; 3,000 responses nobody
      // refers to; a kept user sharing one of a blank user's responses.
      // 16,501 unused after PACK: two runs.
      {"blank users and surplus index records", 16501, 2,
       [](const TempDir& dir) {
         std::vector<UserRecord> users;
         std::vector<BioIndexRecord> index(260);
         for (int i = 0; i < 260; ++i) {
           for (int k = 0; k < 100; ++k) index[i].SetEntry(k, i * 100 + k + 1);
           if (i >= 250) continue;
           users.push_back(i % 2 == 1 ? MakeBlankUser()
                                      : MakeUser("User", "h"));
         }
         index[0].SetEntry(50, 0);
         index[0].SetEntry(51, 150);  // user 1's, and user 0's too
         WriteSet(dir, users, index);
         dir.Resize("BIORESP.QAL", std::uint64_t{29000} * 128);
       }},
      // A partial index record beside a kept user: BIOPACK passes over it
      // now, but PACK makes a whole record of it, whose reference stays.
      {"partial index record of a kept user", 1, 1,
       [](const TempDir& dir) {
         WriteSet(dir,
                  {MakeUser("A", "a"), MakeUser("B", "b"), MakeUser("C", "c")},
                  {MakeIndex({1, 2}), MakeIndex({3, 4})}, 6);
         dir.Write("BIOIDX.QAL", dir.Read("BIOIDX.QAL") +
                                     Bytes(MakeIndex({5})).substr(0, 200));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.lay(dir);
    const Json before =
        Json::parse(RunQalinfo(dir.path(), {"check", "--format=json"}).output);
    const std::uint64_t unused =
        before.at("unused_responses_after_pack").get<std::uint64_t>();
    const std::uint64_t runs =
        before.at("biopack_runs_after_pack").get<std::uint64_t>();
    EXPECT_EQ(unused, c.unused);
    EXPECT_EQ(runs, c.runs);

    ASSERT_EQ(RunQalmaint(dir.path(), {"PACK"}).exit_status, 0);
    EXPECT_EQ(Figure(dir, "unused_responses"), unused);
    EXPECT_EQ(Figure(dir, "biopack_runs"), runs);
    BioPackRuns done;
    ASSERT_NO_FATAL_FAILURE(BioPackUntilDone(dir, done));
    EXPECT_EQ(done.removed, unused);
    EXPECT_EQ(done.runs, runs);
  }
}

// ---- safety and the command line ------------------------------------------

TEST(InfoSafety, ReadsReadOnlyFilesInAReadOnlyFolderAndChangesNothing) {
  SKIP_FOR_WINDOWS_BUILD("needs permission bits");
  TempDir dir;
  WriteCleanSet(dir);
  for (const char* name : {"USERS.QAL", "BIOIDX.QAL", "BIORESP.QAL"}) {
    ASSERT_EQ(chmod((dir / name).c_str(), 0444), 0);
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const std::vector<std::string> names = dir.List();
  const std::string users = dir.Read("USERS.QAL");
  const std::string index = dir.Read("BIOIDX.QAL");
  const std::string responses = dir.Read("BIORESP.QAL");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"users", "--all"},
                                             {"users", "--format=csv"},
                                             {"purge", "/D1", "--format=json"},
                                             {"check"}}) {
    RunOptions options;
    options.unprivileged = true;
    const RunResult result =
        RunProgram(QalinfoUnderTest(), dir.path(), args, options);
    EXPECT_EQ(result.exit_status, 0) << args[0] << ": " << result.errors;
    EXPECT_NE(result.output, "");
  }
  EXPECT_EQ(dir.List(), names);
  EXPECT_EQ(dir.Read("USERS.QAL"), users);
  EXPECT_EQ(dir.Read("BIOIDX.QAL"), index);
  EXPECT_EQ(dir.Read("BIORESP.QAL"), responses);
  chmod(dir.path().c_str(), 0700);
}

TEST(InfoSafety, SaysItIsBusyUnderAnExclusiveLockAndDoesNotWait) {
  SKIP_FOR_WINDOWS_BUILD("needs a flock");
  TempDir dir;
  WriteCleanSet(dir);
  {
    FolderLock writer(dir.path(), LOCK_EX);
    for (const char* command : {"users", "check"}) {
      const RunResult result = RunQalinfo(dir.path(), {command});
      EXPECT_EQ(result.exit_status, 3);
      EXPECT_EQ(result.output, "");
      EXPECT_NE(result.errors.find("holds the data folder's lock"),
                std::string::npos)
          << result.errors;
    }
  }
  {
    // Readers do not keep each other out.
    FolderLock reader(dir.path(), LOCK_SH);
    EXPECT_EQ(RunQalinfo(dir.path(), {"check"}).exit_status, 0);
  }
}

TEST(InfoCommandLine, HelpVersionAndUsageErrors) {
  TempDir dir;
  WriteCleanSet(dir);
  const struct {
    std::vector<std::string> args;
    int exit_status;
    bool says_on_stdout;
  } cases[] = {
      {{"--help"}, 0, true},
      {{"users", "--help"}, 0, true},
      {{"purge", "--help"}, 0, true},
      {{"check", "--help"}, 0, true},
      {{"--version"}, 0, true},
      {{}, 2, false},
      {{"frobnicate"}, 2, false},
      {{"users", "--format=xml"}, 2, false},
      {{"users", "--sort=age"}, 2, false},
      {{"users", "--bogus"}, 2, false},
      {{"check", "extra"}, 2, false},
      {{"options", "--help"}, 0, true},
      {{"options"}, 2, false},
  };
  for (const auto& c : cases) {
    const RunResult result = RunQalinfo(dir.path(), c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(result.exit_status, c.exit_status) << what;
    EXPECT_EQ(result.output.empty(), !c.says_on_stdout) << what;
    EXPECT_EQ(result.errors.empty(), c.says_on_stdout) << what;
  }
  const RunResult help = RunQalinfo(dir.path(), {"check", "--help"});
  EXPECT_NE(help.output.find("3 the data folder is locked"), std::string::npos);
  const RunResult version = RunQalinfo(dir.path(), {"--version"});
  EXPECT_EQ(version.output, "qalinfo " QALMAINT_VERSION "\n");
}

TEST(InfoCommandLine, ReadsTheFolderGivenAndSaysWhatIsMissing) {
  TempDir dir;
  TempDir elsewhere;
  WriteCleanSet(dir);
  RunResult result = RunQalinfo(elsewhere.path(), {"-C", dir.path(), "check"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.output.find("User records                 3\n"),
            std::string::npos);
  // -C anywhere on the line, also between the PURGE options.
  result = RunQalinfo(elsewhere.path(), {"check", "-C", dir.path()});
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  const RunResult here =
      RunQalinfo(dir.path(), {"purge", "/S100", "/D1", "--format=csv"});
  result = RunQalinfo(elsewhere.path(), {"purge", "/S100", "-C", dir.path(),
                                         "/D1", "--format=csv"});
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_EQ(result.output, here.output);

  result = RunQalinfo(elsewhere.path(), {"users"});
  EXPECT_EQ(result.exit_status, 4);
  EXPECT_EQ(result.output, "");
  ExpectCannotOpen(result.errors, "USERS.QAL", elsewhere);

  result = RunQalinfo(elsewhere.path(), {"-C", dir / "none", "check"});
  EXPECT_EQ(result.exit_status, 4);
  EXPECT_TRUE(result.errors.starts_with("qalinfo: cannot enter "))
      << result.errors;

  // A user file QALMaint refuses: the listings refuse it too, check names it.
  dir.Resize("USERS.QAL", std::uint64_t{32768} * 2048);
  dir.Resize("BIOIDX.QAL", std::uint64_t{32768} * 400);
  result = RunQalinfo(dir.path(), {"purge", "/D1"});
  EXPECT_EQ(result.exit_status, 4);
  EXPECT_NE(result.errors.find("more than 32767"), std::string::npos);
  result = RunQalinfo(dir.path(), {"check", "--format=json"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(Json::parse(result.output).at("user_records"), 32768);
}

}  // namespace
}  // namespace qalmaint::test
