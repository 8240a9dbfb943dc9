/*
 * Keeps one database's tables in a map and brings that map in line with the schema files on disk.
 * At start-up LoadTables finishes interrupted renames, then LoadTable reads a schema record, opens
 * the table from it, restores its counters and files it through AddTable. Creating and dropping
 * hold the map's lock across their file work, so two callers cannot work on the same name's files
 * at once. The shutdown calls try the remaining tables after a failure and keep the first error.
 */
#include "storage/memory/storage.h"

#include <fmt/format.h>

#include "common/logger.h"
#include "platform/fs.h"
#include "storage/memory/schema_record.h"
#include "storage/persistence/file_names.h"
#include "storage/persistence/persistence_manager.h"

namespace brenvik::storage::memory {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;
using persistence::ToLowerAscii;

constexpr std::string_view kMetaSuffix = ".meta";

}  // namespace

Storage::Storage(std::string db_name, std::string data_dir, Options options)
    : db_name_(std::move(db_name)), data_dir_(std::move(data_dir)), options_(options) {}

// The index list stays empty here: LoadTable fills it from the record, while a table from
// CreateTable gets at most the primary index that Table::Open derives from its columns.
Table::Options Storage::TableOptions() const {
  Table::Options o;
  o.data_dir = data_dir_;
  o.max_cache_rows = options_.max_cache_rows;
  o.cache_budget = options_.cache_budget;
  o.disk = options_.disk;
  return o;
}

Status Storage::CreateTable(std::string_view name, std::vector<Column> columns) {
  platform::WriterLock lock(mu_);
  const std::string key = ToLowerAscii(name);
  if (tables_.contains(key)) return Status::OK();
  ASSIGN_OR_RETURN(std::shared_ptr<Table> table,
                   Table::Open(db_name_, std::string(name), std::move(columns), TableOptions()));
  // Files left under this name (a drop or create interrupted by a crash)
  // must not show through the new table. A name without files needs only
  // the schema file: the store makes its files at the first write.
  if (table->HasStoredFiles()) RETURN_IF_ERROR(table->Truncate());
  // Saved before it is filed, because LoadTables finds tables by their schema files: one filed
  // without it would be missing after a restart.
  RETURN_IF_ERROR(table->Save());
  tables_.emplace(key, std::move(table));
  return Status::OK();
}

// The returned pointer keeps the table object alive after the lock is released, even if DropTable
// unfiles it meanwhile.
std::shared_ptr<Table> Storage::GetTable(std::string_view name) const {
  platform::ReaderLock lock(mu_);
  auto it = tables_.find(ToLowerAscii(name));
  return it == tables_.end() ? nullptr : it->second;
}

void Storage::AddTable(std::string_view name, std::shared_ptr<Table> table) {
  platform::WriterLock lock(mu_);
  tables_.insert_or_assign(ToLowerAscii(name), std::move(table));
}

std::vector<std::string> Storage::GetTables() const {
  platform::ReaderLock lock(mu_);
  std::vector<std::string> names;
  names.reserve(tables_.size());
  for (const auto& [name, table] : tables_) names.push_back(name);
  return names;
}

Result<bool> Storage::DropTable(std::string_view name) {
  platform::WriterLock lock(mu_);
  auto it = tables_.find(ToLowerAscii(name));
  if (it == tables_.end()) return false;
  RETURN_IF_ERROR(it->second->DeleteTable());
  tables_.erase(it);
  return true;
}

