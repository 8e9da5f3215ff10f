// Which users PURGE blanks. qalmaint's PURGE and qalinfo's preview of it ask
// this one rule, so that the preview cannot come to differ from the command.
#ifndef QALMAINT_RULES_PURGE_RULE_H_
#define QALMAINT_RULES_PURGE_RULE_H_

#include <cstdint>

#include "records/user_record.h"

namespace qalmaint {

// The security limit that a minimum security stands for: 0 means no minimum
// given, so that only users at the very top, security 65535, are spared.
std::uint16_t PurgeSecurityLimit(std::uint16_t minimum_security);

// Whether PURGE with these options blanks the record on the day `today`: a
// live user under the security limit who has been idle at least `idle_days`
// days. Blank records are never selected.
bool PurgeSelects(const UserRecord& record, std::uint16_t minimum_security,
                  std::uint16_t idle_days, const CalendarDate& today);

}  // namespace qalmaint

#endif  // QALMAINT_RULES_PURGE_RULE_H_
