#include "platform/system_env.h"

#include <utility>
#include <vector>

namespace qalmaint {

Result<std::uint64_t> SystemFile::Size() {
  pending_.FlushIfStale();
  return SystemSize();
}

Result<std::size_t> SystemFile::ReadAt(std::uint64_t offset,
                                       std::span<std::uint8_t> bytes) {
  pending_.FlushIfStale();
  return SystemReadAt(offset, bytes);
}

Status SystemFile::WriteAt(std::uint64_t offset,
                           std::span<const std::uint8_t> bytes) {
  pending_.FlushIfStale();
  return SystemWriteAt(offset, bytes);
}

Status SystemFile::Sync() {
  // A sync can take a while; what the command has said so far should be
  // on the screen meanwhile.
  pending_.Flush();
  return SystemSync();
}

Status SystemFile::Close() {
  pending_.FlushIfStale();
  return SystemClose();
}

SystemEnv::SystemEnv(std::unique_ptr<ConsoleDevice> device,
                     std::string_view program, NamePartnerRule partners)
    : ConsoleEnv(std::move(device)),
      program_(program),
      names_(*this, partners) {}

Status SystemEnv::LockFolder(LockKind kind) {
  const std::optional<LockCallFailure> failure = SystemLockFolder(kind);
  if (!failure) return Status::Ok();
  switch (LockFailureMeaning(failure->call, failure->code)) {
    case Status::Kind::kBusy:
      return Status::Busy(failure->status.reason());
    case Status::Kind::kUnsupported:
      return Status::Unsupported(failure->status.reason());
    default:
      return failure->status;
  }
}

std::string SystemEnv::OtherWriters(const char* name) {
  // Names that differ only in case are refused at the open, which says so.
  std::string refusal;
  const std::optional<std::string> found = names_.Find(name, refusal);
  return found ? SystemOtherWriters(found->c_str()) : std::string();
}

Status SystemEnv::ChangeFolder(const char* path) {
  Status entered = SystemChangeFolder(path);
  // The names found so far belong to the folder left behind.
  if (entered.ok()) names_.ForgetFolder();
  return entered;
}

Result<std::string> SystemEnv::FindFileName(const char* name) {
  std::string refusal;
  std::optional<std::string> found = names_.Find(name, refusal);
  if (!found) {
    Diagnose(program_ + ": " + refusal);
    // The line says why; no system error belongs to it.
    return Status::Reported();
  }
  return std::move(*found);
}

Result<std::unique_ptr<File>> SystemEnv::Open(const char* asked,
                                              OpenMode mode) {
  const Result<std::string> found = FindFileName(asked);
  if (!found) return found.status();
  const char* name = found->c_str();
  pending_output().FlushIfStale();
  if (mode == OpenMode::kFreshWorkingFile) {
    // Whatever stood under the name before is never written through: a
    // regular file is removed and a new one created; a link or anything
    // else that is not a regular file makes the creation fail.
    if (SystemEntryKind(name) == EntryKind::kRegularFile) {
      if (Status removed = SystemRemove(name); !removed.ok()) return removed;
    }
    return SystemCreate(name);
  }
  const bool replaces =
      mode == OpenMode::kReadToReplace || mode == OpenMode::kUpdateToReplace;
  bool link_met = false;
  Result<std::unique_ptr<File>> opened =
      SystemOpen(name, mode, replaces, link_met);
  if (replaces && link_met) {
    return Status::Failure(
        "a symbolic link, which the command would replace with a plain file "
        "and leave its target as it was; run the command in the folder that "
        "holds the files");
  }
  return opened;
}

Status SystemEnv::Remove(const char* asked) {
  const Result<std::string> found = FindFileName(asked);
  if (!found) return found.status();
  pending_output().FlushIfStale();
  return SystemRemove(found->c_str());
}

Status SystemEnv::Rename(const char* asked_from, const char* asked_to) {
  const Result<std::string> from = FindFileName(asked_from);
  const Result<std::string> to = FindFileName(asked_to);
  if (!from) return from.status();
  if (!to) return to.status();
  pending_output().FlushIfStale();
  return SystemRename(from->c_str(), to->c_str());
}

Status SystemEnv::SyncFolder() {
  Flush();
  return SystemSyncFolder();
}

Env::EntryKind SystemEnv::KindOfEntry(const char* name) {
  // As the file operations find names: a name that is not there as asked
  // may be there in other letter case, and is missing only when it is not.
  // Several such names are not taken for one.
  switch (LookUp(name)) {
    case Presence::kPresent:
      return SystemEntryKind(name);
    case Presence::kUnknown:
      return EntryKind::kOther;
    case Presence::kAbsent:
      break;
  }
  const std::vector<std::string> matches = NamesIgnoringCase(name);
  if (matches.empty()) return EntryKind::kMissing;
  if (matches.size() > 1) return EntryKind::kOther;
  return SystemEntryKind(matches.front().c_str());
}

Status SystemEnv::MayRemove(const char* asked) {
  const Result<std::string> found = FindFileName(asked);
  if (!found) return found.status();
  return SystemMayRemove(found->c_str());
}

std::string SystemEnv::NameOnDisk(const char* name) {
  Result<std::string> found = FindFileName(name);
  return found ? std::move(*found) : std::string(name);
}

}  // namespace qalmaint
