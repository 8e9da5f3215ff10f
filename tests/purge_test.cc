#include "commands/purge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fault_env.h"
#include "files/day_number.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

std::string Format(const char* format, long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Header(unsigned limit, unsigned idle_days) {
  return "PURGE - Deleting users with security < " + std::to_string(limit) +
         " who are idle at least " + std::to_string(idle_days) + " days...\n\n";
}

std::string Counter(int i) { return Format("\r%5i", i); }

std::string Deleting(const UserRecord& user, int i) {
  return " - Deleting " + user.RealName() + " (" + user.Handle() + ")...\n" +
         Format("%5i", i);
}

std::string Summary(int deleted) {
  return "\nScanning completed.\n" + std::to_string(deleted) +
         " users were deleted.\n\nPurge completed.\n";
}

// A record in USERS.QAL and whether the purge is to blank it.
struct Row {
  UserRecord record;
  bool blanked;
};

// The screen and the file that a purge of `rows` (then `tail`, a partial
// record) must leave.
struct Expected {
  std::string screen;
  std::string file;
};

Expected ExpectedPurge(unsigned limit, unsigned idle_days,
                       const std::vector<Row>& rows, const std::string& tail) {
  Expected expected;
  expected.screen =
      kBanner + Header(limit, idle_days) + "Scanning USERS.QAL...\n";
  int deleted = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int n = static_cast<int>(i);
    expected.screen += Counter(n);
    if (rows[i].blanked) {
      expected.screen += Deleting(rows[i].record, n);
      expected.file += kZeroRecord;
      ++deleted;
    } else {
      expected.file += Bytes(rows[i].record);
    }
  }
  expected.screen += Summary(deleted);
  expected.file += tail;
  return expected;
}

// Runs qalmaint with `args` on a USERS.QAL made of `rows` and `tail` and
// checks everything it printed and every byte it left.
void ExpectPurge(const std::vector<std::string>& args, unsigned limit,
                 unsigned idle_days, const std::vector<Row>& rows,
                 const std::string& tail = "") {
  TempDir dir;
  std::string file;
  for (const Row& row : rows) file += Bytes(row.record);
  dir.Write("USERS.QAL", file + tail);
  const Expected expected = ExpectedPurge(limit, idle_days, rows, tail);

  const RunResult result = RunQalmaint(dir.path(), args);

  EXPECT_EQ(result.output, expected.screen);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("USERS.QAL"), expected.file);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"USERS.QAL"});
}

// Days from an ordinary calendar date to today in the civil calendar, which
// agrees with the chat's count from 1 March 1900 to 28 February 2100.
int CivilDaysSince(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  const CalendarDate today = DaysAgo(0);
  const sys_days from{std::chrono::year{year} / month / day};
  const sys_days to{std::chrono::year{today.year} /
                    static_cast<unsigned>(today.month) /
                    static_cast<unsigned>(today.day)};
  return static_cast<int>((to - from).count());
}

// A date written with no year, day or month is day 0, more than 65535 days
// before any date of our era.
constexpr unsigned kZeroDateIdleDays = 65535;

TEST(Purge, BlanksIdleUsersUnderTheLimitAndLeavesEveryOtherByte) {
  const int this_year = DaysAgo(0).year;
  UserRecord zero_date;  // a live user with nothing but a name
  zero_date.SetRealName("Zero Date");
  const std::string tail(1000, '\x5A');
  ExpectPurge(
      {"PURGE", "/S100", "/D30"}, 100, 30,
      {
          {MakeUser("Yesterday Ann", "Ann", 10, DaysAgo(1)), false},
          {MakeUser("Twentynine Bob", "Bob", 10, DaysAgo(29)), false},
          {MakeUser("Thirty Cid", "Cid", 10, DaysAgo(30)), true},
          {MakeUser("Thirtyone Dee", "Dee", 0, DaysAgo(31)), true},
          {MakeUser("Tomorrow Eve", "Eve", 99, DaysAgo(-1)), false},
          {zero_date, true},
          // 1 December of last year.
          {MakeUser("Month Thirteen", "M13", 10, Date(this_year - 1, 1, 13)),
           true},
          // 1 June of last year.
          {MakeUser("Day Twohundred", "D200", 10, Date(this_year - 1, 200, 6)),
           true},
          {MakeBlankUser(), false},
          {MakeUser("At The Limit", "Top", 100, DaysAgo(31)), false},
          {MakeUser("Above The Limit", "Tip", 65535, DaysAgo(400)), false},
      },
      tail);
}

