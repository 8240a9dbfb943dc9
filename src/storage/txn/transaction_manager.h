#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <optional>
#include <vector>

#include "common/status.h"
#include "platform/mutex.h"
#include "storage/txn/deadlock_detector.h"
#include "storage/txn/transaction.h"

namespace brenvik::storage::txn {

inline constexpr std::chrono::milliseconds kDefaultLockTimeout{30'000};

// Hands out transactions with increasing ids (from one process-wide atomic
// counter, so the first transaction of the process is 1), keeps the active
// ones, and owns the deadlock detector.
//
// A transaction is active from Begin until Commit, Rollback or
// RollbackDeadlockVictim; afterwards it takes no undo entries, cannot be
// committed and rolls back to nothing. No operation fails.
//
// Row locks: a table's lock set (LockHolder) tells the manager when a
// transaction takes its first lock there (NoteLockHolder); the locks stay
// until ReleaseLocks, which the session calls once the transaction's end
// is complete (its undo applied or its binary-log group written). A write
// that finds a row locked by another transaction drops the table's lock
// and waits in WaitForLock; the wait is an edge of the deadlock detector's
// graph. When the detector finds a cycle, one waiting transaction is marked
// a victim (the youngest of those that would give way, else the youngest:
// DeadlockDetector) and its wait ends with kLockDeadlock; its session then
// rolls it back (the manager applies no undo itself), or, for a statement
// that has changed nothing, the statement gives way (GiveWay) and tries
// again.
//
// Thread-safe: `mu_` guards the active set, `wait_mu_` the holders and
// victims that waits look at. Lock order: a table's lock, a lock set's
// lock, a transaction's mutex, `mu_`, `wait_mu_`; nothing is waited for
// while a table's lock is held.
class TransactionManager {
 public:
  TransactionManager();
  ~TransactionManager();
  TransactionManager(const TransactionManager&) = delete;
  TransactionManager& operator=(const TransactionManager&) = delete;

  // A new active transaction with the next id; its undo entries go to
  // `journal` first when that is not null.
  std::shared_ptr<Transaction> Begin(UndoJournal* journal = nullptr) EXCLUDES(mu_);
  // Makes every later id (of every manager) larger than `last`: the binary
  // log names committed transactions by id, so ids must not repeat across
  // restarts. Called at start, before any transaction begins.
  static void SeedIds(TransactionID last);
  // Discards tx's undo log; false when tx was not active.
  bool Commit(Transaction& tx) EXCLUDES(mu_);
  // Takes tx's undo entries, newest first; nullopt when tx was not active.
  std::optional<std::vector<UndoLogEntry>> Rollback(Transaction& tx) EXCLUDES(mu_);
  // Takes the entries newer than the first `keep` of tx's undo log, newest
  // first, and leaves tx active with the older ones (a savepoint, or the
  // start of a failed statement); nullopt when tx was not active.
  std::optional<std::vector<UndoLogEntry>> RollbackTo(Transaction& tx, size_t keep);
  // Appends `entry` to tx's undo log when tx is active; ignored otherwise.
  void AddUndoLog(Transaction& tx, UndoLogEntry entry);
  // Appends every one of `entries`, in order, with one hold of tx's mutex
  // (a batch's rows); ignored when tx is not active. Leaves `entries`
  // moved from.
  void AddUndoLogs(Transaction& tx, std::vector<UndoLogEntry>& entries);
  // Rolls the active transaction `id` back (its entries are dropped, not
  // applied) and marks it a deadlock victim; false when no active
  // transaction has that id.
  bool RollbackDeadlockVictim(TransactionID id) EXCLUDES(mu_);

  // Records that `holder` keeps locks of tx (called once per holder, with
  // the holder's lock held, before the first lock is visible).
  void NoteLockHolder(Transaction& tx, std::shared_ptr<LockHolder> holder) EXCLUDES(wait_mu_);
  // Drops every row lock of tx, forgets its waits and wakes the waiters.
  // Idempotent.
  void ReleaseLocks(Transaction& tx) EXCLUDES(wait_mu_);
  // A statement of its own that has changed nothing and lost a deadlock
  // gives way instead of failing: its row locks pass on as in ReleaseLocks,
  // while what a holder keeps for it (LockHolder::GiveWay) stays held, as
  // taken anew; every transaction waiting for it wakes and looks again.
  void GiveWay(Transaction& tx) EXCLUDES(wait_mu_);
  // A number that changes whenever `owner` releases its locks or gives way,
  // and is never the same again for it (0: it holds none): what a waiter
  // saw when it found `owner` holding what it wants, for WaitForLock's
  // `seen`. A bare "holds or not" would miss a release followed at once by
  // new locks (a statement giving way takes its rows again).
  uint64_t HoldGeneration(TransactionID owner) EXCLUDES(wait_mu_);
  // Waits until `owner` has released its locks or given way since `seen`
  // (its HoldGeneration when the caller found it holding what it wants;
  // none: as the wait begins). OK then (the caller tries again);
  // kLockDeadlock "Deadlock found when trying to get lock; try
  // restarting transaction" when waiter is chosen as a deadlock victim
  // (also when it was chosen before this wait); kLockWaitTimeout "Lock
  // wait timeout exceeded; try restarting transaction" after waiter's
  // lock_wait_timeout; kQueryInterrupted when waiter's interrupt asks its
  // statement to stop (looked at about every 100 ms). `gives_way`: the
  // caller gives way (GiveWay) on kLockDeadlock rather than failing, which
  // makes it the deadlock detector's first choice. The caller holds no
  // table lock.
  common::Status WaitForLock(Transaction& waiter, TransactionID owner, uint64_t row_id,
                             std::optional<uint64_t> seen = std::nullopt,
                             bool gives_way = false) EXCLUDES(wait_mu_);
  // Ends the wait of `id` with kLockDeadlock (the detector's handler);
  // ignored when `id` is not waiting.
  void MarkDeadlockVictim(TransactionID id) EXCLUDES(wait_mu_);

  // The active transaction with that id, or null.
  std::shared_ptr<Transaction> Find(TransactionID id) const EXCLUDES(mu_);
  size_t active_count() const EXCLUDES(mu_);

  DeadlockDetector& deadlock_detector() { return *detector_; }
  // Stops the deadlock detector's task and joins it (the entry point calls
  // this at shutdown). Idempotent; the manager stays usable otherwise.
  void Shutdown();

 private:
  std::optional<std::vector<UndoLogEntry>> RollbackLocked(Transaction& tx) REQUIRES(tx.mu_)
      EXCLUDES(mu_);

  mutable platform::SharedMutex mu_;
  std::map<TransactionID, std::shared_ptr<Transaction>> active_txns_ GUARDED_BY(mu_);

  // One row-lock wait, on its waiter's stack while it is registered (under
  // `wait_mu_`): woken alone when the transaction it waits for releases or
  // gives way, or when it is chosen as a victim, so the end of one
  // transaction wakes only the waits that may now go on.
  struct LockWait {
    TransactionID waiter = 0;
    TransactionID owner = 0;
    std::condition_variable cv;
  };
  // Wakes every wait registered for `owner`. REQUIRES: wait_mu_ held.
  void WakeWaitsForLocked(TransactionID owner);

  // Guarded by wait_mu_ (a plain std::mutex, as the condition variables
  // need one): the transactions holding row locks (each with its hold
  // generation), the transactions in a wait, and the victims whose wait is
  // to end.
  std::mutex wait_mu_;
  std::map<TransactionID, uint64_t> holding_;
  uint64_t next_generation_ = 0;
  std::set<TransactionID> waiting_;
  std::set<TransactionID> victims_;
  // The waits registered, by the transaction they wait for and by waiter:
  // the end of one that no one waits for wakes no one.
  std::multimap<TransactionID, LockWait*> waits_by_owner_;
  std::map<TransactionID, LockWait*> waits_by_waiter_;
  // Made last, so its task starts only when the rest is ready; its handler
  // calls back into this manager.
  std::unique_ptr<DeadlockDetector> detector_;
};

// The process-wide manager, made on the first call (which starts the
// deadlock detector) and kept until the process ends.
TransactionManager& DefaultTransactionManager();

// Stops the process-wide manager's detector task when the manager was ever
// made; the entry point calls it at shutdown.
void ShutdownDefaultTransactionManager();

}  // namespace brenvik::storage::txn
