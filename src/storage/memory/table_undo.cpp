/*
 * Rolls back row changes in one table by replaying undo entries in memory and then writing the
 * outcome as a single batch. ApplyUndo takes the writer lock and feeds each entry to
 * UndoEntryLocked, which changes the indexes at once and records each touched row's resulting
 * version in a map. WriteFinalRowsLocked turns that map into one store batch and brings the cache
 * in line after the store accepted it. If the store refuses, ResyncRowsLocked turns the indexes
 * back to what is stored.
 */
#include <fmt/format.h>

#include "common/logger.h"
#include "storage/memory/table.h"
#include "storage/memory/write_batch.h"

namespace brenvik::storage::memory {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

// `final_rows` holds, for each row this replay touched, the version it
// will have once the batch is written (nullopt: removed). The indexes
// already reflect those versions; the cache and the disk store do not yet.
Status Table::UndoEntryLocked(const txn::UndoLogEntry& entry,
                              std::map<uint64_t, std::optional<Row>>* final_rows) {
  std::optional<Row> current;
  // A row already touched by this replay is taken from the map even when its version there is
  // nullopt; reading it again would bring back the version from before the replay.
  if (auto it = final_rows->find(entry.row_id); it != final_rows->end()) {
    current = it->second;
  } else {
    ASSIGN_OR_RETURN(current, CurrentRowLocked(entry.row_id));
  }
  switch (entry.op_type) {
    case txn::OpType::kInsert:
      if (!current) return Status::OK();
      DeleteKeysLocked(entry.row_id, *current);
      (*final_rows)[entry.row_id] = std::nullopt;
      return Status::OK();
    case txn::OpType::kUpdate:
      // An update is undone only over a current version.
      if (!current || !entry.old_row) return Status::OK();
      break;
    case txn::OpType::kDelete:
      if (!entry.old_row) return Status::OK();
      break;
  }
  // The keys of the current version go first. In the opposite order this delete would also take
  // out any key that both versions share.
  if (current) DeleteKeysLocked(entry.row_id, *current);
  if (Status st = InsertKeysLocked(entry.row_id, *entry.old_row); !st.ok()) {
    // The entry failed, so the row keeps its current version: its keys go back in and `final_rows`
    // is left as it was.
    if (current) (void)InsertKeysLocked(entry.row_id, *current);
    return Error(st.Wrap(fmt::format("row {} of table {} not restored", entry.row_id, name_)));
  }
  (*final_rows)[entry.row_id] = *entry.old_row;
  // A row put back keeps its id out of later inserts' reach (the counter
  // may have been recovered below it after a crash).
  if (entry.row_id >= next_row_id_) next_row_id_ = entry.row_id + 1;
  return Status::OK();
}

void Table::ResyncRowsLocked(const std::map<uint64_t, std::optional<Row>>& changed) {
  for (const auto& [row_id, version] : changed) {
    // The replay left the keys of `version` in the indexes; they are removed before the keys of
    // the version still stored are added.
    if (version) DeleteKeysLocked(row_id, *version);
    Result<std::optional<Row>> stored = CurrentRowLocked(row_id);
    if (stored.has_value() && stored->has_value()) (void)InsertKeysLocked(row_id, **stored);
  }
}

Status Table::ApplyUndo(std::span<const txn::UndoLogEntry* const> entries) {
  platform::WriterLock lock(mu_);
  DropColumnarLocked();
  RETURN_IF_ERROR(LiveLocked());
  std::map<uint64_t, std::optional<Row>> final_rows;
  std::vector<Status> failures;
  for (const txn::UndoLogEntry* entry : entries) {
    // A failed entry does not stop the replay; later entries still run. Given an update entry with
    // old row A and then the insert entry of the same row 7, the map goes from 7 -> A to 7 ->
    // nullopt, and the batch holds one delete.
    if (Status st = UndoEntryLocked(*entry, &final_rows); !st.ok()) {
      common::Log("Warning: rollback of table {}.{} skipped an entry: {}", db_name_, name_,
                  st.message());
      // Moved from only after the log call above has read its message.
      failures.push_back(std::move(st));
    }
  }
  return WriteFinalRowsLocked(final_rows, "rollback", std::move(failures));
}

Status Table::WriteFinalRowsLocked(const std::map<uint64_t, std::optional<Row>>& final_rows,
                                   std::string_view what, std::vector<Status> failures) {
  WriteBatch batch;
  for (const auto& [row_id, version] : final_rows) {
    if (version) {
      // The batch keeps a pointer to this row, so `final_rows` has to stay unchanged until
      // ApplyBatch returns.
      batch.Put(row_id, *version);
    } else {
      batch.Delete(row_id);
    }
  }
  if (Status st = batch.empty() ? Status::OK() : store_->ApplyBatch(batch); !st.ok()) {
    ResyncRowsLocked(final_rows);
    failures.push_back(st.Wrap(fmt::format("{} of table {} not written", what, name_)));
    common::Log("Warning: {}", failures.back().message());
  } else {
    for (const auto& [row_id, version] : final_rows) {
      if (version) {
        CacheLocked(row_id, *version);
      } else {
        cache_.Erase(row_id);
      }
    }
  }
  // Runs whether or not the batch was written. A failure here is logged but not added to
  // `failures`, so it does not alter the returned status.
  if (Status st = SaveLocked(); !st.ok()) {
    common::Log("Warning: table {}.{}: schema file not rewritten after {}: {}", db_name_, name_,
                what, st.message());
  }
  if (failures.empty()) return Status::OK();
  const Status& first = failures.front();
  if (failures.size() == 1) return first;
  // The first failure supplies the kind and the text: three failures give its message followed by
  // "(and 2 more)".
  return Error(first.kind(), fmt::format("{} (and {} more)", first.message(), failures.size() - 1));
}

}  // namespace brenvik::storage::memory
