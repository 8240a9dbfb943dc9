#pragma once

#include <expected>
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
  Status(std::unexpected<Status> failure)  // NOLINT(google-explicit-constructor)
      : Status(std::move(failure.error())) {}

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

// A value or the failure that prevented it.
template <typename T>
using Result = std::expected<T, Status>;

// Makes a failed Result (or converts into one): `return Error(kind, "...")`.
inline std::unexpected<Status> Error(ErrorKind kind, std::string message) {
  return std::unexpected<Status>(Status(kind, std::move(message)));
}
inline std::unexpected<Status> Error(Status status) {
  return std::unexpected<Status>(std::move(status));
}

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
