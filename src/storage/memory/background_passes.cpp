/*
 * Runs a function on its own thread once per period until Stop, which waits for a running pass to
 * end. PutOff and TryLater let a pass skip a failing key for a growing number of passes. They use
 * pass_ and put_off_ without the lock, so they belong on the pass thread.
 */
#include "storage/memory/background_passes.h"

#include <algorithm>
#include <new>

namespace brenvik::storage::memory {

void BackgroundPasses::Start(std::function<void()> pass) {
  thread_ = std::thread([this, pass = std::move(pass)] { Run(pass); });
}

void BackgroundPasses::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stop_flag_.store(true);
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundPasses::Run(const std::function<void()>& pass) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait_for(lock, period_, [this] { return stopping_; });
      if (stopping_) return;
    }
    ++pass_;
    try {
      pass();
    } catch (const std::bad_alloc&) {
      // Out of memory for this pass: the next one tries again.
    }
  }
}

bool BackgroundPasses::PutOff(const std::string& key) const {
  auto it = put_off_.find(key);
  return it != put_off_.end() && pass_ < it->second.next_pass;
}

bool BackgroundPasses::TryLater(const std::string& key) {
  auto [it, first] = put_off_.try_emplace(key);
  Delay& d = it->second;
  // Delays double from 1 to at most 64 passes. A first failure in pass 10 allows a retry in pass
  // 11; a second one there skips pass 12 and allows 13.
  d.passes = std::min<uint64_t>(d.passes == 0 ? 1 : d.passes * 2, 64);
  d.next_pass = pass_ + d.passes;
  return first;
}

}  // namespace brenvik::storage::memory
