// Outcomes of store operations: a value or an error text, never both.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace objstore {

// Success, or failure with a readable reason (the SQLite message where SQLite
// failed). Converts to true on success.
class Status {
 public:
  Status() = default;
  static Status failure(std::string reason) {
    Status s;
    s.ok_ = false;
    s.error_ = reason.empty() ? std::string("unknown error") : std::move(reason);
    return s;
  }
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  bool ok_ = true;
  std::string error_;
};

// A value on success, otherwise the failure's reason.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Status failure) : status_(std::move(failure)) {}  // must be a failure
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const std::string& error() const { return status_.error(); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace objstore
