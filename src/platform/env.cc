#include "platform/env.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace qalmaint {

std::optional<std::string> NamedDataFolder() {
  const char* folder = std::getenv("QALMAINT_FOLDER");
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return std::string(folder);
}

Result<std::uint64_t> CopyByReadAndWrite(File& source,
                                         std::uint64_t source_offset,
                                         File& target, std::uint64_t offset,
                                         std::uint64_t length) {
  constexpr std::uint64_t kPiece = std::uint64_t{256} * 1024;
  // Aligned to a memory page, which the kernel copies to and from fastest.
  constexpr std::align_val_t kAlignment{4096};
  const auto size = static_cast<std::size_t>(std::min(length, kPiece));
  const std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> buffer(
      static_cast<std::uint8_t*>(::operator new(size, kAlignment)),
      [](std::uint8_t* p) { ::operator delete(p, kAlignment); });
  std::uint64_t done = 0;
  while (done < length) {
    const std::span<std::uint8_t> piece(
        buffer.get(),
        static_cast<std::size_t>(std::min(length - done, std::uint64_t{size})));
    const Result<std::size_t> got = source.ReadAt(source_offset + done, piece);
    if (!got) return got.status();
    if (*got > 0) {
      Status written = target.WriteAt(offset + done, piece.first(*got));
      if (!written.ok()) return written;
    }
    done += *got;
    if (*got < piece.size()) break;  // the source ends here
  }
  return done;
}

void Print(Console& console, const char* format, ...) {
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
