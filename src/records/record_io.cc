#include "records/record_io.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

namespace qalmaint {
namespace {

// How much a reader or writer moves at once: large enough that a walk over
// a big file costs few system calls, small enough to keep memory flat.
constexpr std::size_t kBlockBytes = std::size_t{256} * 1024;

std::size_t BlockSize(std::size_t record_size) {
  return std::max<std::size_t>(1, kBlockBytes / record_size) * record_size;
}

}  // namespace

Status ReadExactly(File& file, std::uint64_t offset,
                   std::span<std::uint8_t> bytes) {
  const Result<std::size_t> got = file.ReadAt(offset, bytes);
  if (!got) return got.status();
  return *got == bytes.size() ? Status::Ok() : Status::ShortRead();
}

Result<std::uint64_t> CountRecords(File& file, std::size_t record_size) {
  const Result<std::uint64_t> length = file.Size();
  if (!length) return length.status();
  return *length / record_size;
}

RecordReader::RecordReader(File& file, std::size_t record_size,
                           std::uint64_t length)
    : file_(file), record_size_(record_size), length_(length) {
  block_.resize(BlockSize(record_size));
}

Result<std::size_t> RecordReader::Next(std::span<std::uint8_t> record) {
  const Result<std::span<const std::uint8_t>> next = NextInBlock(1);
  if (!next) return next.status();
  const std::size_t available = next->size();
  std::memcpy(record.data(), next->data(), available);
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(available),
            record.end(), std::uint8_t{0});
  return available;
}

Result<std::span<const std::uint8_t>> RecordReader::NextInBlock(
    std::uint64_t most) {
  if (position_ == block_filled_ && block_offset_ + block_filled_ < length_) {
    // Blocks hold whole records, so a record never spans two of them.
    block_offset_ += block_filled_;
    position_ = 0;
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(block_.size(), length_ - block_offset_));
    if (Status read =
            ReadExactly(file_, block_offset_, std::span(block_.data(), wanted));
        !read.ok()) {
      block_filled_ = 0;
      return read;
    }
    block_filled_ = wanted;
  }
  std::size_t available = block_filled_ - position_;
  if (available >= record_size_) {
    // Whole records only, as many as are wanted and the block holds.
    available = static_cast<std::size_t>(
                    std::min<std::uint64_t>(most, available / record_size_)) *
                record_size_;
  }
  const std::span<const std::uint8_t> records(block_.data() + position_,
                                              available);
  position_ += available;
  return records;
}

void RecordReader::Rewind() {
  block_offset_ = 0;
  block_filled_ = 0;
  position_ = 0;
}

void RecordReader::SkipTo(std::uint64_t number) {
  const std::uint64_t offset = number * record_size_;
  // Forward only: before the block the offset within it would underflow.
  assert(offset >= block_offset_ + position_);
  if (offset < block_offset_ + block_filled_) {
    position_ = static_cast<std::size_t>(offset - block_offset_);
  } else {
    // The next read starts a block at the record.
    block_offset_ = offset;
    block_filled_ = 0;
    position_ = 0;
  }
}

InPlaceWalk::InPlaceWalk(File& file, std::size_t record_size,
                         std::uint64_t count)
    : file_(file),
      record_size_(record_size),
      count_(count),
      block_capacity_(
          std::max<std::size_t>(1, kInPlaceBlockBytes / record_size)) {}

Status InPlaceWalk::Next(std::span<std::uint8_t> record) {
  std::span<const std::uint8_t> in_block;
  Status step = NextInPlace(in_block);
  if (step.ok()) std::memcpy(record.data(), in_block.data(), record_size_);
  return step;
}

Status InPlaceWalk::NextInPlace(std::span<const std::uint8_t>& record) {
  if (next_ >= count_) return Status::ShortRead();
  if (next_ >= block_first_ + block_records_) {
    if (Status written = WriteBack(); !written.ok()) return written;
    if (file_ended_) return Status::ShortRead();
    // The block is allocated at the first read: a walk over an empty file
    // needs none.
    block_.resize(block_capacity_ * record_size_);
    const std::uint64_t wanted =
        std::min<std::uint64_t>(block_capacity_, count_ - next_);
    const std::span<std::uint8_t> bytes(
        block_.data(), static_cast<std::size_t>(wanted) * record_size_);
    block_first_ = next_;
    const Result<std::size_t> got = file_.ReadAt(next_ * record_size_, bytes);
    if (got) {
      // A read that comes back short has met the end of the file: the
      // records after the last whole one are not there to be read.
      block_records_ = *got / record_size_;
      file_ended_ = *got < bytes.size();
      if (block_records_ == 0) return Status::ShortRead();
    } else {
      // An error somewhere in the block. Reading the first record alone
      // tells whether it lies in this record or further on; if it does,
      // that read's failure is the one the walk stopped at.
      block_records_ = 0;
      if (Status read = ReadExactly(file_, next_ * record_size_,
                                    bytes.first(record_size_));
          !read.ok()) {
        return read;
      }
      block_records_ = 1;
    }
    changed_.clear();
  }
  const std::size_t index = static_cast<std::size_t>(next_ - block_first_);
  record = std::span<const std::uint8_t>(block_.data() + index * record_size_,
                                         record_size_);
  ++next_;
  return Status::Ok();
}

