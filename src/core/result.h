// A value or an error, the one way every module reports a failure. The error is
// its text exactly as it reaches the page, which is also what callers and tests
// compare against. A plain value type: no locking, no thread affinity.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace orv {

struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
class Result {
 public:
  // Anything T is made from, e.g. `return std::nullopt;` for an optional T.
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !std::is_same_v<std::remove_cvref_t<U>, Error>) Result(U&& value)
      : value_(std::in_place, std::forward<U>(value)) {}
  Result(Error e) : error_(std::move(e.message)) {}
  // A default T, where T has one.
  Result() requires std::is_default_constructible_v<T> : value_(std::in_place) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // value() on an error throws std::bad_optional_access: a misuse fails loudly.
  T& value() & { return value_.value(); }
  const T& value() const& { return value_.value(); }
  T&& value() && { return std::move(value_).value(); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  // Empty when ok().
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error e) : failed_(true), error_(std::move(e.message)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

}  // namespace orv
