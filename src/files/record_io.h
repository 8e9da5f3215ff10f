// Record access for files of fixed-size records: record n starts at byte
// n * size, and a file holds as many records as whole ones fit in it.
#ifndef QALMAINT_FILES_RECORD_IO_H_
#define QALMAINT_FILES_RECORD_IO_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/env.h"

namespace qalmaint {

// The number of whole records, or nothing when the length cannot be found
// out. A command must not take an unknown length for an empty file: it
// would pack every record away.
std::optional<std::uint64_t> CountRecords(File& file, std::size_t record_size);

// Reads record `number` whole; false on an error or a short read, in which
// case the buffer must not be written anywhere.
bool ReadRecord(File& file, std::uint64_t number,
                std::span<std::uint8_t> record);
bool WriteRecord(File& file, std::uint64_t number,
                 std::span<const std::uint8_t> record);

// Reads the first `length` bytes of a file as records in order, a large
// block at a time. The length is what the file's Size told when the command
// counted its records; a read that returns fewer bytes than that is a failed
// read, never the end of the file.
class RecordReader {
 public:
  RecordReader(File& file, std::size_t record_size, std::uint64_t length);

  // Copies the next record into `record` and tells how many of its bytes the
  // file held: all of them, fewer for a partial record at the end, 0 past
  // the end. Nothing on an error or a short read.
  std::optional<std::size_t> Next(std::span<std::uint8_t> record);
  // Starts again from record 0.
  void Rewind();

 private:
  File& file_;
  std::size_t record_size_;
  std::uint64_t length_;
  std::vector<std::uint8_t> block_;
  std::uint64_t block_offset_ = 0;  // file offset of block_[0]
  std::size_t block_filled_ = 0;
  std::size_t position_ = 0;  // next unread byte in block_
};

// Appends records to a new file, a large block at a time. A failed write is
// remembered: every later call fails too.
class RecordWriter {
 public:
  RecordWriter(File& file, std::size_t record_size);

  bool Append(std::span<const std::uint8_t> record);
  // Writes out what is buffered.
  bool Flush();

 private:
  File& file_;
  std::vector<std::uint8_t> block_;
  std::uint64_t block_offset_ = 0;
  bool failed_ = false;
};

}  // namespace qalmaint

#endif  // QALMAINT_FILES_RECORD_IO_H_
