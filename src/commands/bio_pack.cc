#include "commands/bio_pack.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/progress.h"
#include "commands/replacement.h"
#include "records/bio_records.h"
#include "records/byte_order.h"
#include "records/record_io.h"
#include "rules/pack_rules.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QALMAINT_WIDE_GATHERS 1
#endif

namespace qalmaint {
namespace {

// One run removes at most this many response records; every record after
// the 10,000th removal is kept, referred to or not.
constexpr std::int32_t kMaxRemoved = kBioPackRemovalsPerRun;

// The index is read 640 records (250 KiB) at a time, and scanned where it
// lies in the block.
constexpr std::uint64_t kIndexBlockRecords = 640;

#ifdef QALMAINT_WIDE_GATHERS
// A processor with 512-bit registers looks at sixteen entries at once and
// packs the ones wanted together in one instruction, at several times the
// speed of the loops below, whose running count allows one entry at a time.
// __builtin_cpu_supports counts a feature only where the system saves the
// registers it uses.
bool CanGatherWide() {
  static const bool can =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt");
  return can;
}

constexpr std::size_t kWideEntries = 16;
constexpr std::size_t kWideBytes = kWideEntries * BioIndexRecord::kEntrySize;

#define QALMAINT_WIDE_GATHER __attribute__((target("avx512f,popcnt")))

// GatherInWindow's first `groups` times sixteen entries, each bit compared
// in 32 bits against `limit`. The packed lanes are stored whole, not through
// the mask: a masked packing store is slow on some processors, and the lanes
// past the count land where later entries' bits go, within the room of one
// per entry.
QALMAINT_WIDE_GATHER std::size_t GatherInWindowWide(const std::uint8_t* entry,
                                                    std::size_t groups,
                                                    std::uint32_t before_first,
                                                    std::uint32_t limit,
                                                    std::uint32_t* found) {
  const __m512i base = _mm512_set1_epi32(static_cast<int>(before_first));
  const __m512i below = _mm512_set1_epi32(static_cast<int>(limit));
  std::size_t count = 0;
  for (std::size_t g = 0; g < groups; ++g, entry += kWideBytes) {
    const __m512i bits = _mm512_sub_epi32(_mm512_loadu_si512(entry), base);
    const __mmask16 in = _mm512_cmplt_epu32_mask(bits, below);
    _mm512_storeu_si512(found + count, _mm512_maskz_compress_epi32(in, bits));
    count += static_cast<std::size_t>(__builtin_popcount(in));
  }
  _mm256_zeroupper();
  return count;
}

// GatherNaming's first `groups` times sixteen entries, the positions stored
// whole as above. (GCC's unmasked narrowing leaves a value it warns of as
// unset.)
QALMAINT_WIDE_GATHER std::size_t GatherNamingWide(const std::uint8_t* record,
                                                  std::size_t groups,
                                                  std::uint8_t* naming) {
  const __m512i lanes =
      _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i step = _mm512_set1_epi32(static_cast<int>(kWideEntries));
  __m512i positions = lanes;
  std::size_t count = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const __mmask16 naming_one = _mm512_cmpgt_epi32_mask(
        _mm512_loadu_si512(record + g * kWideBytes), _mm512_setzero_si512());
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(naming + count),
        _mm512_maskz_cvtepi32_epi8(
            0xFFFF, _mm512_maskz_compress_epi32(naming_one, positions)));
    count += static_cast<std::size_t>(__builtin_popcount(naming_one));
    positions = _mm512_add_epi32(positions, step);
  }
  _mm256_zeroupper();
  return count;
}
#undef QALMAINT_WIDE_GATHER
#endif

