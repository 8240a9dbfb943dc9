/*
 * Builds the catalog at start from the data directory and brings the bookkeeping rows into line
 * with what it finds. Load opens the system tables, files one Database per lower-cased directory
 * name, opens the tables of each, and then compares the TABLES and COLUMNS rows with the tables
 * that loaded. Each step relies on the one before, and all of them run under ddl_mu_; the
 * stored-object hooks run last, after it is released. Problems are logged and the start goes on,
 * while a damaged table is remembered with its status and keeps its files and rows.
 */
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "common/logger.h"
#include "metadata/catalog.h"
#include "metadata/names.h"
#include "metadata/system_tables.h"
#include "platform/file_kind.h"
#include "platform/fs.h"
#include "storage/persistence/persistence_manager.h"

namespace brenvik::metadata {
namespace {

using common::ErrorKind;
using common::Result;
using common::Status;
using storage::memory::RowWithID;

// Tables of one database opened at once at start.
constexpr size_t kLoadThreads = 8;

constexpr std::string_view kTablesDir = "tables";
constexpr std::string_view kTmpSuffix = ".tmp";
constexpr std::string_view kDataSuffix = ".dat";
constexpr std::string_view kMetaSuffix = ".meta";

void StripSuffix(std::string& name, std::string_view suffix) {
  if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
}

// The table a file of a "tables" directory belongs to: data and schema
// files (and their ".tmp" files) name one; logs and row indexes do not.
std::optional<std::string> TableOfFile(const std::string& file) {
  // The .tmp ending must go first: orders.meta.tmp becomes orders.meta, then orders. A file named
  // just .dat leaves an empty name and is skipped.
  std::string name = file;
  StripSuffix(name, kTmpSuffix);
  if (!name.ends_with(kDataSuffix) && !name.ends_with(kMetaSuffix)) return std::nullopt;
  StripSuffix(name, kDataSuffix);
  StripSuffix(name, kMetaSuffix);
  if (name.empty()) return std::nullopt;
  return name;
}

// Ordering by row id makes "first row wins" and row-by-row comparison repeatable. If the read
// fails, the rows read so far are still returned.
std::vector<RowWithID> SortedRows(const std::shared_ptr<Table>& table) {
  std::vector<RowWithID> rows;
  Status st = table->ForEachRow([&](RowWithID&& r) {
    rows.push_back(std::move(r));
    return true;
  });
  if (!st.ok()) common::Log("Warning: {} not read: {}", table->name(), st.message());
  std::ranges::sort(rows, {}, &RowWithID::row_id);
  return rows;
}

// Compares by position, so the same rows in another order count as different.
bool SameRows(const std::vector<RowWithID>& have, const std::vector<Row>& want) {
  if (have.size() != want.size()) return false;
  for (size_t i = 0; i < have.size(); ++i) {
    if (have[i].row != want[i]) return false;
  }
  return true;
}

}  // namespace

// Load has no status to return, so the caller gets a catalog even when parts of it couldn't be
// read.
std::shared_ptr<Catalog> NewCatalog(CatalogOptions options) {
  if (options.data_dir.empty()) options.data_dir = "./data";
  std::shared_ptr<Catalog> catalog(new Catalog(std::move(options)));
  catalog->Load();
  return catalog;
}

void Catalog::Load() {
  if (Status st = platform::MakeDirs(options_.data_dir, 0755); !st.ok()) {
    common::Log("Warning: cannot create data directory {}: {}", options_.data_dir, st.message());
  }
  {
    platform::MutexLock ddl(ddl_mu_);
    // Comes before FileDatabases, which reads and corrects the SCHEMATA table opened here.
    EnsureSystemDatabases();
    FileDatabases();
    {
      platform::WriterLock lock(mu_);
      for (auto& [key, db] : databases_) {
        // The system databases are skipped: the tables of information_schema are already open, and
        // mysql has no directory to read.
        if (db.storage != information_schema_ && db.storage != mysql_) LoadTablesOf(db);
      }
    }
    // Must stay outside the block above, because it takes mu_ itself as a reader.
    ReplaceBookkeeping();
  }
  // Runs once the databases, tables and bookkeeping rows are settled.
  LoadStoredObjects();
}

void Catalog::EnsureSystemDatabases() {
  information_schema_ = std::make_shared<Storage>(std::string(kInformationSchema),
                                                  options_.data_dir, options_.storage);
  LoadSystemTable(kSchemataTable, SchemataColumns());
  for (std::string_view name : IdTableNames()) LoadSystemTable(name, IdColumns());
  mysql_ = std::make_shared<Storage>(std::string(kMysqlSchema), options_.data_dir,
                                     options_.storage);
  platform::WriterLock lock(mu_);
  databases_[std::string(kInformationSchema)] =
      Database{information_schema_, std::string(kInformationSchema),
               {std::string(kInformationSchema)}, {}};
  // Kept in memory only: no directory, so no table of it outlives the process.
  databases_[std::string(kMysqlSchema)] = Database{mysql_, std::string(kMysqlSchema), {}, {}};
}

// Ends in one of three ways: the table loads, it is unknown and is created, or it is damaged and
// stays absent. Code that uses a system table therefore has to allow for a null one.
void Catalog::LoadSystemTable(std::string_view name, std::vector<Column> columns) {
  Result<std::shared_ptr<Table>> loaded = information_schema_->LoadTable(name);
  if (loaded.has_value()) return;
  if (loaded.error().kind() != ErrorKind::kUnknownTable) {
    // Never re-created over its files: they are left for repair.
    common::Log("Warning: information_schema.{} is damaged and not used: {}", name,
                loaded.error().message());
    return;
  }
  if (Status st = information_schema_->CreateTable(name, std::move(columns)); !st.ok()) {
    common::Log("Warning: information_schema.{} not created: {}", name, st.message());
  }
}

void Catalog::FileDatabases() {
  // Directories, by lower-cased name, each group in ascending byte order.
  std::map<std::string, std::vector<std::string>> dirs;
  Result<std::vector<std::string>> entries = platform::ListDir(options_.data_dir);
  if (!entries.has_value()) {
    common::Log("Warning: data directory not listed: {}", entries.error().message());
  }
  for (const std::string& entry : entries.value_or(std::vector<std::string>{})) {
    const std::string path = platform::JoinPath(options_.data_dir, entry);
    if (!platform::IsDirectory(path)) continue;
    if (entry.starts_with(kTrashPrefix)) {
      // Left by a drop that did not finish: the drop was committed.
      if (Status st = platform::RemoveAll(path); !st.ok()) {
        common::Log("Warning: cannot remove {}: {}", path, st.message());
      }
      continue;
    }
    // EnsureSystemDatabases has already filed the reserved names, so a directory with such a name
    // mustn't become a user database.
    if (IsReservedDatabase(entry)) continue;
    if (Status st = CheckDatabaseName(entry); !st.ok()) {
      common::Log("Warning: directory {} is not a database: {}", path, st.message());
      continue;
    }
    // Directories Shop and shop both land under the key shop and become one database.
    dirs[LowerName(entry)].push_back(entry);
  }

  // SCHEMATA rows: one per database. A row whose database has no
  // directory was left by a drop interrupted after its commit.
  std::map<std::string, std::string> names;
  std::vector<uint64_t> stale;
  std::shared_ptr<Table> schemata = information_schema_->GetTable(kSchemataTable);
  std::set<std::string> system_rows;
  if (schemata != nullptr) {
    // Rows come in id order, so the oldest row of a name survives. With row 4 holding Shop and row
    // 9 holding shop, row 4 supplies the name and row 9 goes to stale.
    for (const RowWithID& r : SortedRows(schemata)) {
      auto it = r.row.find(kSchemaNameKey);
      const auto* name = it == r.row.end() ? nullptr : std::get_if<std::string>(&it->second);
      if (name == nullptr) continue;
      const std::string key = LowerName(*name);
      if (key == kInformationSchema || key == kMysqlSchema) {
        // The first row of each system database is kept and later duplicates are removed. No
        // directory is needed, unlike for user databases.
        if (!system_rows.insert(key).second) stale.push_back(r.row_id);
      } else if (names.contains(key) || !dirs.contains(key)) {
        stale.push_back(r.row_id);
      } else {
        names.emplace(key, *name);
      }
    }
    for (uint64_t id : stale) {
      if (Result<bool> done = schemata->Delete(id, nullptr); !done.has_value()) {
        common::Log("Warning: stale SCHEMATA row not removed: {}", done.error().message());
      }
    }
  }
  // Without a SCHEMATA table this does nothing, and the databases are still filed in memory.
  auto add_row = [&](std::string_view name) {
    if (schemata == nullptr) return;
    Row row = SchemataRow(name);
    if (Result<uint64_t> id = schemata->Insert(row, nullptr); !id.has_value()) {
      common::Log("Warning: SCHEMATA row of {} not written: {}", name, id.error().message());
    }
  };
  for (std::string_view sys : {kInformationSchema, kMysqlSchema}) {
    if (!system_rows.contains(std::string(sys))) add_row(sys);
  }

  platform::WriterLock lock(mu_);
  for (auto& [key, found] : dirs) {
    Database db;
    // The first directory in byte order holds the data files when a
    // database's files are spread over directories differing in case.
    db.storage = std::make_shared<Storage>(found.front(), options_.data_dir, options_.storage);
    db.dirs = found;
    // The lower-cased name is always listed, even if no such directory exists yet; LoadTablesOf
    // passes over the ones that aren't there.
    if (std::ranges::find(db.dirs, key) == db.dirs.end()) db.dirs.push_back(key);
    // The spelling in SCHEMATA wins over that of the directory. A directory without a row gives
    // its own name and gets a row.
    if (auto it = names.find(key); it != names.end()) {
      db.name = it->second;
    } else {
      db.name = found.front();
      add_row(db.name);
    }
    databases_.emplace(key, std::move(db));
  }
}

// Opens every table found in the database's directories and records the damaged ones in
// db.damaged. Load holds mu_ as a writer around this call.
void Catalog::LoadTablesOf(Database& db) {
  // A rename that a crash interrupted is completed before anything is read.
  (void)db.storage->FinishPendingRenames();  // logs what it cannot complete
  for (const std::string& dir : db.dirs) {
    const std::string tables =
        platform::JoinPath(platform::JoinPath(options_.data_dir, dir), kTablesDir);
    if (!platform::IsDirectory(tables)) continue;
    Result<std::vector<std::string>> files = platform::ListDir(tables);
    if (!files.has_value()) {
      common::Log("Warning: {} not listed: {}", tables, files.error().message());
      continue;
    }
    std::set<std::string> seen;
    std::vector<std::string> names;
    for (const std::string& file : *files) {
      std::optional<std::string> table = TableOfFile(file);
      if (!table || platform::IsDirectory(platform::JoinPath(tables, file))) continue;
      const std::string key = LowerName(*table);
      // A table usually has both a .meta and a .dat file; the set lets it through once per
      // directory.
      if (!seen.insert(key).second) continue;
      // A table already opened, or found damaged, through an earlier directory isn't tried again.
      if (db.storage->GetTable(key) != nullptr || db.damaged.contains(key)) continue;
      names.push_back(*table);
    }
    // Side by side: each table reads only its own files, and a big one's
    // index load need not wait for the others'.
    std::vector<Status> damage(names.size());
    std::atomic<size_t> next{0};
    // Thread safety analysis is off because the calling thread holds the lock on behalf of the
    // helpers.
    auto work = [&]() NO_THREAD_SAFETY_ANALYSIS {
      // fetch_add gives each index to exactly one thread, so a slow table holds up only the thread
      // that took it.
      for (size_t i = next.fetch_add(1); i < names.size(); i = next.fetch_add(1)) {
        damage[i] = LoadTable(db, tables, names[i]);
      }
    };
    // With 3 tables on 16 cores this is min(3, 16, 8) = 3: two helpers and the calling thread.
    // hardware_concurrency may return 0, which the max turns into 1.
    const size_t threads = std::min<size_t>(
        {names.size(), std::max(1u, std::thread::hardware_concurrency()), kLoadThreads});
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no thread to be had: fewer tables open at once
      }
    }
    // The calling thread works too, so all tables are opened even if no helper could be started.
    work();
    // The helpers use next, names and damage by reference, so they must finish before those go out
    // of scope and before the results are read.
    for (std::thread& t : helpers) t.join();
    for (size_t i = 0; i < names.size(); ++i) {
      if (!damage[i].ok()) db.damaged.emplace(LowerName(names[i]), std::move(damage[i]));
    }
  }
}

