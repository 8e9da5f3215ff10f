// The Env of a POSIX system: the terminal, the current folder, the local date.
#ifndef QALMAINT_PLATFORM_POSIX_ENV_H_
#define QALMAINT_PLATFORM_POSIX_ENV_H_

#include <chrono>
#include <string>

#include "platform/env.h"

namespace qalmaint {

class PosixEnv final : public Env {
 public:
  PosixEnv();
  ~PosixEnv() override;
  PosixEnv(const PosixEnv&) = delete;
  PosixEnv& operator=(const PosixEnv&) = delete;

  void Write(std::string_view text) override;
  void Flush() override;
  int ReadKey() override;
  void Pause() override;
  void ClearScreen() override;
  void Diagnose(std::string_view line) override;
  std::vector<std::string> CommandLine(int argc, char** argv) override;
  LockResult LockFolder(LockKind kind) override;
  std::string LastFailure() const override;

  std::unique_ptr<File> Open(const char* name, OpenMode mode) override;
  bool Remove(const char* name) override;
  bool Rename(const char* from, const char* to) override;
  bool SyncFolder() override;

  Date Today() override;

  // Flushes the console output if the oldest of it has waited too long.
  // Called on every write and every file operation, so that a long walk
  // keeps the screen current.
  void FlushIfStale();

 private:
  using Clock = std::chrono::steady_clock;
  std::string pending_;
  Clock::time_point pending_since_;
  int folder_lock_ = -1;  // held open, and so locked, until the process ends
  int last_errno_ = 0;
};

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_POSIX_ENV_H_