// The bits of the entries from `entry` to `end` that name a record of the
// window of `records` records from `first` on, stored from `found` on, which
// has room for one per entry; returns how many. Entry v names record v - 1;
// 0, negative and too large entries name nothing in the window.
std::size_t GatherInWindow(const std::uint8_t* entry,
                           const std::uint8_t* const end, std::int64_t first,
                           std::uint64_t records, std::uint32_t* found) {
  std::size_t count = 0;
#ifdef QALMAINT_WIDE_GATHERS
  if (CanGatherWide()) {
    // In 32 bits an entry's bit is exact, and a 0 or negative entry wraps
    // to at least INT32_MAX - first, above every entry's real bit: so
    // compared against the window's size, cut to that, it is in the window
    // exactly when it is in 64 bits.
    const std::int64_t above_every_bit = std::max<std::int64_t>(
        0, std::numeric_limits<ResponseRef>::max() - first);
    const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        records, static_cast<std::uint64_t>(above_every_bit)));
    const auto groups = static_cast<std::size_t>(end - entry) / kWideBytes;
    count = GatherInWindowWide(
        entry, groups, static_cast<std::uint32_t>(first + 1), limit, found);
    entry += groups * kWideBytes;
  }
#endif
  for (; entry < end; entry += BioIndexRecord::kEntrySize) {
    // Wrapped to a bit beyond the window when naming nothing in it.
    const auto bit = static_cast<std::uint64_t>(
        std::int64_t{static_cast<ResponseRef>(DecodeFixed32(entry))} - 1 -
        first);
    found[count] = static_cast<std::uint32_t>(bit);
    count += bit < records;
  }
  return count;
}

// The positions of the entries above 0 of an index record, in `naming`;
// returns how many.
std::size_t GatherNaming(const std::uint8_t* record,
                         std::uint8_t (&naming)[BioIndexRecord::kEntries]) {
  std::size_t count = 0;
  std::size_t k = 0;
#ifdef QALMAINT_WIDE_GATHERS
  if (CanGatherWide()) {
    constexpr std::size_t kGroups = BioIndexRecord::kEntries / kWideEntries;
    count = GatherNamingWide(record, kGroups, naming);
    k = kGroups * kWideEntries;
  }
#endif
  for (; k < BioIndexRecord::kEntries; ++k) {
    naming[count] = static_cast<std::uint8_t>(k);
    count += static_cast<ResponseRef>(
                 DecodeFixed32(&record[k * BioIndexRecord::kEntrySize])) > 0;
  }
  return count;
}

// Which response records of a window of record numbers some index entry
// refers to, a bit per record. One pass over the index fills a window, so
// the first pass reads the index once per window instead of once per
// response record. Plain BIOPACK's window is at most 2^25 records, a 4 MiB
// bitmap, so its memory stays flat; BIOPACK ALL's covers the whole response
// file, an eighth of a byte per response, with the count of the referenced
// records before every 256th (a sixty-fourth of a byte more) and, for each
// 64 records, how many of those 256 came before them (one more byte), so
// that a record's new position is two counts and the bits before its own in
// its 64.
class ReferenceMap {
 public:
  static constexpr std::int64_t kPlainWindow = std::int64_t{1} << 25;

  // Room for windows of `records` records, and with `ranked` for the
  // counts. False when the memory cannot be had.
  bool Reserve(std::int64_t records, bool ranked) {
    const std::size_t words = WordsFor(records);
    bits_.reset(new (std::nothrow) std::uint64_t[words]);
    if (!bits_) return false;
    if (ranked) {
      ranks_.reset(new (std::nothrow) std::uint32_t[words / kRankWords + 1]);
      if (!ranks_) return false;
      word_ranks_.reset(new (std::nothrow) std::uint8_t[words]);
      if (!word_ranks_) return false;
    }
    capacity_ = records;
    return true;
  }

  bool Contains(std::int64_t r) const { return r >= first_ && r < end_; }
  std::int64_t end() const { return end_; }
  bool IsReferenced(std::int64_t r) const {
    const auto bit = static_cast<std::uint64_t>(r - first_);
    return (bits_[bit / 64] >> (bit % 64)) & 1;
  }