// Returns an error only for a damaged table. OK covers both a table that was opened and files that
// don't count as one, so the caller mustn't take OK to mean the table is in storage. It runs on
// several threads at once and leaves db.damaged to the caller.
Status Catalog::LoadTable(Database& db, const std::string& dir, const std::string& table) {
  const std::string& db_name = db.storage->db_name();
  storage::persistence::PersistenceManager pm(options_.data_dir);
  Result<std::string> meta = pm.GetTableDataFilePath(db_name, table);
  if (!meta.has_value()) {
    common::Log("Warning: {}/{} is not a table: {}", dir, table, meta.error().message());
    return Status::OK();
  }
  // A schema file that exists only as .tmp still counts, so such a table goes on to the load below
  // rather than being passed over as leftovers.
  if (!platform::Exists(*meta) && !platform::Exists(*meta + std::string(kTmpSuffix))) {
    // Every created table has its schema file before it is acknowledged,
    // and a drop removes that file first: these are leftovers, which the
    // next CREATE of the name empties.
    common::Log("Warning: {}/{} has no schema file and is not loaded", dir, table);
    return Status::OK();
  }
  Status damage;
  // The checks run in order and stop at the first failure: the files must be readable, then hold
  // at least one column, and only then does storage open the table.
  if (Result<storage::persistence::TableData> data = pm.LoadTableData(db_name, table);
      !data.has_value()) {
    damage = data.error();
  } else if (data->columns.empty()) {
    damage = Status(ErrorKind::kCorruption, "its schema file holds no column");
  } else if (Result<std::shared_ptr<Table>> t = db.storage->LoadTable(table); !t.has_value()) {
    damage = t.error();
  }
  if (damage.ok()) return damage;
  // Whatever the cause was, callers see the kind kCorruption, with the table's name added to the
  // message.
  damage = damage.Wrap(fmt::format("table '{}.{}' is damaged", db.name, table))
               .WithKind(ErrorKind::kCorruption);
  common::Log("Warning: {}; its files are left as they are", damage.message());
  return damage;
}

