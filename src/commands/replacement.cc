#include "commands/replacement.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records/record_io.h"
#include "rules/working_files.h"

namespace qalmaint {

// The working file as the command writes it: the checksum of its contents
// is taken as they go in, so that the intent record can name it without a
// second read.
class ChecksummedFile final : public File {
 public:
  explicit ChecksummedFile(std::unique_ptr<File> file)
      : file_(std::move(file)) {}

  Result<std::uint64_t> Size() override { return file_->Size(); }
  Result<std::size_t> ReadAt(std::uint64_t offset,
                             std::span<std::uint8_t> bytes) override {
    return file_->ReadAt(offset, bytes);
  }
  Status WriteAt(std::uint64_t offset,
                 std::span<const std::uint8_t> bytes) override {
    Status written = file_->WriteAt(offset, bytes);
    if (written.ok()) Saw(offset, bytes);
    return written;
  }
  Status Sync() override { return file_->Sync(); }
  Result<FileIdentity> Identity() override { return file_->Identity(); }
  Result<Ownership> GetOwnership() override { return file_->GetOwnership(); }
  Status SetOwnership(const Ownership& ownership) override {
    return file_->SetOwnership(ownership);
  }
  Status Close() override { return file_->Close(); }

  // The checksum and length of the contents, where they were written from
  // the start to the end in order.
  std::optional<std::pair<std::uint32_t, std::uint64_t>> Contents() const {
    if (!in_order_) return std::nullopt;
    return std::pair{crc_.value(), length_};
  }

 private:
  void Saw(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (offset != length_) {
      in_order_ = false;
      return;
    }
    crc_.Update(bytes);
    length_ += bytes.size();
  }