  // Covers the reserved number of records from `first` on, or up to
  // response_count. A failure when the index cannot be read.
  Status Fill(File& index, std::uint64_t index_count, std::int64_t first,
              std::int64_t response_count) {
    first_ = first;
    end_ = std::min(response_count, first + capacity_);
    std::fill_n(bits_.get(), WordsFor(end_ - first_), 0);
    // Kept in locals: the stores into the bitmap could otherwise alias the
    // window's bounds and have them read again for every entry.
    const std::int64_t first_record = first_;
    const auto records = static_cast<std::uint64_t>(end_ - first_);
    std::uint64_t* const bits = bits_.get();
    for (std::uint64_t at = 0; at < index_count; at += kIndexBlockRecords) {
      const std::uint64_t count =
          std::min(kIndexBlockRecords, index_count - at);
      block_.resize(static_cast<std::size_t>(count) * BioIndexRecord::kSize);
      if (Status read = ReadExactly(index, at * BioIndexRecord::kSize, block_);
          !read.ok()) {
        return read;
      }
      const std::uint8_t* const end = block_.data() + block_.size();
      for (const std::uint8_t* part = block_.data(); part < end;
           part += kPartBytes) {
        // The entries that name a record of the window are gathered first
        // and their bits set after: which entries those are follows no
        // pattern the processor could guess (most are 0, a user's unused
        // slots, among the others), and a branch for each entry cost more
        // than the rest of the pass.
        const std::uint8_t* const part_end =
            std::min<const std::uint8_t*>(part + kPartBytes, end);
        const std::size_t found =
            GatherInWindow(part, part_end, first_record, records, found_);
        for (std::size_t i = 0; i < found; ++i) {
          bits[found_[i] / 64] |= std::uint64_t{1} << (found_[i] % 64);
        }
      }
    }
    if (ranks_) {
      std::uint32_t before = 0;
      const std::size_t words = WordsFor(end_ - first_);
      for (std::size_t w = 0; w < words; ++w) {
        if (w % kRankWords == 0) ranks_[w / kRankWords] = before;
        word_ranks_[w] =
            static_cast<std::uint8_t>(before - ranks_[w / kRankWords]);
        before += static_cast<std::uint32_t>(CountBits(bits[w]));
      }
    }
    return Status::Ok();
  }

  // The first record from `r` on, in the window, that no entry names; the
  // window's end where there is none.
  std::int64_t UnreferencedFrom(std::int64_t r) const {
    const auto records = static_cast<std::uint64_t>(end_ - first_);
    auto bit = static_cast<std::uint64_t>(r - first_);
    while (bit < records) {
      // The bits above the window's last record are clear, so the last word
      // stops the search at the end.
      const std::uint64_t unset = ~bits_[bit / 64] >> (bit % 64);
      if (unset != 0) {
        bit += static_cast<std::uint64_t>(std::countr_zero(unset));
        return first_ + static_cast<std::int64_t>(std::min(records, bit));
      }
      bit = (bit / 64 + 1) * 64;
    }
    return end_;
  }
  // How many of the records from `r` to `end` - 1 of the window some entry
  // names.
  std::int64_t ReferencedIn(std::int64_t r, std::int64_t end) const {
    auto bit = static_cast<std::uint64_t>(r - first_);
    const auto stop = static_cast<std::uint64_t>(end - first_);
    std::int64_t count = 0;
    while (bit < stop) {
      const std::uint64_t word = bits_[bit / 64] >> (bit % 64);
      const std::uint64_t width =
          std::min<std::uint64_t>(64 - bit % 64, stop - bit);
      count += CountBits(
          width == 64 ? word : word & ((std::uint64_t{1} << width) - 1));
      bit += width;
    }
    return count;
  }