// Fills book_ and corrects the rows in three passes. The first sorts existing rows into stale,
// kept, or waiting in old_tables and old_columns. The second matches the waiting rows with loaded
// and damaged tables, taking out those it deals with. The third deletes what is left, as no table
// claimed it.
void Catalog::ReplaceBookkeeping() {
  // Works on copies, so mu_ isn't held while rows are read and written.
  std::vector<Database> user_dbs;
  {
    platform::ReaderLock lock(mu_);
    for (const auto& [key, db] : databases_) {
      if (db.storage != information_schema_ && db.storage != mysql_) user_dbs.push_back(db);
    }
  }
  std::set<std::string> user_keys;
  for (const Database& db : user_dbs) user_keys.insert(LowerName(db.name));

  OldRows old_tables;
  OldRows old_columns;
  for (const BookTableInfo& info : BookTables()) {
    std::shared_ptr<Table> t = BookTableOf(info.id);
    if (t == nullptr) continue;
    std::vector<uint64_t> stale;
    std::vector<std::tuple<std::string, std::string, uint64_t>> kept;
    Status st = t->ForEachRow([&](RowWithID&& r) {
      std::optional<std::string> schema = LowerTextAt(r.row, info.schema_key);
      std::optional<std::string> name = LowerTextAt(r.row, info.name_key);
      // A row without a schema or object name can't be matched to anything and is left alone.
      if (!schema || !name) return true;
      if (!user_keys.contains(*schema)) {
        stale.push_back(r.row_id);  // its database is gone
      } else if (info.id == BookTable::kTables) {
        old_tables[{*schema, *name}].push_back(std::move(r));
      } else if (info.id == BookTable::kColumns) {
        old_columns[{*schema, *name}].push_back(std::move(r));
      } else {
        // Rows of views, triggers and routines aren't checked against their objects here; they are
        // only indexed again, so later removals find them.
        kept.emplace_back(std::move(*schema), std::move(*name), r.row_id);
      }
      return true;
    });
    for (const auto& [schema, name, id] : kept) book_.Add(info.id, schema, name, id);
    // After a failed read the stale rows of this table are left for another start.
    if (!st.ok()) {
      common::Log("Warning: information_schema.{} not read: {}", info.table, st.message());
      continue;
    }
    // DeleteBookRowsLocked walks its list from the back, so ascending ids are deleted newest
    // first.
    std::ranges::sort(stale);
    DeleteBookRowsLocked(info.id, stale);
  }
  for (const Database& db : user_dbs) {
    for (const std::string& table : db.storage->GetTables()) {
      ReplaceTableRows(db, table, old_tables, old_columns);
    }
    // A damaged table keeps the rows it had.
    for (const auto& [table, damage] : db.damaged) {
      for (auto* old : {&old_tables, &old_columns}) {
        auto it = old->find({LowerName(db.name), table});
        if (it == old->end()) continue;
        const BookTable id = old == &old_tables ? BookTable::kTables : BookTable::kColumns;
        // Indexing the old rows lets a later drop of the damaged table remove them.
        for (const RowWithID& r : it->second) book_.Add(id, it->first.first, table, r.row_id);
        // Taking the entry out keeps the last pass from deleting these rows as unclaimed.
        old->erase(it);
      }
    }
  }
  // Rows of tables that no longer exist (a drop interrupted before its
  // rows were removed).
  for (auto [old, id] : {std::pair{&old_tables, BookTable::kTables},
                         std::pair{&old_columns, BookTable::kColumns}}) {
    std::vector<uint64_t> stale;
    for (const auto& [key, rows] : *old) {
      for (const RowWithID& r : rows) stale.push_back(r.row_id);
    }
    std::ranges::sort(stale);
    DeleteBookRowsLocked(id, stale);
  }
}

