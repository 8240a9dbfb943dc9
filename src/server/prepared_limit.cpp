/*
 * Keeps a count of prepared statements under an adjustable cap with two atomics and no lock. Each
 * successful Acquire is to be matched by a place given back through Release.
 */
#include "server/prepared_limit.h"

#include <fmt/format.h>

#include "config/config.h"

namespace brenvik::server {

common::Status PreparedStatementLimit::Acquire() {
  int64_t count = count_.load();
  for (;;) {
    int64_t limit = limit_.load();
    if (count >= limit) {
      return common::Status(common::ErrorKind::kTooManyPreparedStatements,
                            fmt::format("Can't create more than max_prepared_stmt_count "
                                        "statements (current value: {})",
                                        limit));
    }
    // A failed exchange, spurious or not, reloads `count` with the current value, so the next
    // round tests the fresh count against a freshly read limit before trying again.
    if (count_.compare_exchange_weak(count, count + 1)) return common::Status::OK();
  }
}

void PreparedStatementLimit::Release(int64_t n) { count_.fetch_sub(n); }

void PreparedStatementLimit::SetLimit(int64_t limit) { limit_.store(limit); }

int64_t PreparedStatementLimit::limit() const { return limit_.load(); }

int64_t PreparedStatementLimit::count() const { return count_.load(); }

PreparedStatementLimit& DefaultPreparedStatementLimit() {
  static PreparedStatementLimit limit(config::GetConfig().max_prepared_stmt_count);
  return limit;
}

}  // namespace brenvik::server
