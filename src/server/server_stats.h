#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace brenvik::server {

// Process-wide counters that SHOW STATUS reports.
//
// Thread-safe: all counters are atomic; readers may see a value a moment old.
struct ServerStats {
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  std::atomic<uint64_t> connections{0};       // connection attempts accepted so far
  std::atomic<int64_t> threads_connected{0};  // logged-in sessions open now
  std::atomic<uint64_t> questions{0};         // statements received from clients
  std::atomic<uint64_t> threads_created{0};   // connection threads started so far
  std::atomic<int64_t> threads_cached{0};     // connection threads idle now, kept for reuse

  // Whole seconds since the process started.
  int64_t UptimeSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            started_at)
        .count();
  }
};

// The process-wide counters (created on first use, before the first client).
ServerStats& DefaultServerStats();

}  // namespace brenvik::server