TEST(Purge, IdleCountReachesTheDaysExactly) {
  const int last_year = DaysAgo(0).year - 1;
  struct Case {
    const char* what;
    CalendarDate date;
    unsigned idle;  // the user's idle count today
  } cases[] = {
      {"yesterday", DaysAgo(1), 1},
      {"tomorrow", DaysAgo(-1), 0},
      {"ten days ahead", DaysAgo(-10), 0},
      {"all-zero date", Date(0, 0, 0), kZeroDateIdleDays},
      {"month 13 is December", Date(last_year, 10, 13),
       static_cast<unsigned>(CivilDaysSince(last_year, 12, 10))},
      {"day 200 is the first", Date(last_year, 200, 6),
       static_cast<unsigned>(CivilDaysSince(last_year, 6, 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const UserRecord user = MakeUser("Idle Ida", "Ida", 10, c.date);
    const std::string days = std::to_string(c.idle);
    ExpectPurge({"PURGE", "/S100", "/D" + days}, 100, c.idle, {{user, true}});
    if (c.idle < 65535) {
      const std::string more = std::to_string(c.idle + 1);
      ExpectPurge({"PURGE", "/S100", "/D" + more}, 100, c.idle + 1,
                  {{user, false}});
    }
  }
}

TEST(Purge, MinimumSecurityZeroSparesOnlySecurity65535) {
  const std::vector<Row> rows = {
      {MakeUser("Sysop Sam", "Sam", 65535, DaysAgo(400)), false},
      {MakeUser("Cosysop Cy", "Cy", 65534, DaysAgo(400)), true},
      {MakeUser("New Nell", "Nell", 0, DaysAgo(31)), true},
      {MakeUser("Future Sysop", "Fut", 65535, DaysAgo(-1)), false},
  };
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"PURGE", "/S0", "/D30"}, {"PURGE", "/D30"}}) {
    SCOPED_TRACE(args.size());
    ExpectPurge(args, 65535, 30, rows);
  }
}

TEST(Purge, MinimumSecurityOneTakesOnlySecurityZero) {
  ExpectPurge({"PURGE", "/S1", "/D30"}, 1, 30,
              {
                  {MakeUser("Guest Gus", "Gus", 0, DaysAgo(31)), true},
                  {MakeUser("Member Mo", "Mo", 1, DaysAgo(400)), false},
                  {MakeUser("Recent Guest", "Rg", 0, DaysAgo(1)), false},
              });
}

TEST(Purge, IdleDaysZeroTakesEveryLiveUserUnderTheLimit) {
  ExpectPurge({"PURGE", "/S100", "/D0"}, 100, 0,
              {
                  {MakeUser("Today Tom", "Tom", 0, DaysAgo(0)), true},
                  {MakeUser("Tomorrow Tess", "Tess", 99, DaysAgo(-1)), true},
                  {MakeUser("Zero Zed", "Zed", 50, Date(0, 0, 0)), true},
                  {MakeBlankUser(), false},
                  {MakeUser("Staff Stu", "Stu", 100, DaysAgo(0)), false},
                  {MakeUser("Old Staff", "Ost", 65535, DaysAgo(900)), false},
              });
}

TEST(Purge, FileWithoutAWholeRecordIsScannedAndLeftAlone) {
  for (const std::string& bytes :
       {std::string(), std::string(UserRecord::kSize - 1, '\x41')}) {
    SCOPED_TRACE(bytes.size());
    ExpectPurge({"PURGE", "/S100", "/D30"}, 100, 30, {}, bytes);
  }
}

