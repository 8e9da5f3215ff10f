// The real file layer with one operation made to fail, in the manner of
// SQLite's I/O-error tests: every open, size, read, write, sync, ownership
// read and change, close, removal, rename and folder sync counts as one
// operation, and operation number `fail_at` (from 1) reports failure without
// being carried out, with the reason "Input/output error". The operations
// after it may be made to fail too, with a reason of their own. Console output
// is collected and keys come from a string. A file may also be given bad spots,
// bytes that no read can get past.
//
// It can also let the process die at an operation, in the manner of
// LevelDB's fault-injection Env: it remembers what each file held at its
// last sync and which names the folder held at its last sync, and at the
// crash point throws away what the chosen kind of crash would lose, then
// ends the run by throwing ProcessDied, which the test catches. And it can
// make one read come back short.
#ifndef QALMAINT_TESTS_FAULT_ENV_H_
#define QALMAINT_TESTS_FAULT_ENV_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "rules/working_files.h"

namespace qalmaint::test {

// What a crash loses.
enum class Crash {
  // The process is killed: the system keeps every write and folder change.
  kKill,
  // The power fails: every write since its file's last sync and every
  // creation, removal and rename since the folder's last sync is lost.
  kPowerCut,
  // The power fails on a file system that wrote the folder's removals and
  // renames but not its new names: unsynced writes are lost, and so is every
  // file created since the folder's last sync, under whatever name it has
  // now. This is LevelDB's fault-injection Env's model.
  kLostCreations,
  // The power fails on a file system that journals names but not data: the
  // folder is as the process left it, every unsynced write is lost.
  kLostData,
};

// Thrown at the crash point; the command's run ends there.
struct ProcessDied {};

// Everything it does not override is the system's Env.
class FaultEnv final : public EnvWrapper {
 public:
  // fail_at 0 fails nothing and only counts.
  explicit FaultEnv(int fail_at, std::string keys = "")
      : EnvWrapper(MakeSystemEnv("qalmaint", WorkingFilePartner)),
        fail_at_(fail_at),
        keys_(std::move(keys)) {}

  // Operation number `at` (from 1) is not carried out: the run dies there as
  // `how` says. With `at` 0 the run goes on, and CutPower may come after it.
  // The folder as the disk holds it is taken at the first operation.
  void CrashAt(int at, Crash how);
  // Loses now what `how` loses, as if the power failed after the run; the
  // current folder must be the data folder.
  void CutPower(Crash how);
  // Read number `nth` (from 1) returns half the bytes it was asked for,
  // though the file has them all, and garbage in the rest of the buffer.
  void ShortReadAt(int nth) { short_read_at_ = nth; }
  // Operation number `from` (from 1) and every one after it fail too, not
  // carried out, with `reason` as the system's words for them.
  void AlsoFailFrom(int from, std::string reason) {
    later_failures_from_ = from;
    later_reason_ = std::move(reason);
  }
  // The reason of the failure made at `fail_at`, and of a bad spot.
  static constexpr const char* kInjectedReason = "Input/output error";
  // Called before every operation, to look at the files at each moment.
  std::function<void()> before_operation;
  // When set, LockFolder answers a Status of this kind without asking the
  // system.
  std::optional<Status::Kind> lock_result;
  // When set, today's date; the system's otherwise. With today_set_right,
  // only at the first reading: the clock is then set right, and every later
  // reading is the system's date.
  std::optional<Date> today;
  bool today_set_right = false;

  void Write(std::string_view text) override { output_.append(text); }
  void WriteStoredText(std::string_view text) override { Write(text); }
  void WriteUnconverted(std::string_view text) override { Write(text); }
  void Flush() override {}
  int ReadKey() override;
  void Pause() override { ReadKey(); }
  void ClearScreen() override {}
  void Diagnose(std::string_view line) override {
    diagnostics_.append(line);
    diagnostics_ += '\n';
  }
  Status LockFolder(LockKind kind) override {
    if (!lock_result) return EnvWrapper::LockFolder(kind);
    switch (*lock_result) {
      case Status::Kind::kOk:
        return Status::Ok();
      case Status::Kind::kBusy:
        return Status::Busy(kInjectedReason);
      case Status::Kind::kUnsupported:
        return Status::Unsupported(kInjectedReason);
      default:
        return Status::Failure(kInjectedReason);
    }
  }

