#include "platform/console.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/code_page.h"

namespace qalmaint {
namespace {

// Output that has waited this long is written out at the next chance.
constexpr auto kConsoleDelay = std::chrono::milliseconds(50);
// More than this much pending output is written out at once.
constexpr std::size_t kConsoleBufferLimit = std::size_t{64} * 1024;
// The clock is read at every file operation but only at every so many
// console writes: a walk writes a progress text for every record, and
// reading the clock for each took a tenth of BIOPACK's time. Between two
// writes lies the work on one record, a few microseconds.
constexpr int kWritesPerClockRead = 64;

}  // namespace

std::string& PendingOutput::MakeRoomFor(std::size_t size) {
  if (pending_.empty()) {
    pending_since_ = now_();
    writes_unchecked_ = 0;
  } else if (pending_.size() + size > kConsoleBufferLimit) {
    Flush();
    pending_since_ = now_();
  } else if (++writes_unchecked_ >= kWritesPerClockRead) {
    FlushIfStale();
    if (pending_.empty()) pending_since_ = now_();
  }
  return pending_;
}

void PendingOutput::FlushIfStale() {
  writes_unchecked_ = 0;
  if (!pending_.empty() && now_() - pending_since_ >= kConsoleDelay) Flush();
}

void PendingOutput::Flush() {
  if (pending_.empty()) return;
  device_.WriteOutput(pending_, utf8_);
  pending_.clear();
}

BufferedConsole::BufferedConsole(ConsoleDevice& device, TimeSource now)
    : device_(device), pending_(device, now) {
  // The chat's text is in the board's DOS code page. A UTF-8 screen shows it
  // as the DOS screen did only when it is converted.
  if (!device_.TakesUtf8()) return;
  const int code_page = ChatCodePage();
  if (const std::string warning = TakeCodePageWarning(); !warning.empty()) {
    Diagnose(warning);
  }
  if (!CodePageToUtf8("A", code_page)) {
    Diagnose("This system cannot convert code page " +
             std::to_string(code_page) +
             " (QALMAINT_CODEPAGE); its text passes unconverted.");
    return;
  }
  utf8_ = true;
  pending_.set_utf8(true);
  // Every DOS code page has ASCII in its lower half, so only the upper half
  // needs the converter.
  for (std::size_t i = 0; i < upper_half_.size(); ++i) {
    const std::optional<std::string> character =
        CodePageToUtf8(std::string(1, static_cast<char>(0x80 + i)), code_page);
    // A byte the code page leaves undefined shows as the replacement
    // character.
    upper_half_[i] = character ? *character : "\uFFFD";
    control_in_upper_half_ |= IsControlCharacter(upper_half_[i]);
  }
}

BufferedConsole::~BufferedConsole() { Flush(); }

void BufferedConsole::Write(std::string_view text) { Queue(text, true); }

void BufferedConsole::WriteStoredText(std::string_view text) {
  if (!device_.OutputIsTerminal()) {
    Write(text);
    return;
  }
  // Each control byte shows as the DOS screen showed it, as a glyph, or
  // where the terminal cannot show the glyphs in the caret notation of
  // Unix tools (^[ for an escape). Such a terminal may also take the bytes
  // 0x80 to 0x9F for 8-bit controls (0x9B begins an escape sequence as ESC
  // [ does), whatever letters the code page has there: they show as cat -v
  // shows them (M-^[ for 0x9B). So do the bytes of a code page whose
  // character there is a control (0x9B is U+009B in 819 and 912) on a
  // UTF-8 terminal.
  SplitAtControlBytes(
      text, [this](std::string_view plain) { Write(plain); },
      [this](unsigned char byte) {
        if (utf8_ && byte >= 0x80 && !IsControlCharacter(UpperHalf(byte))) {
          Queue(UpperHalf(byte), false);
        } else if (utf8_ && byte < 0x80) {
          Queue(ControlGlyph(byte), false);
        } else if (byte >= 0x80) {
          const char meta[4] = {'M', '-', '^',
                                static_cast<char>((byte & 0x7F) ^ 0x40)};
          Queue(std::string_view(meta, 4), false);
        } else {
          const char caret[2] = {'^', static_cast<char>(byte ^ 0x40)};
          Queue(std::string_view(caret, 2), false);
        }
      },
      !utf8_ || control_in_upper_half_);
}

void BufferedConsole::WriteUnconverted(std::string_view text) {
  Queue(text, false);
}

void BufferedConsole::Queue(std::string_view text, bool convert) {
  if (text.empty()) return;
  // What was pending may go out before this text is added, never this text
  // with it: the latest write may be a question, which must reach the
  // screen only once ReadKey has discarded what was typed ahead of it.
  std::string& pending = pending_.MakeRoomFor(text.size());
  if (convert && utf8_) {
    // Runs of plain ASCII, all of a progress counter, go in one piece; they
    // are passed over eight bytes at a time, since a walk's progress text
    // is megabytes of them.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      while (i + 8 <= text.size()) {
        std::uint64_t eight;
        std::memcpy(&eight, text.data() + i, sizeof eight);
        if ((eight & 0x8080808080808080) != 0) break;
        i += 8;
      }
      if (i == text.size()) break;
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte < 0x80) continue;
      pending.append(text.substr(plain, i - plain));
      pending += upper_half_[byte - 0x80];
      plain = i + 1;
    }
    pending.append(text.substr(plain));
  } else {
    pending.append(text);
  }
}

void BufferedConsole::Flush() { pending_.Flush(); }

int BufferedConsole::ReadKey() {
  return device_.ReadKey([this] { Flush(); });
}

void BufferedConsole::Pause() {
  // Output that goes to a file or a pager has no one to wait for; reading a
  // key there would fight the pager over the terminal.
  if (device_.OutputIsTerminal()) ReadKey();
}

void BufferedConsole::ClearScreen() {
  // A file or a pipe gets no control codes, nor does a terminal that is not
  // known to understand them.
  if (!device_.CanClearScreen()) return;
  Flush();
  device_.ClearScreen();
}

void BufferedConsole::Diagnose(std::string_view line) {
  // What the screen said so far comes first, so that on a terminal the
  // reason follows the line it explains.
  Flush();
  std::string text(line);
  text += '\n';
  device_.WriteError(text);
}

std::string ShownSystemText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    }
  }
  return shown;
}

}  // namespace qalmaint
