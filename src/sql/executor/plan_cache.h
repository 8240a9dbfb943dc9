#pragma once

#include <memory>

namespace brenvik::sql::executor {

namespace query {
struct CachedSelect;
}  // namespace query
namespace statements {
struct CachedWrite;
}  // namespace statements
struct CachedChecks;

// What a prepared statement keeps from one execution to the next: the
// compiled plan of its SELECT (the single-table path), or the compiled
// form of its INSERT / REPLACE ... VALUES, UPDATE or DELETE (the target
// table's columns, the WHERE, SET and VALUES expressions), made by the
// first execution and reused by the next ones while it still fits: the
// same statement, catalog and current database (and, for a write, the
// client's character set), the same table object under the name and the
// same schema snapshot of it (any definition change of the table
// publishes a new one; a table dropped and made again, renamed or
// replaced by a view is another object or none). Anything else plans
// anew. Nothing kept depends on the bound values or their types: those
// are read at each execution (a write chooses its rows by them each
// time). Also the privilege checks the statement needs, which follow from
// the statement and the current database alone (they are still checked
// against the account's rights at every execute).
// Owned by the prepared statement; used by the one session that runs it,
// one execution at a time.
struct PlanCache {
  std::shared_ptr<query::CachedSelect> select;
  std::shared_ptr<statements::CachedWrite> write;
  std::shared_ptr<CachedChecks> checks;
};

}  // namespace brenvik::sql::executor
