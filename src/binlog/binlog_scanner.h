#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
  // Where the file's last transaction begins when its events end before it
  // is whole (its xid event without the statement, or a group without its
  // COMMIT): a crash stopped its append, and it never committed.
  std::optional<uint64_t> unfinished_at;
  // The ids of the transactions the file holds whole, in file order, and
  // the largest id of any xid event.
  std::vector<uint64_t> committed;
  uint64_t max_xid = 0;
};

// Walks the event headers of `file` from its start, reading in large chunks
// and skipping over payloads that lie beyond the current chunk, so the cost
// is one pass over the headers, not a copy of the file. A torn tail is a
// header cut short, a payload length that runs past the end of the file, or
// a run of zero bytes from an event boundary to the end (what a crash can
// leave after the file's size grew but before its data reached the disk).
// A transaction is whole once its xid event is followed by its statement's
// query event, or by a group's BEGIN ... COMMIT. Fails only when a read
// fails.
common::Result<BinlogScan> ScanBinlogFile(const platform::AppendFile& file);

// The transactions the binary log in `dir` holds whole: the committed ones.
// Reads the newest `max_files` files (those a crash can have left
// transactions in flight in). A missing directory holds none.
struct BinlogCommits {
  std::set<uint64_t> committed;
  uint64_t max_xid = 0;
};
common::Result<BinlogCommits> ReadBinlogCommits(const std::string& dir, size_t max_files = 2);

}  // namespace brenvik::binlog
