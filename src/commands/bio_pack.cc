#include "commands/bio_pack.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "commands/progress.h"
#include "commands/replacement.h"
#include "files/bio_records.h"
#include "files/record_io.h"

namespace qalmaint {
namespace {

// One run removes at most this many response records; every record after
// the 10,000th removal is kept, referred to or not.
constexpr std::int32_t kMaxRemoved = 10000;

// Which response records of a window of record numbers some index entry
// refers to. One pass over the index fills a window, so the whole first pass
// reads the index once per window instead of once per response record, and
// memory stays flat: a window of 2^25 records is a 4 MiB bitmap.
class ReferenceWindow {
 public:
  static constexpr std::int64_t kRecords = std::int64_t{1} << 25;

  bool Contains(std::int64_t r) const { return r >= first_ && r < end_; }
  bool IsReferenced(std::int64_t r) const {
    const auto bit = static_cast<std::uint64_t>(r - first_);
    return (bits_[bit / 64] >> (bit % 64)) & 1;
  }

  // Covers records first to first + kRecords - 1, or up to response_count.
  // False when the index cannot be read.
  bool Fill(RecordReader& index, std::int64_t index_count, std::int64_t first,
            std::int64_t response_count) {
    first_ = first;
    end_ = std::min(response_count, first + kRecords);
    bits_.assign(static_cast<std::size_t>((end_ - first_ + 63) / 64), 0);
    index.Rewind();
    BioIndexRecord record;
    for (std::int64_t i = 0; i < index_count; ++i) {
      const std::optional<std::size_t> got = index.Next(record.bytes);
      if (!got || *got != BioIndexRecord::kSize) return false;
      for (std::size_t k = 0; k < BioIndexRecord::kEntries; ++k) {
        // Entry v names record v - 1; 0, negative and too large entries
        // name nothing in the window.
        const std::int64_t r = std::int64_t{record.Entry(k)} - 1;
        if (!Contains(r)) continue;
        const auto bit = static_cast<std::uint64_t>(r - first_);
        bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
      }
    }
    return true;
  }

