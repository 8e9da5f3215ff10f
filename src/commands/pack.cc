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

void PrintHeader(Env& env, const PackOptions& options) {
  Print(env, "Packing %s and %s", kUserFileName, kBioIndexFileName);
  if (options.reset_bio) env.Write(" (with Bio reset)");
  if (options.zorbit_total) {
    Print(env, " (setting CDs to %lu)",
          static_cast<unsigned long>(*options.zorbit_total));
  }
  if (options.clear_status) env.Write(" (with status clearing)");
  env.Write("...\n");
}

}  // namespace

Outcome PackUsers(Env& env, const PackOptions& options) {
  Print(env, "PACK - Removing blank user records from %s...\n\n",
        kUserFileName);
  if (!BeginChangingFiles(env)) return Outcome::kFailed;
  std::optional<CountedUserFile> users =
      OpenUserFile(env, OpenMode::kReadToReplace);
  if (!users) return Outcome::kFailed;
  // Each working file removes itself on every return before the
  // replacement: an empty one left by a failed open of the index would
  // later look like a replacement's only copy.
  WorkingFile new_users(env, kUserWorkingFileName);
  if (!new_users.Create()) {
    return Abort(env, std::string("Can't open ") + kUserWorkingFileName,
                 kUserWorkingFileName);
  }
  const std::unique_ptr<File> index =
      env.Open(kBioIndexFileName, OpenMode::kReadToReplace);
  if (!index) {
    return Abort(env, std::string("Can't open ") + kBioIndexFileName,
                 kBioIndexFileName);
  }
  WorkingFile new_index(env, kBioIndexWorkingFileName);
  if (!new_index.Create()) {
    return Abort(env, std::string("Can't open ") + kBioIndexWorkingFileName,
                 kBioIndexWorkingFileName);
  }

  ProgressLine progress(env);
  const auto fail = [&](std::string_view problem, std::string_view file) {
    progress.Show();
    return Abort(env, problem, file);
  };

  PrintHeader(env, options);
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
  const std::uint64_t whole_index_records =
      *index_length / BioIndexRecord::kSize;
  // The index records of the kept users from `run_first` on are not copied
  // yet; the next blank user ends their run, which is copied in one piece.
  std::uint64_t run_first = 0;
  const auto copy_index_run = [&](std::uint64_t end) {
    const std::uint64_t whole = std::min(end, whole_index_records);
    if (run_first < whole) {
      const CopyResult copied = CopyRecords(index_reader, BioIndexRecord::kSize,
                                            index_writer, run_first, whole);
      if (copied != CopyResult::kCopied) return copied;
    }
    // An index shorter than the user file gives the users it lacks an index
    // record of no responses; the reader pads a partial record with zeros.
    BioIndexRecord index_record;
    index_reader.SkipTo(std::max(run_first, whole));
    for (std::uint64_t n = std::max(run_first, whole); n < end; ++n) {
      if (!index_reader.Next(index_record.bytes)) {
        return CopyResult::kReadFailed;
      }
      if (!index_writer.Append(index_record.bytes)) {
        return CopyResult::kWriteFailed;
      }
    }
    run_first = end;
    return CopyResult::kCopied;
  };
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
      const CopyResult copied = copy_index_run(static_cast<std::uint64_t>(i));
      if (copied != CopyResult::kCopied) return fail_index(copied);
      run_first = static_cast<std::uint64_t>(i) + 1;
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
      copy_index_run(static_cast<std::uint64_t>(users->count));
  if (copied != CopyResult::kCopied) return fail_index(copied);
  if (!index_writer.Flush() || !new_index.Finish(*index)) {
    return fail(std::string("Can't write ") + kBioIndexWorkingFileName,
                kBioIndexWorkingFileName);
  }
  users->file->Close();
  index->Close();

  env.Write("Packing completed.                                     \n");
  Print(env, "%i empty user records were removed.\n\n", deleted);
  const Replacement replacements[] = {{kUserFileName, &new_users},
                                      {kBioIndexFileName, &new_index}};
  const std::string deleting_line = std::string("Deleting old ") +
                                    kUserFileName + " and " +
                                    kBioIndexFileName + "...\n";
  if (ReplaceOldFiles(env, deleting_line, replacements) !=
      Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  env.Write("\nPack completed.\n");
  return Outcome::kCompleted;
}

}  // namespace qalmaint