TEST(Purge, MissingUserFileFails) {
  TempDir dir;
  const RunResult result = RunQalmaint(dir.path(), {"PURGE", "/S100", "/D30"});
  EXPECT_EQ(result.output,
            kBanner + Header(100, 30) + "Can't open USERS.QAL!  Aborting...\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(dir.List().empty());
}

std::string RecordAt(const TempDir& dir, long n) {
  std::string bytes(UserRecord::kSize, '?');
  const int fd = open((dir / "USERS.QAL").c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  const ssize_t got = pread(fd, bytes.data(), bytes.size(),
                            n * static_cast<long>(UserRecord::kSize));
  close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

TEST(Purge, RefusesAFileOf32768Records) {
  TempDir dir;
  const UserRecord first = MakeUser("First Fay", "Fay", 10, DaysAgo(400));
  const UserRecord last = MakeUser("Last Lou", "Lou", 10, DaysAgo(400));
  WriteSparseUserFile(dir, 32768, {{0, first}, {32767, last}});

  const RunResult result = RunQalmaint(dir.path(), {"PURGE", "/S100", "/D30"});

  EXPECT_EQ(result.output,
            kBanner + Header(100, 30) +
                "USERS.QAL has too many records!  Aborting...\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.Length("USERS.QAL"), 32768u * 2048);
  EXPECT_EQ(RecordAt(dir, 0), Bytes(first));
  EXPECT_EQ(RecordAt(dir, 32767), Bytes(last));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"USERS.QAL"});
}

TEST(Purge, ReachesRecord32766) {
  TempDir dir;
  const UserRecord staff = MakeUser("Staff Sue", "Sue", 100, DaysAgo(400));
  const UserRecord last = MakeUser("Last Lou", "Lou", 10, DaysAgo(400));
  WriteSparseUserFile(dir, 32767, {{0, staff}, {32766, last}});

  const RunResult result = RunQalmaint(dir.path(), {"PURGE", "/S100", "/D30"});

  std::string expected = kBanner + Header(100, 30) + "Scanning USERS.QAL...\n";
  for (int i = 0; i < 32767; ++i) expected += Counter(i);
  expected += Deleting(last, 32766) + Summary(1);
  ExpectSameText(result.output, expected);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Length("USERS.QAL"), 32767u * 2048);
  EXPECT_EQ(RecordAt(dir, 0), Bytes(staff));
  // Byte 67,104,768: a position that does not fit 16 bits.
  EXPECT_EQ(RecordAt(dir, 32766), kZeroRecord);
}

// In-process, with one file operation failing. The walk over three users
// makes these operations: 1 open, 2 size, 3 read 0, 4 write 0, 5 read 1,
// 6 read 2, 7 write 2, 8 sync, 9 close.
TEST(Purge, StopsAtTheFirstFailedFileOperation) {
  const UserRecord old_one = MakeUser("Old One", "O1", 10, DaysAgo(400));
  const UserRecord recent = MakeUser("Recent Ray", "Ray", 10, DaysAgo(1));
  const UserRecord old_two = MakeUser("Old Two", "O2", 10, DaysAgo(400));
  const std::string original = UserFile({old_one, recent, old_two});
  const std::string header = Header(100, 30);
  const std::string scanning = header + "Scanning USERS.QAL...\n";
  const std::string first = scanning + Counter(0) + Deleting(old_one, 0);
  const std::string walked =
      first + Counter(1) + Counter(2) + Deleting(old_two, 2);
  const std::string none_blanked = original;
  const std::string first_blanked =
      kZeroRecord + Bytes(recent) + Bytes(old_two);
  const std::string both_blanked = kZeroRecord + Bytes(recent) + kZeroRecord;
  const std::string cant_read = "Can't read USERS.QAL!  Aborting...\n";
  const std::string cant_write = "Can't write USERS.QAL!  Aborting...\n";

  struct Case {
    int fail_at;
    std::string screen;
    std::string file;
    int operations;  // made in all, the failed one included
  } cases[] = {
      {0, walked + Summary(2), both_blanked, 9},
      {1, header + "Can't open USERS.QAL!  Aborting...\n", none_blanked, 1},
      {2, header + cant_read, none_blanked, 2},
      {3, scanning + Counter(0) + cant_read, none_blanked, 3},
      {4, first + cant_write, none_blanked, 4},
      {5, first + Counter(1) + cant_read, first_blanked, 5},
      {6, first + Counter(1) + Counter(2) + cant_read, first_blanked, 6},
      {7, walked + cant_write, first_blanked, 7},
      // The file is closed even when its sync fails.
      {8, walked + cant_write, both_blanked, 9},
      {9, walked + cant_write, both_blanked, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_at);
    TempDir dir;
    dir.Write("USERS.QAL", original);
    FaultEnv env(c.fail_at);
    Outcome outcome;
    {
      InFolder in(dir.path());
      outcome = PurgeUsers(env, 100, 30);
    }
    EXPECT_EQ(env.output(), c.screen);
    EXPECT_EQ(outcome, c.fail_at == 0 ? Outcome::kCompleted : Outcome::kFailed);
    EXPECT_EQ(dir.Read("USERS.QAL"), c.file);
    // Nothing is done after a failed read or write, so no record is written
    // from a buffer that a failed read left behind.
    EXPECT_EQ(env.operations(), c.operations);
  }
}

// A clock a day behind the chat's, or reset to 1970, makes every user's last
// date lie after today: nobody is idle then, and nobody is purged. The date
// is read once, however many users there are.
TEST(Purge, JudgesEveryUserByOneReadingOfToday) {
  const CalendarDate chat_today = DaysAgo(0);
  const std::vector<UserRecord> users = {
      MakeUser("Ann Archer", "Ace", 10, chat_today),
      MakeUser("Bob Baker", "Bee", 10, DaysAgo(400)),
      MakeUser("Cy Carter", "Cat", 10, DaysAgo(2000))};
  for (const Env::Date clock :
       {Env::Date{1970, 1, 1}, Env::Date{chat_today.year - 6, 1, 1}}) {
    SCOPED_TRACE(clock.year);
    TempDir dir;
    dir.Write("USERS.QAL", UserFile(users));
    FaultEnv env(0);
    env.today = clock;
    Outcome outcome;
    {
      InFolder in(dir.path());
      outcome = PurgeUsers(env, 100, 90);
    }
    EXPECT_EQ(outcome, Outcome::kCompleted);
    EXPECT_TRUE(env.output().ends_with(Summary(0))) << env.output();
    EXPECT_EQ(dir.Read("USERS.QAL"), UserFile(users));
    EXPECT_EQ(env.today_calls(), 1);
  }
}

}  // namespace
}  // namespace qalmaint::test
