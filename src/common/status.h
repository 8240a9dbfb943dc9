#pragma once

#include <cassert>
#include <type_traits>
#include <variant>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/error_kind.h"

namespace brenvik::common {

// An operation's outcome: OK, or a failure with a kind and a message.
//
// A failure's message reads "what this layer was doing: cause", built up by
// `Wrap` at each boundary; the kind travels unchanged from the innermost
// cause unless a layer deliberately re-kinds it with `WithKind`. The OK
// status carries no allocation. Cheap to move, copyable.
class [[nodiscard]] Status {
 public:
  Status() = default;  // OK
  Status(ErrorKind kind, std::string message)
      : state_(std::make_shared<const State>(State{kind, std::move(message)})) {}

  // Lets `return Error(...)` work in functions that return Status.
  Status(class Unexpected failure);  // NOLINT(google-explicit-constructor)

  static Status OK() { return Status(); }

  bool ok() const { return state_ == nullptr; }
  // REQUIRES: !ok()
  ErrorKind kind() const { return state_->kind; }
  // The full message, causes included. Empty for OK.
  const std::string& message() const;

  // Returns a failure of the same kind whose message is
  // "<context>: <this message>". OK stays OK.
  Status Wrap(std::string_view context) const;
  // Returns the same failure with another kind (the message is kept).
  Status WithKind(ErrorKind kind) const;

  // "kind: message" for logs and test output; "OK" when ok.
  std::string ToString() const;

 private:
  struct State {
    ErrorKind kind;
    std::string message;
  };
  std::shared_ptr<const State> state_;
};

// A failure on its way into a Result (or a Status): `return Error(...)`.
class Unexpected {
 public:
  explicit Unexpected(Status status) : status_(std::move(status)) {}
  const Status& error() const& { return status_; }
  Status&& error() && { return std::move(status_); }

 private:
  Status status_;
};

inline Status::Status(Unexpected failure) : Status(std::move(failure).error()) {}

// A value or the failure that prevented it. The interface follows
// std::expected<T, Status> (has_value, operator*, ->, value, error,
// value_or), so call sites read the same; it is our own type because some
// of our tool chains (clang with libFuzzer and -Wthread-safety) lack
// <expected>.
template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& value) : v_(std::in_place_index<0>, value) {}       // NOLINT
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <typename U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_same_v<std::decay_t<U>, Unexpected>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT
  Result(Unexpected failure)                                                  // NOLINT
      : v_(std::in_place_index<1>, std::move(failure).error()) {
    assert(!std::get<1>(v_).ok() && "a Result's failure must not be OK");
  }

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // REQUIRES: has_value()
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() & { return **this; }
  const T& value() const& { return **this; }
  T&& value() && { return *std::move(*this); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
  }

  // REQUIRES: !has_value()
  const Status& error() const& { return std::get<1>(v_); }
  Status&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Status> v_;
};

// Makes a failure for a Result or Status: `return Error(kind, "...")`.
inline Unexpected Error(ErrorKind kind, std::string message) {
  return Unexpected(Status(kind, std::move(message)));
}
inline Unexpected Error(Status status) { return Unexpected(std::move(status)); }

namespace internal {
inline Status AsStatus(Status s) { return s; }
template <typename T>
Status AsStatus(const Result<T>& r) {
  return r.has_value() ? Status::OK() : r.error();
}
}  // namespace internal

}  // namespace brenvik::common

#define BRENVIK_CONCAT_INNER_(a, b) a##b
#define BRENVIK_CONCAT_(a, b) BRENVIK_CONCAT_INNER_(a, b)

// Returns the failure of `expr` (a Status or Result) from the enclosing
// function, which must return Status or Result<...>.
#define RETURN_IF_ERROR(expr)                                                 \
  do {                                                                        \
    ::brenvik::common::Status brenvik_status_ =                               \
        ::brenvik::common::internal::AsStatus(expr);                          \
    if (!brenvik_status_.ok()) return ::brenvik::common::Error(brenvik_status_); \
  } while (0)

// Like RETURN_IF_ERROR, prefixing the failure with `context`.
#define RETURN_IF_ERROR_WRAP(expr, context)                                   \
  do {                                                                        \
    ::brenvik::common::Status brenvik_status_ =                               \
        ::brenvik::common::internal::AsStatus(expr);                          \
    if (!brenvik_status_.ok())                                                \
      return ::brenvik::common::Error(brenvik_status_.Wrap(context));         \
  } while (0)

#define ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)                                \
  auto tmp = (expr);                                                          \
  if (!tmp.has_value()) return ::brenvik::common::Error(std::move(tmp).error()); \
  lhs = std::move(*tmp)

// `ASSIGN_OR_RETURN(auto x, ComputeX());` declares x from the value of a
// Result, or returns its failure from the enclosing function.
#define ASSIGN_OR_RETURN(lhs, expr) \
  ASSIGN_OR_RETURN_IMPL_(BRENVIK_CONCAT_(brenvik_result_, __LINE__), lhs, expr)
