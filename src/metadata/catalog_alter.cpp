/*
 * Alters one table or renames a list of tables, then rewrites the TABLES and COLUMNS rows that
 * describe them. Both entry points hold ddl_mu_ from the first lookup to the last bookkeeping
 * write, so they use the *Locked helpers. The storage change comes first, because the new rows are
 * built from the columns the table has afterwards. A rename list is checked in full before its
 * first pair is carried out.
 */
#include <set>

#include <fmt/format.h>

#include "metadata/catalog.h"
#include "common/logger.h"
#include "metadata/names.h"

// ALTER TABLE and RENAME TABLE: the storage change and the bookkeeping rows
// that describe the table, under the definition lock.
namespace brenvik::metadata {
namespace {

using common::Error;
using common::ErrorKind;
using common::Status;

Status NoSuchTable(std::string_view db, std::string_view table) {
  return Status(ErrorKind::kUnknownTable, fmt::format("Table '{}.{}' doesn't exist", db, table));
}

}  // namespace

// Runs the caller's change on a table that exists and isn't marked damaged. The status of the
// change is held back until the rows are rewritten, so even a failed change leaves rows that match
// the table's current columns.
Status Catalog::ChangeTable(std::string_view db, std::string_view table,
                            const std::function<Status(Table&)>& change, Requester who) {
  platform::MutexLock ddl(ddl_mu_);
  ASSIGN_OR_RETURN(std::shared_ptr<Storage> storage, UserDatabase(db, who));
  if (std::optional<Status> damage = TableDamage(db, table)) return *damage;
  std::shared_ptr<Table> t = storage->GetTable(table);
  if (t == nullptr) return NoSuchTable(db, table);
  Status st = change(*t);
  // A change may have filed a rebuilt table in its place.
  if (std::shared_ptr<Table> now = storage->GetTable(table)) t = std::move(now);
  RemoveObjectLocked(BookTable::kTables, db, table);
  RemoveObjectLocked(BookTable::kColumns, db, table);
  RecordTableLocked(db, table, t->GetColumns());
  return st;
}

Status Catalog::RenameTables(std::span<const TableRenameRequest> renames, Requester who) {
  platform::MutexLock ddl(ddl_mu_);
  // Check every pair against the names the earlier ones leave.
  std::set<std::pair<std::string, std::string>> gone, made;
  // The sets simulate the list without touching storage. Swapping a and b through tmp: a to tmp
  // gives gone={a}, made={tmp}; b to a passes because a is gone; tmp to b passes because tmp is
  // made and b is gone.
  for (const TableRenameRequest& r : renames) {
    RETURN_IF_ERROR(CheckTableName(r.old_table));
    RETURN_IF_ERROR(CheckTableName(r.new_table));
    if (LowerName(r.old_db) != LowerName(r.new_db)) {
      return Status(ErrorKind::kUnsupported,
                    "This version doesn't yet support 'RENAME TABLE across databases'");
    }
    ASSIGN_OR_RETURN(std::shared_ptr<Storage> storage, UserDatabase(r.old_db, who));
    if (std::optional<Status> damage = TableDamage(r.old_db, r.old_table)) return *damage;
    if (std::optional<Status> damage = TableDamage(r.new_db, r.new_table)) return *damage;
    const std::pair<std::string, std::string> from{LowerName(r.old_db), LowerName(r.old_table)};
    const std::pair<std::string, std::string> to{LowerName(r.new_db), LowerName(r.new_table)};
    const bool from_exists =
        made.contains(from) || (!gone.contains(from) && storage->GetTable(r.old_table) != nullptr);
    if (!from_exists) return NoSuchTable(r.old_db, r.old_table);
    const bool to_exists =
        made.contains(to) || (!gone.contains(to) && storage->GetTable(r.new_table) != nullptr);
    // A view's name is as taken as a table's (views are not renamed here).
    const bool view_holds =
        !made.contains(to) && NameHeldByObject(r.new_db, r.new_table);
    // Both sides are lower-cased, so renaming Orders to orders compares equal and isn't refused as
    // a clash with itself.
    if ((to_exists || view_holds) && to != from) {
      return Status(ErrorKind::kTableExists,
                    fmt::format("Table '{}' already exists", r.new_table));
    }
    // The order matters when from equals to: the name ends up in made and out of gone, so it still
    // counts as existing.
    made.erase(from);
    gone.insert(from);
    gone.erase(to);
    made.insert(to);
  }
  // Rename in order; on a failure rename the done pairs back.
  for (size_t i = 0; i < renames.size(); ++i) {
    const TableRenameRequest& r = renames[i];
    std::shared_ptr<Storage> storage = GetDatabase(r.old_db);
    Status st = storage == nullptr ? Status(ErrorKind::kUnknownDatabase, "database gone")
                                   : storage->RenameTable(r.old_table, r.new_table);
    if (!st.ok()) {
      // Undoes the newest pair first, since a later pair may have taken a name that an earlier one
      // gave up. A failure at i=2 undoes 1, then 0; at i=0 the loop doesn't run.
      for (size_t j = i; j-- > 0;) {
        const TableRenameRequest& back = renames[j];
        std::shared_ptr<Storage> s = GetDatabase(back.old_db);
        Status undone = s->RenameTable(back.new_table, back.old_table);
        if (!undone.ok()) {
          common::Log("Warning: rename of {}.{} back to {} failed: {}", back.old_db,
                      back.new_table, back.old_table, undone.message());
          // The table still has its new name here, so its rows stay under that name too.
          continue;
        }
        RemoveObjectLocked(BookTable::kTables, back.new_db, back.new_table);
        RemoveObjectLocked(BookTable::kColumns, back.new_db, back.new_table);
        if (std::shared_ptr<Table> t = s->GetTable(back.old_table)) {
          RecordTableLocked(back.old_db, back.old_table, t->GetColumns());
        }
      }
      return st;
    }
    // Rows follow each pair at once, so the undo loop finds them under the new name.
    RemoveObjectLocked(BookTable::kTables, r.old_db, r.old_table);
    RemoveObjectLocked(BookTable::kColumns, r.old_db, r.old_table);
    if (std::shared_ptr<Table> t = storage->GetTable(r.new_table)) {
      RecordTableLocked(r.new_db, r.new_table, t->GetColumns());
    }
  }
  return Status::OK();
}

}  // namespace brenvik::metadata