 private:
  std::int64_t first_ = 0;
  std::int64_t end_ = 0;
  std::vector<std::uint64_t> bits_;
};

// The number of removed records that lay before the record an entry names:
// the table holds their 1-based numbers in ascending order, and a slot counts
// when it is less than the entry.
ResponseRef Renumbered(ResponseRef entry, const ResponseRef* removed,
                       std::int32_t removed_count) {
  // Most entries are 0, and no slot is less than 0 or a negative entry;
  // skipping the search for them keeps the pass close to a copy's speed.
  if (entry <= 0) return entry;
  const ResponseRef* below =
      std::lower_bound(removed, removed + removed_count, entry);
  return entry - static_cast<ResponseRef>(below - removed);
}

// Rewrites every whole index record in place with renumbered entries,
// a block of records at a time. Trailing bytes that are no whole record stay
// as they are.
Outcome RenumberIndex(Env& env, File& index, std::int32_t index_count,
                      const ResponseRef* removed, std::int32_t removed_count) {
  constexpr std::int32_t kBlockRecords = 640;
  std::vector<std::uint8_t> block;
  BioIndexRecord record;
  ProgressLine progress(env);
  for (std::int32_t first = 0; first < index_count; first += kBlockRecords) {
    const std::int32_t records = std::min(kBlockRecords, index_count - first);
    block.resize(static_cast<std::size_t>(records) * BioIndexRecord::kSize);
    const std::uint64_t offset =
        static_cast<std::uint64_t>(first) * BioIndexRecord::kSize;
    const std::optional<std::size_t> got = index.ReadAt(offset, block);
    if (!got || *got != block.size())
      return Abort(env, "Can't read BIOIDX.QAL");
    for (std::int32_t n = 0; n < records; ++n) {
      progress.Begin(static_cast<long>(first) + n);
      std::uint8_t* bytes =
          block.data() + static_cast<std::size_t>(n) * BioIndexRecord::kSize;
      std::copy_n(bytes, BioIndexRecord::kSize, record.bytes.begin());
      for (std::size_t k = 0; k < BioIndexRecord::kEntries; ++k) {
        record.SetEntry(k, Renumbered(record.Entry(k), removed, removed_count));
      }
      std::copy(record.bytes.begin(), record.bytes.end(), bytes);
      progress.End();
    }
    if (!index.WriteAt(offset, block)) {
      return Abort(env, "Can't write BIOIDX.QAL");
    }
  }
  return Outcome::kCompleted;
}

}  // namespace

Outcome PackBiographies(Env& env) {
  env.Write(
      "BIOPACK - Removing unused response records from BIORESP.QAL...\n\n");
  std::unique_ptr<ResponseRef[]> removed(new (std::nothrow)
                                             ResponseRef[kMaxRemoved]());
  if (!removed) return Abort(env, "Can't allocate memory for BioPack");
  const std::unique_ptr<File> responses =
      env.Open(kBioResponseFileName, OpenMode::kRead);
  if (!responses) return Abort(env, "Can't open BIORESP.QAL");
  // As with PACK, a working file created before a later open failed stays,
  // empty.
  WorkingFile new_responses(env, kBioResponseWorkingFileName);
  if (!new_responses.Create()) return Abort(env, "Can't open BIORESP.NEW");
  const std::unique_ptr<File> index =
      env.Open(kBioIndexFileName, OpenMode::kUpdate);
  if (!index) return Abort(env, "Can't open BIOIDX.QAL");

  // Until the index is touched a failure takes the working file away again
  // and leaves everything as it was.
  ProgressLine progress(env);
  const auto fail = [&](std::string_view problem) {
    progress.Show();
    new_responses.Discard();
    return Abort(env, problem);
  };
  constexpr std::uint64_t kMaxCount = std::numeric_limits<std::int32_t>::max();
  const std::optional<std::uint64_t> response_count =
      CountRecords(*responses, BioResponseRecord::kSize);
  if (!response_count) return fail("Can't read BIORESP.QAL");
  if (*response_count > kMaxCount)
    return fail("BIORESP.QAL has too many records");
  const std::optional<std::uint64_t> index_count =
      CountRecords(*index, BioIndexRecord::kSize);
  if (!index_count) return fail("Can't read BIOIDX.QAL");
  if (*index_count > kMaxCount) return fail("BIOIDX.QAL has too many records");
  const auto response_records = static_cast<std::int32_t>(*response_count);
  const auto index_records = static_cast<std::int32_t>(*index_count);

  // First pass: copy the records that are referred to, note the others.
  std::int32_t removed_count = 0;
  RecordReader response_reader(*responses, BioResponseRecord::kSize);
  RecordWriter response_writer(new_responses.file(), BioResponseRecord::kSize);
  RecordReader index_reader(*index, BioIndexRecord::kSize);
  ReferenceWindow window;
  BioResponseRecord response;
  for (std::int32_t r = 0; r < response_records; ++r) {
    progress.Begin(r);
    const std::optional<std::size_t> got = response_reader.Next(response.bytes);
    if (!got || *got != BioResponseRecord::kSize) {
      return fail("Can't read BIORESP.QAL");
    }
    bool retained = true;
    if (removed_count < kMaxRemoved) {
      if (!window.Contains(r) &&
          !window.Fill(index_reader, index_records, r, response_records)) {
        return fail("Can't read BIOIDX.QAL");
      }
      retained = window.IsReferenced(r);
    }
    if (retained) {
      if (!response_writer.Append(response.bytes)) {
        return fail("Can't write BIORESP.NEW");
      }
      progress.End();
    } else {
      removed[static_cast<std::size_t>(removed_count++)] = r + 1;
      progress.EndRemoved(removed_count);
    }
  }
  // The new response file must be whole on the disk before the index is
  // changed to refer to it.
  if (!response_writer.Flush() || !new_responses.Finish(*responses)) {
    return fail("Can't write BIORESP.NEW");
  }
  responses->Close();
  env.Write("BIORESP packing completed.                             \n");
  Print(env, "%i unused response records were removed.\n\n", removed_count);

  // Second pass. From its first write on the index refers to the records by
  // their new positions, so a failure leaves both response files for the
  // sysop to recover from.
  env.Write("Reindexing BIOIDX.QAL...\n");
  if (RenumberIndex(env, *index, index_records, removed.get(), removed_count) !=
      Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  if (!FinishUpdatedFile(env, *index, kBioIndexFileName)) {
    return Outcome::kFailed;
  }
  removed.reset();
  env.Write("Reindexing of BIOIDX.QAL completed.\n");

  static constexpr Replacement kReplacements[] = {
      {kBioResponseFileName, kBioResponseWorkingFileName}};
  if (ReplaceOldFiles(env, "Deleting old BIORESP.QAL...\n", kReplacements,
                      EarlyFailure::kKeepWorkingFiles) != Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  env.Write("\nBioPack completed.\n");
  return Outcome::kCompleted;
}

}  // namespace qalmaint
