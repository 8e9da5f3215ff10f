#include "commands/purge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fault_env.h"
#include "fault_sweep.h"
#include "records/day_number.h"
#include "records/record_io.h"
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

// The records an in-place walk reads at once.
constexpr int kBlock = static_cast<int>(kInPlaceBlockBytes / UserRecord::kSize);

// Users read in four blocks, the last one short, of whom many are purged,
// runs of neighbours among them and one run across the end of the first
// block; blank and recent users between them; nobody purged in the third
// block; a partial record at the end.
struct BlockFixture {
  std::vector<Row> rows;
  std::string tail = std::string(100, '\x77');
  std::string before;
  Expected purged;

  BlockFixture() {
    for (int i = 0; i < 3 * kBlock + 44; ++i) {
      const std::string name = "User " + std::to_string(i);
      const bool untouched_block = i / kBlock == 2;
      if (i % 7 == 3) {
        rows.push_back({MakeBlankUser(), false});
      } else if (!untouched_block &&
                 (i % 5 < 3 || (i >= kBlock - 3 && i <= kBlock + 3))) {
        rows.push_back({MakeUser(name, "Old", 10, DaysAgo(400)), true});
      } else {
        rows.push_back({MakeUser(name, "New", 10, DaysAgo(1)), false});
      }
      before += Bytes(rows.back().record);
    }
    before += tail;
    purged = ExpectedPurge(100, 30, rows, tail);
    // The commands run in-process print no banner.
    purged.screen.erase(0, std::string(kBanner).size());
  }

  std::string Record(const std::string& file, std::size_t n) const {
    return file.substr(n * UserRecord::kSize, UserRecord::kSize);
  }
};

struct InProcessRun {
  Outcome outcome;
  std::string output;
  std::string file;
  std::vector<FaultEnv::Written> writes;
  bool failure_reached;
};

InProcessRun PurgeInProcess(const BlockFixture& f, int fail_at,
                            int bad_record = -1) {
  TempDir dir;
  dir.Write("USERS.QAL", f.before);
  FaultEnv env(fail_at);
  if (bad_record >= 0) {
    env.AddBadSpot("USERS.QAL",
                   static_cast<std::uint64_t>(bad_record) * UserRecord::kSize +
                       UserRecord::kSize / 2);
  }
  Outcome outcome;
  {
    InFolder in(dir.path());
    outcome = PurgeUsers(env, env, env, 100, 30);
  }
  return {outcome, env.output(), dir.Read("USERS.QAL"), env.writes(),
          env.failure_reached()};
}

// The first offset at which two files differ, for a message that does not
// print megabytes.
std::string FirstDifference(const std::string& a, const std::string& b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  const auto offset = static_cast<std::size_t>(at.first - a.begin());
  return "they differ first at record " +
         std::to_string(offset / UserRecord::kSize) + ", byte " +
         std::to_string(offset % UserRecord::kSize);
}

// What the writes of a run carried, laid over a file of `size` bytes that
// holds '\xA5' wherever nothing was written.
std::string WrittenBytes(const std::vector<FaultEnv::Written>& writes,
                         std::size_t size) {
  std::string laid(size, '\xA5');
  for (const FaultEnv::Written& w : writes) {
    EXPECT_EQ(w.name, "USERS.QAL");
    EXPECT_LE(w.offset + w.bytes.size(), size);
    if (w.offset + w.bytes.size() <= size) {
      laid.replace(w.offset, w.bytes.size(), w.bytes);
    }
  }
  return laid;
}

// What reaches the disk is the purged records, as zeros, and nothing else:
// no record between them, no block in which nobody was purged. Neighbours
// purged in the same block go in one write.
TEST(Purge, WritesThePurgedRecordsAndNoOther) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const BlockFixture f;
  const InProcessRun run = PurgeInProcess(f, 0);
  EXPECT_EQ(run.outcome, Outcome::kCompleted);
  EXPECT_EQ(run.output, f.purged.screen);
  EXPECT_TRUE(run.file == f.purged.file)
      << FirstDifference(run.file, f.purged.file);

  std::string expected(f.before.size(), '\xA5');
  std::size_t runs = 0;
  for (std::size_t i = 0; i < f.rows.size(); ++i) {
    if (!f.rows[i].blanked) continue;
    expected.replace(i * UserRecord::kSize, UserRecord::kSize, kZeroRecord);
    if (i % kBlock == 0 || !f.rows[i - 1].blanked) ++runs;
  }
  const std::string written = WrittenBytes(run.writes, f.before.size());
  EXPECT_TRUE(written == expected) << FirstDifference(written, expected);
  EXPECT_EQ(run.writes.size(), runs);
}

