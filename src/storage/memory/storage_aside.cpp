/*
 * Takes a table out of service while its old files wait in an AsideUnit, then lets an empty table
 * take its name or the old one return. The old Table object keeps its schema in memory, which is
 * what FileEmptyCopy builds the new table from after SetTableAside. To undo, the caller puts the
 * unit's files back before calling RefileTable.
 */
#include <fmt/format.h>

#include "common/logger.h"
#include "storage/memory/aside.h"
#include "storage/memory/data_file_syncs.h"
#include "storage/memory/schema_record.h"
#include "storage/memory/storage.h"
#include "storage/memory/table.h"
#include "storage/persistence/file_names.h"

// The table steps of a DROP or TRUNCATE that waits for its binary-log write
// with its old files set aside (docs/formats/table-files.md, "Set aside").
namespace brenvik::storage::memory {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;
using persistence::ToLowerAscii;

Status Table::SetAside(AsideUnit& unit) {
  GateWanted wanted(gate_wanted_);
  platform::WriterLock gate(change_gate_);
  // The log's row images of earlier commits name these files: a start
  // must not redo them into a table that took the name afterwards.
  BeforeFilesChange();
  platform::WriterLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  ASSIGN_OR_RETURN(std::vector<std::string> paths, TableFilePaths(data_dir_, db_name_, name_));
  RETURN_IF_ERROR(store_->Settle());
  store_->NoteFilesMoved();
  RETURN_IF_ERROR(unit.MoveAside(paths));
  // Set only once the files have moved, so a failed move leaves the table live; RefileTable clears
  // it again.
  dropped_ = true;
  return Status::OK();
}

// Does not check whether this table is live, since it is called on one already set aside. The
// schema is copied under the lock, which is released before any file work. Row-id and
// auto-increment counters are not carried over.
Result<std::shared_ptr<Table>> Table::EmptyCopy(Options options) const {
  std::vector<IndexDef> secondary;
  std::vector<Column> columns;
  std::string name;
  {
    platform::ReaderLock lock(mu_);
    for (const auto& [index_name, index] : indexes_) {
      // Open rebuilds the primary index from the columns' key flags; listing it here too would be
      // logged as defined twice.
      if (index_name == kPrimaryIndexName) continue;
      IndexDef& def = secondary.emplace_back(index_name, index->columns(), index->is_unique(),
                                             index->descending());
      def.prefix_lengths = index->prefix_lengths();
    }
    columns = columns_;
    name = name_;
  }
  // As a start opens it from its schema file.
  options.indexes = FromIndexDefData(ToIndexDefData(secondary));
  ASSIGN_OR_RETURN(std::shared_ptr<Table> table,
                   Open(db_name_, std::move(name), std::move(columns), std::move(options)));
  RETURN_IF_ERROR(table->Save());
  return table;
}

Result<std::shared_ptr<Table>> Storage::SetTableAside(std::string_view name, AsideUnit& unit) {
  platform::WriterLock lock(mu_);
  auto it = tables_.find(ToLowerAscii(name));
  if (it == tables_.end()) return std::shared_ptr<Table>();
  std::shared_ptr<Table> table = it->second;
  RETURN_IF_ERROR(table->SetAside(unit));
  // Unfiled only after SetAside succeeds, so on failure the table can still be found under its
  // name.
  tables_.erase(it);
  return table;
}

Status Storage::FileEmptyCopy(const Table& old, AsideUnit& unit) {
  ASSIGN_OR_RETURN(std::vector<std::string> paths,
                   TableFilePaths(data_dir_, db_name_, old.name()));
  RETURN_IF_ERROR(unit.NoteMade(paths));
  ASSIGN_OR_RETURN(std::shared_ptr<Table> fresh, old.EmptyCopy(TableOptions()));
  // Taken only for the filing, so lookups of other tables do not wait while the copy's files are
  // made.
  platform::WriterLock lock(mu_);
  tables_.insert_or_assign(ToLowerAscii(old.name()), std::move(fresh));
  return Status::OK();
}

void Storage::RefileTable(std::shared_ptr<Table> table) {
  platform::WriterLock lock(mu_);
  const std::string key = ToLowerAscii(table->name());
  auto it = tables_.find(key);
  // Tasks may still hold the table filed meanwhile; the mark makes its liveness check refuse them.
  // The comparison keeps a table that is already filed from being marked.
  if (it != tables_.end() && it->second != table) it->second->MarkDropped(true);
  table->MarkDropped(false);
  tables_.insert_or_assign(key, std::move(table));
}

// Unlike RefileTable, this leaves the dropped marks of both tables as they are.
void Storage::ReplaceTable(std::shared_ptr<Table> table) {
  platform::WriterLock lock(mu_);
  const std::string key = ToLowerAscii(table->name());
  tables_.insert_or_assign(key, std::move(table));
}

}  // namespace brenvik::storage::memory
