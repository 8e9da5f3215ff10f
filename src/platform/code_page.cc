#include "platform/code_page.h"

#include <cstdlib>

namespace qalmaint {
namespace {

// The glyphs of code page 437 for the bytes below 0x20; 0x00 showed as a
// blank.
constexpr std::string_view kLowGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙",
    "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
    "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};

}  // namespace

int ChatCodePage() {
  const char* setting = std::getenv("QALMAINT_CODEPAGE");
  if (setting == nullptr || *setting == '\0') return 437;
  int number = 0;
  for (const char* p = setting; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || number > 99999) return 437;
    number = number * 10 + (*p - '0');
  }
  return number == 0 ? 437 : number;
}

std::string_view ControlGlyph(unsigned char byte) {
  if (byte < 0x20) return kLowGlyphs[byte];
  if (byte == 0x7F) return "⌂";
  return {};
}

}  // namespace qalmaint
