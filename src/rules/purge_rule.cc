/*
 * Tests one record against the purge options without changing it; the caller does the blanking.
 */
#include "rules/purge_rule.h"

#include "records/day_number.h"

namespace qalmaint {

std::uint16_t PurgeSecurityLimit(std::uint16_t minimum_security) {
  return minimum_security == 0 ? 65535 : minimum_security;
}

bool PurgeSelects(const UserRecord& record, std::uint16_t minimum_security,
                  std::uint16_t idle_days, const CalendarDate& today) {
  // With minimum 100 and 30 idle days, security 99 idle exactly 30 days is selected; security 100
  // is not.
  return !record.IsBlank() &&
         record.Security() < PurgeSecurityLimit(minimum_security) &&
         IdleDaysBetween(record.LastEntered(), today) >= idle_days;
}

}  // namespace qalmaint