Result<std::shared_ptr<Table>> Storage::LoadTable(std::string_view name) {
  persistence::PersistenceManager pm(data_dir_);
  ASSIGN_OR_RETURN(std::string meta, pm.GetTableDataFilePath(db_name_, name));
  // A lone .tmp file also counts as the table being there, so an interrupted schema write reaches
  // LoadTableData instead of being reported as an unknown table.
  if (!platform::Exists(meta) && !platform::Exists(meta + ".tmp")) {
    return Error(ErrorKind::kUnknownTable, fmt::format("table {} does not exist", name));
  }
  ASSIGN_OR_RETURN(persistence::TableData data, pm.LoadTableData(db_name_, name));
  // The record keeps the name with its letter case; the file name is
  // lower-cased.
  std::string table_name = data.table_name.empty() ? std::string(name) : data.table_name;
  // Asked for "orders", a record saying "Orders" supplies the spelling; a record saying "clients"
  // is overruled, since the table's files are opened by this name.
  if (ToLowerAscii(table_name) != ToLowerAscii(name)) table_name = std::string(name);
  Table::Options options = TableOptions();
  options.indexes = FromIndexDefData(data.indexes);
  ASSIGN_OR_RETURN(std::shared_ptr<Table> table,
                   Table::Open(db_name_, table_name, FromColumnDefs(data.columns),
                               std::move(options)));
  // Open has already moved the counters past the stored rows, and these setters only raise them:
  // with rows up to id 41 the counter is 42, so a recorded 40 changes nothing and a recorded 50
  // makes it 50.
  table->SetNextAutoIncrement(data.next_auto_inc);
  table->SetNextRowID(data.next_row_id);
  // Notes what the file holds, not the raised counters, so SaveIfChanged still sees an
  // auto-increment value that has moved past the record.
  table->NoteSavedCounters(data.next_row_id, data.next_auto_inc);
  AddTable(table_name, table);
  return table;
}

Status Storage::LoadTables() {
  persistence::PersistenceManager pm(data_dir_);
  ASSIGN_OR_RETURN(std::string dir, pm.GetTableDataDir(db_name_));
  if (!platform::Exists(dir)) return Status::OK();
  (void)FinishPendingRenames();  // logs what it cannot complete
  // Listed after the renames are finished, so moved schema files appear under their new names.
  ASSIGN_OR_RETURN(std::vector<std::string> names, platform::ListDir(dir));
  for (const std::string& file : names) {
    if (!file.ends_with(kMetaSuffix)) continue;
    const std::string name = file.substr(0, file.size() - kMetaSuffix.size());
    if (Result<std::shared_ptr<Table>> t = LoadTable(name); !t.has_value()) {
      common::Log("Warning: table {}.{} not loaded: {}", db_name_, name, t.error().message());
    }
  }
  return Status::OK();
}

Status Storage::RollbackUndoLog(std::span<const txn::UndoLogEntry> undo_log) {
  platform::WriterLock lock(mu_);
  // The entries of each table, in the order given (newest first).
  std::map<std::string, std::vector<const txn::UndoLogEntry*>> by_table;
  const std::string db = ToLowerAscii(db_name_);
  for (const txn::UndoLogEntry& entry : undo_log) {
    if (ToLowerAscii(entry.db_name) != db) continue;
    std::string key = ToLowerAscii(entry.table_name);
    if (!tables_.contains(key)) continue;
    // Entries for tables a, b, a become a: first, third and b: second. Each table then gets one
    // ApplyUndo call, with its own order kept.
    by_table[std::move(key)].push_back(&entry);
  }
  Status first;
  for (const auto& [key, entries] : by_table) {
    Status st = tables_.at(key)->ApplyUndo(entries);
    if (!st.ok() && first.ok()) first = st;
  }
  return first;
}

Status Storage::Checkpoint() const {
  platform::ReaderLock lock(mu_);
  Status first;
  for (const auto& [name, table] : tables_) {
    Status st = table->Checkpoint();
    if (!st.ok() && first.ok()) first = st;
  }
  return first;
}

Status Storage::WriteIndexFiles() const {
  std::vector<std::shared_ptr<Table>> tables;
  {
    platform::ReaderLock lock(mu_);
    for (const auto& [name, table] : tables_) tables.push_back(table);
  }
  Status first;
  for (const auto& table : tables) {
    // The pointers were copied so that no file is written under mu_; a table may therefore have
    // been dropped since. Unhealthy tables are passed over without an error.
    if (table->dropped() || !table->health().ok()) continue;
    Status st = table->WriteIndexFile(Table::IndexFileWrite::kIfChanged);
    if (!st.ok() && first.ok()) first = st;
  }
  return first;
}

}  // namespace brenvik::storage::memory
