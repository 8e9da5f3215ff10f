/*
 * Checks how a calendar date becomes a day number and how many idle days lie between two dates. A
 * table pins chosen values and odd inputs, then a plain counting class serves as the reference for
 * month and day values from -128 to 127 over many years. Both treat each year divisible by 4 as a
 * leap year. The last test covers DaysBefore, which counts in the ordinary calendar instead, so
 * the two disagree around February 1900.
 */
#include "records/day_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace qalmaint {
namespace {

using test::Date;

std::string Show(const CalendarDate& d) {
  std::ostringstream s;
  // The braces make the month and day int, since a one-byte type would print as a character. Date
  // takes year, day, month; this shows year, month, day.
  s << d.year << "/" << int{d.month} << "/" << int{d.day};
  return s.str();
}

// Idle days are today's day number less the date's, held to 0 through 65535. From 1 January 1800
// to 1 March 1996 it is 728733 - 657084 = 71649, which gives 65535.
struct Case {
  const char* what;
  CalendarDate date;
  CalendarDate today;
  DayNumber day_number;  // of `date`
  std::uint16_t idle_days;
};

const CalendarDate k1Mar1996 = Date(1996, 1, 3);

TEST(DayNumber, ReferenceValuesAndEdgeCases) {
  // The numbers can be worked out by hand: for 1 March 1996 the earlier years give 1995 * 365 +
  // 498 leap days = 728673, and January and February add 31 + 29, which makes 728733.
  const Case cases[] = {
      {"1 January 1980", Date(1980, 1, 1), Date(1980, 1, 1), 722829, 0},
      {"28 February 1996", Date(1996, 28, 2), k1Mar1996, 728731, 2},
      {"1 March 1996 is today", k1Mar1996, k1Mar1996, 728733, 0},
      {"1 January 2000", Date(2000, 1, 1), Date(2000, 1, 1), 730134, 0},
      {"1 January of year 1 is day 0", Date(1, 1, 1), k1Mar1996, 0, 65535},
      {"largest day number", Date(32767, 127, 12), Date(32767, 127, 12),
       11968241, 0},
      {"month 127 is December", Date(32767, 127, 127), Date(32767, 127, 12),
       11968241, 0},
      {"common-year February", Date(1995, 28, 2), Date(1995, 1, 3), 728366, 1},
      {"over the new year", Date(1995, 31, 12), Date(1996, 1, 1), 728672, 1},
      {"a leap year long", Date(1996, 1, 1), Date(1997, 1, 1), 728673, 366},
      {"1900 is a leap year", Date(1900, 28, 2), Date(1900, 1, 3), 693667, 2},
      {"2100 is a leap year", Date(2100, 28, 2), Date(2100, 1, 3), 766717, 2},
      {"one day after today", Date(1996, 2, 3), k1Mar1996, 728734, 0},
      {"ten days after today", Date(1996, 11, 3), k1Mar1996, 728743, 0},
      {"a clock reset to 1970", Date(1996, 1, 3), Date(1970, 1, 1), 728733, 0},
      {"all-zero date", Date(0, 0, 0), k1Mar1996, 0, 65535},
      // 71649 days back.
      {"more than 65535 days back", Date(1800, 1, 1), k1Mar1996, 657084, 65535},
      // 5 June of year 180 is day 65535.
      {"65534 days back", Date(1, 1, 1), Date(180, 4, 6), 0, 65534},
      {"65535 days back", Date(1, 1, 1), Date(180, 5, 6), 0, 65535},
      {"65536 days back", Date(1, 1, 1), Date(180, 6, 6), 0, 65535},
      {"65535 days back, counted to the day", Date(180, 5, 6), Date(180, 5, 6),
       65535, 0},
      {"month 13 is December", Date(1995, 31, 13), Date(1996, 1, 1), 728672, 1},
      {"month 0 is January", Date(1996, 31, 0), Date(1996, 1, 2), 728703, 1},
      {"day 0 is day 1", Date(1996, 0, 3), k1Mar1996, 728733, 0},
      {"day 200 adds nothing", Date(1996, 200, 3), k1Mar1996, 728733, 0},
      {"month 200 adds nothing", Date(1996, 15, 200), Date(1996, 15, 1), 728687,
       0},
      {"month 128 adds nothing", Date(1996, 1, 128), Date(1996, 1, 1), 728673,
       0},
      {"day -128 adds nothing", Date(1996, -128, 1), Date(1996, 1, 1), 728673,
       0},
      {"year 65535 adds no years", Date(65535, 1, 1), k1Mar1996, 0, 65535},
      {"year 65535 has a 28-day February", Date(65535, 1, 3), Date(1, 11, 3),
       59, 10},
      {"year 0 has a 29-day February", Date(0, 1, 3), Date(1, 11, 3), 60, 9},
      {"year -4 has a 29-day February", Date(-4, 1, 3), Date(1, 11, 3), 60, 9},
      {"year 1 adds no years", Date(1, 31, 12), Date(2, 1, 1), 364, 1},
      {"year 4 is a leap year", Date(4, 31, 12), Date(5, 1, 1), 1460, 1},
      {"year -32768 adds no years", Date(-32768, 1, 1), Date(1, 1, 1), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + Show(c.date) + " against " +
                 Show(c.today));
    EXPECT_EQ(DayNumberOf(c.date), c.day_number);
    EXPECT_EQ(IdleDaysBetween(c.date, c.today), c.idle_days);
  }
}

// The day number exactly as the chat counts it: every year before this one,
// every month before this one, every day before this one.
class StepByStep {
 public:
  // Years must come in increasing order; the sum over the earlier years is
  // carried from one call to the next.
  DayNumber YearsBefore(int year) {
    // Resumes at the first year not yet counted. A smaller year asked for after a larger one would
    // wrongly get the larger one's sum.
    for (; next_year_ < year; ++next_year_) {
      years_before_ += 365;
      if (next_year_ % 4 == 0) years_before_ += 1;
    }
    return years_before_;
  }