// Builds the rows the table should have and compares them with those it has. Equal rows are only
// indexed; otherwise the whole set is deleted and written anew.
void Catalog::ReplaceTableRows(const Database& db, const std::string& table_key,
                               OldRows& old_tables, OldRows& old_columns) {
  std::shared_ptr<Table> t = db.storage->GetTable(table_key);
  if (t == nullptr) return;
  const std::string name = t->name();
  const std::pair<std::string, std::string> key{LowerName(db.name), table_key};
  const std::vector<Column> columns = t->GetColumns();
  const std::vector<Row> want_tables = {TablesRow(db.name, name)};
  const std::vector<Row> want_columns = ColumnsRows(db.name, name, columns);
  for (auto [old, id, want] : {std::tuple{&old_tables, BookTable::kTables, &want_tables},
                               std::tuple{&old_columns, BookTable::kColumns, &want_columns}}) {
    std::vector<RowWithID> have;
    if (auto it = old->find(key); it != old->end()) {
      have = std::move(it->second);
      old->erase(it);
    }
    std::ranges::sort(have, {}, &RowWithID::row_id);
    // An unchanged table causes no writes at start. A table with no old rows fails the size check,
    // since at least its TABLES row is wanted, and gets its rows inserted.
    if (SameRows(have, *want)) {
      for (const RowWithID& r : have) book_.Add(id, key.first, key.second, r.row_id);
      continue;
    }
    std::vector<uint64_t> ids;
    for (const RowWithID& r : have) ids.push_back(r.row_id);
    // These old ids were never added to book_, so they are deleted directly and not through
    // RemoveObjectLocked.
    DeleteBookRowsLocked(id, ids);
    InsertBookRowsLocked(id, *want);
  }
}

// Gives each hook every user database in turn, by its lower-cased name. With no hooks the database
// list isn't even read.
void Catalog::LoadStoredObjects() {
  if (options_.hooks.empty()) return;
  for (const std::string& name : ListDatabases()) {
    const std::string key = LowerName(name);
    if (IsReservedDatabase(key)) continue;
    for (const std::shared_ptr<StoredObjectHooks>& hook : options_.hooks) {
      hook->LoadDatabase(key);
    }
  }
}

}  // namespace brenvik::metadata
