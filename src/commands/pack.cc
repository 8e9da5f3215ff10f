#include "commands/pack.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "commands/progress.h"
#include "commands/replacement.h"
#include "records/bio_records.h"
#include "records/record_io.h"
#include "records/user_record.h"
#include "rules/pack_rules.h"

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
  // that user's index record. A failure as CopyRecords tells it.
  Status DropAt(std::uint64_t blank) {
    Status copied = CopyUpTo(blank);
    run_first_ = blank + 1;
    return copied;
  }

  // Copies the index records of the users from the run's first up to
  // `end` - 1.
  Status CopyUpTo(std::uint64_t end) {
    const std::uint64_t whole = std::min(end, whole_records_);
    if (run_first_ < whole) {
      if (Status copied = CopyRecords(reader_, BioIndexRecord::kSize, writer_,
                                      run_first_, whole);
          !copied.ok()) {
        return copied;
      }
    }
    // An index shorter than the user file gives the users it lacks an index
    // record of no responses; the reader pads a partial record with zeros.
    BioIndexRecord index_record;
    reader_.SkipTo(std::max(run_first_, whole));
    for (std::uint64_t n = std::max(run_first_, whole); n < end; ++n) {
      const Result<std::size_t> got = reader_.Next(index_record.bytes);
      if (!got) return got.status();
      if (Status appended = writer_.Append(index_record.bytes);
          !appended.ok()) {
        return appended;
      }
    }
    run_first_ = end;
    return Status::Ok();
  }

 private:
  RecordReader& reader_;
  RecordWriter& writer_;
  const std::uint64_t whole_records_;
  // The first index record of the run not copied yet.
  std::uint64_t run_first_ = 0;
};

// The old pair, open for reading, and the working files that are to
// replace them, in the order they are opened. Each working file removes
// itself on every return before the replacement: an empty one left by a
// failed open of the index would later look like a replacement's only copy.
struct PackFiles {
  explicit PackFiles(FileSystem& files)
      : new_users(files, kUserWorkingFileName),
        new_index(files, kBioIndexWorkingFileName) {}

  CountedUserFile users;
  WorkingFile new_users;
  std::unique_ptr<File> index;
  WorkingFile new_index;
};

