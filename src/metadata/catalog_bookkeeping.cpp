/*
 * Keeps the information_schema rows about tables, views, triggers and routines in step with the
 * catalog. Each row written goes into its book table and its id into book_, keyed by lower-cased
 * schema and object name; removal takes the ids from book_ and deletes those rows. The public
 * methods lock ddl_mu_ and call the *Locked helpers, which expect it to be held. Failed row writes
 * are logged and not returned, so a definition change doesn't fail because of them.
 */
#include "common/logger.h"
#include "metadata/catalog.h"
#include "metadata/names.h"

namespace brenvik::metadata {
namespace {

using common::Result;
using storage::memory::Value;

}  // namespace

// Null until information_schema_ is set, or when the table isn't in it; the helpers below then do
// nothing.
std::shared_ptr<Table> Catalog::BookTableOf(BookTable table) const {
  if (information_schema_ == nullptr) return nullptr;
  return information_schema_->GetTable(InfoOf(table).table);
}

// Inserts the rows as one batch. On failure no id reaches book_.
void Catalog::InsertBookRowsLocked(BookTable table, std::vector<Row> rows) {
  std::shared_ptr<Table> t = BookTableOf(table);
  if (t == nullptr || rows.empty()) return;
  const BookTableInfo& info = InfoOf(table);
  Result<std::vector<uint64_t>> ids = t->BatchInsert(rows, nullptr);
  if (!ids.has_value()) {
    common::Log("Warning: {} rows not written: {}", info.table, ids.error().message());
    return;
  }
  // Ids are matched to rows by position, and the loop stops at the shorter of the two lists.
  for (size_t i = 0; i < rows.size() && i < ids->size(); ++i) {
    std::optional<std::string> schema = LowerTextAt(rows[i], info.schema_key);
    std::optional<std::string> name = LowerTextAt(rows[i], info.name_key);
    // A row that lacks either key is stored but not indexed, so RemoveObjectLocked can't find it
    // by name.
    if (schema && name) book_.Add(table, *schema, *name, (*ids)[i]);
  }
}

void Catalog::DeleteBookRowsLocked(BookTable table, const std::vector<uint64_t>& ids) {
  std::shared_ptr<Table> t = BookTableOf(table);
  if (t == nullptr) return;
  // Newest first, as the rows were written.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    // A failed delete is logged and the loop goes on, so one bad row doesn't keep the others in
    // place.
    if (Result<bool> done = t->Delete(*it, nullptr); !done.has_value()) {
      common::Log("Warning: {} row {} not removed: {}", InfoOf(table).table, *it,
                  done.error().message());
    }
  }
}

// Lower-cases both names to match the keys book_ was filled with, so the caller may use any
// spelling.
void Catalog::RemoveObjectLocked(BookTable table, std::string_view db, std::string_view name) {
  DeleteBookRowsLocked(table, book_.Take(table, LowerName(db), LowerName(name)));
}

// Unlike RemoveObjectLocked, this uses the key as given, so it must already be lower-cased.
void Catalog::RemoveSchemaRowsLocked(const std::string& key) {
  for (const BookTableInfo& info : BookTables()) {
    DeleteBookRowsLocked(info.id, book_.TakeSchema(info.id, key));
  }
}

// Gives the spelling the catalog holds for the database, or the caller's own when the database
// isn't found.
std::string Catalog::SchemaName(std::string_view db) const {
  std::optional<std::string> name = DatabaseName(db);
  return name ? *name : std::string(db);
}

// Takes the spelling from the table itself, so after a rename it must run once the table answers
// to its new name. Otherwise the caller's spelling is used.
std::string Catalog::TableName(std::string_view db, std::string_view table) const {
  if (std::shared_ptr<Storage> storage = GetDatabase(db)) {
    if (std::shared_ptr<Table> t = storage->GetTable(table)) return t->name();
  }
  return std::string(table);
}

// Only adds rows. To replace a description, remove the old TABLES and COLUMNS rows first, or the
// table is listed twice.
void Catalog::RecordTableLocked(std::string_view db, std::string_view table,
                                std::span<const Column> columns) {
  const std::string schema = SchemaName(db);
  const std::string name = TableName(db, table);
  InsertBookRowsLocked(BookTable::kTables, {TablesRow(schema, name)});
  InsertBookRowsLocked(BookTable::kColumns, ColumnsRows(schema, name, columns));
}

void Catalog::RecordViewLocked(std::string_view db, std::string_view view,
                               std::string_view definition, std::string_view check_option) {
  InsertBookRowsLocked(BookTable::kViews, {ViewsRow(SchemaName(db), view, definition,
                                                    check_option)});
}

