#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "storage/txn/transaction.h"

namespace brenvik::storage::txn {

// One wait in the wait-for graph: `from` waits for `to` to release `row_id`.
struct WaitEdge {
  TransactionID from_txn_id = 0;
  TransactionID to_txn_id = 0;
  uint64_t row_id = 0;
  std::chrono::steady_clock::time_point start_time;
  // Whether `from`, chosen as a victim, gives way (lets its locks go and
  // tries again) rather than failing: it has nothing to take back.
  bool gives_way = false;
};

// Looks for cycles in a wait-for graph between transactions on a task of
// its own, every `interval` (100 ms by default), and hands a victim of a
// cycle to `on_victim`: the youngest of those whose wait gives way, or the
// youngest of all when none does. A waiter that gives way loses nothing,
// while one that fails loses its work; choosing the youngest regardless
// would keep failing a writer retried by its client (it is always the
// youngest) against older statements that gave way and came back. Row-lock waits of the tables
// (TransactionManager::WaitForLock) add and remove the edges.
//
// Owned by its TransactionManager. The task runs from construction until
// Stop (or destruction), which sets the stop flag, wakes it and joins it.
// Thread-safe: the graph is guarded by `mu_`; the task searches under the
// shared lock and calls `on_victim` holding no lock.
class DeadlockDetector {
 public:
  using VictimHandler =
      std::function<void(TransactionID victim, const std::vector<TransactionID>& cycle)>;

  static constexpr std::chrono::milliseconds kDefaultInterval{100};

  DeadlockDetector(std::chrono::milliseconds lock_timeout, VictimHandler on_victim,
                   std::chrono::milliseconds interval = kDefaultInterval);
  ~DeadlockDetector();
  DeadlockDetector(const DeadlockDetector&) = delete;
  DeadlockDetector& operator=(const DeadlockDetector&) = delete;

  // Stops the task and waits for it to end. Idempotent.
  void Stop() EXCLUDES(stop_mu_);
  bool stopped() const EXCLUDES(stop_mu_);

  // Records that `from` waits for `to` over `row_id` (replacing an earlier
  // edge between the two); `gives_way` as in WaitEdge.
  void AddWaitEdge(TransactionID from, TransactionID to, uint64_t row_id,
                   bool gives_way = false) EXCLUDES(mu_);
  // Looks for a cycle now, as a tick of the task does, handing its victim
  // to `on_victim`: called as a wait begins (after AddWaitEdge), since only
  // a new wait closes a cycle, so a deadlock ends at once rather than up to
  // an interval later while every transaction queued behind its rows
  // waits too. The task's ticks stay for a cycle a look missed (its victim
  // had not begun waiting yet). Nothing once stopped.
  void CheckNow() EXCLUDES(mu_, stop_mu_);
  // Forgets the edges from `id` (its wait ended).
  void RemoveWaits(TransactionID id) EXCLUDES(mu_);
  // Forgets every edge from or to `id` (it finished).
  void RemoveTransaction(TransactionID id) EXCLUDES(mu_);

  // One cycle of the graph as a path whose last element repeats its first
  // (4, 7, 5, 4), or an empty list when there is none.
  std::vector<TransactionID> DetectCycle() const EXCLUDES(mu_);
  // The victim of a cycle as DetectCycle returns it: the youngest (largest)
  // id among the members in `giving_way`, or of all members when none is.
  // REQUIRES: cycle is not empty.
  static TransactionID SelectVictim(const std::vector<TransactionID>& cycle,
                                    const std::set<TransactionID>& giving_way = {});

  std::chrono::milliseconds lock_timeout() const { return lock_timeout_; }

 private:
  struct Found {
    std::vector<TransactionID> cycle;
    TransactionID victim = 0;
    // The victim's edge of the cycle, as found.
    std::optional<WaitEdge> edge;
  };

  void Run() EXCLUDES(mu_, stop_mu_);
  // One look: CheckDeadlock, then the victim's handler (no lock held).
  void LookOnce() EXCLUDES(mu_);
  // Forgets `edge` unless its wait has ended and another began since.
  void RemoveEdgeIfSame(const WaitEdge& edge) EXCLUDES(mu_);
  std::optional<Found> CheckDeadlock() const EXCLUDES(mu_);
  bool SearchLocked(TransactionID t, std::map<TransactionID, bool>& on_path,
                    std::vector<TransactionID>& path, std::vector<TransactionID>* cycle) const
      REQUIRES_SHARED(mu_);

  // Constant after construction.
  const std::chrono::milliseconds lock_timeout_;
  const std::chrono::milliseconds interval_;
  const VictimHandler on_victim_;

  mutable platform::SharedMutex mu_;
  // Waiting transaction -> awaited transaction -> the wait.
  std::map<TransactionID, std::map<TransactionID, WaitEdge>> wait_graph_ GUARDED_BY(mu_);
  // Awaited transaction -> the transactions waiting for it.
  std::map<TransactionID, std::vector<TransactionID>> waiters_ GUARDED_BY(mu_);

  // The stop signal: a flag and the condition the task sleeps on. A plain
  // std::mutex because the condition variable needs one.
  mutable std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopped_ = false;  // guarded by stop_mu_
  std::mutex join_mu_;    // serialises the joins of concurrent Stop calls
  std::thread task_;
};

}  // namespace brenvik::storage::txn
