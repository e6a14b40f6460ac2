// The one way an operation below the program drivers reports how it went.
//
// A Status is either ok or a failure. A failure carries the exit code the run
// ends with (1, -1 or -2, as the programs pass them to fatalExit) and the
// message the driver prints before it ends the run, byte for byte as shown
// (leading "\n" included; empty when the failure was already reported or
// needs no words). Only the drivers in tools/ print a failure and choose the
// status; every layer below hands it up unchanged or adds nothing to it.
//
// Result<T> is a value or a failure Status.
#pragma once
#include <optional>
#include <string>
#include <utility>

// Exit codes of a failed run (the process status is the low eight bits).
inline constexpr int kExitWarning = 1;   // the run did its work but not all of it
inline constexpr int kExitError = -1;    // status 255: the run stopped
inline constexpr int kExitMemory = -2;   // status 254: out of memory or resources

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok
  static Status ok() { return Status(); }
  static Status failure(int exitCode, std::string message) {
    Status s;
    s.code_ = exitCode == 0 ? kExitError : exitCode;
    s.message_ = std::move(message);
    return s;
  }
  // The common case: the run stops with status 255 after the message.
  static Status error(std::string message) { return failure(kExitError, std::move(message)); }

  bool isOk() const { return code_ == 0; }
  bool failed() const { return code_ != 0; }
  int exitCode() const { return code_; }
  const std::string& message() const { return message_; }

  // For a caller that has decided the outcome does not matter; says so where
  // it is called.
  void ignore() const {}

 private:
  int code_ = 0;
  std::string message_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status failure) : status_(std::move(failure)) {}  // NOLINT
  bool isOk() const { return value_.has_value(); }
  bool failed() const { return !value_.has_value(); }
  // The value; only when isOk().
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T take() { return std::move(*value_); }
  // Ok when a value is held, else the failure.
  Status status() const { return value_ ? Status::ok() : status_; }

 private:
  std::optional<T> value_;
  Status status_;
};

// Returns from the enclosing function with the failure of `expr`, if any.
#define QOR_TRY(expr)                          \
  do {                                         \
    Status qor_try_status_ = (expr);           \
    if (qor_try_status_.failed()) return qor_try_status_; \
  } while (0)
