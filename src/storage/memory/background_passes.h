#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace brenvik::storage::memory {

// The thread of a background task over the tables (the compaction, the
// index files): one pass every `period` until Stop, and the tables whose
// last try failed, tried again only after twice as many passes each time
// (up to 64), so a table that keeps failing costs little.
//
// Start and Stop are called by the owner; the put-off calls only from the
// pass, on this thread.
class BackgroundPasses {
 public:
  explicit BackgroundPasses(std::chrono::milliseconds period) : period_(period) {}
  ~BackgroundPasses() { Stop(); }
  BackgroundPasses(const BackgroundPasses&) = delete;
  BackgroundPasses& operator=(const BackgroundPasses&) = delete;

  // Runs `pass` every period on a thread of its own. A pass that runs out of
  // memory is dropped; the next one tries again (a thread that ended there
  // would end the process).
  void Start(std::function<void()> pass);
  // Ends the thread after the pass in progress, which sees `stop_flag` set.
  void Stop();
  // Set once Stop has begun: long work of a pass checks it to end early.
  const std::atomic<bool>& stop_flag() const { return stop_flag_; }

  // Whether `key` is still put off at this pass.
  bool PutOff(const std::string& key) const;
  // Puts `key` off for twice as many passes as last time; true when it was
  // not put off before (its first failure in a row).
  bool TryLater(const std::string& key);
  // `key` succeeded: it is due at every pass again.
  void Forget(const std::string& key) { put_off_.erase(key); }

 private:
  void Run(const std::function<void()>& pass);

  const std::chrono::milliseconds period_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mu_
  std::atomic<bool> stop_flag_{false};
  // Used by the thread alone.
  struct Delay {
    uint64_t passes = 0;
    uint64_t next_pass = 0;
  };
  uint64_t pass_ = 0;
  std::unordered_map<std::string, Delay> put_off_;
  std::thread thread_;
};

}  // namespace brenvik::storage::memory
