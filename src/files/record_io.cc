/*
 * Reads and writes files of fixed-size records, singly by number or in sequence through a block
 * buffer. The reader hands out records from one block and fetches the next when it is used up; the
 * writer gathers records and writes them when the block is full or on Flush.
 */
#include "files/record_io.h"

#include <algorithm>
#include <cstring>

namespace qalmaint {
namespace {

// How much a reader or writer moves at once: large enough that a walk over
// a big file costs few system calls, small enough to keep memory flat.
constexpr std::size_t kBlockBytes = std::size_t{256} * 1024;

std::size_t BlockSize(std::size_t record_size) {
  // Rounds down to whole records, but never below one: records of 1000 bytes give blocks of
  // 262000.
  return std::max<std::size_t>(1, kBlockBytes / record_size) * record_size;
}

}  // namespace

std::optional<std::uint64_t> CountRecords(File& file, std::size_t record_size) {
  const std::optional<std::uint64_t> length = file.Size();
  if (!length) return std::nullopt;
  // The division drops an incomplete record at the end, which RecordReader still delivers.
  return *length / record_size;
}

bool ReadRecord(File& file, std::uint64_t number,
                std::span<std::uint8_t> record) {
  const std::optional<std::size_t> got =
      file.ReadAt(number * record.size(), record);
  return got && *got == record.size();
}

bool WriteRecord(File& file, std::uint64_t number,
                 std::span<const std::uint8_t> record) {
  return file.WriteAt(number * record.size(), record);
}

RecordReader::RecordReader(File& file, std::size_t record_size,
                           std::uint64_t length)
    : file_(file), record_size_(record_size), length_(length) {
  block_.resize(BlockSize(record_size));
}

std::optional<std::size_t> RecordReader::Next(std::span<std::uint8_t> record) {
  // At the end of the data this is skipped, and Next returns 0 rather than nullopt.
  if (position_ == block_filled_ && block_offset_ + block_filled_ < length_) {
    // Blocks hold whole records, so a record never spans two of them.
    block_offset_ += block_filled_;
    position_ = 0;
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(block_.size(), length_ - block_offset_));
    const std::optional<std::size_t> got =
        file_.ReadAt(block_offset_, std::span(block_.data(), wanted));
    if (!got || *got != wanted) {
      // With nothing filled, another call tries the same block again.
      block_filled_ = 0;
      return std::nullopt;
    }
    block_filled_ = wanted;
  }
  const std::size_t available =
      std::min(record_size_, block_filled_ - position_);
  std::memcpy(record.data(), block_.data() + position_, available);
  // A short last record is padded with zeros; the count returned tells how much came from the
  // file.
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(available),
            record.end(), std::uint8_t{0});
  position_ += available;
  return available;
}

void RecordReader::Rewind() {
  block_offset_ = 0;
  block_filled_ = 0;
  position_ = 0;
}

RecordWriter::RecordWriter(File& file, std::size_t record_size) : file_(file) {
  block_.reserve(BlockSize(record_size));
}

bool RecordWriter::Append(std::span<const std::uint8_t> record) {
  if (failed_) return false;
  // Records still in the block reach the file only with a later flush.
  if (block_.size() + record.size() > block_.capacity() && !Flush()) {
    return false;
  }
  block_.insert(block_.end(), record.begin(), record.end());
  return true;
}

bool RecordWriter::Flush() {
  if (failed_) return false;
  if (block_.empty()) return true;
  if (!file_.WriteAt(block_offset_, block_)) {
    // A failed write is final: later calls to Append and Flush fail too.
    failed_ = true;
    return false;
  }
  block_offset_ += block_.size();
  block_.clear();
  return true;
}

}  // namespace qalmaint
