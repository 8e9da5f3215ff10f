/*
 * Runs file operations on the real disk while making a chosen one fail, cut a read short, or end
 * the run as a crash would. Every operation, on the folder or on an open file, first passes
 * through Fails, which counts it and decides its fate; only then is the real call made. With
 * tracking on, maps keep the names as the program sees them, the names at the last folder sync,
 * and the bytes each file had when last synced. CutPower uses these to rebuild what a disk might
 * hold after a crash.
 */
#include "fault_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace qalmaint::test {
namespace {

// Reads with a plain stream, not through the environment, so the bookkeeping adds nothing to the
// operation count. A file that cannot be opened gives nullopt, which differs from the empty string
// of an empty file.
std::optional<std::string> ReadWhole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteWhole(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot restore " + name);
}

// The files that a simulated power cut put back under their old names. On a
// real disk the very file comes back, the same inode unchanged; here it is
// written anew, so its identity is told as the file's that it stands for.
std::map<FileIdentity, FileIdentity,
         bool (*)(const FileIdentity&, const FileIdentity&)>&
Restored() {
  // Allocated once and never deleted, so the map is shared by every environment in the process: a
  // later run must still recognise files that an earlier crash put back.
  static auto* restored =
      new std::map<FileIdentity, FileIdentity,
                   bool (*)(const FileIdentity&, const FileIdentity&)>(
          [](const FileIdentity& a, const FileIdentity& b) {
            return std::tie(a.device, a.index, a.size, a.change_time) <
                   std::tie(b.device, b.index, b.size, b.change_time);
          });
  return *restored;
}

// One lookup is enough. The identities that CutPower stores as originals have already passed
// through here, so a file restored twice still leads to its first identity.
FileIdentity AsRestored(const FileIdentity& identity) {
  const auto found = Restored().find(identity);
  return found == Restored().end() ? identity : found->second;
}

std::optional<FileIdentity> IdentityOf(const std::string& name) {
  struct stat status;
  if (stat(name.c_str(), &status) != 0) return std::nullopt;
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.index = static_cast<std::uint64_t>(status.st_ino);
  // Nanoseconds since the epoch in one number: 2 seconds and 5 nanoseconds give 2000000005.
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.change_time =
      std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
  return AsRestored(identity);
}

// An open file whose operations each ask the environment first, so that they share one count with
// opens, renames and removals. It holds a reference to the environment, which must outlive it. The
// id stays with the file through a rename, while the name remains the one it was opened under.
class FaultFile final : public File {
 public:
  FaultFile(std::unique_ptr<File> real, FaultEnv& env, int id, std::string name)
      : real_(std::move(real)), env_(env), id_(id), name_(std::move(name)) {}

  Result<std::uint64_t> Size() override {
    if (std::optional<Status> failure = env_.Fails()) return *failure;
    return real_->Size();
  }
  Result<std::size_t> ReadAt(std::uint64_t offset,
                             std::span<std::uint8_t> bytes) override {
    if (std::optional<Status> failure = env_.Fails()) return *failure;
    if (env_.HitsBadSpot(name_, offset, bytes.size())) {
      return Status::Failure(FaultEnv::kInjectedReason);
    }
    Result<std::size_t> got = real_->ReadAt(offset, bytes);
    if (got && *got > 0 && env_.ShortensRead()) {
      // A read that got 128 bytes reports 64 and has bytes 64 to 127 overwritten, so a caller that
      // ignores the count works on garbage instead of passing by luck. A read of 1 byte reports 0.
      const std::size_t half = *got / 2;
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(half),
                bytes.begin() + static_cast<std::ptrdiff_t>(*got),
                std::uint8_t{0xEE});
      return half;
    }
    return got;
  }
  Status WriteAt(std::uint64_t offset,
                 std::span<const std::uint8_t> bytes) override {
    if (std::optional<Status> failure = env_.Fails()) return *failure;
    // Noted before the real write, so a write that the disk then refuses is in the record too.
    env_.NoteWrite(name_, offset, bytes.size(),
                   std::string(bytes.begin(), bytes.end()));
    return real_->WriteAt(offset, bytes);
  }
  Status Sync() override {
    if (std::optional<Status> failure = env_.Fails()) return *failure;
    Status synced = real_->Sync();
    if (synced.ok()) env_.FileSynced(id_);
    return synced;
  }
  Result<FileIdentity> Identity() override {
    if (std::optional<Status> failure = env_.Fails()) return *failure;
    Result<FileIdentity> identity = real_->Identity();
    if (!identity) return identity;
    return AsRestored(*identity);
  }
  Result<Ownership> GetOwnership() override {
    if (std::optional<Status> failure = env_.Fails()) return *failure;
    return real_->GetOwnership();
  }
  Status SetOwnership(const Ownership& ownership) override {
    if (std::optional<Status> failure = env_.Fails()) return *failure;
    return real_->SetOwnership(ownership);
  }
  Status Close() override {
    // A failed close still releases the descriptor, as close(2) does.
    const std::optional<Status> failure = env_.Fails();
    Status closed = real_->Close();
    return failure ? *failure : closed;
  }

