/*
 * Gives all users of a row id the same mutex while any of them needs it: Lock counts itself in
 * through Acquire, then waits outside `mu_`, and its destructor undoes both.
 */
#include "storage/memory/row_mutexes.h"

namespace brenvik::storage::memory {

RowMutexes::Lock::Lock(RowMutexes& owner, uint64_t row_id)
    : owner_(owner), row_id_(row_id), slot_(owner.Acquire(row_id)) {
  slot_->mu.Lock();
}

RowMutexes::Lock::~Lock() {
  // Unlocked first, since Release may free the slot.
  slot_->mu.Unlock();
  owner_.Release(row_id_, slot_);
}

RowMutexes::Slot* RowMutexes::Acquire(uint64_t row_id) {
  platform::MutexLock lock(mu_);
  std::unique_ptr<Slot>& slot = slots_[row_id];
  if (slot == nullptr) slot = std::make_unique<Slot>();
  // Counted before waiting, so the holder's Release cannot erase it.
  ++slot->refs;
  return slot.get();
}

void RowMutexes::Release(uint64_t row_id, Slot* slot) {
  platform::MutexLock lock(mu_);
  if (--slot->refs == 0) slots_.erase(row_id);
}

size_t RowMutexes::size() const {
  platform::MutexLock lock(mu_);
  return slots_.size();
}

}  // namespace brenvik::storage::memory
