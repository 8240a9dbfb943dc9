#include "storage/txn/transaction_manager.h"

#include <algorithm>
#include <iterator>

#include "common/logger.h"

namespace brenvik::storage::txn {
namespace {

// Ids are unique across every manager of the process.
std::atomic<TransactionID> next_txn_id{0};

std::atomic<TransactionManager*> default_manager{nullptr};

// How often a row-lock wait looks at its session's stop request.
constexpr std::chrono::milliseconds kInterruptCheck{100};

}  // namespace

TransactionManager::TransactionManager()
    : detector_(std::make_unique<DeadlockDetector>(
          kDefaultLockTimeout, [this](TransactionID victim, const std::vector<TransactionID>&) {
            // The victim's own session rolls it back once its wait ends.
            MarkDeadlockVictim(victim);
          })) {}

TransactionManager::~TransactionManager() { Shutdown(); }

void TransactionManager::Shutdown() { detector_->Stop(); }

void TransactionManager::SeedIds(TransactionID last) {
  TransactionID now = next_txn_id.load();
  while (now < last && !next_txn_id.compare_exchange_weak(now, last)) {
  }
}

std::shared_ptr<Transaction> TransactionManager::Begin(UndoJournal* journal) {
  const TransactionID id = next_txn_id.fetch_add(1) + 1;
  auto tx = std::make_shared<Transaction>(id, journal);
  platform::WriterLock lock(mu_);
  active_txns_.emplace(id, tx);
  return tx;
}

bool TransactionManager::Commit(Transaction& tx) {
  platform::MutexLock tx_lock(tx.mu_);
  if (tx.state_ != TransactionState::kActive) return false;
  tx.undo_log_.clear();
  tx.state_ = TransactionState::kCommitted;
  platform::WriterLock lock(mu_);
  active_txns_.erase(tx.id());
  return true;
}

std::optional<std::vector<UndoLogEntry>> TransactionManager::Rollback(Transaction& tx) {
  platform::MutexLock tx_lock(tx.mu_);
  return RollbackLocked(tx);
}

std::optional<std::vector<UndoLogEntry>> TransactionManager::RollbackLocked(Transaction& tx) {
  if (tx.state_ != TransactionState::kActive) return std::nullopt;
  std::vector<UndoLogEntry> entries = std::move(tx.undo_log_);
  tx.undo_log_.clear();
  tx.state_ = TransactionState::kRolledBack;
  {
    platform::WriterLock lock(mu_);
    active_txns_.erase(tx.id());
  }
  std::reverse(entries.begin(), entries.end());
  return entries;
}

std::optional<std::vector<UndoLogEntry>> TransactionManager::RollbackTo(Transaction& tx,
                                                                       size_t keep) {
  platform::MutexLock tx_lock(tx.mu_);
  if (tx.state_ != TransactionState::kActive) return std::nullopt;
  std::vector<UndoLogEntry> newer;
  while (tx.undo_log_.size() > keep) {
    newer.push_back(std::move(tx.undo_log_.back()));
    tx.undo_log_.pop_back();
  }
  return newer;
}

void TransactionManager::AddUndoLog(Transaction& tx, UndoLogEntry entry) {
  platform::MutexLock tx_lock(tx.mu_);
  if (tx.state_ == TransactionState::kActive) tx.undo_log_.push_back(std::move(entry));
}

void TransactionManager::AddUndoLogs(Transaction& tx, std::vector<UndoLogEntry>& entries) {
  if (entries.empty()) return;
  platform::MutexLock tx_lock(tx.mu_);
  if (tx.state_ != TransactionState::kActive) return;
  if (tx.undo_log_.empty()) {
    tx.undo_log_ = std::move(entries);
    return;
  }
  tx.undo_log_.insert(tx.undo_log_.end(), std::make_move_iterator(entries.begin()),
                      std::make_move_iterator(entries.end()));
}

bool TransactionManager::RollbackDeadlockVictim(TransactionID id) {
  std::shared_ptr<Transaction> tx = Find(id);
  if (tx == nullptr) return false;
  platform::MutexLock tx_lock(tx->mu_);
  if (!RollbackLocked(*tx).has_value()) return false;
  tx->state_ = TransactionState::kDeadlockVictim;
  return true;
}

void TransactionManager::NoteLockHolder(Transaction& tx, std::shared_ptr<LockHolder> holder) {
  {
    platform::MutexLock tx_lock(tx.mu_);
    tx.holders_.push_back(std::move(holder));
  }
  std::lock_guard<std::mutex> lock(wait_mu_);
  holding_.try_emplace(tx.id(), ++next_generation_);
}

uint64_t TransactionManager::HoldGeneration(TransactionID owner) {
  std::lock_guard<std::mutex> lock(wait_mu_);
  auto it = holding_.find(owner);
  return it == holding_.end() ? 0 : it->second;
}

void TransactionManager::GiveWay(Transaction& tx) {
  std::vector<std::shared_ptr<LockHolder>> holders;
  {
    platform::MutexLock tx_lock(tx.mu_);
    holders.swap(tx.holders_);
  }
  std::vector<std::shared_ptr<LockHolder>> kept;
  for (const auto& holder : holders) {
    if (holder->GiveWay(tx.id())) kept.push_back(holder);
  }
  if (!kept.empty()) {
    platform::MutexLock tx_lock(tx.mu_);
    tx.holders_.insert(tx.holders_.end(), kept.begin(), kept.end());
  }
  detector_->RemoveTransaction(tx.id());
  {
    std::lock_guard<std::mutex> lock(wait_mu_);
    // A new generation rather than a brief absence: a waiter that wakes
    // late still sees that tx gave way.
    if (kept.empty()) {
      holding_.erase(tx.id());
    } else {
      holding_[tx.id()] = ++next_generation_;
    }
    victims_.erase(tx.id());
    WakeWaitsForLocked(tx.id());
  }
}

void TransactionManager::WakeWaitsForLocked(TransactionID owner) {
  auto [first, last] = waits_by_owner_.equal_range(owner);
  for (auto it = first; it != last; ++it) it->second->cv.notify_one();
}

void TransactionManager::ReleaseLocks(Transaction& tx) {
  // Others may build on the rows once their locks go: changes no commit
  // waited for (nothing when it did) are made durable first.
  if (common::Status st = tx.WaitDurable(); !st.ok()) {
    common::Log("Warning: transaction {}: {}", tx.id(), st.message());
  }
  std::vector<std::shared_ptr<LockHolder>> holders;
  {
    platform::MutexLock tx_lock(tx.mu_);
    holders.swap(tx.holders_);
  }
  for (const auto& holder : holders) holder->ReleaseLocks(tx.id());
  detector_->RemoveTransaction(tx.id());
  std::lock_guard<std::mutex> lock(wait_mu_);
  holding_.erase(tx.id());
  victims_.erase(tx.id());
  WakeWaitsForLocked(tx.id());
}

common::Status TransactionManager::WaitForLock(Transaction& waiter, TransactionID owner,
                                               uint64_t row_id, std::optional<uint64_t> seen,
                                               bool gives_way) {
  const auto deadline = std::chrono::steady_clock::now() + waiter.lock_wait_timeout();
  const TransactionID me = waiter.id();
  platform::Interrupt* const interrupt = waiter.interrupt();
  LockWait wait;
  wait.waiter = me;
  wait.owner = owner;
  {
    // Before the edge: the detector may choose this wait as soon as it
    // sees the edge.
    std::lock_guard<std::mutex> lock(wait_mu_);
    waiting_.insert(me);
    waits_by_owner_.emplace(owner, &wait);
    waits_by_waiter_[me] = &wait;
  }
  detector_->AddWaitEdge(me, owner, row_id, gives_way);
  // A cycle this wait closes ends now: its victim (maybe this wait) is
  // marked before anyone sleeps on it.
  detector_->CheckNow();
  bool victim = false;
  bool released = false;
  bool interrupted = false;
  auto done = [&] {
    victim = victims_.contains(me);
    auto it = holding_.find(owner);
    if (!seen.has_value()) seen = it == holding_.end() ? 0 : it->second;
    released = it == holding_.end() || it->second != *seen;
    return victim || released;
  };
  // Under wait_mu_, as the wait ends.
  auto unregister = [&] {
    victims_.erase(me);
    waiting_.erase(me);
    auto [first, last] = waits_by_owner_.equal_range(owner);
    for (auto it = first; it != last; ++it) {
      if (it->second == &wait) {
        waits_by_owner_.erase(it);
        break;
      }
    }
    if (auto it = waits_by_waiter_.find(me); it != waits_by_waiter_.end() && it->second == &wait) {
      waits_by_waiter_.erase(it);
    }
  };
  for (;;) {
    std::unique_lock<std::mutex> lock(wait_mu_);
    const auto now = std::chrono::steady_clock::now();
    if (interrupted || now >= deadline) {
      done();
      unregister();
      break;
    }
    // Wakes now and then to look at the session's stop request.
    const auto until = interrupt != nullptr ? std::min(deadline, now + kInterruptCheck) : deadline;
    if (wait.cv.wait_until(lock, until, done)) {
      unregister();
      break;
    }
    lock.unlock();
    // The check may look at the client's connection: not under the lock.
    interrupted = interrupt != nullptr && interrupt->PollNow();
  }
  detector_->RemoveWaits(me);
  if (victim) {
    return common::Status(common::ErrorKind::kLockDeadlock,
                          "Deadlock found when trying to get lock; try restarting transaction");
  }
  if (released) return common::Status::OK();
  if (interrupted) return platform::Interrupt::Interrupted();
  return common::Status(common::ErrorKind::kLockWaitTimeout,
                        "Lock wait timeout exceeded; try restarting transaction");
}

void TransactionManager::MarkDeadlockVictim(TransactionID id) {
  {
    std::lock_guard<std::mutex> lock(wait_mu_);
    // A cycle found just before its victim's wait ended (its owner let go)
    // is gone: marked now, the victim's next wait, which may close no
    // cycle, would fail at once.
    if (!waiting_.contains(id)) return;
    victims_.insert(id);
    if (auto it = waits_by_waiter_.find(id); it != waits_by_waiter_.end()) {
      it->second->cv.notify_one();
    }
  }
}

std::shared_ptr<Transaction> TransactionManager::Find(TransactionID id) const {
  platform::ReaderLock lock(mu_);
  auto it = active_txns_.find(id);
  return it == active_txns_.end() ? nullptr : it->second;
}

size_t TransactionManager::active_count() const {
  platform::ReaderLock lock(mu_);
  return active_txns_.size();
}

TransactionManager& DefaultTransactionManager() {
  // Built once, also when several tasks make the first call together; kept
  // until the process ends (its task is stopped by the shutdown call).
  static TransactionManager* const manager = [] {
    auto* m = new TransactionManager();
    default_manager.store(m);
    return m;
  }();
  return *manager;
}

void ShutdownDefaultTransactionManager() {
  if (TransactionManager* m = default_manager.load()) m->Shutdown();
}

}  // namespace brenvik::storage::txn
