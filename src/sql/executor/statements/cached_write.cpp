/*
 * Keeps the compiled form of a prepared write in the statement's plan cache and hands it back
 * while it still fits. StartCachedWrite ties a form to a table and its schema snapshot,
 * KeepCachedWrite stamps it with its key and stores it, and FindCachedWrite checks both before
 * reuse. A form that does not fit gives null rather than an error.
 */
#include "sql/executor/statements/cached_write.h"

#include <utility>

#include "sql/executor/plan_cache.h"

namespace brenvik::sql::executor::statements {

namespace mem = storage::memory;

void StartCachedWrite(CachedWrite& made, const std::shared_ptr<mem::Table>& table, std::string db,
                      std::string name) {
  // Fetched once, so that the watched snapshot and the copied columns are the same version of the
  // schema.
  std::shared_ptr<const std::vector<mem::Column>> snapshot = table->SharedColumns();
  made.db = std::move(db);
  made.name = std::move(name);
  made.table = table;
  made.columns = std::make_shared<const std::vector<mem::Column>>(*snapshot);
  made.schema = snapshot;
}

void KeepCachedWrite(const StatementContext& ctx, const void* statement,
                     std::shared_ptr<CachedWrite> made) {
  if (!MayKeepWrite(ctx)) return;
  made->statement = statement;
  made->catalog = ctx.catalog;
  made->database = ctx.database;
  made->charset = ctx.client_charset;
  ctx.plan_cache->write = std::move(made);
}

bool MayKeepWrite(const StatementContext& ctx) {
  return ctx.plan_cache != nullptr && ctx.eval.locals == nullptr;
}

common::Result<CachedWrite*> FindCachedWrite(const StatementContext& ctx, const void* statement,
                                             std::shared_ptr<mem::Table>* table) {
  if (!MayKeepWrite(ctx)) return nullptr;
  CachedWrite* kept = ctx.plan_cache->write.get();
  // The key is compared before any lock is taken. A form already running is passed over, so a
  // nested execution does not share its state.
  if (kept == nullptr || kept->in_use || kept->statement != statement ||
      kept->catalog != ctx.catalog || kept->database != ctx.database ||
      kept->charset != ctx.client_charset) {
    return nullptr;
  }
  RETURN_IF_ERROR(ctx.LockTable(kept->db, kept->name));
  auto found = ctx.catalog->GetTable(kept->db, kept->name);
  // An expired watch locks to null, which no table found equals.
  if (!found.has_value() || *found == nullptr || *found != kept->table.lock() ||
      (*found)->dropped() || (*found)->SharedColumns() != kept->schema.lock()) {
    return nullptr;
  }
  *table = std::move(*found);
  // The cache still owns the form; the caller gets a plain pointer.
  return kept;
}

}  // namespace brenvik::sql::executor::statements
