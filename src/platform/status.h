// How a call on a file or the file system tells whether it worked, and when
// it did not, what kind of failure it was and the system's reason, in the
// manner of LevelDB's Status: the reason travels with the call that failed,
// so no later call can replace it.
#ifndef QALMAINT_PLATFORM_STATUS_H_
#define QALMAINT_PLATFORM_STATUS_H_

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace qalmaint {

class [[nodiscard]] Status {
 public:
  // What kind of failure it is, where a caller does something else for one
  // kind than for another.
  enum class Kind {
    kOk,
    // A call that failed, with the system's words for it, or with the
    // program's own where a rule refused it (a link, say); without words
    // where the system gave none.
    kFailed,
    // The file ended before the bytes that were wanted: it is shorter than
    // it was measured, or than the count of its records says.
    kShortRead,
    // A failure that has been diagnosed already, so that nothing is to be
    // added to the line that stops the program.
    kReported,
    // The folder's lock is held by another process.
    kBusy,
    // The file system says it cannot do it at all (lock a folder).
    kUnsupported,
  };

  // Success.
  Status() = default;

  static Status Ok() { return Status(); }
  // A failure, with the system's words for it ("No space left on device")
  // or the program's own.
  static Status Failure(std::string reason = {}) {
    return Status(Kind::kFailed, std::move(reason));
  }
  static Status ShortRead() { return Status(Kind::kShortRead, {}); }
  static Status Reported() { return Status(Kind::kReported, {}); }
  static Status Busy(std::string reason = {}) {
    return Status(Kind::kBusy, std::move(reason));
  }
  static Status Unsupported(std::string reason = {}) {
    return Status(Kind::kUnsupported, std::move(reason));
  }

  bool ok() const { return kind_ == Kind::kOk; }
  Kind kind() const { return kind_; }
  bool IsShortRead() const { return kind_ == Kind::kShortRead; }
  bool IsBusy() const { return kind_ == Kind::kBusy; }
  bool IsUnsupported() const { return kind_ == Kind::kUnsupported; }
  // The words for a failure; empty for success, for a short read, for a
  // failure already reported and where the system gave none.
  const std::string& reason() const { return reason_; }

  // For a call whose failure changes nothing the program does (the close of
  // a file that was only read).
  void IgnoreFailure() const {}

 private:
  Status(Kind kind, std::string reason)
      : kind_(kind), reason_(std::move(reason)) {}

  Kind kind_ = Kind::kOk;
  std::string reason_;
};

// A value, or the Status of the call that could not give one.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // A failure; a successful Status holds no value and must not be given.
  Result(Status failure) : status_(std::move(failure)) {  // NOLINT
    assert(!status_.ok());
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Success when there is a value.
  const Status& status() const { return status_; }

  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  // As std::optional compares: a failure equals no value.
  friend bool operator==(const Result& result, const T& value) {
    return result.ok() && *result == value;
  }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_STATUS_H_
