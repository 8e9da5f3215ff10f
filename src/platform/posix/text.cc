// The chat's code page and the locale's, converted by iconv.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace qalmaint {

namespace {

// Converts all of `text` with iconv, or gives nothing when the converter
// cannot be had or a byte sequence cannot be converted.
std::optional<std::string> Convert(std::string_view text, const char* from,
                                   const char* to) {
  const iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string result;
  char buffer[256];
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  bool ok = true;
  while (in_left > 0) {
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = iconv(converter, &in, &in_left, &out, &out_left);
    result.append(buffer, static_cast<std::size_t>(out - buffer));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(converter);
  if (!ok) return std::nullopt;
  return result;
}

std::string CodePageName(int code_page) {
  return "CP" + std::to_string(code_page);
}

}  // namespace

bool LocaleIsUtf8() {
  // The locale is looked at without making it the program's own, so that
  // nothing else the program does changes with it.
  const locale_t locale =
      newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  const std::string_view codeset = nl_langinfo_l(CODESET, locale);
  const bool utf8 = codeset == "UTF-8" || codeset == "utf8";
  freelocale(locale);
  return utf8;
}

std::optional<std::string> CodePageToUtf8(std::string_view text,
                                          int code_page) {
  return Convert(text, CodePageName(code_page).c_str(), "UTF-8");
}

std::optional<std::string> Utf8ToCodePage(std::string_view text,
                                          int code_page) {
  return Convert(text, "UTF-8", CodePageName(code_page).c_str());
}

}  // namespace qalmaint
