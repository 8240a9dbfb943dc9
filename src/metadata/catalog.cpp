/*
 * Creates, finds, lists and drops databases, keeping three things in step: the map in memory, the
 * directories on disk and the SCHEMATA rows. Changes hold `ddl_mu_` from their checks to their
 * last row, but take `mu_` exclusively just around the edit of the map. A drop without a unit
 * finishes within one call. With a unit it is split: DropDatabase moves the files and unfiles the
 * database, `dropping_` reserves the name, and a callback of the unit later either removes the
 * rows or files the database again.
 */
#include "metadata/catalog.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/logger.h"
#include "metadata/names.h"
#include "metadata/system_tables.h"
#include "platform/file_kind.h"
#include "platform/fs.h"

namespace brenvik::metadata {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

constexpr unsigned kDirMode = 0755;

// Renames `dir` below `base` to a trash name; returns the trash path, or
// nullopt when `dir` is not there.
Result<std::optional<std::string>> MoveToTrash(const std::string& base, const std::string& dir) {
  const std::string from = platform::JoinPath(base, dir);
  // A directory that is already gone is no error, so a drop can still complete.
  if (!platform::Exists(from)) return std::optional<std::string>();
  const std::string to = platform::JoinPath(base, TrashName(dir));
  RETURN_IF_ERROR(platform::Rename(from, to));
  return std::optional<std::string>(to);
}

// Only logs a failure, because the drop has already taken effect when this runs.
void RemoveTrash(const std::string& path) {
  if (Status st = platform::RemoveAll(path); !st.ok()) {
    common::Log("Warning: cannot remove {} (removed at the next start): {}", path, st.message());
  }
}

}  // namespace

Catalog::Catalog(CatalogOptions options) : options_(std::move(options)) {}

// The pointer is copied under the lock, so the caller's Storage stays alive even if the database
// is dropped right afterwards.
std::shared_ptr<Storage> Catalog::GetDatabase(std::string_view name) const {
  platform::ReaderLock lock(mu_);
  auto it = databases_.find(LowerName(name));
  return it == databases_.end() ? nullptr : it->second.storage;
}

std::optional<std::string> Catalog::DatabaseName(std::string_view name) const {
  platform::ReaderLock lock(mu_);
  auto it = databases_.find(LowerName(name));
  if (it == databases_.end()) return std::nullopt;
  return it->second.name;
}

Result<std::shared_ptr<Storage>> Catalog::CreateDatabase(std::string_view name, Requester who) {
  RETURN_IF_ERROR(CheckDatabaseName(name));
  // mysql is there from the start: a dump that recreates it (IF NOT EXISTS)
  // loads, and nothing of it changes.
  if (LowerName(name) == kMysqlSchema) {
    return Error(ErrorKind::kDatabaseExists,
                 fmt::format("Can't create database '{}'; database exists", name));
  }
  // Has to follow the mysql case above, since mysql is reserved too and would get access denied
  // instead of "database exists".
  if (IsReservedDatabase(name)) return Error(DatabaseAccessDenied(name, who.user, who.host));
  platform::MutexLock ddl(ddl_mu_);
  // Checked while `ddl_mu_` is held, so two creations of one name cannot both pass.
  if (GetDatabase(name) != nullptr) {
    return Error(ErrorKind::kDatabaseExists,
                 fmt::format("Can't create database '{}'; database exists", name));
  }
  return CreateDatabaseLocked(name);
}

Result<std::shared_ptr<Storage>> Catalog::GetOrCreateDatabase(std::string_view name,
                                                              Requester who) {
  // Spares the DDL lock when the database exists, and returns a filed database before the
  // reserved-name check can refuse it.
  if (std::shared_ptr<Storage> db = GetDatabase(name)) return db;
  RETURN_IF_ERROR(CheckDatabaseName(name));
  if (IsReservedDatabase(name)) return Error(DatabaseAccessDenied(name, who.user, who.host));
  platform::MutexLock ddl(ddl_mu_);
  // Looks again, because another task may have created the database before the lock was obtained.
  if (std::shared_ptr<Storage> db = GetDatabase(name)) return db;
  return CreateDatabaseLocked(name);
}

