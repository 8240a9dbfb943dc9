#include "sql/executor/range_locks.h"

#include <algorithm>

namespace brenvik::sql::executor {

using storage::txn::TransactionID;

void RangeLocks::Add(storage::txn::Transaction& tx, const void* table,
                     std::shared_ptr<const RangePredicate> range) {
  platform::MutexLock lock(mu_);
  const bool first = std::none_of(held_.begin(), held_.end(),
                                  [&](const Held& h) { return h.owner == tx.id(); });
  // Before the range is visible: a transaction that meets it waits until
  // tx's locks are released, which then includes this one.
  if (first) storage::txn::DefaultTransactionManager().NoteLockHolder(tx, shared_from_this());
  held_.push_back(Held{tx.id(), table, std::move(range), next_seq_++});
  count_.fetch_add(1, std::memory_order_seq_cst);
}

bool RangeLocks::AnyOn(const void* table) const {
  if (count_.load(std::memory_order_seq_cst) == 0) return false;
  platform::MutexLock lock(mu_);
  return std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return h.table == table; });
}

TransactionID RangeLocks::HolderCovering(TransactionID me, const void* table,
                                         const storage::memory::Row& row, uint64_t before,
                                         uint64_t* generation) const {
  if (count_.load(std::memory_order_seq_cst) == 0) return 0;
  std::vector<std::pair<Held, uint64_t>> on_table;
  {
    platform::MutexLock lock(mu_);
    for (const Held& h : held_) {
      if (h.table == table && h.owner != me && h.seq < before) {
        // Read with the range, under the lock a GiveWay renumbers it under:
        // a wait for this owner then ends at its next release or GiveWay.
        on_table.emplace_back(
            h, generation != nullptr
                   ? storage::txn::DefaultTransactionManager().HoldGeneration(h.owner)
                   : 0);
      }
    }
  }
  // Judged outside the lock: a predicate evaluates expressions.
  for (const auto& [h, held_generation] : on_table) {
    if (h.range->Covers(row)) {
      if (generation != nullptr) *generation = held_generation;
      return h.owner;
    }
  }
  return 0;
}

common::Status RangeLocks::WaitUntilFree(storage::txn::Transaction& tx, const void* table,
                                         const std::vector<storage::memory::Row>& rows) {
  if (count_.load(std::memory_order_seq_cst) == 0) return common::Status::OK();
  // Only the ranges held before the check began: one taken later reads
  // the rows after them (seeing them as locked rows, so it waits for this
  // transaction), and waiting for every newcomer would starve the writer.
  uint64_t before = 0;
  {
    platform::MutexLock lock(mu_);
    before = next_seq_;
  }
  for (const storage::memory::Row& row : rows) {
    // After each wait the row is judged again: another range may hold it.
    uint64_t generation = 0;
    for (TransactionID owner = HolderCovering(tx.id(), table, row, before, &generation);
         owner != 0; owner = HolderCovering(tx.id(), table, row, before, &generation)) {
      RETURN_IF_ERROR(
          storage::txn::DefaultTransactionManager().WaitForLock(tx, owner, 0, generation));
    }
  }
  return common::Status::OK();
}

void RangeLocks::ReleaseLocks(TransactionID id) {
  std::vector<Held> gone;  // the predicates are freed outside the lock
  platform::MutexLock lock(mu_);
  auto keep = std::stable_partition(held_.begin(), held_.end(),
                                    [&](const Held& h) { return h.owner != id; });
  const size_t n = static_cast<size_t>(held_.end() - keep);
  gone.assign(std::make_move_iterator(keep), std::make_move_iterator(held_.end()));
  held_.erase(keep, held_.end());
  count_.fetch_sub(n, std::memory_order_seq_cst);
}

bool RangeLocks::GiveWay(TransactionID id) {
  platform::MutexLock lock(mu_);
  bool kept = false;
  for (Held& h : held_) {
    if (h.owner != id) continue;
    h.seq = next_seq_++;
    kept = true;
  }
  return kept;
}

RangeLocks& DefaultRangeLocks() {
  static const std::shared_ptr<RangeLocks> locks = std::make_shared<RangeLocks>();
  return *locks;
}

}  // namespace brenvik::sql::executor
