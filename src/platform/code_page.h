// The chat stores its text in the board's DOS code page; a Unix terminal
// usually speaks UTF-8. These conversions let the console and the reports
// show stored names as the DOS screen showed them.
#ifndef QALMAINT_PLATFORM_CODE_PAGE_H_
#define QALMAINT_PLATFORM_CODE_PAGE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qalmaint {

// The DOS number of the board's code page: QALMAINT_CODEPAGE when it names
// a single-byte code page the system can convert, 437 otherwise.
int ChatCodePage();

// Why QALMAINT_CODEPAGE was not taken and which code page is used instead,
// as one line for standard error; empty when it was taken or is not set.
// Only the first call gives it, so that a program that asks in two places
// says it once.
std::string TakeCodePageWarning();

// Whether the locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8.
bool LocaleIsUtf8();

// Text of `code_page` as UTF-8, every byte its character of that code page
// (control bytes stay control characters); nothing when the system has no
// converter for the code page.
std::optional<std::string> CodePageToUtf8(std::string_view text, int code_page);

// UTF-8 text in `code_page`; nothing when the text is not valid UTF-8, holds
// a character the code page lacks, or the system has no converter for it.
std::optional<std::string> Utf8ToCodePage(std::string_view text, int code_page);

// How the DOS screen showed a control byte (0x00 to 0x1F and 0x7F): its
// code page 437 glyph as UTF-8 (0x01 is "☺", 0x1B "←"). Empty for any other
// byte.
std::string_view ControlGlyph(unsigned char byte);

// Whether a character in UTF-8 is a control: C0 (U+0000 to U+001F), DEL
// (U+007F) or C1 (U+0080 to U+009F). The ISO code pages (819, 912) put the
// C1 controls in their upper half, where the DOS pages have letters: a
// terminal takes U+009B for ESC [ as it takes the byte 0x9B.
bool IsControlCharacter(std::string_view utf8);

// Hands `text` on in order: each run of bytes between control bytes to
// `plain`, each control byte (0x00 to 0x1F and 0x7F, and with `c1_too` the
// 8-bit controls 0x80 to 0x9F as well) to `control`.
template <typename Plain, typename Control>
void SplitAtControlBytes(std::string_view text, Plain plain, Control control,
                         bool c1_too = false) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte >= 0x80 && byte <= 0x9F;
    if (byte >= 0x20 && byte != 0x7F && !(c1_too && c1)) continue;
    plain(text.substr(start, i - start));
    control(byte);
    start = i + 1;
  }
  plain(text.substr(start));
}

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_CODE_PAGE_H_
