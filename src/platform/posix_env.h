// The Env of a POSIX system: the terminal, the current folder, the local date.
#ifndef QALMAINT_PLATFORM_POSIX_ENV_H_
#define QALMAINT_PLATFORM_POSIX_ENV_H_

#include <array>
#include <chrono>
#include <map>
#include <optional>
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
  void WriteStoredText(std::string_view text) override;
  void WriteUnconverted(std::string_view text) override;
  void Flush() override;
  int ReadKey() override;
  void Pause() override;
  void ClearScreen() override;
  void Diagnose(std::string_view line) override;
  std::vector<std::string> CommandLine(int argc, char** argv) override;
  LockResult LockFolder(LockKind kind) override;
  std::string FolderLockHolders() override;
  std::string LastFailure() const override;

  bool ChangeFolder(const char* path) override;
  bool BecomeFolderOwner() override;
  std::unique_ptr<File> Open(const char* name, OpenMode mode) override;
  bool Remove(const char* name) override;
  bool Rename(const char* from, const char* to) override;
  bool SyncFolder() override;
  EntryKind Examine(const char* name) override;
  bool MayRemove(const char* name) override;
  std::string NameOnDisk(const char* name) override;

  Date Today() override;

  // Flushes the console output if the oldest of it has waited too long.
  // Called on every file operation and every few console writes, so that a
  // long walk keeps the screen current.
  void FlushIfStale();

  // What LastFailure tells: errno's value at the failed operation, or 0.
  void RecordFailure(int error_number) {
    last_errno_ = error_number;
    failure_text_.clear();
  }
  // A reason in the program's own words, where errno has none that fits.
  void RecordFailure(std::string text) {
    last_errno_ = 0;
    failure_text_ = std::move(text);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Adds bytes for the terminal to the pending output, as they are or
  // converted from the chat's code page.
  void Queue(std::string_view text, bool convert);
  // The name under which a data file or working file lies in the folder;
  // nothing when it cannot be told (see posix_env.cc).
  std::optional<std::string> FindFileName(const char* name);
  // Opens an existing data file as `mode` asks (one of the modes but
  // kFreshWorkingFile); -1 on failure, with the reason recorded.
  int OpenDataFile(const char* name, OpenMode mode);

  bool output_is_terminal_ = false;
  // Whether console text is converted to UTF-8, and what each byte of the
  // upper half of the chat's code page becomes.
  bool utf8_console_ = false;
  int code_page_ = 437;
  std::array<std::string, 128> upper_half_;
  // The names found for data and working files so far, by the upper-case
  // names the commands use: a file keeps the name it was found under for the
  // whole run, also once it has been deleted to be replaced.
  std::map<std::string, std::string, std::less<>> found_names_;
  std::string pending_;
  Clock::time_point pending_since_;
  int writes_unchecked_ = 0;  // console writes since the clock was read
  int folder_lock_ = -1;  // held open, and so locked, until the process ends
  int last_errno_ = 0;
  std::string failure_text_;
};

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_POSIX_ENV_H_
