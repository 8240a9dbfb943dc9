#pragma once

#include <cstdint>
#include <atomic>

#include "common/status.h"

namespace brenvik::server {

// The number of statements prepared on the whole server and its limit
// (max_prepared_stmt_count), so that no session can pile up statements
// without bound.
//
// Thread-safe: lock-free (the count is taken by compare-and-swap, so it
// never passes the limit).
class PreparedStatementLimit {
 public:
  explicit PreparedStatementLimit(int64_t limit) : limit_(limit) {}

  // Takes one place. Fails with kTooManyPreparedStatements "Can't create
  // more than max_prepared_stmt_count statements (current value: <limit>)"
  // when the count has reached the limit (a lowered limit keeps the
  // statements already prepared).
  common::Status Acquire();
  // Gives back `n` places taken by Acquire.
  void Release(int64_t n = 1);

  // Sets the limit. REQUIRES: 0 <= limit.
  void SetLimit(int64_t limit);
  int64_t limit() const;
  int64_t count() const;

 private:
  std::atomic<int64_t> limit_;
  std::atomic<int64_t> count_{0};
};

// The process-wide limit, built on first use from the configuration's
// max_prepared_stmt_count (read after start-up has loaded it).
PreparedStatementLimit& DefaultPreparedStatementLimit();

}  // namespace brenvik::server
