// Idle time: how many days have passed since a user last entered the chat.
#ifndef QALMAINT_RECORDS_DAY_NUMBER_H_
#define QALMAINT_RECORDS_DAY_NUMBER_H_

#include <cstdint>

#include "platform/env.h"
#include "records/user_record.h"

namespace qalmaint {

// Days since 1 January of year 1 (day 0), in a calendar where every year
// divisible by 4 is a leap year. Out-of-range fields count as the chat has
// always counted them: months of 12 and more as December, months and days
// below 2 as the first, years below 2 add nothing.
using DayNumber = std::int32_t;
DayNumber DayNumberOf(const CalendarDate& date);

// (today - date) in days, held to 0 to 65535: a date after today (a host
// clock behind the chat's) is 0 days idle, not a very long idle time, and a
// date further back than 65535 days is 65535.
std::uint16_t IdleDaysBetween(const CalendarDate& date,
                              const CalendarDate& today);

// The system's date in the chat's form. A command reads it once and judges
// every record by that one day, also when its run goes past midnight.
CalendarDate Today(Clock& clock);

// The date `days` days before `today` (after it, for a negative count) in
// the ordinary calendar, as the chat stores a date: for making up users
// who last entered that long ago.
CalendarDate DaysBefore(const Env::Date& today, int days);

}  // namespace qalmaint

#endif  // QALMAINT_RECORDS_DAY_NUMBER_H_
