#include <algorithm>
#include <unordered_set>

#include "storage/memory/table.h"
#include "storage/txn/transaction_manager.h"

// Row locks on the write paths and the readers' view of locked rows
// (row_locks.h explains both).
namespace brenvik::storage::memory {

std::optional<Table::Blocked> Table::BlockedByRowsLocked(const txn::Transaction* tx,
                                                         std::span<const uint64_t> row_ids) const {
  if (tx == nullptr || locks_->empty()) return std::nullopt;
  // The lowest blocked row id, whatever order the rows were chosen in: all
  // statements that want overlapping rows then wait on (and are handed)
  // the same row first, so two that both want many rows queue one behind
  // the other instead of each being handed a row the other waits for.
  std::optional<Blocked> lowest;
  for (uint64_t id : row_ids) {
    if (lowest && id >= lowest->row_id) continue;
    if (txn::TransactionID owner = locks_->OtherOwner(tx->id(), id); owner != 0) {
      lowest = Blocked{owner, id};
    }
  }
  return lowest;
}

std::optional<Table::Blocked> Table::BlockedByKeysLocked(const txn::Transaction* tx,
                                                         uint64_t row_id, const Row& row) const {
  if (tx == nullptr || locks_->empty()) return std::nullopt;
  for (const auto& [name, index] : indexes_) {
    if (!index->is_unique()) continue;
    std::optional<std::string> key = index->KeyFor(row);
    if (!key) continue;
    if (txn::TransactionID owner = locks_->OtherGhostOwner(tx->id(), name, *key); owner != 0) {
      return Blocked{owner, row_id, true};
    }
    for (uint64_t holder : index->FindAll(*key)) {
      if (holder == row_id) continue;
      if (txn::TransactionID owner = locks_->OtherOwner(tx->id(), holder); owner != 0) {
        return Blocked{owner, holder};
      }
    }
  }
  return std::nullopt;
}

void Table::LockChangedLocked(txn::Transaction* tx, uint64_t row_id,
                              const std::optional<Row>& committed, const Row* old_version,
                              const Row* new_version) {
  KeepForScansLocked(row_id, committed);
  if (tx == nullptr) return;
  locks_->Lock(*tx, row_id, committed);
  if (old_version == nullptr) return;
  for (const auto& [name, index] : indexes_) {
    std::optional<std::string> old_key = index->KeyFor(*old_version);
    if (!old_key) continue;
    if (new_version != nullptr && index->KeyFor(*new_version) == old_key) continue;
    locks_->AddGhostKey(*tx, name, std::move(*old_key), row_id);
  }
}

void Table::KeepForScansLocked(uint64_t row_id, const std::optional<Row>& current) const {
  if (scan_count_.load(std::memory_order_acquire) == 0) return;
  // A row a transaction's lock hides reads as the version the lock keeps.
  std::optional<std::optional<Row>> hidden;
  if (!locks_->empty()) hidden = locks_->ForeignVersion(0, row_id);
  const std::optional<Row>& before = hidden.has_value() ? *hidden : current;
  platform::MutexLock lock(scans_mu_);
  for (ScanView* view : scans_) {
    if (row_id >= view->next_unread && row_id <= view->last) view->kept.try_emplace(row_id, before);
  }
}

std::optional<Row> Table::VisibleLocked(uint64_t row_id, std::optional<Row> row,
                                       bool* committed_copy) const {
  if (committed_copy != nullptr) *committed_copy = false;
  if (locks_->empty()) return row;
  std::optional<std::optional<Row>> foreign =
      locks_->ForeignVersion(txn::CurrentReader(), row_id, committed_copy);
  if (!foreign) return row;
  return std::move(*foreign);
}

void Table::AddGhostRowsLocked(std::vector<uint64_t>& ids, const txn::Transaction* tx,
                               std::string_view index_name, std::string_view lower,
                               std::optional<std::string_view> upper) const {
  if (locks_->empty()) return;
  std::vector<uint64_t> ghosts =
      locks_->GhostRows(tx != nullptr ? tx->id() : 0, index_name, lower, upper);
  ids.insert(ids.end(), ghosts.begin(), ghosts.end());
}

bool Table::VisibleIdsLocked(std::vector<uint64_t>& ids, std::string_view index_name,
                             std::string_view lower,
                             std::optional<std::string_view> upper) const {
  if (locks_->empty()) return false;
  const txn::TransactionID reader = txn::CurrentReader();
  std::vector<uint64_t> ghosts = locks_->GhostRows(reader, index_name, lower, upper);
  if (!ghosts.empty()) {
    const size_t found = ids.size();
    if (ghosts.size() * found <= 4096) {
      // A few ghosts (the usual case): a look through the ids found costs
      // less than a set of them.
      for (uint64_t id : ghosts) {
        auto end = ids.begin() + static_cast<ptrdiff_t>(found);
        if (std::find(ids.begin(), end, id) == end &&
            std::find(end, ids.end(), id) == ids.end()) {
          ids.push_back(id);
        }
      }
    } else {
      std::unordered_set<uint64_t> present(ids.begin(), ids.end());
      for (uint64_t id : ghosts) {
        if (present.insert(id).second) ids.push_back(id);
      }
    }
  }
  locks_->EraseHidden(reader, ids);
  return !ghosts.empty();
}

common::Status Table::WaitForBlocker(txn::Transaction& tx, const Blocked& blocked) {
  txn::TransactionManager& manager = txn::DefaultTransactionManager();
  // What is waited for: the owner's release (or giving way) after this
  // generation ends the wait, also when the owner takes locks again at once.
  RowLocks::Holder holder{blocked.owner, manager.HoldGeneration(blocked.owner)};
  if (!blocked.ghost) {
    // A row lock is waited for in the row's queue, so the row passes to the
    // waiters in the order they came, from whoever holds it by now; a ghost
    // key has no queue (and the row named is the writer's own, which it may
    // hold itself: no reason to try again at once).
    switch (locks_->Enqueue(tx, blocked.row_id, &holder)) {
      case RowLocks::Place::kHeld:
      case RowLocks::Place::kNotLocked:
        // Passed to tx, or free since: the write tries again.
        return common::Status::OK();
      case RowLocks::Place::kQueued:
        break;
    }
  }
  // A statement of its own that has changed nothing holds only rows passed
  // to it from queues it waited in (and the ranges it reads); two such
  // statements whose rows were passed crosswise (each waited for a
  // different holder of rows both want) wait for each other. Neither has
  // anything to take back, so the victim gives its rows on to the next
  // waiters and tries again instead of failing: autocommit statements
  // queue, they do not deadlock among themselves. Being the one of a cycle
  // that loses nothing, it is the victim chosen first.
  const bool gives_way = tx.single_statement() && tx.undo_log_size() == 0;
  common::Status st =
      manager.WaitForLock(tx, holder.owner, blocked.row_id, holder.generation, gives_way);
  if (st.ok()) return st;
  locks_->LeaveQueues(tx.id());
  if (st.kind() == common::ErrorKind::kLockDeadlock && gives_way) {
    // The range a range write holds stays held through the new choice
    // (RangeLocks::GiveWay), or a row could slip into the range between
    // the choice and the statement's commit.
    manager.GiveWay(tx);
    return common::Status::OK();
  }
  return st;
}

void Table::LeaveLockQueues(const txn::Transaction* tx) {
  if (tx != nullptr) locks_->LeaveQueues(tx->id());
}

}  // namespace brenvik::storage::memory
