#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/status.h"
#include "platform/mutex.h"
#include "storage/memory/row.h"
#include "storage/txn/transaction.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::sql::executor {

// What a range write read: says whether a row image falls in it.
class RangePredicate {
 public:
  virtual ~RangePredicate() = default;
  // Whether `row` (a whole row of the locked table) lies in the range; true
  // when that cannot be told.
  virtual bool Covers(const storage::memory::Row& row) const = 0;
};

// The ranges the open range writes read (an UPDATE or DELETE whose WHERE is
// no unique-key equality), each held by its transaction until that ends, so
// that no other transaction puts a row into it meanwhile: a replay of the
// binary log, in commit order, then finds the rows the range write found.
// An insert, or an update that moves a row, into a range another
// transaction holds waits for that transaction to end (the row-lock wait:
// innodb_lock_wait_timeout, deadlock detection).
//
// A range is registered before the write reads its rows (and kept while
// the write gives way in a deadlock and chooses again), and a new row is
// checked both before it is written and after (when it is visible to the
// range write's read as a locked row): of two that meet, one waits for the
// other (or, rarely, each for the other: a deadlock, ERR 1213 for one).
//
// Thread-safe; one process-wide instance. Its lock comes before a
// transaction's mutex and the manager's wait lock; nothing waits under it.
class RangeLocks final : public storage::txn::LockHolder,
                         public std::enable_shared_from_this<RangeLocks> {
 public:
  // Holds `range` of `table` (the table object's address) for `tx` until tx
  // releases its locks.
  void Add(storage::txn::Transaction& tx, const void* table,
           std::shared_ptr<const RangePredicate> range);
  // The transaction (not `me`) holding a range of `table` taken before the
  // `before`th one that covers `row`, or 0; with its hold generation as the
  // range was found (TransactionManager::HoldGeneration) in `*generation`.
  storage::txn::TransactionID HolderCovering(storage::txn::TransactionID me, const void* table,
                                             const storage::memory::Row& row, uint64_t before,
                                             uint64_t* generation = nullptr) const;
  // Waits until no other transaction holds a range of `table` covering any
  // of `rows`: OK, or the wait's failure (kLockWaitTimeout, kLockDeadlock,
  // kQueryInterrupted). Without any range held anywhere, returns at once.
  common::Status WaitUntilFree(storage::txn::Transaction& tx, const void* table,
                               const std::vector<storage::memory::Row>& rows);
  // Whether any transaction holds a range of `table` now.
  bool AnyOn(const void* table) const;
  void ReleaseLocks(storage::txn::TransactionID id) override;
  // A statement giving way in a deadlock (TransactionManager::GiveWay) keeps
  // its ranges, since it chooses its rows again: they count as taken now,
  // so the writers waiting for them go on (and the statement, choosing
  // after them, finds their rows) while later ones still wait.
  bool GiveWay(storage::txn::TransactionID id) override;

 private:
  struct Held {
    storage::txn::TransactionID owner;
    const void* table;
    std::shared_ptr<const RangePredicate> range;
    uint64_t seq;  // the order ranges were taken in
  };
  mutable platform::Mutex mu_;
  std::vector<Held> held_ GUARDED_BY(mu_);  // few at a time
  uint64_t next_seq_ GUARDED_BY(mu_) = 0;
  // How many ranges are held: the common case (none) costs one load.
  std::atomic<size_t> count_{0};
};

// The process-wide set, made on the first call.
RangeLocks& DefaultRangeLocks();

}  // namespace brenvik::sql::executor