void InPlaceWalk::Change(std::span<const std::uint8_t> record) {
  // The record Next gave last lies in the block.
  assert(next_ > block_first_);
  const std::size_t index = static_cast<std::size_t>(next_ - 1 - block_first_);
  std::memcpy(block_.data() + index * record_size_, record.data(),
              record_size_);
  // Records are changed in the order they are read; one changed again is
  // the last one.
  if (!changed_.empty() && changed_.back().second >= index) {
    changed_.back().second = index + 1;
  } else {
    changed_.emplace_back(index, index + 1);
  }
}

Status InPlaceWalk::WriteBack() {
  if (!write_failure_.ok()) return write_failure_;
  for (const auto& [begin, end] : changed_) {
    const std::span<const std::uint8_t> run(
        block_.data() + begin * record_size_, (end - begin) * record_size_);
    write_failure_ = file_.WriteAt((block_first_ + begin) * record_size_, run);
    if (!write_failure_.ok()) return write_failure_;
  }
  changed_.clear();
  return Status::Ok();
}

void InPlaceWalk::DropReadAhead() {
  // Changes not yet written back keep their block.
  if (!changed_.empty()) return;
  block_first_ = next_;
  block_records_ = 0;
  file_ended_ = false;
}

RecordWriter::RecordWriter(File& file, std::size_t record_size) : file_(file) {
  block_.resize(BlockSize(record_size));
}

Status RecordWriter::AppendAcrossBlocks(std::span<const std::uint8_t> bytes) {
  if (!failure_.ok()) return failure_;
  // A run of records fills the block before it is written, so that every
  // write but the last is a whole block.
  while (filled_ + bytes.size() > block_.size()) {
    const std::size_t room = block_.size() - filled_;
    std::memcpy(block_.data() + filled_, bytes.data(), room);
    filled_ = block_.size();
    bytes = bytes.subspan(room);
    if (Status flushed = Flush(); !flushed.ok()) return flushed;
  }
  std::memcpy(block_.data() + filled_, bytes.data(), bytes.size());
  filled_ += bytes.size();
  return Status::Ok();
}

Status RecordWriter::AppendCopy(File& source, std::uint64_t offset,
                                std::uint64_t length) {
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  // Read straight into the block and written from it.
  for (std::uint64_t done = 0; done < length;) {
    const std::span<std::uint8_t> piece(
        block_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(
                           block_.size(), length - done)));
    if (Status read = ReadExactly(source, offset + done, piece); !read.ok()) {
      return read;
    }
    failure_ = file_.WriteAt(block_offset_, piece);
    if (!failure_.ok()) return failure_;
    block_offset_ += piece.size();
    done += piece.size();
  }
  return Status::Ok();
}

Status RecordWriter::Flush() {
  if (!failure_.ok()) return failure_;
  if (filled_ == 0) return Status::Ok();
  failure_ = file_.WriteAt(block_offset_, std::span(block_.data(), filled_));
  if (!failure_.ok()) return failure_;
  block_offset_ += filled_;
  filled_ = 0;
  return Status::Ok();
}

Status CopyRecords(RecordReader& reader, std::size_t record_size,
                   RecordWriter& writer, std::uint64_t first,
                   std::uint64_t end) {
  if (first >= end) return Status::Ok();
  const std::uint64_t length = (end - first) * record_size;
  if (length >= kDirectCopyMinimum) {
    reader.SkipTo(end);
    return writer.AppendCopy(reader.file(), first * record_size, length);
  }
  // The common short run lies in the block already: one copy into the
  // writer's block.
  if (const std::span<const std::uint8_t> run =
          reader.TakeFromBlock(first, end);
      !run.empty()) {
    return writer.Append(run);
  }
  reader.SkipTo(first);
  for (std::uint64_t n = first; n < end;) {
    // Straight from the reader's block into the writer's, as many records
    // at once as the block holds.
    const Result<std::span<const std::uint8_t>> records =
        reader.NextInBlock(end - n);
    if (!records) return records.status();
    if (records->size() < record_size) return Status::ShortRead();
    n += records->size() / record_size;
    if (Status appended = writer.Append(*records); !appended.ok()) {
      return appended;
    }
  }
  return Status::Ok();
}

}  // namespace qalmaint
