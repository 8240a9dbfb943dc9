#include "platform/mutex.h"

#include <thread>

namespace brenvik::platform {

void SharedMutex::WaitForWriters() const {
  // Writers wait only for the readers inside, whose reads are short: spin
  // a little, then poll at a coarse step until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + kMaxReaderWait;
  for (int spins = 0; waiting_writers_.load(std::memory_order_acquire) > 0; ++spins) {
    if (spins < 64) {
      std::this_thread::yield();
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

}  // namespace brenvik::platform