Result<std::shared_ptr<Storage>> Catalog::CreateDatabaseLocked(std::string_view name) {
  const std::string key = LowerName(name);
  // A name set aside by a pending drop is no longer in the map, so the callers' lookup misses it.
  // Refusing it here keeps the name free for a put back.
  if (dropping_.contains(key)) {
    return Error(ErrorKind::kDatabaseExists,
                 fmt::format("Can't create database '{}'; database exists", name));
  }
  // The directory first: a SCHEMATA row always has its directory, so a row
  // without one can only be left by an interrupted drop.
  RETURN_IF_ERROR_WRAP(platform::MakeDirs(platform::JoinPath(options_.data_dir, key), kDirMode),
                       fmt::format("failed to create the directory of database {}", name));
  (void)platform::SyncDir(options_.data_dir);
  // For "Shop", the map key and the directory are "shop" while `name` keeps "Shop".
  Database db;
  db.storage = std::make_shared<Storage>(key, options_.data_dir, options_.storage);
  db.name = std::string(name);
  db.dirs = {key};
  // Copied before `db` is moved into the map, which leaves its pointer null.
  std::shared_ptr<Storage> storage = db.storage;
  {
    platform::WriterLock lock(mu_);
    databases_.emplace(key, std::move(db));
  }
  // SCHEMATA can list a name that is not filed; comparing in lower case avoids adding a second row
  // for it.
  const std::vector<std::string> listed = SchemataNames();
  const bool has_row = std::ranges::any_of(
      listed, [&](const std::string& n) { return LowerName(n) == key; });
  if (!has_row) {
    if (std::shared_ptr<Table> schemata = information_schema_->GetTable(kSchemataTable)) {
      Row row = SchemataRow(name);
      if (Result<uint64_t> id = schemata->Insert(row, nullptr); !id.has_value()) {
        common::Log("Warning: SCHEMATA row of {} not written: {}", name, id.error().message());
      }
    }
  }
  return storage;
}

Result<bool> Catalog::DropDatabase(std::string_view name, Requester who,
                                   storage::memory::AsideUnit* unit) {
  RETURN_IF_ERROR(CheckDatabaseName(name));
  if (IsReservedDatabase(name)) return Error(DatabaseAccessDenied(name, who.user, who.host));
  const std::string key = LowerName(name);
  // Taken before `ddl_mu_`, in the catalog's lock order, so no stored object can be defined
  // halfway through the drop.
  platform::MutexLock definitions(definitions_mu_);
  platform::MutexLock ddl(ddl_mu_);
  // A copy, so `mu_` is free again before the slow file work; `ddl_mu_` keeps the entry from
  // changing meanwhile.
  Database db;
  {
    platform::ReaderLock lock(mu_);
    auto it = databases_.find(key);
    if (it == databases_.end()) return false;
    db = it->second;
  }
  // Every table is marked dropped before its files move: a task still
  // holding one gets "doesn't exist" from its next statement rather than an
  // OK for a write into the trash. Marking waits for a change in progress.
  std::vector<std::shared_ptr<Table>> tables;
  for (const std::string& table : db.storage->GetTables()) {
    if (std::shared_ptr<Table> t = db.storage->GetTable(table)) {
      t->MarkDropped(true);
      tables.push_back(std::move(t));
    }
  }
  if (unit != nullptr) {
    // All directories aside at once; the binary log's write decides
    // whether they go or come back (a start decides so after a crash).
    std::vector<std::string> paths;
    for (const std::string& dir : db.dirs) {
      paths.push_back(platform::JoinPath(options_.data_dir, dir));
    }
    if (Status st = unit->MoveAside(paths); !st.ok()) {
      for (const std::shared_ptr<Table>& t : tables) t->MarkDropped(false);
      return Error(st.Wrap(fmt::format("failed to drop database {}", name)));
    }
    {
      platform::WriterLock lock(mu_);
      databases_.erase(key);
    }
    for (const std::string& table : db.storage->GetTables()) (void)db.storage->DropTable(table);
    dropping_.insert(key);
    // Both callbacks take `ddl_mu_` themselves, so the unit must not run them before this call has
    // released it. They also use `this`, so the catalog has to outlive the unit.
    unit->OnFinish([this, key] { ForgetDroppedDatabase(key); });
    unit->OnPutBack([this, key, db, tables] {
      // The tables return to their Storage before the database is filed, so a lookup that finds
      // the database finds them too.
      for (const std::shared_ptr<Table>& t : tables) db.storage->RefileTable(t);
      platform::MutexLock again(ddl_mu_);
      dropping_.erase(key);
      platform::WriterLock lock(mu_);
      if (!databases_.emplace(key, db).second) {
        common::Log("Warning: database {} not filed again: its name was taken meanwhile", key);
      }
    });
    return true;
  }
  // The rename commits the drop: after it, a start finds no directory and
  // completes the rest (SCHEMATA and bookkeeping rows, trash).
  std::vector<std::string> trash;
  for (const std::string& dir : db.dirs) {
    Result<std::optional<std::string>> moved = MoveToTrash(options_.data_dir, dir);
    if (!moved.has_value()) {
      // With directories a and b, a failed rename of a undoes the marks and returns the error.
      // Once a has moved, a failure on b is only logged and the drop goes on.
      if (trash.empty()) {
        for (const std::shared_ptr<Table>& t : tables) t->MarkDropped(false);
        return Error(moved.error().Wrap(fmt::format("failed to drop database {}", name)));
      }
      common::Log("Warning: directory {} of dropped database {} not removed: {}", dir, name,
                  moved.error().message());
      continue;
    }
    if (moved->has_value()) trash.push_back(**moved);
  }
  {
    // Follows the renames, so a drop that fails at its first one leaves the database filed.
    platform::WriterLock lock(mu_);
    databases_.erase(key);
  }
  // Unfiles the tables (already marked dropped; their files are in the
  // trash).
  for (const std::string& table : db.storage->GetTables()) (void)db.storage->DropTable(table);
  ClearStoredObjectsLocked(key);
  DeleteSchemataRowsLocked(key);
  RemoveSchemaRowsLocked(key);
  // The slow deletion comes last, when a failure can leave nothing but files under trash names.
  for (const std::string& path : trash) RemoveTrash(path);
  return true;
}

