// `qalinfo idle`: how the users spread over idle days, band by band, and
// what PURGE would take from each band on, counted by PURGE's own rule.
#ifndef QALMAINT_INFO_IDLE_H_
#define QALMAINT_INFO_IDLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "info/data_set.h"
#include "info/report.h"
#include "platform/env.h"
#include "platform/status.h"
#include "records/user_record.h"

namespace qalmaint::info {

// The bands when none are asked for: up to 30, 90, 180, 365 and 730 days,
// and more.
inline constexpr std::uint16_t kDefaultIdleBands[] = {30, 90, 180, 365, 730};

// The first day of each band after the first (whose first day is 0), from
// "--bands 30,90,...": plain decimal numbers from 1 to 65535, rising, at
// most 32 of them. A failure telling why for any other text.
Result<std::vector<std::uint16_t>> ReadIdleBands(std::string_view text);

// One band: the users idle from `first` days to `last` days (no last day
// for the band that is open above).
struct IdleBand {
  std::uint16_t first = 0;
  std::optional<std::uint16_t> last;
  std::uint64_t users = 0;
  // Of those, the ones under the /S limit (all of them without /S): whom
  // PURGE /S /D<first> takes from this band.
  std::uint64_t under_limit = 0;
  // Whom PURGE /S /D<first> takes in all: this band's and every later one's.
  std::uint64_t purge_takes = 0;
};

struct IdleFigures {
  CalendarDate today;
  std::optional<std::uint16_t> minimum_security;  // /S, when given
  std::uint16_t security_limit = 65535;
  std::vector<IdleBand> bands;
  std::uint64_t users = 0;  // the live ones
  std::uint64_t blank_records = 0;
  std::optional<CalendarDate> newest;  // last entered, of the live users
  std::optional<CalendarDate> oldest;
  // Live users whose last entry lies after today: a clock or the data is
  // wrong. PURGE counts them idle 0 days.
  std::uint64_t dated_after_today = 0;
};

// Counts the figures from USERS.QAL on the day `today`, for the bands that
// start after day 0 at `band_starts`, and the minimum security `/S` (0 when
// not given); a failure when the file cannot be read.
Result<IdleFigures> CountIdle(DataSet& set, const CalendarDate& today,
                              const std::vector<std::uint16_t>& band_starts,
                              std::uint16_t minimum_security);

// The figures as a bar chart of `columns` columns at the most (block
// characters when `blocks`, # otherwise), or as CSV or JSON without bars.
void WriteIdle(Console& console, Format format, const IdleFigures& figures,
               std::size_t columns, bool blocks);

}  // namespace qalmaint::info

#endif  // QALMAINT_INFO_IDLE_H_