 private:
  std::unique_ptr<File> real_;
  FaultEnv& env_;
  int id_;
  std::string name_;
};

}  // namespace

// Call this before the operations under test: the next one takes the snapshot, and whatever the
// folder holds then counts as safely on the disk.
void FaultEnv::CrashAt(int at, Crash how) {
  crash_at_ = at;
  crash_ = how;
  tracking_ = true;
}

// Called exactly once per operation, before its real call, so the chosen operation leaves the disk
// untouched. The snapshot must precede the first real call, or changes already made would pass for
// durable. After the crash, operations still attempted while ProcessDied unwinds the stack fail as
// well, so cleanup code cannot alter what the crash left.
std::optional<Status> FaultEnv::Fails() {
  if (before_operation) before_operation();
  if (tracking_ && !snapshot_taken_) StartTracking();
  ++operations_;
  if (crashed_) return Status::Failure(kInjectedReason);
  if (operations_ == crash_at_) {
    CutPower(crash_);
    crashed_ = true;
    throw ProcessDied{};
  }
  if (operations_ == fail_at_) return Status::Failure(kInjectedReason);
  if (later_failures_from_ > 0 && operations_ >= later_failures_from_) {
    return Status::Failure(later_reason_);
  }
  return std::nullopt;
}

bool FaultEnv::HitsBadSpot(const std::string& name, std::uint64_t offset,
                           std::uint64_t length) const {
  for (const BadSpot& spot : bad_spots_) {
    // Comparing the difference avoids an overflow in offset + length. A read of 128 bytes at 128
    // hits a spot at 200 (72 < 128) but not one at 256 (128 is not below 128).
    if (spot.name == name && spot.offset >= offset &&
        spot.offset - offset < length) {
      return true;
    }
  }
  return false;
}

int FaultEnv::ReadKey() {
  if (next_key_ >= keys_.size()) return kNoKey;
  // The cast keeps bytes above 127 positive: 0xE9 is returned as 233, not as a negative number.
  return static_cast<unsigned char>(keys_[next_key_++]);
}

void FaultEnv::StartTracking() {
  snapshot_taken_ = true;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    IdOf(name);
  }
}

int FaultEnv::IdOf(const std::string& name) {
  const auto found = live_.find(name);
  if (found != live_.end()) return found->second;
  // A file that was there before the run: on the disk as it is.
  const int id = next_id_++;
  live_[name] = id;
  synced_[name] = id;
  durable_[id] = ReadWhole(name).value_or("");
  NoteIdentity(id, name);
  return id;
}

// Looks the file up by id because it may have been renamed since it was opened. If no name is left
// for it, nothing is recorded.
void FaultEnv::FileSynced(int id) {
  if (!tracking_) return;
  for (const auto& [name, file] : live_) {
    if (file == id) {
      durable_[id] = ReadWhole(name).value_or("");
      NoteIdentity(id, name);
      return;
    }
  }
}

void FaultEnv::NoteIdentity(int id, const std::string& name) {
  if (const std::optional<FileIdentity> identity = IdentityOf(name)) {
    identities_[id] = *identity;
  }
}

