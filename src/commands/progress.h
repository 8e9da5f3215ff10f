// The progress line of PACK and BIOPACK: each record's number, then a
// carriage return, or first two tabs, the running count of removed records
// and " deleted.", so that the next record's text overwrites it.
#ifndef QALMAINT_COMMANDS_PROGRESS_H_
#define QALMAINT_COMMANDS_PROGRESS_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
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
    if (!batched_) text_.clear();
    Append(number);
  }
  // "\r", back to the start of the line for the next record's text.
  void End() {
    text_ += '\r';
    Hand();
  }
  // The removal tail "\t\t%li deleted.\r" with the count removed so far.
  void EndRemoved(std::int64_t removed_count) {
    text_ += "\t\t";
    Append(removed_count);
    text_ += " deleted.\r";
    Hand();
  }
  // Writes what has not been written yet; a failure line must come after
  // the number of the record it stopped at.
  void Show() {
    if (text_.empty()) return;
    console_.Write(text_);
    text_.clear();
  }

 private:
  static constexpr std::size_t kBatchBytes = 4096;

  void Hand() {
    if (!batched_ || text_.size() >= kBatchBytes) Show();
  }

  void Append(std::int64_t number) {
    char digits[24];
    const std::to_chars_result end =
        std::to_chars(digits, digits + sizeof digits, number);
    text_.append(digits, static_cast<std::size_t>(end.ptr - digits));
  }

  Console& console_;
  const bool batched_;
  std::string text_;
};

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_PROGRESS_H_
