#pragma once

#include <cstddef>
#include <deque>

#include "binlog/binlog_format.h"

namespace brenvik::binlog {

// The newest events a log manager wrote, kept in memory and bounded both by
// count and by bytes, so a run of huge statements cannot pin their texts.
//
// Not thread-safe: the owning BinlogManager calls it under its mutex.
class RecentEvents {
 public:
  static constexpr size_t kMaxEvents = 10000;
  static constexpr size_t kMaxBytes = size_t{4} << 20;

  RecentEvents() = default;
  RecentEvents(size_t max_events, size_t max_bytes)
      : max_events_(max_events), max_bytes_(max_bytes) {}

  // Adds a copy of `event`, then drops the oldest events until both limits
  // hold again. An event larger than the byte limit is not copied; it
  // empties the list, which always holds a run of the newest events.
  void Add(BinlogEvent event);

  size_t count() const { return events_.size(); }
  // Header plus payload bytes of the events kept.
  size_t bytes() const { return bytes_; }
  const std::deque<BinlogEvent>& events() const { return events_; }

 private:
  static size_t Cost(const BinlogEvent& event) { return kEventHeaderSize + event.data.size(); }

  size_t max_events_ = kMaxEvents;
  size_t max_bytes_ = kMaxBytes;
  std::deque<BinlogEvent> events_;
  size_t bytes_ = 0;
};

}  // namespace brenvik::binlog