  static DayNumber MonthsBefore(int year, int month) {
    static constexpr int kLength[] = {31, 28, 31, 30, 31, 30,
                                      31, 31, 30, 31, 30};
    DayNumber days = 0;
    // The bound of 11 keeps the index inside kLength and makes any month above 12 count as
    // December: 127 gives 334 days, or 335 in a leap year. Months below 2 give 0.
    for (int m = 1; m < month && m <= 11; ++m) {
      days += kLength[m - 1];
      // The remainder of a negative multiple of 4 is 0 too, so year -4 gets its leap day, while -1
      // % 4 is -1 and adds none.
      if (m == 2 && year % 4 == 0) days += 1;
    }
    return days;
  }

  static DayNumber DaysBefore(int day) {
    DayNumber days = 0;
    // Starts at 2 because day 1 has nothing before it; day 0 and negative days therefore give 0,
    // and day 127 gives 126.
    for (int d = 2; d <= day; ++d) days += 1;
    return days;
  }

 private:
  int next_year_ = 1;
  DayNumber years_before_ = 0;
};

TEST(DayNumber, AgreesWithTheStepByStepCountForEveryMonthAndDay) {
  // The set hands the years back in increasing order, as YearsBefore requires.
  std::set<int> years = {-32768, -32767, 32766, 32767};
  for (int y = -400; y <= 400; ++y) years.insert(y);
  for (int y = 1890; y <= 2110; ++y) years.insert(y);
  // 257 leaves 1 when divided by 4, so the sampled years pass through all four remainders; 255
  // steps lead to exactly 32767.
  for (int y = -32768; y <= 32767; y += 257) years.insert(y);
  for (int y = 2; y <= 32767; y *= 2) {
    years.insert(y - 1);
    years.insert(y);
    years.insert(y + 1);
    years.insert(-y);
  }

  DayNumber days_part[256];
  for (int day = -128; day <= 127; ++day) {
    // The day's share depends on neither year nor month, so it is counted once; adding 128 maps
    // the days onto indexes 0 to 255.
    days_part[day + 128] = StepByStep::DaysBefore(day);
  }
  StepByStep reference;
  int mismatches = 0;
  for (const int year : years) {
    const DayNumber years_part = reference.YearsBefore(year);
    for (int month = -128; month <= 127; ++month) {
      const DayNumber months_part = StepByStep::MonthsBefore(year, month);
      for (int day = -128; day <= 127; ++day) {
        const DayNumber expected =
            years_part + months_part + days_part[day + 128];
        const CalendarDate date = Date(year, day, month);
        const DayNumber got = DayNumberOf(date);
        // Counts every mismatch but reports the first ten, as one wrong rule could fail on
        // thousands of dates.
        if (got != expected && ++mismatches <= 10) {
          ADD_FAILURE() << Show(date) << ": " << got << ", counted "
                        << expected;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The made-up dates of the tests and the sample data count in the ordinary
// calendar, in which 1900 has no 29 February.
TEST(DaysBefore, CountsBackAcrossMonthsYearsAndLeapDays) {
  // A negative count goes forward. Going 730 days back from 15 June 2024 ends on 16 June 2022,
  // since 29 February 2024 lies between.
  const struct {
    Env::Date today;
    int days;
    CalendarDate expected;
  } cases[] = {
      {{2024, 3, 1}, 1, Date(2024, 29, 2)},
      {{2023, 3, 1}, 1, Date(2023, 28, 2)},
      {{1900, 3, 1}, 1, Date(1900, 28, 2)},
      {{2000, 3, 1}, 1, Date(2000, 29, 2)},
      {{2023, 1, 1}, 1, Date(2022, 31, 12)},
      {{2024, 12, 31}, -1, Date(2025, 1, 1)},
      {{2024, 6, 15}, 0, Date(2024, 15, 6)},
      {{2024, 6, 15}, 730, Date(2022, 16, 6)},
  };
  for (const auto& c : cases) {
    const CalendarDate got = DaysBefore(c.today, c.days);
    EXPECT_EQ(Show(got), Show(c.expected))
        << c.days << " days before " << c.today.year << "-" << c.today.month
        << "-" << c.today.day;
  }
}

}  // namespace
}  // namespace qalmaint
