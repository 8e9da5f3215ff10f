#include "commands/pack.h"

#include <algorithm>
#include <array>
#include <string>

#include "commands/progress.h"
#include "commands/replacement.h"
#include "files/bio_records.h"
#include "files/pack_rules.h"
#include "files/record_io.h"
#include "files/user_record.h"

namespace qalmaint {
namespace {

void ApplyOptions(const PackOptions& options, UserRecord& record) {
  if (options.reset_bio) record.SetBioFilledOut(0);
  if (options.zorbit_total) record.SetZorbitTotal(*options.zorbit_total);
  if (options.clear_status) record.ClearStatus();
}

void PrintHeader(Console& console, const PackOptions& options) {
  Print(console, "Packing %s and %s", kUserFileName, kBioIndexFileName);
  if (options.reset_bio) console.Write(" (with Bio reset)");
  if (options.zorbit_total) {
    Print(console, " (setting CDs to %lu)",
          static_cast<unsigned long>(*options.zorbit_total));
  }
  if (options.clear_status) console.Write(" (with status clearing)");
  console.Write("...\n");
}

// The index records of the kept users, copied to the new index a run of
// neighbours at a time: a blank user ends the run before it, which is then
// copied in one piece, and its own index record is left out.
class KeptIndexRecords {
 public:
  KeptIndexRecords(RecordReader& reader, RecordWriter& writer,
                   std::uint64_t whole_records)
      : reader_(reader), writer_(writer), whole_records_(whole_records) {}

  // Copies the run that ends before the blank user `blank`, and leaves out
  // that user's index record.
  CopyResult DropAt(std::uint64_t blank) {
    const CopyResult copied = CopyUpTo(blank);
    run_first_ = blank + 1;
    return copied;
  }

  // Copies the index records of the users from the run's first up to
  // `end` - 1.
  CopyResult CopyUpTo(std::uint64_t end) {
    const std::uint64_t whole = std::min(end, whole_records_);
    if (run_first_ < whole) {
      const CopyResult copied = CopyRecords(reader_, BioIndexRecord::kSize,
                                            writer_, run_first_, whole);
      if (copied != CopyResult::kCopied) return copied;
    }
    // An index shorter than the user file gives the users it lacks an index
    // record of no responses; the reader pads a partial record with zeros.
    BioIndexRecord index_record;
    reader_.SkipTo(std::max(run_first_, whole));
    for (std::uint64_t n = std::max(run_first_, whole); n < end; ++n) {
      if (!reader_.Next(index_record.bytes)) return CopyResult::kReadFailed;
      if (!writer_.Append(index_record.bytes)) return CopyResult::kWriteFailed;
    }
    run_first_ = end;
    return CopyResult::kCopied;
  }

 private:
  RecordReader& reader_;
  RecordWriter& writer_;
  const std::uint64_t whole_records_;
  // The first index record of the run not copied yet.
  std::uint64_t run_first_ = 0;
};

}  // namespace

Outcome PackUsers(Console& console, FileSystem& files,
                  const PackOptions& options) {
  Print(console, "PACK - Removing blank user records from %s...\n\n",
        kUserFileName);
  if (!BeginChangingFiles(console, files)) return Outcome::kFailed;
  std::optional<CountedUserFile> users =
      OpenUserFile(console, files, OpenMode::kReadToReplace);
  if (!users) return Outcome::kFailed;
  // Each working file removes itself on every return before the
  // replacement: an empty one left by a failed open of the index would
  // later look like a replacement's only copy.
  WorkingFile new_users(files, kUserWorkingFileName);
  if (!new_users.Create()) {
    return Abort(console, files,
                 std::string("Can't open ") + kUserWorkingFileName,
                 kUserWorkingFileName);
  }
  const std::unique_ptr<File> index =
      files.Open(kBioIndexFileName, OpenMode::kReadToReplace);
  if (!index) {
    return Abort(console, files, std::string("Can't open ") + kBioIndexFileName,
                 kBioIndexFileName);
  }
  WorkingFile new_index(files, kBioIndexWorkingFileName);
  if (!new_index.Create()) {
    return Abort(console, files,
                 std::string("Can't open ") + kBioIndexWorkingFileName,
                 kBioIndexWorkingFileName);
  }

  ProgressLine progress(console);
  const auto fail = [&](std::string_view problem, std::string_view file) {
    progress.Show();
    return Abort(console, files, problem, file);
  };

  PrintHeader(console, options);
  const std::optional<std::uint64_t> index_length = index->Size();
  if (!index_length) {
    return fail(std::string("Can't read ") + kBioIndexFileName,
                kBioIndexFileName);
  }
  RecordReader user_reader(
      *users->file, UserRecord::kSize,
      static_cast<std::uint64_t>(users->count) * UserRecord::kSize);
  RecordReader index_reader(*index, BioIndexRecord::kSize, *index_length);
  RecordWriter user_writer(new_users.file(), UserRecord::kSize);
  RecordWriter index_writer(new_index.file(), BioIndexRecord::kSize);
  KeptIndexRecords kept_index(index_reader, index_writer,
                              *index_length / BioIndexRecord::kSize);
  const auto fail_index = [&](CopyResult copied) {
    return copied == CopyResult::kReadFailed
               ? fail(std::string("Can't read ") + kBioIndexFileName,
                      kBioIndexFileName)
               : fail(std::string("Can't write ") + kBioIndexWorkingFileName,
                      kBioIndexWorkingFileName);
  };
  UserRecord record;
  std::int16_t deleted = 0;
  for (std::int16_t i = 0; i < users->count; ++i) {
    progress.Begin(i);
    const std::optional<std::size_t> user_bytes =
        user_reader.Next(record.bytes);
    if (!user_bytes) {
      return fail(std::string("Can't read ") + kUserFileName, kUserFileName);
    }
    if (!PackKeeps(record)) {
      const CopyResult copied =
          kept_index.DropAt(static_cast<std::uint64_t>(i));
      if (copied != CopyResult::kCopied) return fail_index(copied);
      progress.EndRemoved(++deleted);
      continue;
    }
    ApplyOptions(options, record);
    if (!user_writer.Append(record.bytes)) {
      return fail(std::string("Can't write ") + kUserWorkingFileName,
                  kUserWorkingFileName);
    }
    progress.End();
  }
  if (!user_writer.Flush() || !new_users.Finish(*users->file)) {
    return fail(std::string("Can't write ") + kUserWorkingFileName,
                kUserWorkingFileName);
  }
  const CopyResult copied =
      kept_index.CopyUpTo(static_cast<std::uint64_t>(users->count));
  if (copied != CopyResult::kCopied) return fail_index(copied);
  if (!index_writer.Flush() || !new_index.Finish(*index)) {
    return fail(std::string("Can't write ") + kBioIndexWorkingFileName,
                kBioIndexWorkingFileName);
  }
  users->file->Close();
  index->Close();

  console.Write("Packing completed.                                     \n");
  Print(console, "%i empty user records were removed.\n\n", deleted);
  const Replacement replacements[] = {{kUserFileName, &new_users},
                                      {kBioIndexFileName, &new_index}};
  const std::string deleting_line = std::string("Deleting old ") +
                                    kUserFileName + " and " +
                                    kBioIndexFileName + "...\n";
  if (ReplaceOldFiles(console, files, deleting_line, replacements) !=
      Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  console.Write("\nPack completed.\n");
  return Outcome::kCompleted;
}

}  // namespace qalmaint