  // The referenced records of a ranked window from its first up to `r` - 1.
  std::int64_t ReferencedBefore(std::int64_t r) const {
    const auto bit = static_cast<std::uint64_t>(r - first_);
    const std::uint64_t word = bit / 64;
    const std::uint64_t below = (std::uint64_t{1} << (bit % 64)) - 1;
    return std::int64_t{ranks_[word / kRankWords]} + word_ranks_[word] +
           CountBits(bits_[word] & below);
  }

 private:
  // A count for every 256 records, half a cache line of the bitmap; the
  // count within them before a word is at most 192.
  static constexpr std::size_t kRankWords = 4;

  // The bits set, counted in place: where the machine's own instruction is
  // not known to the compiler std::popcount is a call into the library,
  // millions of them in the renumbering.
  static int CountBits(std::uint64_t w) {
    w -= (w >> 1) & 0x5555555555555555;
    w = (w & 0x3333333333333333) + ((w >> 2) & 0x3333333333333333);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((w * 0x0101010101010101) >> 56);
  }
  static std::size_t WordsFor(std::int64_t records) {
    return static_cast<std::size_t>((records + 63) / 64);
  }

  std::int64_t capacity_ = 0;
  std::int64_t first_ = 0;
  std::int64_t end_ = 0;
  std::unique_ptr<std::uint64_t[]> bits_;
  std::unique_ptr<std::uint32_t[]> ranks_;
  std::unique_ptr<std::uint8_t[]> word_ranks_;
  BlockBytes block_;  // of the index
  // A part of the block's entries at a time, and the bits of those that
  // name a record of the window (a window is at most 2^31 records).
  static constexpr std::size_t kPartEntries = 1024;
  static constexpr std::size_t kPartBytes =
      kPartEntries * BioIndexRecord::kEntrySize;
  std::uint32_t found_[kPartEntries];
};

// Plain BIOPACK's renumbering: the number of removed records that lay
// before the record an entry names. The table holds their 1-based numbers
// in ascending order, and a slot counts when it is less than the entry.
class RemovalTable {
 public:
  RemovalTable(const ResponseRef* removed, std::int32_t removed_count)
      : removed_(removed),
        removed_count_(removed_count),
        last_removed_(removed_count > 0 ? removed[removed_count - 1] : 0) {}

  ResponseRef operator()(ResponseRef entry) const {
    // From 1 up to the last removal the table is searched, tested in one
    // comparison: 0 and negative entries wrap past every removal. No slot
    // is less than 0 or a negative entry.
    if (static_cast<std::uint32_t>(entry) - 1 <
        static_cast<std::uint32_t>(last_removed_)) {
      const ResponseRef* below =
          std::lower_bound(removed_, removed_ + removed_count_, entry);
      return entry - static_cast<ResponseRef>(below - removed_);
    }
    // Past it every removed record lies before the entry's. The 10,000
    // removals of a run usually lie in the first part of the file, so
    // nearly every entry is 0 or past them: this takes no branch that the
    // mix of the two could make the processor guess wrong.
    return entry - (entry > last_removed_ ? removed_count_ : 0);
  }

 private:
  const ResponseRef* removed_;
  std::int32_t removed_count_;
  ResponseRef last_removed_;  // 0 when nothing was removed
};

// BIOPACK ALL's: every record that no entry names went, so the record an
// entry names, which is kept, moves to the position after the kept records
// before it. The same as plain BIOPACK's renumbering run after run until
// nothing is left to remove.
class EveryUnusedRemoved {
 public:
  EveryUnusedRemoved(const ReferenceMap& map, std::int32_t response_records,
                     std::int32_t removed_count)
      : map_(map),
        response_records_(response_records),
        removed_count_(removed_count) {}

  ResponseRef operator()(ResponseRef entry) const {
    // 1 to R in one comparison: 0 and negative entries wrap past R.
    if (static_cast<std::uint32_t>(entry) - 1 <
        static_cast<std::uint32_t>(response_records_)) {
      return static_cast<ResponseRef>(map_.ReferencedBefore(entry - 1) + 1);
    }
    // Still beyond the end, by the same distance; 0 and negative entries
    // stay.
    return entry - (entry > response_records_ ? removed_count_ : 0);
  }

