#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "metadata/bookkeeping_index.h"
#include "metadata/bookkeeping_rows.h"
#include "metadata/stored_object_hooks.h"
#include "platform/mutex.h"
#include "storage/memory/storage.h"

namespace brenvik::metadata {

using storage::memory::Column;
using storage::memory::Storage;
using storage::memory::Table;

// Who runs a data-definition statement; named in access-denied messages.
struct Requester {
  std::string_view user;
  std::string_view host;
};

struct CatalogOptions {
  // The data directory; each database has a directory below it.
  std::string data_dir = "./data";
  Storage::Options storage;
  // Registries of stored objects (routines, triggers, events), which keep
  // their files below `data_dir` too: loaded per database at start, cleared
  // when a database is dropped (in this order). Nothing outside `data_dir`
  // is ever removed.
  std::vector<std::shared_ptr<StoredObjectHooks>> hooks;
};

// The process-wide register of databases: each database's Storage (its
// tables), the system databases information_schema and mysql, the list of
// databases as rows of information_schema.SCHEMATA and the bookkeeping rows
// of TABLES, COLUMNS, VIEWS, TRIGGERS, ROUTINES and PARAMETERS.
//
// Databases are filed and found under their lower-cased names. A database
// made here lives in the directory of its lower-cased name; its SCHEMATA row
// and the bookkeeping rows carry the name in the letter case of its creation.
//
// Built once at start-up by NewCatalog, which rebuilds everything from the
// data directory; lives until the process ends. Owns the Storage objects
// (shared with tasks that looked one up; a dropped database's Storage stays
// usable by its holders but is no longer reachable here).
//
// Thread-safe. `mu_` (shared for lookups, exclusive for the map changes)
// guards the database map; `ddl_mu_` serialises every operation that
// changes databases, tables or bookkeeping rows, for its whole run;
// `definitions_mu_` orders DROP DATABASE and the definitions of stored
// objects. Lock order: `definitions_mu_`, `ddl_mu_`, `mu_`, then the storage engine's locks (a Storage, a
// Table); lookups never wait for file writes.
class Catalog {
 public:
  // ---- Databases ----

  // The database filed under the lower-cased name, or null.
  std::shared_ptr<Storage> GetDatabase(std::string_view name) const EXCLUDES(mu_);
  // The database's name as its SCHEMATA row writes it, or nullopt.
  std::optional<std::string> DatabaseName(std::string_view name) const EXCLUDES(mu_);
  // CREATE DATABASE: makes its directory and its SCHEMATA row and files it.
  // Fails with kWrongDatabaseName for a name that cannot be a directory,
  // kDbAccessDenied for information_schema, mysql or auth, kDatabaseExists
  // when one is filed under the lower-cased name, or the cause when the
  // directory cannot be made (nothing filed).
  common::Result<std::shared_ptr<Storage>> CreateDatabase(std::string_view name,
                                                          Requester who = {})
      EXCLUDES(ddl_mu_, mu_);
  // The database filed under the lower-cased name, else CreateDatabase.
  common::Result<std::shared_ptr<Storage>> GetOrCreateDatabase(std::string_view name,
                                                               Requester who = {})
      EXCLUDES(ddl_mu_, mu_);
  // DROP DATABASE: renames its directory to a trash name (the step that
  // commits the drop), unfiles it, drops its tables, clears its stored
  // objects, removes its SCHEMATA and bookkeeping rows, then deletes the
  // trash. False when none is filed under the name. Fails with
  // kWrongDatabaseName, kDbAccessDenied (reserved names), or the cause when
  // the directory cannot be renamed (then nothing changes).
  //
  // With `unit` (a drop that waits for its binary-log write) the
  // directories move into the unit instead, and the stored objects,
  // SCHEMATA and bookkeeping rows go when the unit is finished; a put back
  // of the unit files the database and its tables again as they were.
  common::Result<bool> DropDatabase(std::string_view name, Requester who = {},
                                    storage::memory::AsideUnit* unit = nullptr)
      EXCLUDES(definitions_mu_, ddl_mu_, mu_);
  // A definition statement of a routine, trigger or event (CREATE, ALTER):
  // runs `define`, which checks and writes the object, while `db` is filed,
  // under the definition lock DROP DATABASE holds too. So exactly one order
  // happens: the drop first (this fails with kUnknownDatabase, nothing is
  // written and no directory comes back) or the object first (the drop
  // then removes it). Fails with kUnknownDatabase, kDbAccessDenied (a
  // system database), or what `define` returns. `define` may record
  // bookkeeping rows; it must not drop databases or define again.
  common::Status DefineInDatabase(std::string_view db,
                                  const std::function<common::Status()>& define,
                                  Requester who = {}) EXCLUDES(definitions_mu_, ddl_mu_, mu_);
  // Every filed database once, lower-cased, then any name listed in
  // SCHEMATA (letter case kept) not filed; no particular order.
  std::vector<std::string> ListDatabases() const EXCLUDES(mu_);

