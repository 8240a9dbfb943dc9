/*
 * Reads the stop flag first, then, at most once per interval across tasks, asks the client probe
 * and turns a positive answer into a lasting end.
 */
#include "platform/interrupt.h"

#include <time.h>

#include "common/error_kind.h"

namespace brenvik::platform {

int64_t CoarseMonotonicNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool Interrupt::PollNow() {
  if (stop_.load(std::memory_order_relaxed)) return true;
  if (!probe_) return false;
  const int64_t now = CoarseMonotonicNanos();
  int64_t next = next_probe_ns_.load(std::memory_order_relaxed);
  if (now < next) return false;
  // One task of the statement asks; the others go on.
  if (!next_probe_ns_.compare_exchange_strong(next, now + kProbeIntervalNs,
                                              std::memory_order_relaxed)) {
    // Another task moved the deadline first; if its probe finds the client gone, this task sees
    // stop_ at a later check.
    return false;
  }
  if (!probe_()) return false;
  // Sets end_ too, so ClearStop cannot revive the session.
  RequestEnd();
  return true;
}

common::Status Interrupt::Interrupted() {
  return common::Status(common::ErrorKind::kQueryInterrupted, "Query execution was interrupted");
}

}  // namespace brenvik::platform