 private:
  const ReferenceMap& map_;
  std::int32_t response_records_;
  std::int32_t removed_count_;
};

// Writes every whole index record of the old index to the new one with
// renumbered entries, a block of records at a time, then the trailing bytes
// that are no whole record as they are.
template <typename Renumbering>
Outcome RenumberIndex(Console& console, File& index, std::uint64_t index_length,
                      File& new_index_file, const Renumbering& renumbered) {
  RecordWriter new_index(new_index_file, BioIndexRecord::kSize);
  const std::uint64_t index_count = index_length / BioIndexRecord::kSize;
  BlockBytes block;
  ProgressLine progress(console, ProgressLine::Batching::kBatched);
  for (std::uint64_t first = 0; first < index_count;
       first += kIndexBlockRecords) {
    const std::uint64_t records =
        std::min(kIndexBlockRecords, index_count - first);
    block.resize(static_cast<std::size_t>(records) * BioIndexRecord::kSize);
    if (Status read = ReadExactly(index, first * BioIndexRecord::kSize, block);
        !read.ok()) {
      progress.Show();
      return AbortCannot(console, "read", kBioIndexFileName, read);
    }
    for (std::uint64_t n = 0; n < records; ++n) {
      progress.Begin(static_cast<std::int64_t>(first + n));
      // Renumbered where it lies in the block.
      const std::span<std::uint8_t> bytes(
          block.data() + static_cast<std::size_t>(n) * BioIndexRecord::kSize,
          BioIndexRecord::kSize);
      // An entry of 0 or less names no response and stays as it is in
      // either renumbering. The others are gathered first and renumbered
      // after, as the first pass gathers them: most entries are 0, a
      // user's unused slots, in no order the processor could guess.
      std::uint8_t naming[BioIndexRecord::kEntries];
      const std::size_t count = GatherNaming(bytes.data(), naming);
      for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* const at = &bytes[naming[i] * BioIndexRecord::kEntrySize];
        const auto entry = static_cast<ResponseRef>(DecodeFixed32(at));
        EncodeFixed32(at, static_cast<std::uint32_t>(renumbered(entry)));
      }
      if (const Status appended = new_index.Append(bytes); !appended.ok()) {
        progress.Show();
        return AbortCannot(console, "write", kBioIndexWorkingFileName,
                           appended);
      }
      progress.End();
    }
  }
  progress.Show();
  const std::uint64_t whole = index_count * BioIndexRecord::kSize;
  std::vector<std::uint8_t> tail(
      static_cast<std::size_t>(index_length - whole));
  if (!tail.empty()) {
    if (Status read = ReadExactly(index, whole, tail); !read.ok()) {
      return AbortCannot(console, "read", kBioIndexFileName, read);
    }
    if (const Status appended = new_index.Append(tail); !appended.ok()) {
      return AbortCannot(console, "write", kBioIndexWorkingFileName, appended);
    }
  }
  if (const Status flushed = new_index.Flush(); !flushed.ok()) {
    return AbortCannot(console, "write", kBioIndexWorkingFileName, flushed);
  }
  return Outcome::kCompleted;
}

// The response records that are kept, copied to the new file a run at a
// time: a removal ends a run, and so does its growing long, so that after
// the last removal the rest of the file is copied by the system itself.
class RetainedResponses {
 public:
  RetainedResponses(RecordReader& reader, RecordWriter& writer)
      : reader_(reader), writer_(writer) {}

