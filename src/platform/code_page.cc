#include "platform/code_page.h"

#include <cstdlib>
#include <string>

namespace qalmaint {
namespace {

// The glyphs of code page 437 for the bytes below 0x20; 0x00 showed as a
// blank.
constexpr std::string_view kLowGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙",
    "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
    "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};

constexpr int kDefaultCodePage = 437;

struct CodePageChoice {
  int code_page = kDefaultCodePage;
  std::string warning;
};

// Whether a byte of the upper half is the first of two: alone it does not
// convert, with a letter after it it does. The chat's names are one byte a
// character, which a double-byte code page would read two at a time.
bool IsDoubleByte(int code_page) {
  for (int byte = 0x80; byte < 0x100; ++byte) {
    const std::string lead(1, static_cast<char>(byte));
    if (!CodePageToUtf8(lead, code_page) &&
        CodePageToUtf8(lead + "A", code_page)) {
      return true;
    }
  }
  return false;
}

CodePageChoice Choose() {
  const char* setting = std::getenv("QALMAINT_CODEPAGE");
  if (setting == nullptr || *setting == '\0') return {};
  // Piece by piece: GCC 12 at -O2 for 32-bit ARM takes the concatenation
  // for an overlapping copy.
  std::string instead = "; code page ";
  instead += std::to_string(kDefaultCodePage);
  instead += " is used instead.";
  int number = 0;
  for (const char* p = setting; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || number > 99999) {
      return {kDefaultCodePage, std::string("QALMAINT_CODEPAGE=") + setting +
                                    " is not a code page number" + instead};
    }
    number = number * 10 + (*p - '0');
  }
  const std::string named =
      "Code page " + std::to_string(number) + " (QALMAINT_CODEPAGE)";
  if (!CodePageToUtf8("A", number)) {
    return {kDefaultCodePage, "This system cannot convert code page " +
                                  std::to_string(number) +
                                  " (QALMAINT_CODEPAGE)" + instead};
  }
  if (IsDoubleByte(number)) {
    return {kDefaultCodePage, named +
                                  " is a double-byte code page, which the "
                                  "chat's names are not written in" +
                                  instead};
  }
  return {number, {}};
}

const CodePageChoice& TheChoice() {
  static const CodePageChoice choice = Choose();
  return choice;
}

}  // namespace

int ChatCodePage() { return TheChoice().code_page; }

std::string TakeCodePageWarning() {
  static bool taken = false;
  if (taken) return {};
  taken = true;
  return TheChoice().warning;
}

bool IsControlCharacter(std::string_view utf8) {
  if (utf8.size() == 1) {
    const auto byte = static_cast<unsigned char>(utf8[0]);
    return byte < 0x20 || byte == 0x7F;
  }
  return utf8.size() == 2 && static_cast<unsigned char>(utf8[0]) == 0xC2 &&
         static_cast<unsigned char>(utf8[1]) <= 0x9F;
}

std::string_view ControlGlyph(unsigned char byte) {
  if (byte < 0x20) return kLowGlyphs[byte];
  if (byte == 0x7F) return "⌂";
  return {};
}

}  // namespace qalmaint