// The chat takes no lock: a user it writes while PURGE runs, between two
// users that PURGE blanks in the same block, keeps the chat's write.
TEST(Purge, TheChatsWriteBetweenTwoPurgedUsersSurvives) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const BlockFixture f;
  constexpr std::size_t kLive = 4;  // purged users at 2 and 5, a blank at 3
  ASSERT_TRUE(f.rows[kLive - 2].blanked && f.rows[kLive + 1].blanked &&
              !f.rows[kLive].blanked);
  const std::string raised = Bytes(MakeUser("User 4", "New", 200, DaysAgo(1)));
  TempDir dir;
  dir.Write("USERS.QAL", f.before);
  FaultEnv env(0);
  bool written = false;
  // Once the first block has been read, before anything is written back.
  env.before_operation = [&] {
    if (written || env.reads() == 0) return;
    ASSERT_TRUE(env.writes().empty());
    const int fd = open((dir / "USERS.QAL").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, raised.data(), raised.size(),
                     static_cast<off_t>(kLive * UserRecord::kSize)),
              static_cast<ssize_t>(raised.size()));
    close(fd);
    written = true;
  };
  Outcome outcome;
  {
    InFolder in(dir.path());
    outcome = PurgeUsers(env, env, env, 100, 30);
  }
  EXPECT_EQ(outcome, Outcome::kCompleted);
  ASSERT_TRUE(written);
  std::string expected = f.purged.file;
  expected.replace(kLive * UserRecord::kSize, UserRecord::kSize, raised);
  const std::string file = dir.Read("USERS.QAL");
  EXPECT_TRUE(file == expected) << FirstDifference(file, expected);
}

// A run that purges nobody writes nothing: not a byte, nor even the file's
// time of change, whatever the file holds.
TEST(Purge, WritesNothingWhenNobodyIsPurged) {
  std::vector<Row> nobody;
  for (int i = 0; i < 2 * kBlock + 5; ++i) {
    if (i % 3 == 0) {
      nobody.push_back({MakeBlankUser(), false});
    } else {
      nobody.push_back({MakeUser("User " + std::to_string(i), "Usr",
                                 i % 2 ? 10 : 100, DaysAgo(i % 2 ? 3 : 400)),
                        false});
    }
  }
  const struct {
    const char* what;
    std::vector<Row> rows;
    std::string tail;
  } cases[] = {
      {"recent, staff and blank users", nobody, std::string(10, '\x33')},
      {"blank users only", std::vector<Row>(5, {MakeBlankUser(), false}), ""},
      {"no whole record", {}, std::string(UserRecord::kSize - 1, '\x41')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string file;
    for (const Row& row : c.rows) file += Bytes(row.record);
    file += c.tail;
    dir.Write("USERS.QAL", file);
    // A time well in the past, which any write would move to now.
    const struct timespec past[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "USERS.QAL").c_str(), past, 0), 0);

    const RunResult result =
        RunQalmaint(dir.path(), {"PURGE", "/S100", "/D30"});

    ExpectSameText(result.output,
                   ExpectedPurge(100, 30, c.rows, c.tail).screen);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(dir.Read("USERS.QAL") == file);
    struct stat status;
    ASSERT_EQ(stat((dir / "USERS.QAL").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, past[1].tv_sec);
    EXPECT_EQ(status.st_mtim.tv_nsec, past[1].tv_nsec);
  }
}

// Nothing after the last purged record is written. With the file size
// limit just there, a write that reached one byte further, into the rest
// of its block or into a block where nobody was purged, would fail.
TEST(Purge, WritesNothingAfterTheLastPurgedRecord) {
  SKIP_FOR_WINDOWS_BUILD("a file size limit");
  std::vector<Row> rows;
  const int last = kBlock + kBlock / 2;
  for (int i = 0; i < 3 * kBlock; ++i) {
    const bool purged =
        i == 1 || i == kBlock - 1 || i == kBlock + 2 || i == last;
    rows.push_back({MakeUser("User " + std::to_string(i), "Usr", 10,
                             DaysAgo(purged ? 400 : 3)),
                    purged});
  }
  TempDir dir;
  std::string file;
  for (const Row& row : rows) file += Bytes(row.record);
  dir.Write("USERS.QAL", file);
  RunOptions limited;
  limited.file_size_limit = (last + 1) * static_cast<long>(UserRecord::kSize);

  const RunResult result =
      RunQalmaint(dir.path(), {"PURGE", "/S100", "/D30"}, limited);

  const Expected expected = ExpectedPurge(100, 30, rows, "");
  ExpectSameText(result.output, expected.screen);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(dir.Read("USERS.QAL") == expected.file);
}

