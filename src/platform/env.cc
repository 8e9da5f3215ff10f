/*
 * Looks up the data folder's name in the environment, and turns printf-style arguments into at
 * most one Console::Write, whatever the text's length.
 */
#include "platform/env.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace qalmaint {

std::optional<std::string> NamedDataFolder() {
  const char* folder = std::getenv("QALMAINT_FOLDER");
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return std::string(folder);
}

void Print(Console& console, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args; formatting a long text again needs this copy.
  va_copy(again, args);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  // 511 characters still fit; at 512 the terminating null would displace the last one.
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    console.Write(std::string_view(buffer, static_cast<std::size_t>(length)));
  } else {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
    console.Write(text);
  }
  va_end(again);
}

}  // namespace qalmaint
