/*
 * Looks up, lists, creates and drops the tables of a database and keeps their bookkeeping rows in
 * step. Lookups hold mu_ shared just long enough to find the database entry and copy its storage
 * pointer, then ask the storage with the lock released. Changes check the name first and then hold
 * ddl_mu_ to the end, so no other change made under that lock can come between finding a name free
 * and taking it. A table recorded as damaged keeps its name: it is still listed, while looking it
 * up, creating it or dropping it returns the recorded status.
 */
#include <algorithm>

#include <fmt/format.h>

#include "metadata/catalog.h"
#include "metadata/names.h"

namespace brenvik::metadata {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

Status UnknownDatabase(std::string_view db) {
  return Status(ErrorKind::kUnknownDatabase, fmt::format("Unknown database '{}'", db));
}

}  // namespace

Result<std::shared_ptr<Table>> Catalog::GetTable(std::string_view db,
                                                 std::string_view table) const {
  const std::string table_key = LowerName(table);
  std::shared_ptr<Storage> storage;
  {
    platform::ReaderLock lock(mu_);
    auto it = databases_.find(LowerName(db));
    if (it == databases_.end()) return Error(UnknownDatabase(db));
    // Damage is checked before the storage is asked, so a damaged table reports its own error and
    // not that it doesn't exist.
    if (auto d = it->second.damaged.find(table_key); d != it->second.damaged.end()) {
      return Error(d->second);
    }
    // The copied pointer keeps the storage alive once the lock is gone, even if the entry leaves
    // databases_ meanwhile.
    storage = it->second.storage;
  }
  if (std::shared_ptr<Table> t = storage->GetTable(table)) return t;
  return Error(ErrorKind::kUnknownTable, fmt::format("Table '{}.{}' doesn't exist", db, table));
}

// An unknown database gives an empty list, not an error. Damaged tables appear under their
// lower-cased map key.
std::vector<std::string> Catalog::ListTables(std::string_view db) const {
  std::shared_ptr<Storage> storage;
  std::vector<std::string> names;
  {
    platform::ReaderLock lock(mu_);
    auto it = databases_.find(LowerName(db));
    if (it == databases_.end()) return names;
    for (const auto& [key, damage] : it->second.damaged) names.push_back(key);
    storage = it->second.storage;
  }
  for (std::string& name : storage->GetTables()) names.push_back(std::move(name));
  std::ranges::sort(names);
  return names;
}

// An unknown database and an undamaged table both give nullopt, so the DDL methods resolve the
// database first. They call this with ddl_mu_ held, which fixes the lock order: ddl_mu_, then mu_.
std::optional<Status> Catalog::TableDamage(std::string_view db, std::string_view table) const {
  platform::ReaderLock lock(mu_);
  auto it = databases_.find(LowerName(db));
  if (it == databases_.end()) return std::nullopt;
  auto d = it->second.damaged.find(LowerName(table));
  if (d == it->second.damaged.end()) return std::nullopt;
  return d->second;
}

Result<std::shared_ptr<Storage>> Catalog::UserDatabase(std::string_view db, Requester who) const {
  const std::string key = LowerName(db);
  if (key == kInformationSchema || key == kMysqlSchema) {
    return Error(DatabaseAccessDenied(db, who.user, who.host));
  }
  std::shared_ptr<Storage> storage = GetDatabase(db);
  if (storage == nullptr) return Error(UnknownDatabase(db));
  return storage;
}

Status Catalog::CreateTable(std::string_view db, std::string_view table,
                            std::vector<Column> columns, Requester who) {
  RETURN_IF_ERROR(CheckTableName(table));
  platform::MutexLock ddl(ddl_mu_);
  ASSIGN_OR_RETURN(std::shared_ptr<Storage> storage, UserDatabase(db, who));
  if (std::optional<Status> damage = TableDamage(db, table)) return *damage;
  if (storage->GetTable(table) != nullptr || NameHeldByObject(db, table)) {
    return Status(ErrorKind::kTableExists, fmt::format("Table '{}' already exists", table));
  }
  // The storage takes the columns by move, and their rows are written only once it has succeeded,
  // so a failed create records nothing.
  std::vector<Column> recorded = columns;
  RETURN_IF_ERROR(storage->CreateTable(table, std::move(columns)));
  RecordTableLocked(db, table, recorded);
  return Status::OK();
}

bool Catalog::NameHeldByObject(std::string_view db, std::string_view name) const {
  for (const std::shared_ptr<StoredObjectHooks>& hook : options_.hooks) {
    if (hook->HoldsTableName(db, name)) return true;
  }
  return false;
}

// Runs `define` with ddl_mu_ held, the lock CreateTable takes too, so no table can claim the name
// before the object exists. The hooks are not asked here: a name held by a stored object still
// reaches `define`.
Status Catalog::DefineInTableNameSpace(std::string_view db, std::string_view name,
                                       const std::function<Status()>& define, Requester who) {
  RETURN_IF_ERROR(CheckTableName(name));
  platform::MutexLock ddl(ddl_mu_);
  ASSIGN_OR_RETURN(std::shared_ptr<Storage> storage, UserDatabase(db, who));
  if (storage->GetTable(name) != nullptr || TableDamage(db, name).has_value()) {
    return Status(ErrorKind::kTableExists, fmt::format("Table '{}' already exists", name));
  }
  return define();
}

// Without a unit the table is dropped outright; with one it is set aside and can be put back.
// False means there was no such table, and then no rows are touched.
Result<bool> Catalog::DropTable(std::string_view db, std::string_view table, Requester who,
                                storage::memory::AsideUnit* unit) {
  RETURN_IF_ERROR(CheckTableName(table));
  platform::MutexLock ddl(ddl_mu_);
  ASSIGN_OR_RETURN(std::shared_ptr<Storage> storage, UserDatabase(db, who));
  if (std::optional<Status> damage = TableDamage(db, table)) return Error(*damage);
  if (unit != nullptr) {
    ASSIGN_OR_RETURN(std::shared_ptr<Table> aside, storage->SetTableAside(table, *unit));
    if (aside == nullptr) return false;
    RemoveObjectLocked(BookTable::kTables, db, table);
    RemoveObjectLocked(BookTable::kColumns, db, table);
    // The closure may run after this call returns, so it owns the storage, the table and a copy of
    // the database name. The catalog is held by plain pointer and must outlive it. The rows are
    // rebuilt from the table itself.
    unit->OnPutBack([this, storage, aside, db = std::string(db)] {
      storage->RefileTable(aside);
      RecordTableMetadata(db, aside->name(), aside->GetColumns());
    });
    return true;
  }
  ASSIGN_OR_RETURN(bool dropped, storage->DropTable(table));
  if (!dropped) return false;
  RemoveObjectLocked(BookTable::kTables, db, table);
  RemoveObjectLocked(BookTable::kColumns, db, table);
  return true;
}

}  // namespace brenvik::metadata