Outcome OpenPackFiles(Console& console, FileSystem& files, PackFiles& pack) {
  Result<CountedUserFile> users =
      OpenUserFile(console, files, OpenMode::kReadToReplace);
  if (!users) return Outcome::kFailed;
  pack.users = std::move(*users);
  if (CreateWorkingFile(console, pack.new_users) != Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  Result<std::unique_ptr<File>> index =
      files.Open(kBioIndexFileName, OpenMode::kReadToReplace);
  if (!index) {
    return AbortOpen(console, files, kBioIndexFileName, index.status());
  }
  pack.index = std::move(*index);
  return CreateWorkingFile(console, pack.new_index);
}

// Writes the new pair into the working files: USERS.NEW gets the kept users,
// the options applied, and BIOIDX.NEW their index records, while the progress
// line shows each user's number and the count of blank users left out.
class NewPairWriter {
 public:
  NewPairWriter(Console& console, PackFiles& pack, std::uint64_t index_length)
      : console_(console),
        pack_(pack),
        progress_(console),
        user_reader_(
            *pack.users.file, UserRecord::kSize,
            static_cast<std::uint64_t>(pack.users.count) * UserRecord::kSize),
        index_reader_(*pack.index, BioIndexRecord::kSize, index_length),
        user_writer_(pack.new_users.file(), UserRecord::kSize),
        index_writer_(pack.new_index.file(), BioIndexRecord::kSize),
        kept_index_(index_reader_, index_writer_,
                    index_length / BioIndexRecord::kSize) {}

  // Walks the users in their order, copying the kept ones and leaving out
  // the blank ones with their index records.
  Outcome WalkUsers(const PackOptions& options) {
    UserRecord record;
    for (std::int16_t i = 0; i < pack_.users.count; ++i) {
      progress_.Begin(i);
      const Result<std::size_t> user_bytes = user_reader_.Next(record.bytes);
      if (!user_bytes) return Fail("read", kUserFileName, user_bytes.status());
      if (!PackKeeps(record)) {
        if (const Status copied =
                kept_index_.DropAt(static_cast<std::uint64_t>(i));
            !copied.ok()) {
          return FailIndex(copied);
        }
        progress_.EndRemoved(++removed_);
        continue;
      }
      ApplyOptions(options, record);
      if (const Status appended = user_writer_.Append(record.bytes);
          !appended.ok()) {
        return Fail("write", kUserWorkingFileName, appended);
      }
      progress_.End();
    }
    return Outcome::kCompleted;
  }

  // Writes out USERS.NEW, then the index records after the last blank user
  // to BIOIDX.NEW, finishes each working file from its old file, and closes
  // the old pair.
  Outcome FinishNewPair() {
    Status users_written = user_writer_.Flush();
    if (users_written.ok()) {
      users_written = pack_.new_users.Finish(*pack_.users.file);
    }
    if (!users_written.ok()) {
      return Fail("write", kUserWorkingFileName, users_written);
    }
    if (const Status copied =
            kept_index_.CopyUpTo(static_cast<std::uint64_t>(pack_.users.count));
        !copied.ok()) {
      return FailIndex(copied);
    }
    Status index_written = index_writer_.Flush();
    if (index_written.ok())
      index_written = pack_.new_index.Finish(*pack_.index);
    if (!index_written.ok()) {
      return Fail("write", kBioIndexWorkingFileName, index_written);
    }
    // They were only read: a failed close loses nothing.
    pack_.users.file->Close().IgnoreFailure();
    pack_.index->Close().IgnoreFailure();
    return Outcome::kCompleted;
  }

  // The blank users left out so far.
  std::int16_t removed() const { return removed_; }

 private:
  // A failure line comes after the number of the user it stopped at.
  Outcome Fail(std::string_view verb, std::string_view file,
               const Status& failure) {
    progress_.Show();
    return AbortCannot(console_, verb, file, failure);
  }
  // A copy of index records failed in the old index or in the new one.
  Outcome FailIndex(const Status& copied) {
    return index_writer_.failed()
               ? Fail("write", kBioIndexWorkingFileName, copied)
               : Fail("read", kBioIndexFileName, copied);
  }

  Console& console_;
  PackFiles& pack_;
  ProgressLine progress_;
  RecordReader user_reader_;
  RecordReader index_reader_;
  RecordWriter user_writer_;
  RecordWriter index_writer_;
  KeptIndexRecords kept_index_;
  std::int16_t removed_ = 0;
};

Outcome ReplaceOldPair(Console& console, FileSystem& files, PackFiles& pack) {
  const Replacement replacements[] = {{kUserFileName, &pack.new_users},
                                      {kBioIndexFileName, &pack.new_index}};
  const std::string deleting_line = std::string("Deleting old ") +
                                    kUserFileName + " and " +
                                    kBioIndexFileName + "...\n";
  return ReplaceOldFiles(console, files, deleting_line, replacements);
}

}  // namespace

Outcome PackUsers(Console& console, FileSystem& files,
                  const PackOptions& options) {
  Print(console, "PACK - Removing blank user records from %s...\n\n",
        kUserFileName);
  constexpr const char* kChanged[] = {kUserFileName, kBioIndexFileName};
  if (const Outcome begun = BeginChangingFiles(console, files, kChanged);
      begun != Outcome::kCompleted) {
    return begun;
  }
  PackFiles pack(files);
  if (OpenPackFiles(console, files, pack) != Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  PrintHeader(console, options);
  const Result<std::uint64_t> index_length = pack.index->Size();
  if (!index_length) {
    return AbortCannot(console, "read", kBioIndexFileName,
                       index_length.status());
  }
  NewPairWriter writer(console, pack, *index_length);
  if (writer.WalkUsers(options) != Outcome::kCompleted ||
      writer.FinishNewPair() != Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  console.Write("Packing completed.                                     \n");
  Print(console, "%i empty user records were removed.\n\n", writer.removed());
  if (ReplaceOldPair(console, files, pack) != Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  console.Write("\nPack completed.\n");
  return Outcome::kCompleted;
}

}  // namespace qalmaint