// Every file operation of the run made to fail in turn. A failed run says
// so, and every record on the disk is its old or its purged self; a run that
// says it completed has every purged user on the disk.
TEST(Purge, NoFailedOperationLeavesAHalfPurgedRecordOrASilentLoss) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const BlockFixture f;
  FaultSweep sweep;
  sweep.before = {{"USERS.QAL", f.before}};
  sweep.run = [](FaultEnv& env) { return PurgeUsers(env, env, env, 100, 30); };
  sweep.allowed = {Ending::kCompleted, Ending::kRefusedUnchanged,
                   Ending::kStoppedWithRecovery};
  sweep.check = [&](const FaultRun& run) {
    const std::string file = run.dir->Read("USERS.QAL");
    ASSERT_EQ(file.size(), f.before.size());
    EXPECT_EQ(file.substr(f.rows.size() * UserRecord::kSize), f.tail);
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
      const std::string record = f.Record(file, i);
      EXPECT_TRUE(record == f.Record(f.before, i) ||
                  record == f.Record(f.purged.file, i))
          << "record " << i;
    }
    if (run.outcome == Outcome::kCompleted) {
      // A read of a block that failed was made again record by record.
      EXPECT_EQ(run.output, f.purged.screen);
      EXPECT_TRUE(file == f.purged.file);
      return;
    }
    EXPECT_EQ(ExitStatus(run.outcome), 1);
    const std::optional<std::string> problem = ExpectOneFailureLine(run);
    EXPECT_TRUE(problem == "Can't open USERS.QAL" ||
                problem == "Can't read USERS.QAL" ||
                problem == "Can't write USERS.QAL")
        << problem.value_or("");
    EXPECT_EQ(run.output.find("Purge completed"), std::string::npos);
  };
  // A stopped run is recovered by running PURGE again: the users it did
  // not reach are purged then.
  const SweepResult result = Sweep(sweep);
  // Opens, reads and writes of four blocks, the sync and the close at least.
  EXPECT_GT(result.points, 10);
}

// A record that cannot be read stops the walk there, with the records
// before it handled and nothing after it touched, wherever it lies in a block.
TEST(Purge, StopsAtTheRecordThatCannotBeRead) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const BlockFixture f;
  for (const int bad : {0, 1, 5, kBlock - 2, kBlock - 1, kBlock, kBlock + 2,
                        2 * kBlock - 1, 2 * kBlock, 3 * kBlock + 43}) {
    SCOPED_TRACE("bad spot in record " + std::to_string(bad));
    const InProcessRun run = PurgeInProcess(f, 0, bad);
    // The record's own counter comes before anything else of it.
    const std::string counter = Counter(bad);
    const std::size_t at = f.purged.screen.find(counter);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(run.output, f.purged.screen.substr(0, at) + counter +
                              "Can't read USERS.QAL!  Aborting...\n");
    EXPECT_EQ(run.outcome, Outcome::kFailed);
    std::string expected;
    for (int i = 0; i < static_cast<int>(f.rows.size()); ++i) {
      expected += f.Record(i < bad ? f.purged.file : f.before,
                           static_cast<std::size_t>(i));
    }
    EXPECT_TRUE(run.file == expected + f.tail);
  }
}

// A clock a day behind the chat's, or reset to 1970, makes every user's last
// date lie after today: nobody is idle then, and nobody is purged. The date
// is read once, however many users there are: a clock set right while the
// command runs changes nothing for the users after the first.
TEST(Purge, JudgesEveryUserByOneReadingOfToday) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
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
    env.today_set_right = true;
    Outcome outcome;
    {
      InFolder in(dir.path());
      outcome = PurgeUsers(env, env, env, 100, 90);
    }
    EXPECT_EQ(outcome, Outcome::kCompleted);
    EXPECT_TRUE(env.output().ends_with(Summary(0))) << env.output();
    EXPECT_EQ(dir.Read("USERS.QAL"), UserFile(users));
  }
}

}  // namespace
}  // namespace qalmaint::test
