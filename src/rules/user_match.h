// How DELETE and SETSEC find users by a typed name. Every program that
// shows whom they would offer asks the same functions, so that it cannot
// drift from the commands.
#ifndef QALMAINT_RULES_USER_MATCH_H_
#define QALMAINT_RULES_USER_MATCH_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/ascii_case.h"
#include "records/user_record.h"

namespace qalmaint {

// Whether a search for `upper_name` (upper-cased already) offers this user:
// the name occurs in the upper-cased real name or, failing that, in the
// upper-cased handle. An empty name matches every record, blank ones too.
bool UserMatches(std::span<const std::uint8_t, UserRecord::kSize> record,
                 std::string_view upper_name);
inline bool UserMatches(const UserRecord& record, std::string_view upper_name) {
  return UserMatches(record.bytes, upper_name);
}

}  // namespace qalmaint

#endif  // QALMAINT_RULES_USER_MATCH_H_
