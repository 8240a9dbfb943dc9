#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common/status.h"

namespace brenvik::platform {

// The stop request of one session's statements, and the one cheap check
// that long loops and waits make to honour it.
//
// A stop is asked for by KILL QUERY (the running statement only), by KILL
// or the server's stop (this statement and every later one), or found by
// the check itself: now and then it asks the session's probe whether the
// client has gone away, and a client found gone counts as KILL. The row
// loops call Poll (or Check) once per row; lock waits, which wake every
// 100 ms or so, call PollNow.
//
// The object also carries what the statement is waiting for, which the
// process list shows as its State.
//
// Thread-safe: every member is atomic. Poll and PollNow may run on several
// tasks of one statement at once (rows worked on in chunks); the probe is
// then asked by one of them.
class Interrupt {
 public:
  // True when the client's connection has closed or failed. Called only
  // from Poll and PollNow, at most once per kProbeInterval. Must not block.
  using ClientGoneProbe = std::function<bool()>;

  // How often, at most, the probe is asked.
  static constexpr int64_t kProbeIntervalNs = 100'000'000;
  // Poll looks at the clock once per this many calls.
  static constexpr uint32_t kClockEvery = 16;

  Interrupt() = default;
  explicit Interrupt(ClientGoneProbe probe) : probe_(std::move(probe)) {}
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;

  // KILL QUERY: the running statement stops at its next check.
  void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
  // KILL, the server's stop, a client gone: the running statement stops,
  // and so does every later one (the session is ending).
  void RequestEnd() {
    end_.store(true, std::memory_order_relaxed);
    stop_.store(true, std::memory_order_relaxed);
  }
  // A new statement begins: a stop asked of an earlier one is forgotten,
  // unless the session is ending.
  void ClearStop() {
    if (!end_.load(std::memory_order_relaxed)) stop_.store(false, std::memory_order_relaxed);
  }
  // Whether a stop is asked for now (no probe, no clock).
  bool stop_requested() const { return stop_.load(std::memory_order_relaxed); }
  // Whether the session is ending (KILL, the server's stop, a client gone).
  bool ending() const { return end_.load(std::memory_order_relaxed); }

  // True when the statement is to stop. One relaxed load per call; every
  // kClockEvery calls (of one task) a look at a coarse clock, and once
  // kProbeIntervalNs has passed since the last probe, the probe.
  bool Poll() {
    if (stop_.load(std::memory_order_relaxed)) return true;
    // Counted per task, so the workers of one statement share no counter.
    thread_local uint32_t calls = 0;
    if (++calls % kClockEvery != 0) return false;
    return PollNow();
  }
  // As Poll, looking at the clock at once (for waits that wake now and then).
  bool PollNow();
  // Poll as a status: kQueryInterrupted "Query execution was interrupted"
  // when the statement is to stop, OK otherwise.
  common::Status Check() { return Poll() ? Interrupted() : common::Status::OK(); }
  common::Status CheckNow() { return PollNow() ? Interrupted() : common::Status::OK(); }
  // The error a stopped statement ends with (ERR 1317, SQLSTATE 70100).
  static common::Status Interrupted();

  // What the statement waits for, as the process list's State shows it (a
  // text that lives as long as the program); null when it waits for
  // nothing in particular.
  const char* wait_state() const { return wait_state_.load(std::memory_order_relaxed); }

  // Sets the wait state for its own life, then puts back the one before.
  // A null `interrupt` makes it do nothing.
  class Waiting {
   public:
    Waiting(Interrupt* interrupt, const char* state)
        : interrupt_(interrupt),
          before_(interrupt != nullptr ? interrupt->wait_state_.exchange(state) : nullptr) {}
    ~Waiting() {
      if (interrupt_ != nullptr) interrupt_->wait_state_.store(before_);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    Interrupt* const interrupt_;
    const char* const before_;
  };

 private:
  // Constant after construction.
  const ClientGoneProbe probe_;

  // Atomic.
  std::atomic<bool> stop_{false};
  std::atomic<bool> end_{false};
  // When the probe may next be asked, on the coarse monotonic clock.
  std::atomic<int64_t> next_probe_ns_{0};
  std::atomic<const char*> wait_state_{nullptr};
};

// The coarse monotonic clock (a few milliseconds' resolution, cheap to
// read), in nanoseconds.
int64_t CoarseMonotonicNanos();

}  // namespace brenvik::platform