  // ---- Tables ----

  // The table `table` of database `db`. Fails with kUnknownDatabase,
  // kUnknownTable, or kCorruption naming the table when its schema file
  // could not be decoded at start (a damaged table).
  common::Result<std::shared_ptr<Table>> GetTable(std::string_view db,
                                                  std::string_view table) const EXCLUDES(mu_);
  // The lower-cased names of the database's tables, damaged ones included,
  // sorted; empty for an unknown database.
  std::vector<std::string> ListTables(std::string_view db) const EXCLUDES(mu_);
  // The damage of a damaged table, or nullopt.
  std::optional<common::Status> TableDamage(std::string_view db, std::string_view table) const
      EXCLUDES(mu_);
  // CREATE TABLE: creates the table through the database's Storage and
  // records its TABLES and COLUMNS rows. Fails with kWrongTableName,
  // kDbAccessDenied (a system database), kUnknownDatabase, kTableExists
  // (a table or a view holds the name), the
  // damage of a damaged table of that name, or the storage engine's error.
  common::Status CreateTable(std::string_view db, std::string_view table,
                             std::vector<Column> columns, Requester who = {})
      EXCLUDES(ddl_mu_, mu_);
  // DROP TABLE: drops the table through its Storage and removes its TABLES
  // and COLUMNS rows. False when there is no such table. Fails with
  // kWrongTableName, kDbAccessDenied, kUnknownDatabase, the damage of a
  // damaged table, or the storage engine's error (the table stays).
  // With `unit` the table's files move into the unit (Storage::SetTableAside)
  // and a put back of the unit files it and its rows again.
  common::Result<bool> DropTable(std::string_view db, std::string_view table,
                                 Requester who = {}, storage::memory::AsideUnit* unit = nullptr)
      EXCLUDES(ddl_mu_, mu_);
  // Tables and views share one name space: runs `define`, which files an
  // object of that name space (CREATE, ALTER or REPLACE of a view), under
  // the DDL lock, so no table of the name appears while it runs, and
  // CreateTable and RenameTables, which ask the registries under the same
  // lock, never take a name it filed. Fails with kTableExists "Table 'name'
  // already exists" when a table (damaged ones included) holds the name,
  // kUnknownDatabase, kDbAccessDenied, or what `define` returns.
  common::Status DefineInTableNameSpace(std::string_view db, std::string_view name,
                                        const std::function<common::Status()>& define,
                                        Requester who = {}) EXCLUDES(ddl_mu_, mu_);

  // ---- Schema changes and renames (catalog_alter.cpp) ----

  // One pair of RENAME TABLE: database and table names as given.
  struct TableRenameRequest {
    std::string old_db, old_table, new_db, new_table;
  };
  // ALTER TABLE: runs `change` on the table with every other definition
  // change held off, then refreshes its TABLES and COLUMNS rows (also when
  // `change` fails part way, so they show what the table has). Fails with
  // the lookup's errors (kUnknownTable ...), kDbAccessDenied for a system
  // database, or what `change` returns.
  common::Status ChangeTable(std::string_view db, std::string_view table,
                             const std::function<common::Status(Table&)>& change,
                             Requester who = {}) EXCLUDES(ddl_mu_, mu_);
  // RENAME TABLE: checks every pair in order against the names the earlier
  // pairs leave (the old table must exist, the new name must be free and
  // valid and no view's, both in the same database) before renaming any,
  // then renames
  // each and moves its TABLES and COLUMNS rows. Fails with kUnknownTable,
  // kTableExists, kWrongTableName, kDbAccessDenied, kUnsupported (across
  // databases), or the storage engine's error, when the pairs already done
  // are renamed back.
  common::Status RenameTables(std::span<const TableRenameRequest> renames, Requester who = {})
      EXCLUDES(ddl_mu_, mu_);