  // The first record at which Keep copies the run: Keep of a record before
  // it does nothing.
  std::int32_t NextCopyAt() const { return run_first_ + kLongRun - 1; }
  // Response record `r` is kept. A failure as CopyRecords tells it.
  Status Keep(std::int32_t r) {
    if (r + 1 - run_first_ < kLongRun) return Status::Ok();
    return CopyUpTo(r + 1);
  }
  // Response record `r` is removed: the run before it is copied.
  Status Remove(std::int32_t r) {
    Status copied = CopyUpTo(r);
    run_first_ = r + 1;
    return copied;
  }
  // Copies the records of the run up to `end` - 1.
  Status CopyUpTo(std::int32_t end) {
    Status copied = CopyRecords(reader_, BioResponseRecord::kSize, writer_,
                                static_cast<std::uint64_t>(run_first_),
                                static_cast<std::uint64_t>(end));
    run_first_ = end;
    return copied;
  }

 private:
  static constexpr std::int32_t kLongRun = 65536;  // 8 MiB of responses
  RecordReader& reader_;
  RecordWriter& writer_;
  // The first record of the run not copied yet.
  std::int32_t run_first_ = 0;
};

// The old pair, open, and the working files that are to replace them, in
// the order they are opened. As with PACK, each working file removes itself
// on every return before the replacement.
struct BioPackFiles {
  explicit BioPackFiles(FileSystem& files)
      : new_responses(files, kBioResponseWorkingFileName),
        new_index(files, kBioIndexWorkingFileName) {}

  std::unique_ptr<File> responses;
  WorkingFile new_responses;
  std::unique_ptr<File> index;
  WorkingFile new_index;
};