// For callers that don't hold ddl_mu_; ChangeTable and RenameTables already do and call
// RecordTableLocked directly.
void Catalog::RecordTableMetadata(std::string_view db, std::string_view table,
                                  std::span<const Column> columns) {
  platform::MutexLock ddl(ddl_mu_);
  RecordTableLocked(db, table, columns);
}

void Catalog::RemoveTableMetadata(std::string_view db, std::string_view table) {
  platform::MutexLock ddl(ddl_mu_);
  RemoveObjectLocked(BookTable::kTables, db, table);
  RemoveObjectLocked(BookTable::kColumns, db, table);
}

void Catalog::UpdateTableMetadata(std::string_view db, std::string_view table,
                                  std::span<const Column> columns) {
  platform::MutexLock ddl(ddl_mu_);
  // Removal and rewriting share one hold of the lock, so no other definition change can come
  // between them.
  RemoveObjectLocked(BookTable::kTables, db, table);
  RemoveObjectLocked(BookTable::kColumns, db, table);
  RecordTableLocked(db, table, columns);
}

void Catalog::RecordViewMetadata(std::string_view db, std::string_view view,
                                 std::string_view definition, std::string_view check_option) {
  platform::MutexLock ddl(ddl_mu_);
  RecordViewLocked(db, view, definition, check_option);
}

void Catalog::RemoveViewMetadata(std::string_view db, std::string_view view) {
  platform::MutexLock ddl(ddl_mu_);
  RemoveObjectLocked(BookTable::kViews, db, view);
}

void Catalog::UpdateViewMetadata(std::string_view db, std::string_view view,
                                 std::string_view definition, std::string_view check_option) {
  platform::MutexLock ddl(ddl_mu_);
  // The old row goes first because RecordViewLocked only adds.
  RemoveObjectLocked(BookTable::kViews, db, view);
  RecordViewLocked(db, view, definition, check_option);
}

void Catalog::RecordTriggerMetadata(std::string_view db, std::string_view trigger,
                                    std::string_view event, std::string_view body,
                                    std::string_view timing, std::string_view table) {
  platform::MutexLock ddl(ddl_mu_);
  InsertBookRowsLocked(BookTable::kTriggers,
                       {TriggersRow(SchemaName(db), trigger, event, body, timing, table)});
}

void Catalog::RemoveTriggerMetadata(std::string_view db, std::string_view trigger) {
  platform::MutexLock ddl(ddl_mu_);
  RemoveObjectLocked(BookTable::kTriggers, db, trigger);
}

// Writes one ROUTINES row and a separate batch of PARAMETERS rows; with no parameter rows the
// second insert does nothing.
void Catalog::RecordRoutineMetadata(std::string_view db, std::string_view routine,
                                    std::string_view kind, std::string_view body,
                                    std::string_view return_type,
                                    std::span<const ParameterMap> params) {
  platform::MutexLock ddl(ddl_mu_);
  const std::string schema = SchemaName(db);
  InsertBookRowsLocked(BookTable::kRoutines,
                       {RoutinesRow(schema, routine, kind, body, return_type)});
  InsertBookRowsLocked(BookTable::kParameters, ParametersRows(schema, routine, params));
}

// Leaves the PARAMETERS rows in place; RemoveRoutineParameters deletes those, under its own hold
// of the lock.
void Catalog::RemoveRoutineMetadata(std::string_view db, std::string_view routine) {
  platform::MutexLock ddl(ddl_mu_);
  RemoveObjectLocked(BookTable::kRoutines, db, routine);
}

void Catalog::RemoveRoutineParameters(std::string_view db, std::string_view routine) {
  platform::MutexLock ddl(ddl_mu_);
  RemoveObjectLocked(BookTable::kParameters, db, routine);
}

// Updates the comment in place, so the row keeps its id and book_ needs no change. The kind
// argument is ignored.
void Catalog::UpdateRoutineMetadata(std::string_view db, std::string_view routine,
                                    int /*kind*/, std::string_view comment) {
  platform::MutexLock ddl(ddl_mu_);
  std::optional<uint64_t> id =
      book_.Last(BookTable::kRoutines, LowerName(db), LowerName(routine));
  std::shared_ptr<Table> t = BookTableOf(BookTable::kRoutines);
  // An unknown routine or an absent ROUTINES table ends the call without a log line.
  if (!id || t == nullptr) return;
  Row updates{{"ROUTINE_COMMENT", Value(std::string(comment))}, {"ALTERED", Value()}};
  if (Result<bool> done = t->Update(*id, updates, nullptr); !done.has_value()) {
    common::Log("Warning: ROUTINES row of {}.{} not updated: {}", db, routine,
                done.error().message());
  }
}

}  // namespace brenvik::metadata
