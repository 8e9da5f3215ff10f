/*
 * Looks for a text in a user's real name or handle, folding ASCII letters only; the text must come
 * already upper-cased, and an empty one matches every record.
 */
#include "files/user_match.h"

namespace qalmaint {

char UpperCaseAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCaseAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperCaseAscii(c);
  return upper;
}

bool UserMatches(const UserRecord& record, std::string_view upper_name) {
  return UpperCaseAscii(record.RealName()).find(upper_name) !=
             std::string::npos ||
         UpperCaseAscii(record.Handle()).find(upper_name) != std::string::npos;
}

}  // namespace qalmaint