// The Storage is looked up just to prove that the database exists. `ddl_mu_` is not held while
// `define` runs, so `define` can call methods that take it.
Status Catalog::DefineInDatabase(std::string_view db, const std::function<Status()>& define,
                                 Requester who) {
  platform::MutexLock definitions(definitions_mu_);
  ASSIGN_OR_RETURN(std::shared_ptr<Storage> storage, UserDatabase(db, who));
  (void)storage;
  return define();
}

// The name is released and its rows are removed under one hold of `ddl_mu_`, so a new database of
// that name cannot appear in between and lose its own rows.
void Catalog::ForgetDroppedDatabase(const std::string& key) {
  platform::MutexLock definitions(definitions_mu_);
  platform::MutexLock ddl(ddl_mu_);
  dropping_.erase(key);
  ClearStoredObjectsLocked(key);
  DeleteSchemataRowsLocked(key);
  RemoveSchemaRowsLocked(key);
}

void Catalog::ClearStoredObjectsLocked(const std::string& key) {
  for (const std::shared_ptr<StoredObjectHooks>& hook : options_.hooks) hook->ClearDatabase(key);
}

// Ids are collected first and deleted after the scan, so the table does not change while it is
// walked. Rows differing only in case, such as "Shop" and "SHOP", all go. If the scan fails, the
// ids found so far are still deleted.
void Catalog::DeleteSchemataRowsLocked(const std::string& key) {
  std::shared_ptr<Table> schemata = information_schema_->GetTable(kSchemataTable);
  if (schemata == nullptr) return;
  std::vector<uint64_t> ids;
  Status st = schemata->ForEachRow([&](storage::memory::RowWithID&& r) {
    auto it = r.row.find(kSchemaNameKey);
    if (it != r.row.end()) {
      if (const auto* s = std::get_if<std::string>(&it->second); s && LowerName(*s) == key) {
        ids.push_back(r.row_id);
      }
    }
    return true;
  });
  if (!st.ok()) common::Log("Warning: SCHEMATA not read: {}", st.message());
  for (uint64_t id : ids) {
    if (Result<bool> done = schemata->Delete(id, nullptr); !done.has_value()) {
      common::Log("Warning: SCHEMATA row of {} not removed: {}", key, done.error().message());
    }
  }
}

// Rows whose name is missing or not text are skipped, and a failed scan yields the names read
// until then.
std::vector<std::string> Catalog::SchemataNames() const {
  std::vector<std::string> names;
  std::shared_ptr<Table> schemata = information_schema_->GetTable(kSchemataTable);
  if (schemata == nullptr) return names;
  (void)schemata->ForEachRow([&](storage::memory::RowWithID&& r) {
    auto it = r.row.find(kSchemaNameKey);
    if (it != r.row.end()) {
      if (const auto* s = std::get_if<std::string>(&it->second)) names.push_back(*s);
    }
    return true;
  });
  return names;
}

std::vector<std::string> Catalog::ListDatabases() const {
  std::vector<std::string> names;
  {
    platform::ReaderLock lock(mu_);
    names.reserve(databases_.size());
    for (const auto& [key, db] : databases_) names.push_back(key);
  }
  // `keys` stays sorted and lower-cased for the binary search, while `names` keeps the spelling to
  // return. With shop filed and SCHEMATA listing Shop, Old and OLD, the result is shop and Old:
  // Shop matches shop, and OLD matches the key old inserted for Old.
  std::vector<std::string> keys = names;
  std::ranges::sort(keys);
  for (const std::string& listed : SchemataNames()) {
    std::string key = LowerName(listed);
    auto at = std::ranges::lower_bound(keys, key);
    if (at != keys.end() && *at == key) continue;
    keys.insert(at, key);
    names.push_back(listed);
  }
  return names;
}

// Waits for a running definition change, because `book_` is guarded by the DDL lock.
size_t Catalog::BookkeepingRowCount(BookTable table) const {
  platform::MutexLock ddl(ddl_mu_);
  return book_.Size(table);
}

}  // namespace brenvik::metadata