  std::unique_ptr<File> file_;
  Crc32 crc_;
  std::uint64_t length_ = 0;
  bool in_order_ = true;
};

WorkingFile::WorkingFile(FileSystem& files, const char* name)
    : files_(files), name_(name) {}

WorkingFile::~WorkingFile() { Discard(); }

File& WorkingFile::file() {
  assert(file_ != nullptr);
  return *file_;
}

Status WorkingFile::Create() {
  // The open empties whatever stands under the name. A working file beside
  // its data file is what a run left that stopped before its replacement
  // began, and may go; one whose data file is gone, or that a record names,
  // may be the only copy of the chat's users.
  const bool present =
      files_.KindOfEntry(name_) != FileSystem::EntryKind::kMissing;
  const NamePartner data = WorkingFilePartner(name_);
  if (present && (files_.KindOfEntry(kIntentRecordName) !=
                      FileSystem::EntryKind::kMissing ||
                  files_.KindOfEntry(data.name.c_str()) ==
                      FileSystem::EntryKind::kMissing)) {
    return Status::Failure(
        "it may hold the only copy of " + data.name +
        "'s data (an unfinished replacement), and is left as it is");
  }
  Result<std::unique_ptr<File>> opened =
      files_.Open(name_, OpenMode::kFreshWorkingFile);
  if (!opened) return opened.status();
  file_ = std::make_unique<ChecksummedFile>(std::move(*opened));
  created_ = true;
  return Status::Ok();
}

std::optional<IntendedRename> WorkingFile::Intent(const char* old_name) const {
  if (!file_) return std::nullopt;
  const auto contents = file_->Contents();
  if (!contents) return std::nullopt;
  IntendedRename intent;
  intent.name = old_name;
  intent.working_name = name_;
  intent.old_file = original_;
  intent.working_checksum = contents->first;
  intent.working_size = contents->second;
  return intent;
}

Outcome CreateWorkingFile(Console& console, WorkingFile& working) {
  if (const Status created = working.Create(); !created.ok()) {
    return AbortOpen(console, working.files(), working.name(), created);
  }
  return Outcome::kCompleted;
}

Status WorkingFile::Finish(File& original) {
  // The close comes whatever failed before it; the first failure is the
  // one that tells what went wrong.
  Status finished = Status::Ok();
  const Result<Ownership> ownership = original.GetOwnership();
  const Result<FileIdentity> identity = original.Identity();
  if (!ownership) {
    finished = ownership.status();
  } else if (!identity) {
    finished = identity.status();
  } else {
    original_ = *identity;
    finished = file_->SetOwnership(*ownership);
    if (finished.ok()) finished = file_->Sync();
  }
  const Status closed = file_->Close();
  return finished.ok() ? closed : finished;
}

void WorkingFile::Discard() {
  if (!created_ || kept_) return;
  file_.reset();
  // Nothing is left to report: the command has said why it stopped.
  files_.Remove(name_).IgnoreFailure();
  created_ = false;
}

namespace {

// One old file to delete and its working file to rename into its place.
struct RenameStep {
  const char* old_name;
  const char* working_name;
  bool delete_old = true;
  bool rename = true;
  bool announced = false;
};

Outcome SyncFolder(Console& console, FileSystem& files) {
  if (Status synced = files.SyncFolder(); !synced.ok()) {
    return AbortCannot(console, "sync", ".", synced);
  }
  return Outcome::kCompleted;
}

// A deletion that the system refuses half way (a file of another user in
// a sticky folder) would leave the chat without its file until somebody
// renamed the working file by hand, perhaps somebody with more rights
// than the sysop who ran the command. So every step is asked for first.
Outcome MayCarryOut(Console& console, FileSystem& files,
                    std::span<const RenameStep> steps) {
  for (const RenameStep& s : steps) {
    if (!s.delete_old) continue;
    if (Status may = files.MayRemove(s.old_name); !may.ok()) {
      return AbortCannot(console, "delete", s.old_name, may);
    }
  }
  for (const RenameStep& s : steps) {
    if (!s.rename) continue;
    if (Status may = files.MayRemove(s.working_name); !may.ok()) {
      return AbortCannot(console, "rename", s.working_name, may);
    }
  }
  return Outcome::kCompleted;
}

// Deletes the old files, renames the working files into their places, syncs
// the folder, and only then removes the intent record, which has said what
// to do should any of it not happen.
Outcome CarryOut(Console& console, FileSystem& files,
                 std::span<const RenameStep> steps) {
  for (const RenameStep& s : steps) {
    if (!s.delete_old) continue;
    if (Status removed = files.Remove(s.old_name); !removed.ok()) {
      return AbortCannot(console, "delete", s.old_name, removed);
    }
  }
  for (const RenameStep& s : steps) {
    if (!s.rename) continue;
    if (s.announced) {
      Print(console, "Renaming %s to %s...\n", s.working_name, s.old_name);
    }
    if (Status renamed = files.Rename(s.working_name, s.old_name);
        !renamed.ok()) {
      return AbortCannot(console, "rename", s.working_name, renamed);
    }
  }
  if (SyncFolder(console, files) != Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  if (Status removed = files.Remove(kIntentRecordName); !removed.ok()) {
    return AbortCannot(console, "delete", kIntentRecordName, removed);
  }
  return SyncFolder(console, files);
}

// Writes the record under its draft name, syncs it, and renames it into
// place, so that under its own name it is whole; then syncs the folder. On
// failure neither name is left, as far as the system lets them go.
Status WriteRecord(FileSystem& files, const IntentRecord& record) {
  const std::string bytes = EncodeIntentRecord(record);
  Result<std::unique_ptr<File>> opened =
      files.Open(kIntentDraftName, OpenMode::kFreshWorkingFile);
  if (!opened) return opened.status();
  Status written = (*opened)->WriteAt(
      0, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (written.ok()) written = (*opened)->Sync();
  const Status closed = (*opened)->Close();
  if (written.ok()) written = closed;
  if (written.ok()) written = files.Rename(kIntentDraftName, kIntentRecordName);
  if (written.ok()) written = files.SyncFolder();
  if (!written.ok()) {
    files.Remove(kIntentDraftName).IgnoreFailure();
    files.Remove(kIntentRecordName).IgnoreFailure();
  }
  return written;
}

}  // namespace

Outcome ReplaceOldFiles(Console& console, FileSystem& files,
                        std::string_view deleting_line,
                        std::span<const Replacement> replacements) {
  // The working files' names must be on the disk before the old files'
  // names leave it.
  if (SyncFolder(console, files) != Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  console.Write(deleting_line);
  std::vector<RenameStep> steps;
  IntentRecord record;
  for (const Replacement& r : replacements) {
    steps.push_back({r.old_name, r.working->name(), true, true, r.announced});
    std::optional<IntendedRename> intent = r.working->Intent(r.old_name);
    if (!intent) {
      return AbortCannot(console, "write", r.working->name());
    }
    record.renames.push_back(std::move(*intent));
  }
  if (MayCarryOut(console, files, steps) != Outcome::kCompleted) {
    return Outcome::kFailed;
  }
  // From the record on, the replacement is as good as done: should this run
  // stop, the next command finishes it.
  if (Status recorded = WriteRecord(files, record); !recorded.ok()) {
    return AbortCannot(console, "write", kIntentRecordName, recorded);
  }
  for (const Replacement& r : replacements) r.working->Keep();
  return CarryOut(console, files, steps);
}

Outcome FinishRecordedReplacement(Console& console, FileSystem& files) {
  const IntentAssessment a = AssessIntent(files);
  switch (a.verdict) {
    case IntentAssessment::Verdict::kNone:
      return Outcome::kCompleted;
    case IntentAssessment::Verdict::kUnbegun: {
      if (Status removed = files.Remove(kIntentRecordName); !removed.ok()) {
        return AbortCannot(console, "delete", kIntentRecordName, removed);
      }
      if (SyncFolder(console, files) != Outcome::kCompleted) {
        return Outcome::kFailed;
      }
      console.Diagnose(std::string("qalmaint: ") + kIntentRecordName +
                       ": an earlier run recorded a replacement, but its old "
                       "files are all still there and its working files "
                       "gone; the record is removed.");
      return Outcome::kCompleted;
    }
    case IntentAssessment::Verdict::kFinish: {
      std::vector<RenameStep> steps;
      for (const IntentAssessment::Step& s : a.steps) {
        steps.push_back({s.rename->name.c_str(), s.rename->working_name.c_str(),
                         s.delete_old, s.rename_working, false});
      }
      // Named before the renames, while the names are as they were found.
      const std::string done = RenamesToFinish(files, a);
      if (MayCarryOut(console, files, steps) != Outcome::kCompleted ||
          CarryOut(console, files, steps) != Outcome::kCompleted) {
        return Outcome::kFailed;
      }
      console.Diagnose(
          "qalmaint: finished the replacement that an earlier run had "
          "begun: " +
          done + '.');
      return Outcome::kCompleted;
    }
    case IntentAssessment::Verdict::kRefused:
      break;
  }
  if (!a.record.renames.empty()) {
    const IntendedRename& first = a.record.renames.front();
    Abort(console,
          first.working_name + " waits to be renamed to " + first.name);
  } else {
    Abort(console, std::string(kIntentRecordName) + " cannot be acted on");
  }
  for (const std::string& line : RefusalLines(a)) {
    console.Diagnose("qalmaint: " + line);
  }
  return Outcome::kReplacementWaits;
}

}  // namespace qalmaint
