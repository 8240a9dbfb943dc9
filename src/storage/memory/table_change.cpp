#include <fmt/format.h>

#include "common/logger.h"
#include "platform/fs.h"
#include "storage/memory/table.h"
#include "storage/memory/write_batch.h"
#include "storage/txn/transaction_manager.h"
#include "storage/txn/undo_journal.h"

namespace brenvik::storage::memory {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

Result<std::optional<Row>> Table::CurrentRowLocked(uint64_t row_id) const {
  if (std::optional<Row> cached = cache_.Peek(row_id, layout_)) return cached;
  return store_->GetRow(row_id);
}

Result<bool> Table::Update(uint64_t row_id, const Row& updates, txn::Transaction* tx) {
  return Update(
      row_id, [&updates](const Row&) -> Result<std::optional<Row>> { return updates; }, tx);
}

Result<bool> Table::Update(uint64_t row_id, const UpdateFn& fn, txn::Transaction* tx) {
  return RetryWhileBlocked<bool>(tx, [&](std::optional<Blocked>* blocked) -> Result<bool> {
    RowMutexes::Lock row_lock(row_mutexes_, row_id);
    std::optional<Row> current;
    Row next;
    std::vector<txn::UndoLogEntry> undo;
    WriteBatch batch;
    auto prepare = [&]() -> Result<std::optional<bool>> {
      RETURN_IF_ERROR(LiveLocked());
      if ((*blocked = BlockedByRowsLocked(tx, std::span(&row_id, 1)))) return false;
      ASSIGN_OR_RETURN(current, CurrentRowLocked(row_id));
      if (!current) return false;
      ASSIGN_OR_RETURN(std::optional<Row> updates, fn(*current));
      if (!updates) return false;
      next = *current;
      for (auto& [column, value] : *updates) next.insert_or_assign(column, value);
      if ((*blocked = BlockedByKeysLocked(tx, row_id, next))) return false;
      // Locked, its old keys kept as ghost keys, before they leave the
      // indexes: a reader of another transaction then sees the committed
      // version, found by either key. A repeated key leaves the lock in
      // place until the transaction ends (the row is as before).
      LockChangedLocked(tx, row_id, current, &*current, &next);
      key_moves_.fetch_add(1);
      const Row* old_version = &*current;
      RETURN_IF_ERROR(SwapKeysLocked(std::span(&row_id, 1), std::span(&old_version, 1),
                                     std::span(&next, 1)));
      if (tx != nullptr) undo.push_back(MakeUndoLocked(txn::OpType::kUpdate, row_id, *current));
      batch.Put(row_id, next);
      return std::nullopt;
    };
    auto publish = [&]() -> Result<bool> {
      CacheLocked(row_id, next);
      if (tx != nullptr) AddUndoLocked(tx, std::move(undo[0]));
      return true;
    };
    auto give_back = [&](Status st) -> Result<bool> {
      // The old keys are this row's ghost keys (or, without a
      // transaction, the lock was held throughout): they cannot repeat.
      const Row* new_version = &next;
      (void)SwapKeysLocked(std::span(&row_id, 1), std::span(&new_version, 1),
                           std::span(&*current, 1));
      return Error(st.Wrap("failed to write updated row to disk"));
    };
    return ChangeInSteps<bool>(tx, undo, batch, prepare, publish, give_back);
  });
}

Result<bool> Table::Delete(uint64_t row_id, txn::Transaction* tx) {
  return RetryWhileBlocked<bool>(tx, [&](std::optional<Blocked>* blocked) -> Result<bool> {
    RowMutexes::Lock row_lock(row_mutexes_, row_id);
    std::optional<Row> current;
    std::vector<txn::UndoLogEntry> undo;
    WriteBatch batch;
    auto prepare = [&]() -> Result<std::optional<bool>> {
      RETURN_IF_ERROR(LiveLocked());
      if ((*blocked = BlockedByRowsLocked(tx, std::span(&row_id, 1)))) return false;
      ASSIGN_OR_RETURN(current, CurrentRowLocked(row_id));
      if (!current) return false;
      // Locked (its keys kept as ghost keys) before the files change; its
      // keys and cache entry go only once the row has left the disk store,
      // so when that fails it stays stored, cached and indexed.
      LockChangedLocked(tx, row_id, current, &*current, nullptr);
      if (tx != nullptr) undo.push_back(MakeUndoLocked(txn::OpType::kDelete, row_id, *current));
      batch.Delete(row_id);
      return std::nullopt;
    };
    auto publish = [&]() -> Result<bool> {
      DeleteKeysLocked(row_id, *current);
      cache_.Erase(row_id);
      if (tx != nullptr) AddUndoLocked(tx, std::move(undo[0]));
      return true;
    };
    auto give_back = [&](Status st) -> Result<bool> {
      return Error(st.Wrap("failed to delete row from disk"));
    };
    return ChangeInSteps<bool>(tx, undo, batch, prepare, publish, give_back);
  });
}

void Table::ResetLocked() {
  cache_.Clear();
  for (auto& [name, index] : indexes_) {
    index = std::make_shared<Index>(index->name(), index->type(), index->columns(),
                                    index->orders(), index->descending(),
                                    index->prefix_lengths(), index->binary_parts());
  }
  PublishSchemaLocked();
  next_row_id_ = 1;
  next_auto_inc_ = 1;
}

Status Table::Truncate() {
  GateWanted wanted(gate_wanted_);
  platform::WriterLock gate(change_gate_);
  platform::WriterLock lock(mu_);
  DropColumnarLocked();
  RETURN_IF_ERROR(LiveLocked());
  if (Status st = store_->Truncate(); !st.ok()) {
    // The store's index matches its files: the rows are all there or gone.
    Result<uint64_t> left = store_->GetRowCount();
    if (left.has_value() && *left == 0) ResetLocked();
    return st;
  }
  ResetLocked();
  if (Status st = SaveLocked(); !st.ok()) {
    common::Log("Warning: table {}.{}: schema file not rewritten after truncation: {}", db_name_,
                name_, st.message());
  }
  return Status::OK();
}

bool Table::HasStoredFiles() const {
  platform::ReaderLock lock(mu_);
  return store_->HasFiles();
}

void Table::MarkDropped(bool dropped) {
  GateWanted wanted(gate_wanted_);
  platform::WriterLock gate(change_gate_);
  platform::WriterLock lock(mu_);
  dropped_ = dropped;
}

Status Table::DeleteTable() {
  GateWanted wanted(gate_wanted_);
  platform::WriterLock gate(change_gate_);
  platform::WriterLock lock(mu_);
  DropColumnarLocked();
  if (dropped_) return Status::OK();
  // The schema file goes first: it is what makes the table exist at start,
  // so a crash after this step leaves only files that the next CREATE of
  // the name empties.
  ASSIGN_OR_RETURN(std::string meta, persistence_.GetTableDataFilePath(db_name_, name_));
  RETURN_IF_ERROR(platform::RemoveAll(meta + ".tmp"));
  RETURN_IF_ERROR(platform::RemoveAll(meta));
  RETURN_IF_ERROR(platform::SyncDir(platform::DirName(meta)));
  dropped_ = true;
  if (Status st = store_->Delete(); !st.ok()) {
    common::Log("Warning: table {}.{}: files not removed after drop: {}", db_name_, name_,
                st.message());
  }
  (void)persistence_.DeleteTableData(db_name_, name_);
  cache_.Clear();
  indexes_.clear();
  PublishSchemaLocked();
  return Status::OK();
}

}  // namespace brenvik::storage::memory
