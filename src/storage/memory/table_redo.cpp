/*
 * Redoes row changes on a table and passes checks and repair of its data-file tail to the store,
 * under the table's lock. A redo folds its changes in order into one final state per row, moving
 * index keys as it goes, and then hands these states to a single write. A change that fails is
 * collected and skipped, so the rest still apply.
 */
#include <fmt/format.h>

#include <map>

#include "common/logger.h"
#include "storage/memory/table.h"
#include "storage/memory/write_batch.h"

namespace brenvik::storage::memory {

using common::Error;
using common::Result;
using common::Status;

Result<bool> Table::HoldsAppend(uint64_t at, uint64_t end) const {
  platform::ReaderLock lock(mu_);
  return store_->HoldsAppend(at, end);
}

std::optional<DiskStore::DamagedTail> Table::damaged_tail() const {
  platform::ReaderLock lock(mu_);
  return store_->damaged_tail();
}

Status Table::RepairTail() {
  platform::WriterLock lock(mu_);
  if (dropped_) return LiveLocked();
  RETURN_IF_ERROR(store_->RepairTail());
  // Opening left the table empty, as a damaged store serves nothing.
  LoadRowsLocked();
  return store_->health();
}

Status Table::CheckRecords() const {
  platform::ReaderLock lock(mu_);
  if (dropped_) return Status::OK();  // CHECK TABLE answers for a missing table itself
  return store_->CheckRecords();
}

Status Table::ApplyRedo(std::span<const RedoRow> changes) {
  platform::WriterLock lock(mu_);
  DropColumnarLocked();
  RETURN_IF_ERROR(LiveLocked());
  std::string auto_inc_column;
  for (const Column& c : columns_) {
    if (c.auto_increment) {
      auto_inc_column = c.name;
      break;
    }
  }
  // The store is not written inside the loop, so a later change to the same row must find its
  // predecessor here; nullopt marks a deleted row.
  std::map<uint64_t, std::optional<Row>> final_rows;
  std::vector<Status> failures;
  for (const RedoRow& change : changes) {
    std::optional<Row> current;
    if (auto it = final_rows.find(change.row_id); it != final_rows.end()) {
      current = it->second;
    } else {
      Result<std::optional<Row>> stored = CurrentRowLocked(change.row_id);
      if (!stored.has_value()) {
        failures.push_back(stored.error());
        continue;
      }
      current = std::move(*stored);
    }
    // Old keys go first, or a row keeping its unique key would collide with itself.
    if (current) DeleteKeysLocked(change.row_id, *current);
    if (change.row) {
      if (Status st = InsertKeysLocked(change.row_id, *change.row); !st.ok()) {
        // The row keeps its previous state, so its keys must return.
        if (current) (void)InsertKeysLocked(change.row_id, *current);
        failures.push_back(
            st.Wrap(fmt::format("row {} of table {} not redone", change.row_id, name_)));
        common::Log("Warning: {}", failures.back().message());
        continue;
      }
      PassAutoIncLocked(*change.row, auto_inc_column);
    }
    final_rows[change.row_id] = change.row;
    // Deletes count too: redoing row 41 when the next id is 40 makes it 42.
    if (change.row_id >= next_row_id_) next_row_id_ = change.row_id + 1;
  }
  return WriteFinalRowsLocked(final_rows, "redo", std::move(failures));
}

}  // namespace brenvik::storage::memory
