// The progress line of PACK and BIOPACK: each record's number, then a
// carriage return, or first two tabs, the running count of removed records
// and " deleted.", so that the next record's text overwrites it.
#ifndef QALMAINT_COMMANDS_PROGRESS_H_
#define QALMAINT_COMMANDS_PROGRESS_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace qalmaint {

// `prefix`, then the number as "%5i" prints it: the counter of the
// user-file walks, written for every record without a formatted print.
inline void WriteCounter(Console& console, std::string_view prefix,
                         int number) {
  char text[32];
  std::size_t length = prefix.copy(text, 8);
  char digits[16];
  const std::to_chars_result end =
      std::to_chars(digits, digits + sizeof digits, number);
  const auto width = static_cast<std::size_t>(end.ptr - digits);
  for (std::size_t pad = width; pad < 5; ++pad) text[length++] = ' ';
  for (std::size_t i = 0; i < width; ++i) text[length++] = digits[i];
  console.Write(std::string_view(text, length));
}

// A number's decimal digits, kept from one number to the next: a walk's
// numbers mostly go up by one, and a one added to the digits in place is
// cheaper than a conversion of each number anew.
class CountingDigits {
 public:
  // The digits lie in a buffer from which this many bytes may be read from
  // the first digit on, so that they can be copied by a copy of fixed size.
  static constexpr std::size_t kCopyBytes = 24;

  std::string_view Of(std::int64_t number) {
    if (counting_ && number > 0 && number - 1 == last_) {
      std::size_t at = kWidth;
      while (at > first_ && digits_[at - 1] == '9') digits_[--at] = '0';
      if (at == first_) {
        digits_[--first_] = '1';
      } else {
        ++digits_[at - 1];
      }
    } else {
      char text[kWidth];
      const std::to_chars_result end =
          std::to_chars(text, text + sizeof text, number);
      const auto width = static_cast<std::size_t>(end.ptr - text);
      first_ = kWidth - width;
      std::memcpy(digits_ + first_, text, width);
      counting_ = number >= 0;
    }
    last_ = number;
    return {digits_ + first_, kWidth - first_};
  }

 private:
  static constexpr std::size_t kWidth = 24;
  // The digits end at kWidth; the bytes after them are there to be read.
  char digits_[kWidth + kCopyBytes] = {};
  std::size_t first_ = kWidth;
  std::int64_t last_ = 0;
  bool counting_ = false;  // last_ is a number >= 0 that the digits show
};

// Each record's text is built whole and written at once: a walk over
// hundreds of thousands of records should not pay for a formatted print and
// two console writes apiece.
//
// A batched line hands the text of many records to the console at once, up
// to 4 KiB of it, a few microseconds of a walk that does nothing else
// between them; whatever else the walk writes to the console must come after
// a Show(), and the rest goes out when the line ends.
class ProgressLine {
 public:
  enum class Batching { kEveryRecord, kBatched };
  explicit ProgressLine(Console& console,
                        Batching batching = Batching::kEveryRecord)
      : console_(console), batched_(batching == Batching::kBatched) {}
  ~ProgressLine() {
    if (batched_) Show();
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The record's number, "%li".
  void Begin(std::int64_t number) {
    if (!batched_) length_ = 0;
    AppendNumber(record_, number);
  }
  // "\r", back to the start of the line for the next record's text.
  void End() {
    Append("\r");
    Hand();
  }
  // Begin and End for each of the records `first` to `end` - 1.
  void Kept(std::int64_t first, std::int64_t end) {
    for (std::int64_t n = first; n < end; ++n) {
      Begin(n);
      End();
    }
  }
  // The removal tail "\t\t%li deleted.\r" with the count removed so far.
  void EndRemoved(std::int64_t removed_count) {
    Append("\t\t");
    AppendNumber(removed_, removed_count);
    Append(" deleted.\r");
    Hand();
  }
  // Writes what has not been written yet; a failure line must come after
  // the number of the record it stopped at.
  void Show() {
    if (length_ == 0) return;
    console_.Write(std::string_view(text_, length_));
    length_ = 0;
  }

 private:
  static constexpr std::size_t kBatchBytes = 4096;
  // The longest text of one record: two numbers of up to 20 characters and
  // the removal tail.
  static constexpr std::size_t kRecordBytes = 64;

  void Hand() {
    if (!batched_ || length_ >= kBatchBytes) Show();
  }

  void Append(std::string_view part) {
    // Never beyond the room, whatever the order of the calls.
    if (length_ + part.size() > sizeof text_) Show();
    std::memcpy(text_ + length_, part.data(), part.size());
    length_ += part.size();
  }

  // A number's digits, by a copy of fixed size: hundreds of thousands of
  // them, each a few bytes, cost a call of the library's copy apiece
  // otherwise. The bytes copied after the digits are overwritten by what
  // comes next, or never shown.
  void AppendNumber(CountingDigits& digits, std::int64_t number) {
    const std::string_view part = digits.Of(number);
    if (length_ + CountingDigits::kCopyBytes > sizeof text_) Show();
    std::memcpy(text_ + length_, part.data(), CountingDigits::kCopyBytes);
    length_ += part.size();
  }

  Console& console_;
  const bool batched_;
  CountingDigits record_;
  CountingDigits removed_;
  char text_[kBatchBytes + kRecordBytes];
  std::size_t length_ = 0;
};

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_PROGRESS_H_
