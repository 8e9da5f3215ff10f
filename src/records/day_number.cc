/*
 * Turns calendar dates into day counts and idle times, and makes dates in the chat's form.
 * IdleDaysBetween subtracts two DayNumberOf counts, while DaysBefore steps through std::chrono's
 * Gregorian calendar. The two differ across a century year such as 1900: 28 February to 1 March is
 * 2 days by DayNumberOf, 1 by chrono.
 */
#include "records/day_number.h"

#include <chrono>

namespace qalmaint {
namespace {

// Days before the first of month m (index m - 1) in a common year.
constexpr DayNumber kDaysBeforeMonth[12] = {0,   31,  59,  90,  120, 151,
                                            181, 212, 243, 273, 304, 334};

}  // namespace

DayNumber DayNumberOf(const CalendarDate& date) {
  const DayNumber year = date.year;
  const DayNumber month = date.month;
  const DayNumber day = date.day;
  DayNumber days = 0;
  if (year > 1) {
    const DayNumber whole_years = year - 1;
    // Leap days of completed years only: year 5 gives 4 * 365 + 1 = 1461. The current year's own
    // is added below, from March on.
    days += whole_years * 365 + whole_years / 4;
  }
  if (month >= 2) {
    // Keeps the table index within 1 to 11.
    const DayNumber capped = month > 12 ? 12 : month;
    days += kDaysBeforeMonth[capped - 1];
    // C++ division truncates toward zero, so -4 % 4 is 0 and year 0 and the
    // negative multiples of 4 have a 29th of February too.
    if (capped >= 3 && year % 4 == 0) days += 1;
  }
  if (day >= 2) days += day - 1;
  return days;
}

std::uint16_t IdleDaysBetween(const CalendarDate& date,
                              const CalendarDate& today) {
  const std::int64_t difference =
      std::int64_t{DayNumberOf(today)} - DayNumberOf(date);
  if (difference <= 0) return 0;
  if (difference >= 65535) return 65535;
  return static_cast<std::uint16_t>(difference);
}

CalendarDate Today(Clock& clock) {
  const Clock::Date now = clock.Today();
  // Filled by position: year, day, month.
  return CalendarDate{static_cast<std::int16_t>(now.year),
                      static_cast<std::int8_t>(now.day),
                      static_cast<std::int8_t>(now.month)};
}

CalendarDate DaysBefore(const Env::Date& today, int days) {
  namespace chrono = std::chrono;
  const chrono::sys_days from{chrono::year{today.year} /
                              static_cast<unsigned>(today.month) /
                              static_cast<unsigned>(today.day)};
  // Subtracting from a day count carries across months and years: 1 March 2024 less 1 day is 29
  // February.
  const chrono::year_month_day date{from - chrono::days{days}};
  return CalendarDate{
      static_cast<std::int16_t>(static_cast<int>(date.year())),
      static_cast<std::int8_t>(static_cast<unsigned>(date.day())),
      static_cast<std::int8_t>(static_cast<unsigned>(date.month()))};
}

}  // namespace qalmaint
