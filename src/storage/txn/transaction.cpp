#include "storage/txn/transaction.h"

namespace brenvik::storage::txn {

TransactionState Transaction::state() const {
  platform::MutexLock lock(mu_);
  return state_;
}

size_t Transaction::undo_log_size() const {
  platform::MutexLock lock(mu_);
  return undo_log_.size();
}

std::vector<UndoLogEntry> Transaction::undo_log() const {
  platform::MutexLock lock(mu_);
  return undo_log_;
}

}  // namespace brenvik::storage::txn
