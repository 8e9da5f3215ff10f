// The chat's names, stored in the board's DOS code page, as qalinfo shows
// them: on a terminal as the DOS screen showed them, in JSON as UTF-8, in CSV
// in the locale's character set.
#ifndef QALMAINT_INFO_NAMES_H_
#define QALMAINT_INFO_NAMES_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace qalmaint::info {

class NameText {
 public:
  // `utf8_locale`: whether the terminal and CSV readers expect UTF-8.
  NameText(int code_page, bool utf8_locale);

  // For a terminal: under UTF-8 every byte becomes its character, control
  // bytes their DOS screen glyphs; otherwise printable ASCII stays and every
  // other byte becomes \xHH. No control byte is ever let through.
  std::string ForTerminal(std::string_view stored) const;
  // The same cut to at most `columns` screen columns where it is wider, the
  // cut marked by its last column: "…" under UTF-8, "~" otherwise. A byte
  // shown as \xHH is never cut apart.
  std::string ForTerminal(std::string_view stored, std::size_t columns) const;
  // UTF-8, control bytes as the control characters they are (the JSON
  // writer escapes them).
  std::string ForJson(std::string_view stored) const;
  // UTF-8 like JSON under a UTF-8 locale; the stored bytes otherwise.
  std::string ForCsv(std::string_view stored) const;

  // Screen columns that ForTerminal's text takes.
  std::size_t Columns(std::string_view shown) const;

 private:
  // How ForTerminal shows one stored byte.
  std::string Shown(unsigned char byte) const;

  bool utf8_locale_;
  // Each byte's character in UTF-8: empty where the code page has none.
  std::array<std::string, 256> characters_;
};

}  // namespace qalmaint::info

#endif  // QALMAINT_INFO_NAMES_H_