// Suppose file 1 is A on the synced disk, and a new file 2 was then renamed over A. A power cut
// brings back A with the synced bytes of file 1. Lost creations leave no A at all. Lost data
// leaves A as file 2 with the bytes of its last sync, or empty if it had none. A kill changes
// nothing.
void FaultEnv::CutPower(Crash how) {
  if (!tracking_ || how == Crash::kKill) return;
  std::map<std::string, int> names;
  switch (how) {
    case Crash::kKill:
      return;
    case Crash::kPowerCut:
      names = synced_;
      break;
    case Crash::kLostCreations:
      for (const auto& [name, id] : live_) {
        if (created_.count(id) == 0) names[name] = id;
      }
      break;
    case Crash::kLostData:
      names = live_;
      break;
  }
  for (const auto& [name, id] : live_) {
    if (names.count(name) == 0) std::filesystem::remove(name);
  }
  for (const auto& [name, id] : names) {
    const auto now = live_.find(name);
    // An untouched file is not rewritten, as that would change its real change time. The id is
    // compared as well as the bytes, since another file with equal content is still not the same
    // file.
    if (now != live_.end() && now->second == id &&
        ReadWhole(name) == durable_[id]) {
      continue;
    }
    WriteWhole(name, durable_[id]);
    const auto original = identities_.find(id);
    const std::optional<FileIdentity> now_identity = IdentityOf(name);
    if (original != identities_.end() && now_identity) {
      Restored()[*now_identity] = original->second;
    }
  }
  live_ = names;
  synced_ = names;
  created_.clear();
}

Result<std::unique_ptr<File>> FaultEnv::Open(const char* name, OpenMode mode) {
  if (std::optional<Status> failure = Fails()) return *failure;
  Result<std::unique_ptr<File>> real = EnvWrapper::Open(name, mode);
  int id = -1;
  if (tracking_) {
    // The replaced file loses only its live name. Its id stays in synced_ and its bytes in
    // durable_, so a power cut can still bring it back. The new file starts with no durable bytes.
    if (mode == OpenMode::kFreshWorkingFile) {
      // The open removes a regular file of that name before it creates one.
      if (KindOfEntry(name) == EntryKind::kMissing || real) live_.erase(name);
      if (real) {
        id = next_id_++;
        live_[name] = id;
        created_.insert(id);
        durable_[id] = "";
      }
    } else if (real) {
      id = IdOf(name);
    }
  }
  if (!real) return real.status();
  return std::unique_ptr<File>(
      std::make_unique<FaultFile>(std::move(*real), *this, id, name));
}

Status FaultEnv::Remove(const char* name) {
  if (std::optional<Status> failure = Fails()) return *failure;
  Status removed = EnvWrapper::Remove(name);
  if (removed.ok()) live_.erase(name);
  return removed;
}

Status FaultEnv::Rename(const char* from, const char* to) {
  if (std::optional<Status> failure = Fails()) return *failure;
  Status renamed = EnvWrapper::Rename(from, to);
  if (renamed.ok() && tracking_) {
    const auto moved = live_.find(from);
    if (moved != live_.end()) {
      // The id moves with the name, and a file previously called by the new name drops out of
      // live_. Until SyncFolder, synced_ keeps the old arrangement.
      live_[to] = moved->second;
      live_.erase(from);
    }
  }
  return renamed;
}

Status FaultEnv::SyncFolder() {
  if (std::optional<Status> failure = Fails()) return *failure;
  Status synced = EnvWrapper::SyncFolder();
  if (synced.ok() && tracking_) {
    synced_ = live_;
    created_.clear();
    // A rename changes a file's change time, and the disk now keeps it.
    for (const auto& [name, id] : live_) NoteIdentity(id, name);
  }
  return synced;
}

InFolder::InFolder(const std::string& dir) {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr)
    throw std::runtime_error("getcwd");
  previous_ = buffer;
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir");
}

// Not going back fails the test: the tests after it would run in the wrong
// folder.
InFolder::~InFolder() {
  // Reported, not thrown: a destructor is noexcept by default, so an exception here would end the
  // whole test program.
  if (chdir(previous_.c_str()) != 0) {
    ADD_FAILURE() << "cannot go back to " << previous_;
  }
}

}  // namespace qalmaint::test
