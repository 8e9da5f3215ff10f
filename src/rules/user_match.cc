#include "rules/user_match.h"

#include <algorithm>

namespace qalmaint {

namespace {

// Whether `upper_name` occurs in the text of a field (up to its first NUL,
// or all of it), upper-cased. A search looks at every record, so the field
// is compared where it lies rather than copied.
bool FieldContains(std::span<const std::uint8_t> field,
                   std::string_view upper_name) {
  const std::size_t length = static_cast<std::size_t>(
      std::find(field.begin(), field.end(), 0) - field.begin());
  for (std::size_t start = 0; start + upper_name.size() <= length; ++start) {
    std::size_t k = 0;
    while (k < upper_name.size() && UpperCaseAscii(static_cast<char>(
                                        field[start + k])) == upper_name[k]) {
      ++k;
    }
    if (k == upper_name.size()) return true;
  }
  return false;
}

}  // namespace

bool UserMatches(std::span<const std::uint8_t, UserRecord::kSize> record,
                 std::string_view upper_name) {
  return FieldContains(
             record
                 .subspan<UserRecord::kRealName, UserRecord::kRealNameWidth>(),
             upper_name) ||
         FieldContains(
             record.subspan<UserRecord::kHandle, UserRecord::kHandleWidth>(),
             upper_name);
}

}  // namespace qalmaint
