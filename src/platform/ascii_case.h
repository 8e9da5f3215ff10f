// The case of the letters a to z, the only letters whose case DOS, the
// chat and the command line fold: every byte above them is a character of
// the chat's code page and stays as it is.
#ifndef QALMAINT_PLATFORM_ASCII_CASE_H_
#define QALMAINT_PLATFORM_ASCII_CASE_H_

#include <algorithm>
#include <string>
#include <string_view>

namespace qalmaint {

inline char UpperCaseAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline char LowerCaseAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string UpperCaseAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperCaseAscii(c);
  return upper;
}

// Whether `a` and `b` differ at most in the case of the letters a to z.
inline bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperCaseAscii(x) == UpperCaseAscii(y);
         });
}

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_ASCII_CASE_H_