  // No other process holds a test's temporary files, and looking through
  // every process's open files on each run of a sweep would take most of
  // its time: the real programs' tests look for them.
  std::string OtherWriters(const char*) override { return {}; }
  Result<std::unique_ptr<File>> Open(const char* name, OpenMode mode) override;
  Status Remove(const char* name) override;
  Status Rename(const char* from, const char* to) override;
  Status SyncFolder() override;
  // Not an operation: it changes nothing, and no failure is made of it. Its
  // reason is the system's (MayRemove is EnvWrapper's).
  Date Today() override {
    const std::optional<Date> reading = today;
    if (today_set_right) today.reset();
    return reading ? *reading : EnvWrapper::Today();
  }

  // Counts an operation; the failure it is to report instead of being
  // carried out, or nothing. At the crash point it does not return but
  // throws ProcessDied.
  std::optional<Status> Fails();
  // A read that is to come back short; counts reads.
  bool ShortensRead() { return ++reads_ == short_read_at_; }

  // The crash bookkeeping, by file identity: called by the files.
  bool tracking() const { return tracking_; }
  void FileSynced(int id);

  // From now on every read of the file `name` that takes in byte `offset`
  // fails, as on a disk with a bad spot there.
  void AddBadSpot(const std::string& name, std::uint64_t offset) {
    bad_spots_.push_back({name, offset});
  }
  bool HitsBadSpot(const std::string& name, std::uint64_t offset,
                   std::uint64_t length) const;

  // Every write that was carried out, in order.
  struct Written {
    std::string name;
    std::uint64_t offset;
    std::uint64_t length;
    std::string bytes;  // what the write carried
    bool operator==(const Written&) const = default;
  };
  void NoteWrite(const std::string& name, std::uint64_t offset,
                 std::uint64_t length, std::string bytes = {}) {
    writes_.push_back({name, offset, length, std::move(bytes)});
  }
  const std::vector<Written>& writes() const { return writes_; }

  const std::string& output() const { return output_; }
  const std::string& diagnostics() const { return diagnostics_; }
  int operations() const { return operations_; }
  int reads() const { return reads_; }  // those that brought bytes
  bool failure_reached() const {
    return fail_at_ > 0 && operations_ >= fail_at_;
  }
  bool crashed() const { return crashed_; }

 private:
  void StartTracking();
  int IdOf(const std::string& name);
  void NoteIdentity(int id, const std::string& name);
  int fail_at_;
  int operations_ = 0;
  int reads_ = 0;
  int short_read_at_ = 0;
  int later_failures_from_ = 0;
  std::string later_reason_;
  std::string keys_;
  std::size_t next_key_ = 0;
  std::string output_;
  std::string diagnostics_;

  // Crashes.
  int crash_at_ = 0;
  Crash crash_ = Crash::kKill;
  bool crashed_ = false;
  bool tracking_ = false;
  bool snapshot_taken_ = false;
  int next_id_ = 0;
  std::map<std::string, int> live_;     // the names as the process sees them
  std::map<std::string, int> synced_;   // as of the folder's last sync
  std::set<int> created_;               // files created since then
  std::map<int, std::string> durable_;  // each file's bytes at its last sync
  // The identity of each file as the disk keeps it: as of its last sync or
  // the folder's, whichever came later.
  std::map<int, FileIdentity> identities_;
  struct BadSpot {
    std::string name;
    std::uint64_t offset;
  };
  std::vector<BadSpot> bad_spots_;
  std::vector<Written> writes_;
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