Outcome OpenBioPackFiles(Console& console, FileSystem& files,
                         BioPackFiles& pack) {
  Result<std::unique_ptr<File>> responses =
      files.Open(kBioResponseFileName, OpenMode::kReadToReplace);
  if (!responses) {
    return AbortOpen(console, files, kBioResponseFileName, responses.status());
  }
  pack.responses = std::move(*responses);
  if (CreateWorkingFile(console, pack.new_responses) != Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  // The index is only read now, its renumbered records going to BIOIDX.NEW,
  // but it is opened for update as it always was: an index the sysop cannot
  // write is refused here, not replaced.
  Result<std::unique_ptr<File>> index =
      files.Open(kBioIndexFileName, OpenMode::kUpdateToReplace);
  if (!index) {
    return AbortOpen(console, files, kBioIndexFileName, index.status());
  }
  pack.index = std::move(*index);
  return CreateWorkingFile(console, pack.new_index);
}

// How much the old pair holds.
struct BioPackSizes {
  std::int32_t response_records = 0;
  std::uint64_t index_length = 0;  // in bytes, a partial record included
  std::int64_t index_records = 0;  // whole records
};

// The sizes, or a failure that has been reported.
Result<BioPackSizes> MeasureOldPair(Console& console, BioPackFiles& pack) {
  // Entries are signed 32-bit numbers: a response beyond the largest cannot
  // be referred to.
  constexpr std::uint64_t kMaxResponses =
      std::numeric_limits<std::int32_t>::max();
  const Result<std::uint64_t> response_count =
      CountRecords(*pack.responses, BioResponseRecord::kSize);
  if (!response_count) {
    AbortCannot(console, "read", kBioResponseFileName, response_count.status());
    return Status::Reported();
  }
  if (*response_count > kMaxResponses) {
    Abort(console, "BIORESP.QAL has too many records");
    return Status::Reported();
  }
  const Result<std::uint64_t> index_length = pack.index->Size();
  if (!index_length) {
    AbortCannot(console, "read", kBioIndexFileName, index_length.status());
    return Status::Reported();
  }
  BioPackSizes sizes;
  sizes.response_records = static_cast<std::int32_t>(*response_count);
  sizes.index_length = *index_length;
  sizes.index_records =
      static_cast<std::int64_t>(*index_length / BioIndexRecord::kSize);
  return sizes;
}

// What the first pass removed, and left.
struct Removals {
  std::int32_t removed = 0;
  // Unused records that plain BIOPACK kept once it had removed its 10,000.
  std::int64_t unused_left = 0;
};

// The first pass: copies the response records that are referred to into
// BIORESP.NEW, counting the others in `removals`. Plain BIOPACK notes their
// 1-based numbers in `removed` and removes at most kMaxRemoved; with
// `removed` null every one goes.
Outcome CopyReferencedResponses(Console& console, BioPackFiles& pack,
                                const BioPackSizes& sizes, ReferenceMap& map,
                                ResponseRef* removed, Removals& removals) {
  ProgressLine progress(console, ProgressLine::Batching::kBatched);
  // A failure line comes after the number of the record it stopped at.
  const auto fail = [&](std::string_view verb, std::string_view file,
                        const Status& failure) {
    progress.Show();
    return AbortCannot(console, verb, file, failure);
  };
  const std::int32_t response_records = sizes.response_records;
  RecordReader response_reader(
      *pack.responses, BioResponseRecord::kSize,
      static_cast<std::uint64_t>(response_records) * BioResponseRecord::kSize);
  RecordWriter response_writer(pack.new_responses.file(),
                               BioResponseRecord::kSize);
  RetainedResponses retained_responses(response_reader, response_writer);
  // A copy of responses failed in the old file or in the new one.
  const auto fail_copy = [&](const Status& copied) {
    return response_writer.failed()
               ? fail("write", kBioResponseWorkingFileName, copied)
               : fail("read", kBioResponseFileName, copied);
  };
  // Once plain BIOPACK has removed its 10,000 every record is kept.
  const auto keeping_all = [&] {
    return removed && removals.removed == kMaxRemoved;
  };
  for (std::int32_t r = 0; r < response_records; ++r) {
    progress.Begin(r);
    if (!map.Contains(r)) {
      const Status filled =
          map.Fill(*pack.index, static_cast<std::uint64_t>(sizes.index_records),
                   r, response_records);
      if (!filled.ok()) {
        return fail("read", kBioIndexFileName, filled);
      }
    }
    bool retained = map.IsReferenced(r);
    if (!retained && keeping_all()) {
      ++removals.unused_left;
      retained = true;
    }
    if (const Status copied = retained ? retained_responses.Keep(r)
                                       : retained_responses.Remove(r);
        !copied.ok()) {
      return fail_copy(copied);
    }
    if (retained) {
      progress.End();
    } else {
      if (removed) removed[static_cast<std::size_t>(removals.removed)] = r + 1;
      progress.EndRemoved(++removals.removed);
    }
    // The kept records that follow in the window, up to the next one whose
    // Keep would copy, take a shorter way: nothing but their text.
    const bool all_kept = keeping_all();
    const std::int64_t kept_until = std::min<std::int64_t>(
        all_kept ? map.end() : map.UnreferencedFrom(r + 1),
        retained_responses.NextCopyAt());
    if (kept_until > r + 1) {
      if (all_kept) {
        removals.unused_left +=
            kept_until - (r + 1) - map.ReferencedIn(r + 1, kept_until);
      }
      progress.Kept(r + 1, kept_until);
      r = static_cast<std::int32_t>(kept_until - 1);
    }
  }
  if (const Status copied = retained_responses.CopyUpTo(response_records);
      !copied.ok()) {
    return fail_copy(copied);
  }
  // Every write is checked here; the sync comes after the second pass, so
  // that the disk writes the new responses while the index is renumbered.
  if (const Status flushed = response_writer.Flush(); !flushed.ok()) {
    return fail("write", kBioResponseWorkingFileName, flushed);
  }
  return Outcome::kCompleted;
}

// Both new files are whole on the disk before either old one goes. The old
// index still refers to the old responses until then, so the order of the
// two syncs does not matter.
Outcome FinishNewPair(Console& console, BioPackFiles& pack) {
  if (const Status finished = pack.new_responses.Finish(*pack.responses);
      !finished.ok()) {
    return AbortCannot(console, "write", kBioResponseWorkingFileName, finished);
  }
  // Only read: a failed close loses nothing.
  pack.responses->Close().IgnoreFailure();
  if (const Status finished = pack.new_index.Finish(*pack.index);
      !finished.ok()) {
    return AbortCannot(console, "write", kBioIndexWorkingFileName, finished);
  }
  pack.index->Close().IgnoreFailure();
  return Outcome::kCompleted;
}

Outcome ReplaceOldPair(Console& console, FileSystem& files,
                       BioPackFiles& pack) {
  // The index is deleted and renamed without a line of its own, as the
  // in-place rewrite it replaces showed none.
  const Replacement replacements[] = {
      {kBioResponseFileName, &pack.new_responses},
      {kBioIndexFileName, &pack.new_index, false}};
  return ReplaceOldFiles(console, files, "Deleting old BIORESP.QAL...\n",
                         replacements);
}

// The line on standard error when plain BIOPACK stopped at its limit with
// unused responses still in the file.
std::string BioPackLeftLine(std::int64_t unused_left) {
  return "qalmaint: BIOPACK left " + std::to_string(unused_left) +
         " unused response records (it removes at most 10,000 a run); "
         "BIOPACK ALL removes them in one run";
}

}  // namespace