  // ---- Bookkeeping rows ----
  // None reports an error: a failed read or write of information_schema is
  // logged and leaves the rows as they are. Names are matched ignoring
  // letter case; a filed database is written under its SCHEMATA name and a
  // filed table under its own name.

  void RecordTableMetadata(std::string_view db, std::string_view table,
                           std::span<const Column> columns) EXCLUDES(ddl_mu_, mu_);
  void RemoveTableMetadata(std::string_view db, std::string_view table) EXCLUDES(ddl_mu_, mu_);
  // Remove then record, as one step.
  void UpdateTableMetadata(std::string_view db, std::string_view table,
                           std::span<const Column> columns) EXCLUDES(ddl_mu_, mu_);
  void RecordViewMetadata(std::string_view db, std::string_view view,
                          std::string_view definition, std::string_view check_option)
      EXCLUDES(ddl_mu_, mu_);
  void RemoveViewMetadata(std::string_view db, std::string_view view) EXCLUDES(ddl_mu_, mu_);
  void UpdateViewMetadata(std::string_view db, std::string_view view,
                          std::string_view definition, std::string_view check_option)
      EXCLUDES(ddl_mu_, mu_);
  void RecordTriggerMetadata(std::string_view db, std::string_view trigger,
                             std::string_view event, std::string_view body,
                             std::string_view timing, std::string_view table)
      EXCLUDES(ddl_mu_, mu_);
  void RemoveTriggerMetadata(std::string_view db, std::string_view trigger)
      EXCLUDES(ddl_mu_, mu_);
  void RecordRoutineMetadata(std::string_view db, std::string_view routine,
                             std::string_view kind, std::string_view body,
                             std::string_view return_type, std::span<const ParameterMap> params)
      EXCLUDES(ddl_mu_, mu_);
  // Removes the ROUTINES rows (procedures and functions alike).
  void RemoveRoutineMetadata(std::string_view db, std::string_view routine)
      EXCLUDES(ddl_mu_, mu_);
  void RemoveRoutineParameters(std::string_view db, std::string_view routine)
      EXCLUDES(ddl_mu_, mu_);
  // Sets ROUTINE_COMMENT (and ALTERED to null) in the routine's newest
  // ROUTINES row; nothing when it has none. `kind` is not consulted.
  void UpdateRoutineMetadata(std::string_view db, std::string_view routine, int kind,
                             std::string_view comment) EXCLUDES(ddl_mu_, mu_);

  // ---- Misc ----

  const std::string& data_dir() const { return options_.data_dir; }
  // The number of bookkeeping row ids filed for `table` (tests).
  size_t BookkeepingRowCount(BookTable table) const EXCLUDES(ddl_mu_);

  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

 private:
  friend std::shared_ptr<Catalog> NewCatalog(CatalogOptions options);
  struct Database {
    std::shared_ptr<Storage> storage;
    std::string name;               // as SCHEMATA writes it
    std::vector<std::string> dirs;  // directories below data_dir holding its files
    std::map<std::string, common::Status> damaged;  // lower-cased table -> damage
  };
  // Old rows of TABLES or COLUMNS read at start, by lower-cased names.
  using OldRows =
      std::map<std::pair<std::string, std::string>, std::vector<storage::memory::RowWithID>>;

  explicit Catalog(CatalogOptions options);

  // Start-up (catalog_load.cpp).
  void Load() EXCLUDES(ddl_mu_, mu_);
  void EnsureSystemDatabases() REQUIRES(ddl_mu_);
  void LoadSystemTable(std::string_view name, std::vector<Column> columns) REQUIRES(ddl_mu_);
  void FileDatabases() REQUIRES(ddl_mu_) EXCLUDES(mu_);
  void LoadTablesOf(Database& db) REQUIRES(ddl_mu_);
  // Opens one table of `db`; OK, or why the table is damaged (the caller
  // notes it in db.damaged). Tables of one database open side by side.
  common::Status LoadTable(Database& db, const std::string& dir, const std::string& table)
      REQUIRES(ddl_mu_);
  void ReplaceBookkeeping() REQUIRES(ddl_mu_) EXCLUDES(mu_);
  void ReplaceTableRows(const Database& db, const std::string& table_key, OldRows& old_tables,
                        OldRows& old_columns) REQUIRES(ddl_mu_);
  void LoadStoredObjects() EXCLUDES(mu_);

