// Record access for files of fixed-size records: record n starts at byte
// n * size, and a file holds as many records as whole ones fit in it.
#ifndef QALMAINT_RECORDS_RECORD_IO_H_
#define QALMAINT_RECORDS_RECORD_IO_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace qalmaint {

// The number of whole records, or the failure to find out the length. A
// command must not take an unknown length for an empty file: it would pack
// every record away.
Result<std::uint64_t> CountRecords(File& file, std::size_t record_size);

// Reads bytes.size() bytes from the byte offset. A failure with the
// system's reason on an error, and a short read where the file ends first:
// then the bytes must not be written anywhere.
Status ReadExactly(File& file, std::uint64_t offset,
                   std::span<std::uint8_t> bytes);

// Memory for blocks of records, aligned to a memory page: the kernel copies
// into and out of a buffer that is not aligned to its cache lines several
// times slower, and a plain allocation of this size is not.
template <typename T>
struct PageAligned {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{4096};
  PageAligned() = default;
  template <typename U>
  explicit PageAligned(const PageAligned<U>&) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), kAlignment));
  }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlignment); }
  bool operator==(const PageAligned&) const = default;
};
using BlockBytes = std::vector<std::uint8_t, PageAligned<std::uint8_t>>;

// Reads the first `length` bytes of a file as records in order, a large
// block at a time. The length is what the file's Size told when the command
// counted its records; a read that returns fewer bytes than that is a failed
// read, never the end of the file.
class RecordReader {
 public:
  RecordReader(File& file, std::size_t record_size, std::uint64_t length);

  // Copies the next record into `record` and tells how many of its bytes the
  // file held: all of them, fewer for a partial record at the end, 0 past
  // the end. A failure on an error, and a short read where the file holds
  // less than the length.
  Result<std::size_t> Next(std::span<std::uint8_t> record);
  // The next records where they lie in the reader's block, valid until the
  // next call: up to `most` whole records, as many as the block holds, or
  // what there is of a partial record at the end, nothing past the end.
  Result<std::span<const std::uint8_t>> NextInBlock(std::uint64_t most);
  File& file() { return file_; }
  // Starts again from record 0.
  void Rewind();
  // Goes on at record `number`: the records skipped are not needed. It never
  // goes back: `number` is the next record or one after it.
  void SkipTo(std::uint64_t number);
  // The records `first` to `end` - 1, all of them, where the block already
  // holds them, the reader going on after them; nothing, and the reader
  // where it was, where the block does not hold them all. `first` is the
  // next record or one after it.
  std::span<const std::uint8_t> TakeFromBlock(std::uint64_t first,
                                              std::uint64_t end) {
    const std::uint64_t from = first * record_size_;
    const std::uint64_t to = end * record_size_;
    if (from < block_offset_ + position_ ||
        to > block_offset_ + block_filled_) {
      return {};
    }
    position_ = static_cast<std::size_t>(to - block_offset_);
    return {block_.data() + (from - block_offset_),
            static_cast<std::size_t>(to - from)};
  }

 private:
  File& file_;
  std::size_t record_size_;
  std::uint64_t length_;
  BlockBytes block_;
  std::uint64_t block_offset_ = 0;  // file offset of block_[0]
  std::size_t block_filled_ = 0;
  std::size_t position_ = 0;  // next unread byte in block_
};

// How much an in-place walk reads at once. PURGE measured the same with
// blocks of 256 KiB, 1 MiB and 4 MiB, and DELETE no faster with the larger
// ones, in some runs slower: a block this size still fits the cache.
inline constexpr std::size_t kInPlaceBlockBytes = std::size_t{256} * 1024;

// Walks a file of fixed-size records in place, in order, reading a large block
// at a time, and writes back the records that were changed and no other:
// the chat takes no lock and may write a user at any moment, so a record
// written again as it was read could undo the chat's write made since.
// Changed records that lie side by side go in one write. A block in which
// nothing changed is not written at all. A failure stops the walk at the
// very record that cannot be read, as a walk of one read per record would:
// where the read of a block fails the walk reads record by record up to the
// one that fails, and where the file ends short of the record count the
// walk ends at the first record that is not there whole.
class InPlaceWalk {
 public:
  InPlaceWalk(File& file, std::size_t record_size, std::uint64_t count);

