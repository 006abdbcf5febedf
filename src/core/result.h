// A value or an error, the one way every module reports a failure. A plain value
// type: no locking, no thread affinity.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace orv {

// A failure: its text as the page reads it, and the errno behind it when a system
// call failed, so that a caller can say it in its own words without reading the
// text back.
struct Error {
  std::string message;
  int os_errno = 0;  // 0: not a failure of the system's
  bool operator==(const Error&) const = default;
};

// E is the failure's type: Error, or a module's own where a caller acts on its kind.
template <class T, class E = Error>
class Result {
 public:
  // Anything T is made from, e.g. `return std::nullopt;` for an optional T.
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !std::is_same_v<std::remove_cvref_t<U>, E>) Result(U&& value)
      : value_(std::in_place, std::forward<U>(value)) {}
  Result(E e) : error_(std::move(e)) {}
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
  // A default E when ok().
  const E& error() const { return error_; }

 private:
  std::optional<T> value_;
  E error_{};
};

template <class E>
class Result<void, E> {
 public:
  Result() = default;
  Result(E e) : failed_(true), error_(std::move(e)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }

 private:
  bool failed_ = false;
  E error_{};
};

}  // namespace orv
