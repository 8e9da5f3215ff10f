#include "fault_env.h"

#include <unistd.h>

#include <stdexcept>

namespace qalmaint::test {
namespace {

class FaultFile final : public File {
 public:
  FaultFile(std::unique_ptr<File> real, FaultEnv& env)
      : real_(std::move(real)), env_(env) {}

  std::optional<std::uint64_t> Size() override {
    if (env_.Fails()) return std::nullopt;
    return real_->Size();
  }
  std::optional<std::size_t> ReadAt(std::uint64_t offset,
                                    std::span<std::uint8_t> bytes) override {
    if (env_.Fails()) return std::nullopt;
    return real_->ReadAt(offset, bytes);
  }
  bool WriteAt(std::uint64_t offset,
               std::span<const std::uint8_t> bytes) override {
    if (env_.Fails()) return false;
    return real_->WriteAt(offset, bytes);
  }
  bool Sync() override { return !env_.Fails() && real_->Sync(); }
  std::optional<Ownership> GetOwnership() override {
    return real_->GetOwnership();
  }
  void SetOwnership(const Ownership& ownership) override {
    real_->SetOwnership(ownership);
  }
  bool Close() override {
    // A failed close still releases the descriptor, as close(2) does.
    const bool fails = env_.Fails();
    const bool closed = real_->Close();
    return !fails && closed;
  }

 private:
  std::unique_ptr<File> real_;
  FaultEnv& env_;
};

}  // namespace

bool FaultEnv::Fails() {
  ++operations_;
  return operations_ == fail_at_;
}

int FaultEnv::ReadKey() {
  if (next_key_ >= keys_.size()) return kNoKey;
  return static_cast<unsigned char>(keys_[next_key_++]);
}

std::unique_ptr<File> FaultEnv::Open(const char* name, OpenMode mode) {
  if (Fails()) return nullptr;
  std::unique_ptr<File> real = real_->Open(name, mode);
  if (!real) return nullptr;
  return std::make_unique<FaultFile>(std::move(real), *this);
}

bool FaultEnv::Remove(const char* name) {
  return !Fails() && real_->Remove(name);
}

bool FaultEnv::Rename(const char* from, const char* to) {
  return !Fails() && real_->Rename(from, to);
}

bool FaultEnv::SyncFolder() { return !Fails() && real_->SyncFolder(); }

InFolder::InFolder(const std::string& dir) {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr)
    throw std::runtime_error("getcwd");
  previous_ = buffer;
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir");
}

InFolder::~InFolder() { (void)chdir(previous_.c_str()); }

}  // namespace qalmaint::test
