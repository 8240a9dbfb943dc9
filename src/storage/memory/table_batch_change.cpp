#include <algorithm>

#include <fmt/format.h>

#include "storage/memory/table.h"
#include "storage/memory/write_batch.h"
#include "storage/txn/undo_journal.h"

// UPDATE and DELETE of a statement's rows as one batch: one lock period,
// one batch write, one undo entry per changed row.
namespace brenvik::storage::memory {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

Result<std::vector<RowWithID>> Table::CurrentRowsLocked(std::span<const uint64_t> row_ids) {
  std::vector<uint64_t> ids(row_ids.begin(), row_ids.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<RowWithID> rows;
  rows.reserve(ids.size());
  std::vector<uint64_t> uncached;
  for (uint64_t id : ids) {
    if (std::optional<Row> cached = cache_.Peek(id, layout_)) {
      rows.push_back({id, std::move(*cached)});
    } else {
      uncached.push_back(id);
    }
  }
  if (!uncached.empty()) {
    // One sequential pass over the data file; ids it lacks are gone.
    ASSIGN_OR_RETURN(std::vector<RowWithID> read, store_->ReadRows(uncached));
    for (RowWithID& r : read) rows.push_back(std::move(r));
    std::sort(rows.begin(), rows.end(),
              [](const RowWithID& a, const RowWithID& b) { return a.row_id < b.row_id; });
  }
  return rows;
}

Status Table::SwapKeysLocked(std::span<const uint64_t> ids, std::span<const Row* const> old_rows,
                             std::span<const Row> new_rows) {
  for (size_t i = 0; i < ids.size(); ++i) DeleteKeysLocked(ids[i], *old_rows[i]);
  for (size_t i = 0; i < ids.size(); ++i) {
    Status st = InsertKeysLocked(ids[i], new_rows[i]);
    if (st.ok()) continue;
    for (size_t j = 0; j < i; ++j) DeleteKeysLocked(ids[j], new_rows[j]);
    // The old keys lived together before: they cannot repeat.
    for (size_t j = 0; j < ids.size(); ++j) (void)InsertKeysLocked(ids[j], *old_rows[j]);
    return st;
  }
  return Status::OK();
}

void Table::RecacheLocked(uint64_t row_id, const Row& row, bool add) {
  if (cache_.Contains(row_id)) {
    // Replaced in place: a big statement neither evicts nor reorders.
    cache_.PutWithoutEviction(row_id, CompactRow::Encode(layout_, row));
  } else if (add) {
    CacheLocked(row_id, row);
  }
}

Result<uint64_t> Table::BatchUpdate(std::span<const uint64_t> row_ids, const BatchUpdateFn& fn,
                                    txn::Transaction* tx) {
  return FailAfterWait<uint64_t>(tx, [&](std::optional<Blocked>* blocked) {
    platform::WriterLock lock(mu_);
    DropColumnarLocked();
    return BatchUpdateLocked(row_ids, fn, tx, blocked);
  });
}

Result<uint64_t> Table::BatchUpdate(const RowQuery& query, const BatchUpdateFn& fn,
                                    txn::Transaction* tx) {
  return RetryWhileBlocked<uint64_t>(tx, [&](std::optional<Blocked>* blocked) -> Result<uint64_t> {
    platform::WriterLock lock(mu_);
    DropColumnarLocked();
    RETURN_IF_ERROR(LiveLocked());
    ASSIGN_OR_RETURN(std::vector<uint64_t> ids, CandidatesLocked(query, tx));
    return BatchUpdateLocked(ids, fn, tx, blocked);
  });
}

Result<uint64_t> Table::BatchUpdateLocked(std::span<const uint64_t> row_ids,
                                          const BatchUpdateFn& fn, txn::Transaction* tx,
                                          std::optional<Blocked>* blocked) {
  RETURN_IF_ERROR(LiveLocked());
  // Every candidate another transaction holds is waited for, also one
  // that no longer exists (its delete may still be rolled back).
  if ((*blocked = BlockedByRowsLocked(tx, row_ids))) return uint64_t{0};
  ASSIGN_OR_RETURN(std::vector<RowWithID> current, CurrentRowsLocked(row_ids));
  if (current.empty()) return uint64_t{0};
  ASSIGN_OR_RETURN(std::vector<std::optional<Row>> updates, fn(current));
  if (updates.size() != current.size()) {
    return Error(ErrorKind::kInternal, "batch update: one decision per row expected");
  }
  std::vector<uint64_t> ids;
  std::vector<const Row*> old_rows;
  std::vector<Row> new_rows;
  for (size_t i = 0; i < current.size(); ++i) {
    if (!updates[i]) continue;
    Row next = current[i].row;
    for (auto& [column, value] : *updates[i]) next.insert_or_assign(column, std::move(value));
    ids.push_back(current[i].row_id);
    old_rows.push_back(&current[i].row);
    new_rows.push_back(std::move(next));
  }
  if (ids.empty()) return uint64_t{0};
  for (size_t i = 0; i < ids.size(); ++i) {
    if ((*blocked = BlockedByKeysLocked(tx, ids[i], new_rows[i]))) return uint64_t{0};
  }
  RETURN_IF_ERROR(SwapKeysLocked(ids, old_rows, new_rows));
  std::vector<txn::UndoLogEntry> undo;
  if (tx != nullptr) {
    undo.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      undo.push_back(MakeUndoLocked(txn::OpType::kUpdate, ids[i], *old_rows[i]));
    }
  }
  WriteBatch batch;
  Status st = JournalLocked(tx, undo);
  if (st.ok()) {
    for (size_t i = 0; i < ids.size(); ++i) batch.Put(ids[i], new_rows[i]);
    st = StoreLocked(tx, [&](platform::SyncTicket* t) { return store_->ApplyBatch(batch, t); });
  }
  if (!st.ok()) {
    std::vector<const Row*> news;
    for (const Row& r : new_rows) news.push_back(&r);
    std::vector<Row> olds;
    for (const Row* r : old_rows) olds.push_back(*r);
    (void)SwapKeysLocked(ids, news, olds);  // back to the old keys
    return Error(st.Wrap("failed to write updated row to disk"));
  }
  const bool add = ids.size() <= cache_.capacity();
  for (size_t i = 0; i < ids.size(); ++i) {
    RecacheLocked(ids[i], new_rows[i], add);
    LockChangedLocked(tx, ids[i], *old_rows[i], old_rows[i], &new_rows[i]);
  }
  for (txn::UndoLogEntry& e : undo) AddUndoLocked(tx, std::move(e));
  return static_cast<uint64_t>(ids.size());
}

Result<uint64_t> Table::BatchDelete(std::span<const uint64_t> row_ids, const BatchDeleteFn& fn,
                                    txn::Transaction* tx) {
  return FailAfterWait<uint64_t>(tx, [&](std::optional<Blocked>* blocked) {
    platform::WriterLock lock(mu_);
    DropColumnarLocked();
    return BatchDeleteLocked(row_ids, fn, tx, blocked);
  });
}

Result<uint64_t> Table::BatchDelete(const RowQuery& query, const BatchDeleteFn& fn,
                                    txn::Transaction* tx) {
  return RetryWhileBlocked<uint64_t>(tx, [&](std::optional<Blocked>* blocked) -> Result<uint64_t> {
    platform::WriterLock lock(mu_);
    DropColumnarLocked();
    RETURN_IF_ERROR(LiveLocked());
    ASSIGN_OR_RETURN(std::vector<uint64_t> ids, CandidatesLocked(query, tx));
    return BatchDeleteLocked(ids, fn, tx, blocked);
  });
}

Result<uint64_t> Table::BatchDeleteLocked(std::span<const uint64_t> row_ids,
                                          const BatchDeleteFn& fn, txn::Transaction* tx,
                                          std::optional<Blocked>* blocked) {
  RETURN_IF_ERROR(LiveLocked());
  if ((*blocked = BlockedByRowsLocked(tx, row_ids))) return uint64_t{0};
  ASSIGN_OR_RETURN(std::vector<RowWithID> current, CurrentRowsLocked(row_ids));
  if (current.empty()) return uint64_t{0};
  ASSIGN_OR_RETURN(std::vector<uint8_t> remove, fn(current));
  if (remove.size() != current.size()) {
    return Error(ErrorKind::kInternal, "batch delete: one decision per row expected");
  }
  WriteBatch batch;
  for (size_t i = 0; i < current.size(); ++i) {
    if (remove[i] != 0) batch.Delete(current[i].row_id);
  }
  if (batch.empty()) return uint64_t{0};
  if (Journaled(tx)) {
    std::vector<txn::UndoLogEntry> undo;
    undo.reserve(batch.size());
    for (size_t i = 0; i < current.size(); ++i) {
      if (remove[i] != 0) {
        undo.push_back(MakeUndoLocked(txn::OpType::kDelete, current[i].row_id, current[i].row));
      }
    }
    RETURN_IF_ERROR_WRAP(JournalLocked(tx, undo), "failed to delete row from disk");
  }
  // The rows leave the disk store first: when that fails they all stay.
  RETURN_IF_ERROR_WRAP(
      StoreLocked(tx, [&](platform::SyncTicket* t) { return store_->ApplyBatch(batch, t); }),
      "failed to delete row from disk");
  for (size_t i = 0; i < current.size(); ++i) {
    if (remove[i] == 0) continue;
    DeleteKeysLocked(current[i].row_id, current[i].row);
    cache_.Erase(current[i].row_id);
    LockChangedLocked(tx, current[i].row_id, current[i].row, &current[i].row, nullptr);
    AddUndoLocked(tx, txn::OpType::kDelete, current[i].row_id, std::move(current[i].row));
  }
  return static_cast<uint64_t>(batch.size());
}

}  // namespace brenvik::storage::memory