Outcome PackBiographies(Console& console, FileSystem& files,
                        const BioPackOptions& options) {
  console.Write(
      "BIOPACK - Removing unused response records from BIORESP.QAL...\n\n");
  constexpr const char* kChanged[] = {kBioResponseFileName, kBioIndexFileName};
  if (const Outcome begun = BeginChangingFiles(console, files, kChanged);
      begun != Outcome::kCompleted) {
    return begun;
  }
  // Plain BIOPACK's removal table; BIOPACK ALL counts the records it keeps
  // in its map of references instead.
  std::unique_ptr<ResponseRef[]> removed;
  if (!options.all) {
    removed.reset(new (std::nothrow) ResponseRef[kMaxRemoved]());
    if (!removed) return AbortCannot(console, "allocate", "memory for BioPack");
  }
  // Until the first old file is deleted a failure leaves the old pair as it
  // was, and the working files go.
  BioPackFiles pack(files);
  if (OpenBioPackFiles(console, files, pack) != Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  const Result<BioPackSizes> sizes = MeasureOldPair(console, pack);
  if (!sizes) return Outcome::kFailed;
  ReferenceMap map;
  if (!map.Reserve(options.all
                       ? sizes->response_records
                       : std::min<std::int64_t>(sizes->response_records,
                                                ReferenceMap::kPlainWindow),
                   options.all)) {
    return AbortCannot(console, "allocate", "memory for BioPack");
  }

  Removals removals;
  if (CopyReferencedResponses(console, pack, *sizes, map, removed.get(),
                              removals) != Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  console.Write("BIORESP packing completed.                             \n");
  Print(console, "%i unused response records were removed.\n\n",
        removals.removed);

  // The second pass: the renumbered index goes to its own working file, so
  // that the old index stays whole beside the old responses until both new
  // files are complete.
  console.Write("Reindexing BIOIDX.QAL...\n");
  const Outcome renumbered =
      options.all
          ? RenumberIndex(console, *pack.index, sizes->index_length,
                          pack.new_index.file(),
                          EveryUnusedRemoved(map, sizes->response_records,
                                             removals.removed))
          : RenumberIndex(console, *pack.index, sizes->index_length,
                          pack.new_index.file(),
                          RemovalTable(removed.get(), removals.removed));
  if (renumbered != Outcome::kCompleted ||
      FinishNewPair(console, pack) != Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  removed.reset();
  console.Write("Reindexing of BIOIDX.QAL completed.\n");

  if (ReplaceOldPair(console, files, pack) != Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  console.Write("\nBioPack completed.\n");
  if (removals.unused_left > 0) {
    console.Diagnose(BioPackLeftLine(removals.unused_left));
  }
  return Outcome::kCompleted;
}

}  // namespace qalmaint
