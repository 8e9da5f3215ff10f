// The real file layer with one operation made to fail, in the manner of
// SQLite's I/O-error tests: every open, size, read, write, sync, close,
// removal, rename and folder sync counts as one operation, and operation
// number `fail_at` (from 1) reports failure without being carried out.
// Console output is collected and keys come from a string.
#ifndef QALMAINT_TESTS_FAULT_ENV_H_
#define QALMAINT_TESTS_FAULT_ENV_H_

#include <string>

#include "platform/env.h"

namespace qalmaint::test {

class FaultEnv final : public Env {
 public:
  // fail_at 0 fails nothing and only counts.
  explicit FaultEnv(int fail_at, std::string keys = "")
      : fail_at_(fail_at), keys_(std::move(keys)) {}

  void Write(std::string_view text) override { output_.append(text); }
  void WriteStoredText(std::string_view text) override { Write(text); }
  void Flush() override {}
  int ReadKey() override;
  void Pause() override { ReadKey(); }
  void ClearScreen() override {}
  void Diagnose(std::string_view line) override {
    diagnostics_.append(line);
    diagnostics_ += '\n';
  }
  std::vector<std::string> CommandLine(int argc, char** argv) override {
    return real_->CommandLine(argc, argv);
  }
  LockResult LockFolder(LockKind kind) override {
    return real_->LockFolder(kind);
  }
  std::string LastFailure() const override { return real_->LastFailure(); }

  std::unique_ptr<File> Open(const char* name, OpenMode mode) override;
  bool Remove(const char* name) override;
  bool Rename(const char* from, const char* to) override;
  bool SyncFolder() override;
  Date Today() override { return real_->Today(); }

  // True when this operation is to fail; counts it either way.
  bool Fails();

  const std::string& output() const { return output_; }
  const std::string& diagnostics() const { return diagnostics_; }
  int operations() const { return operations_; }
  bool failure_reached() const {
    return fail_at_ > 0 && operations_ >= fail_at_;
  }

 private:
  std::unique_ptr<Env> real_ = MakeSystemEnv();
  int fail_at_;
  int operations_ = 0;
  std::string keys_;
  std::size_t next_key_ = 0;
  std::string output_;
  std::string diagnostics_;
};

// Runs `body` with the current folder set to `dir`, and back again.
class InFolder {
 public:
  explicit InFolder(const std::string& dir);
  ~InFolder();
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::string previous_;
};

}  // namespace qalmaint::test

#endif  // QALMAINT_TESTS_FAULT_ENV_H_
