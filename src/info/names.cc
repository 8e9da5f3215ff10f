/*
 * Turns names stored as code page bytes into text for a screen, for JSON or for CSV. The
 * constructor fills one table with the UTF-8 form of each byte value; afterwards it is only read,
 * so showing a name costs lookups and no conversion. The screen and JSON paths part over control
 * bytes: Shown replaces them with a glyph or \xHH, while ForJson takes them from the table as they
 * are.
 */
#include "info/names.h"

#include <cstdio>
#include <optional>

#include "platform/code_page.h"

namespace qalmaint::info {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

std::string Escaped(unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}

}  // namespace

NameText::NameText(int code_page, bool utf8_locale)
    : utf8_locale_(utf8_locale) {
  for (int byte = 0; byte < 0x80; ++byte) {
    characters_[byte] = std::string(1, static_cast<char>(byte));
  }
  // The upper half is converted once, byte by byte, not for every name.
  for (int byte = 0x80; byte < 0x100; ++byte) {
    const std::optional<std::string> character =
        CodePageToUtf8(std::string(1, static_cast<char>(byte)), code_page);
    // A byte that fails to convert, or converts to nothing, keeps an empty entry. Shown and
    // ForJson test for that and put \xHH or U+FFFD in its place.
    if (character && !character->empty()) characters_[byte] = *character;
  }
}

std::string NameText::Shown(unsigned char byte) const {
  if (!utf8_locale_) {
    if (byte >= 0x20 && byte < 0x7F)
      return std::string(1, static_cast<char>(byte));
    return Escaped(byte);
  }
  if (IsControl(byte)) return std::string(ControlGlyph(byte));
  // A code page's character that is a control itself (U+009B in 819 and
  // 912) is shown as a byte without a character is.
  if (characters_[byte].empty() || IsControlCharacter(characters_[byte])) {
    return Escaped(byte);
  }
  return characters_[byte];
}

std::string NameText::ForTerminal(std::string_view stored) const {
  std::string shown;
  for (char c : stored) shown += Shown(static_cast<unsigned char>(c));
  return shown;
}

std::string NameText::ForTerminal(std::string_view stored,
                                  std::size_t columns) const {
  std::string shown = ForTerminal(stored);
  // Zero columns means no cut, which also keeps columns - 1 below from wrapping round.
  if (Columns(shown) <= columns || columns == 0) return shown;
  shown.clear();
  std::size_t used = 0;
  for (char c : stored) {
    const std::string piece = Shown(static_cast<unsigned char>(c));
    const std::size_t width = Columns(piece);
    // One column is held back for the mark. With 8 columns outside UTF-8, ABCD, byte 82 and E need
    // 9: after ABCD the piece \x82 would make 4 + 4 = 8, over 7, so the result is ABCD~.
    if (used + width > columns - 1) break;
    shown += piece;
    used += width;
  }
  return shown + (utf8_locale_ ? "…" : "~");
}

std::string NameText::ForJson(std::string_view stored) const {
  std::string text;
  for (char c : stored) {
    const std::string& character = characters_[static_cast<unsigned char>(c)];
    text += character.empty() ? kReplacement : std::string_view(character);
  }
  return text;
}

std::string NameText::ForCsv(std::string_view stored) const {
  return utf8_locale_ ? ForJson(stored) : std::string(stored);
}

std::size_t NameText::Columns(std::string_view shown) const {
  if (!utf8_locale_) return shown.size();
  std::size_t columns = 0;
  for (char c : shown) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

}  // namespace qalmaint::info
