// Idle time: how many days have passed since a user last entered the chat.
#ifndef QALMAINT_FILES_DAY_NUMBER_H_
#define QALMAINT_FILES_DAY_NUMBER_H_

#include <cstdint>

#include "files/user_record.h"
#include "platform/env.h"

namespace qalmaint {

// Days since 1 January of year 1 (day 0), in a calendar where every year
// divisible by 4 is a leap year. Out-of-range fields count as the chat has
// always counted them: months of 12 and more as December, months and days
// below 2 as the first, years below 2 add nothing.
using DayNumber = std::int32_t;
DayNumber DayNumberOf(const CalendarDate& date);

// (today - date) in days, modulo 65536: a date in the future reads as a very
// long idle time.
std::uint16_t IdleDaysBetween(const CalendarDate& date,
                              const CalendarDate& today);

// The same against the system's date, read anew on every call.
std::uint16_t IdleDays(const CalendarDate& date, Env& env);

// The date `days` days before `today` (after it, for a negative count) in
// the ordinary calendar, as the chat stores a date: for making up users
// who last entered that long ago.
CalendarDate DaysBefore(const Env::Date& today, int days);

}  // namespace qalmaint

#endif  // QALMAINT_FILES_DAY_NUMBER_H_
