// How a call on a file or the file system tells whether it worked, and the
// system's reason when it did not, in the manner of LevelDB's Status: the
// reason travels with the call that failed, so no later call can replace it.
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
  // Success.
  Status() = default;

  static Status Ok() { return Status(); }
  // A failure, with the system's words for it ("No space left on device").
  // The reason is empty where the system gave none: a read that came back
  // short, or a refusal that has said why itself.
  static Status Failure(std::string reason = {}) {
    return Status(std::move(reason));
  }

  bool ok() const { return !failed_; }
  // The system's reason for a failure; empty for success and for a failure
  // without words.
  const std::string& reason() const { return reason_; }

  // For a call whose failure changes nothing the program does (the close of
  // a file that was only read).
  void IgnoreFailure() const {}

 private:
  explicit Status(std::string reason)
      : failed_(true), reason_(std::move(reason)) {}

  bool failed_ = false;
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
