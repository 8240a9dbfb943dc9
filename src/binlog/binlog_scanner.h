#pragma once

#include <cstdint>
#include <optional>

#include "binlog/binlog_format.h"
#include "common/status.h"
#include "platform/append_file.h"

namespace brenvik::binlog {

// What the walk over a log file's event headers found.
struct BinlogScan {
  enum class Tail {
    kClean,        // the file ends exactly after its last event
    kTorn,         // a cut-off event (or unwritten zero bytes) follows `valid_size`
    kUndecodable,  // at `valid_size` lies a header of an unknown event type
  };
  Tail tail = Tail::kClean;
  // Bytes from the start up to the end of the last whole event.
  uint64_t valid_size = 0;
  uint64_t event_count = 0;
  // The type of the last whole event, when there is one.
  std::optional<BinlogEventType> last_type;
};

// Walks the event headers of `file` from its start, reading in large chunks
// and skipping over payloads that lie beyond the current chunk, so the cost
// is one pass over the headers, not a copy of the file. A torn tail is a
// header cut short, a payload length that runs past the end of the file, or
// a run of zero bytes from an event boundary to the end (what a crash can
// leave after the file's size grew but before its data reached the disk).
// Fails only when a read fails.
common::Result<BinlogScan> ScanBinlogFile(const platform::AppendFile& file);

}  // namespace brenvik::binlog
