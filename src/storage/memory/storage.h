#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "platform/mutex.h"
#include "storage/memory/aside.h"
#include "storage/memory/column.h"
#include "storage/memory/table.h"
#include "storage/txn/transaction.h"

namespace brenvik::storage::memory {

// One database's tables, filed under their lower-cased names, below
// <data_dir>/<db_name>/tables.
//
// Owns its tables (shared with tasks that looked one up). Thread-safe:
// `mu_` is taken shared to look up and list, exclusively to file, unfile
// and replay undo entries; it comes before every table's lock and is never
// taken while a table lock or a row mutex is held.
class Storage {
 public:
  struct Options {
    size_t max_cache_rows = RowCache::kDefaultCapacity;
    // Shared by the row caches of every table (Table::Options); may be null.
    std::shared_ptr<CacheBudget> cache_budget;
    DiskStore::Options disk;
  };

  // A database with no tables (nothing is read or made on disk).
  Storage(std::string db_name, std::string data_dir, Options options);
  Storage(std::string db_name, std::string data_dir)
      : Storage(std::move(db_name), std::move(data_dir), Options{}) {}
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  const std::string& db_name() const { return db_name_; }
  const std::string& data_dir() const { return data_dir_; }

  // Creates the table `name` with `columns`: empties any files left under
  // that name, writes its schema file and files it. Does nothing (OK) when
  // a table is filed under the lower-cased name already; callers test for
  // that first. Fails (and files nothing) on an invalid name or when the
  // files cannot be emptied or the schema file written.
  common::Status CreateTable(std::string_view name, std::vector<Column> columns) EXCLUDES(mu_);
  // The table filed under the lower-cased name, or null.
  std::shared_ptr<Table> GetTable(std::string_view name) const EXCLUDES(mu_);
  // Files `table` under the lower-cased name, replacing any table there.
  void AddTable(std::string_view name, std::shared_ptr<Table> table) EXCLUDES(mu_);
  // The lower-cased names of the filed tables, sorted.
  std::vector<std::string> GetTables() const EXCLUDES(mu_);
  std::vector<std::string> ListTables() const { return GetTables(); }
  // Drops the table: its files go, it is unfiled and marked dropped. False
  // when no table is filed under the name; an error when its schema file
  // cannot be removed (the table stays).
  common::Result<bool> DropTable(std::string_view name) EXCLUDES(mu_);

  // Opens the table whose schema file is <name>.meta (columns, index
  // definitions, counters) with its rows, and files it. Fails with
  // kUnknownTable when there is no schema file, and when it cannot be read
  // or decoded or the table cannot be opened.
  common::Result<std::shared_ptr<Table>> LoadTable(std::string_view name) EXCLUDES(mu_);
  // Loads every table that has a schema file (start-up). A table that fails
  // to load is skipped with a logged warning; the failure to list the
  // directory (other than its absence) is returned.
  common::Status LoadTables() EXCLUDES(mu_);

  // Undoes the entries (newest first) recorded for tables of this database
  // (database name compared ignoring letter case, table by lower-cased
  // name); entries of other databases and of tables no longer filed under
  // their name are skipped. Entries whose row would repeat a unique key are
  // skipped and reported in the returned error (with a logged warning);
  // all other entries are applied.
  common::Status RollbackUndoLog(std::span<const txn::UndoLogEntry> undo_log) EXCLUDES(mu_);

  // Checkpoints every table's disk store (clean shutdown); returns the
  // first failure after trying them all.
  common::Status Checkpoint() const EXCLUDES(mu_);
  // Writes every table's index file that does not cover its data file
  // (clean shutdown, after Checkpoint); returns the first failure after
  // trying them all.
  common::Status WriteIndexFiles() const EXCLUDES(mu_);

  // ---- Renames (storage_rename.cpp) ----

  // Renames table `old_name` to `new_name` within this database, files
  // first (Table::MoveTo), then files it under the new name. Fails with
  // kUnknownTable when no table is filed under `old_name`, kTableExists when
  // one is under `new_name` (a change of letter case only is allowed), an
  // invalid name's error, or the file system's (nothing changes).
  common::Status RenameTable(std::string_view old_name, std::string_view new_name) EXCLUDES(mu_);
  // Completes every rename that a crash interrupted (start-up, before the
  // tables are loaded): each intent file's rename is carried forward and
  // the intent removed. Problems are logged; the first one is returned.
  common::Status FinishPendingRenames() EXCLUDES(mu_);

  // ---- Setting aside (storage_aside.cpp) ----
  // A DROP or TRUNCATE is undone, should its binary-log write fail, by
  // putting its AsideUnit back and filing the table it set aside again.

  // Moves the table's files into `unit` (Table::SetAside) and unfiles it;
  // null when no table is filed under the name. On failure nothing changes.
  common::Result<std::shared_ptr<Table>> SetTableAside(std::string_view name, AsideUnit& unit)
      EXCLUDES(mu_);
  // TRUNCATE, after SetTableAside: files a new empty table of `old`'s
  // shape under its name (Table::EmptyCopy), its paths noted as made in
  // `unit` first, so a put back removes them.
  common::Status FileEmptyCopy(const Table& old, AsideUnit& unit) EXCLUDES(mu_);
  // Files `table` (set aside, its files back in place) again, live; a
  // table filed under its name meanwhile (TRUNCATE's new one) is marked
  // dropped.
  void RefileTable(std::shared_ptr<Table> table) EXCLUDES(mu_);
  // Files `table` under its name in place of the one there (an ALTER
  // TABLE's rebuilt table, Table::ChangeSchemaAside).
  void ReplaceTable(std::shared_ptr<Table> table) EXCLUDES(mu_);
  // The options this database's tables open with.
  Table::Options OptionsForTables() const { return TableOptions(); }

 private:
  Table::Options TableOptions() const;

  // Constant after construction.
  const std::string db_name_;
  const std::string data_dir_;
  const Options options_;

  mutable platform::SharedMutex mu_;
  std::map<std::string, std::shared_ptr<Table>> tables_ GUARDED_BY(mu_);
};

}  // namespace brenvik::storage::memory
