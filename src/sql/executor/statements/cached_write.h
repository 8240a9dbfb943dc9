#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "common/text_encoding.h"
#include "metadata/catalog.h"
#include "sql/executor/statement_context.h"
#include "storage/memory/column.h"
#include "storage/memory/table.h"

// The compiled form a prepared INSERT, REPLACE, UPDATE or DELETE keeps
// between its executions (plan_cache.h): what the first execution worked
// out from the statement and its table's definition, reused by the next
// ones while the table under the name is the same object with the same
// schema snapshot. What depends on the bound values (the rows an UPDATE
// or DELETE chooses, every value) is worked out again at each execution.
namespace brenvik::sql::executor::statements {

// What every kept write holds: the key it was made for and the table it
// was made against. The table and its schema snapshot are only watched: a
// kept write holds neither a dropped table's rows nor a replaced
// snapshot's indexes. Each statement family derives its own.
struct CachedWrite {
  virtual ~CachedWrite() = default;

  // The statement node the form was compiled from (the prepared
  // statement's tree lives as long as its cache).
  const void* statement = nullptr;
  const metadata::Catalog* catalog = nullptr;
  std::string database;  // the current database it was made in
  common::ClientCharset charset = common::ClientCharset::kUtf8mb4;
  // The table's database and name as resolved, whose metadata lock each
  // execution takes again.
  std::string db;
  std::string name;
  std::weak_ptr<storage::memory::Table> table;
  std::weak_ptr<const std::vector<storage::memory::Column>> schema;
  // A copy of the columns of that snapshot, which the compiled form points
  // into (shared with the ranges a write holds past its statement).
  std::shared_ptr<const std::vector<storage::memory::Column>> columns;
  bool in_use = false;  // an execution runs it now
};

// Starts a form for `table` (resolved as `db`.`name`): its columns are a
// copy of the table's schema snapshot now, which the form watches.
void StartCachedWrite(CachedWrite& made, const std::shared_ptr<storage::memory::Table>& table,
                      std::string db, std::string name);

// Keeps `made`, compiled for `statement` (the node), in the statement's
// cache for the next execution when MayKeepWrite allows it, replacing
// what the cache kept before.
void KeepCachedWrite(const StatementContext& ctx, const void* statement,
                     std::shared_ptr<CachedWrite> made);

// The kept form of `statement` (the node) when the statement's cache holds
// one that still fits, with its table in `*table`; null otherwise (also
// outside a prepared statement, inside a routine, or while the form runs).
// Takes the table's metadata lock as resolving the name does; fails only
// when that lock fails.
common::Result<CachedWrite*> FindCachedWrite(const StatementContext& ctx, const void* statement,
                                             std::shared_ptr<storage::memory::Table>* table);

// FindCachedWrite for a form of the family's own type T.
template <typename T>
common::Result<T*> FindCached(const StatementContext& ctx, const void* statement,
                              std::shared_ptr<storage::memory::Table>* table) {
  ASSIGN_OR_RETURN(CachedWrite * found, FindCachedWrite(ctx, statement, table));
  return dynamic_cast<T*>(found);
}

// Whether a form compiled now may be kept for the next execution: the
// statement is a prepared one's, run outside a routine.
bool MayKeepWrite(const StatementContext& ctx);

// Marks a kept form as running for the scope of one execution.
class CachedWriteInUse {
 public:
  explicit CachedWriteInUse(CachedWrite& kept) : kept_(kept) { kept_.in_use = true; }
  ~CachedWriteInUse() { kept_.in_use = false; }
  CachedWriteInUse(const CachedWriteInUse&) = delete;
  CachedWriteInUse& operator=(const CachedWriteInUse&) = delete;

 private:
  CachedWrite& kept_;
};

}  // namespace brenvik::sql::executor::statements