  // Copies the next of the first `count` records into `record` (whose size is
  // the record size). Before it reads beyond the block it holds, the walk
  // writes back that block's changes, and the failure is that write's when
  // it failed (write_failed() tells), the read's otherwise: a short read
  // where the file ends short of the count. On a failure `record` holds
  // nothing that may be written anywhere.
  Status Next(std::span<std::uint8_t> record);
  // The same without the copy: points `record` at the next record where it
  // lies in the walk's block, valid until the next call of the walk. A
  // search that looks at every record and changes few reads them so.
  Status NextInPlace(std::span<const std::uint8_t>& record);
  // Whether a write of the walk failed: then every later step fails with it.
  bool write_failed() const { return !write_failure_.ok(); }
  // Gives the record that Next copied last new contents. They reach the file
  // at the next write-back at the latest.
  // Only after a Next that read a record, and no DropReadAhead since.
  void Change(std::span<const std::uint8_t> record);
  // Writes the changes that are not written yet; the failure of the write
  // that failed, now or before. Called before the command waits for a key
  // or reports success.
  Status WriteBack();
  // Forgets the records read ahead, so that the walk reads the next record
  // from the file anew: after a wait for a key it goes on with what the file
  // holds then. A block whose changes are not written back yet is kept.
  void DropReadAhead();

 private:
  File& file_;
  std::size_t record_size_;
  std::uint64_t count_;
  std::size_t block_capacity_;  // records that fit the block
  BlockBytes block_;
  // The runs of changed records of the block not written yet, in order, as
  // indexes into the block, each from its first record to past its last.
  std::vector<std::pair<std::size_t, std::size_t>> changed_;
  std::uint64_t block_first_ = 0;  // number of the block's first record
  std::size_t block_records_ = 0;  // whole records the block holds
  std::uint64_t next_ = 0;         // number of the next record to give
  bool file_ended_ = false;        // a read met the end of the file
  Status write_failure_;
};

// Appends records to a new file, a large block at a time. A failed write is
// remembered: every later call fails too, with its Status.
class RecordWriter {
 public:
  RecordWriter(File& file, std::size_t record_size);

  // One record or a run of them.
  Status Append(std::span<const std::uint8_t> bytes) {
    // Hundreds of thousands of short runs of a night's BIOPACK ALL come
    // here, nearly all of them into a block with room.
    if (!failure_.ok() || bytes.size() > block_.size() - filled_) {
      return AppendAcrossBlocks(bytes);
    }
    std::memcpy(block_.data() + filled_, bytes.data(), bytes.size());
    filled_ += bytes.size();
    return Status::Ok();
  }
  // Appends `length` bytes of `source` from `offset` on, as they are, read
  // straight into the block and written from it. A short read when the
  // source ended before them; a failed read is not the writer's.
  Status AppendCopy(File& source, std::uint64_t offset, std::uint64_t length);
  // Writes out what is buffered.
  Status Flush();
  // Whether a write failed: a failed copy into the writer was the writer's
  // when it did, the source's when it did not.
  bool failed() const { return !failure_.ok(); }

 private:
  Status AppendAcrossBlocks(std::span<const std::uint8_t> bytes);

  File& file_;
  // Whole, its first `filled_` bytes waiting to be written.
  BlockBytes block_;
  std::size_t filled_ = 0;
  std::uint64_t block_offset_ = 0;
  Status failure_;
};

// Appends the records `first` to `end` - 1 of the file that `reader` reads to
// `writer`, unchanged, and has the reader go on after them. A run as long as
// this is read straight into the writer's block (RecordWriter::AppendCopy);
// shorter ones go through the reader's block too, which costs fewer system
// calls where runs are short. The failure is the writer's where
// writer.failed() says so, the reader's (a short read where the file ended
// first) otherwise.
//
// No run is left to the system's own copy (copy_file_range): the working
// file's checksum needs every byte in the program, and a copy by the kernel
// then read back for it cost BIOPACK a fifth more time than reading each
// byte once and writing it.
inline constexpr std::uint64_t kDirectCopyMinimum = std::uint64_t{64} * 1024;
Status CopyRecords(RecordReader& reader, std::size_t record_size,
                   RecordWriter& writer, std::uint64_t first,
                   std::uint64_t end);

}  // namespace qalmaint

#endif  // QALMAINT_RECORDS_RECORD_IO_H_
