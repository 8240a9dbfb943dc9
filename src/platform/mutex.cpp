#include "platform/mutex.h"

namespace brenvik::platform {

void SharedMutex::WaitForWriters() {
  // Writers wait only for the readers inside, whose reads are short; the
  // reader sleeps until the last waiting writer has the lock (it then
  // queues on the lock itself) or until the deadline. The counter is raised
  // before the writers are looked at, and a writer looks at it after it
  // stopped waiting (both sequentially consistent), so either the reader
  // sees no writer waiting or the writer sees the reader and wakes it.
  const auto deadline = std::chrono::steady_clock::now() + kMaxReaderWait;
  std::unique_lock<std::mutex> lock(held_back_mu_);
  held_back_readers_.fetch_add(1, std::memory_order_seq_cst);
  held_back_cv_.wait_until(lock, deadline, [this] {
    return waiting_writers_.load(std::memory_order_seq_cst) == 0;
  });
  held_back_readers_.fetch_sub(1, std::memory_order_seq_cst);
}

void SharedMutex::WakeHeldBackReaders() {
  { std::lock_guard<std::mutex> lock(held_back_mu_); }
  held_back_cv_.notify_all();
}

}  // namespace brenvik::platform
