#include "binlog/recent_events.h"

#include <utility>

namespace brenvik::binlog {

void RecentEvents::Add(BinlogEvent event) {
  if (Cost(event) > max_bytes_) {
    // Older events kept past a newer one would no longer be the newest run.
    events_.clear();
    bytes_ = 0;
    return;
  }
  bytes_ += Cost(event);
  events_.push_back(std::move(event));
  while (events_.size() > max_events_ || bytes_ > max_bytes_) {
    bytes_ -= Cost(events_.front());
    events_.pop_front();
  }
}

}  // namespace brenvik::binlog
