#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/mutex.h"

namespace brenvik::storage::memory {

// Each row's own mutex, made on first use and reference-counted: an entry
// lives while some task holds or waits for its mutex and is erased when the
// last one releases it, so erasing never frees a mutex in use and the map
// holds only rows being changed right now.
//
// Thread-safe: `mu_` guards the map only while an entry is looked up,
// added, counted or removed; it is never held while waiting for a row's
// mutex.
class RowMutexes {
  struct Slot {
    platform::Mutex mu;
    size_t refs = 0;
  };

 public:
  // Holds one row's mutex for its scope.
  class Lock {
   public:
    Lock(RowMutexes& owner, uint64_t row_id);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    RowMutexes& owner_;
    uint64_t row_id_;
    Slot* slot_;
  };

  // The number of rows whose mutex is held or awaited (for tests).
  size_t size() const EXCLUDES(mu_);

 private:
  Slot* Acquire(uint64_t row_id) EXCLUDES(mu_);
  void Release(uint64_t row_id, Slot* slot) EXCLUDES(mu_);

  mutable platform::Mutex mu_;
  std::unordered_map<uint64_t, std::unique_ptr<Slot>> slots_ GUARDED_BY(mu_);
};

}  // namespace brenvik::storage::memory