  // Database helpers (catalog.cpp).
  common::Result<std::shared_ptr<Storage>> CreateDatabaseLocked(std::string_view name)
      REQUIRES(ddl_mu_) EXCLUDES(mu_);
  void ClearStoredObjectsLocked(const std::string& key) REQUIRES(ddl_mu_);
  // What DROP DATABASE does once its directories are gone: the stored
  // objects, SCHEMATA and bookkeeping rows of `key` go.
  void ForgetDroppedDatabase(const std::string& key) EXCLUDES(definitions_mu_, ddl_mu_, mu_);
  void DeleteSchemataRowsLocked(const std::string& key) REQUIRES(ddl_mu_);
  std::vector<std::string> SchemataNames() const;
  common::Result<std::shared_ptr<Storage>> UserDatabase(std::string_view db, Requester who) const
      EXCLUDES(mu_);
  // Whether a stored object of a registry (a view) holds the table name.
  bool NameHeldByObject(std::string_view db, std::string_view name) const REQUIRES(ddl_mu_);

  // Bookkeeping helpers (catalog_bookkeeping.cpp).
  std::shared_ptr<Table> BookTableOf(BookTable table) const;
  void InsertBookRowsLocked(BookTable table, std::vector<Row> rows) REQUIRES(ddl_mu_);
  void DeleteBookRowsLocked(BookTable table, const std::vector<uint64_t>& ids)
      REQUIRES(ddl_mu_);
  void RemoveObjectLocked(BookTable table, std::string_view db, std::string_view name)
      REQUIRES(ddl_mu_);
  void RemoveSchemaRowsLocked(const std::string& key) REQUIRES(ddl_mu_);
  void RecordTableLocked(std::string_view db, std::string_view table,
                         std::span<const Column> columns) REQUIRES(ddl_mu_) EXCLUDES(mu_);
  void RecordViewLocked(std::string_view db, std::string_view view, std::string_view definition,
                        std::string_view check_option) REQUIRES(ddl_mu_) EXCLUDES(mu_);
  // The SCHEMATA name of a filed database, else `db` as given.
  std::string SchemaName(std::string_view db) const EXCLUDES(mu_);
  // The own name of a filed table, else `table` as given.
  std::string TableName(std::string_view db, std::string_view table) const EXCLUDES(mu_);

  // Constant after construction (the system databases are filled in
  // during Load, before the catalog is shared).
  const CatalogOptions options_;
  std::shared_ptr<Storage> information_schema_;
  std::shared_ptr<Storage> mysql_;

  // Held by DROP DATABASE and by the definition statements of routines,
  // triggers and events (DefineInDatabase) for their whole run; taken
  // before `ddl_mu_`, so a definition may record bookkeeping rows.
  mutable platform::Mutex definitions_mu_;
  mutable platform::Mutex ddl_mu_;
  BookkeepingIndex book_ GUARDED_BY(ddl_mu_);
  // Databases a DROP DATABASE set aside while its binary-log write is
  // pending: until the log has the drop they still exist for CREATE
  // DATABASE (lower-cased names).
  std::set<std::string> dropping_ GUARDED_BY(ddl_mu_);

  mutable platform::SharedMutex mu_;
  std::map<std::string, Database> databases_ GUARDED_BY(mu_);
};

// Builds the catalog over `options.data_dir`: makes the directory, ensures
// the system databases, files the databases of SCHEMATA and of the data
// directory's subdirectories, opens every table with its rows, brings the
// bookkeeping rows in step and loads the stored objects. Never fails:
// problems are logged and the catalog goes on with what it has.
std::shared_ptr<Catalog> NewCatalog(CatalogOptions options);
// The same over the configured data directory ("./data" when empty).
std::shared_ptr<Catalog> NewCatalog();

// The process-wide catalog: set once by the entry point before the first
// connection is accepted; null before that.
void SetGlobalCatalog(std::shared_ptr<Catalog> catalog);
std::shared_ptr<Catalog> GlobalCatalog();

}  // namespace brenvik::metadata
