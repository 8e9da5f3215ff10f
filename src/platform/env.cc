#include "platform/env.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace qalmaint {

void Print(Env& env, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    env.Write(std::string_view(buffer, static_cast<std::size_t>(length)));
  } else {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
    env.Write(text);
  }
  va_end(again);
}

}  // namespace qalmaint
