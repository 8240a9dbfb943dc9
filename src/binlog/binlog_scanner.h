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
  // The whole transactions that carry a rows event, in file order, from
  // the last checkpoint event's offset on (those before it are on disk).
  struct Redo {
    uint64_t xid = 0;
    uint64_t at = 0;            // offset of its xid event
    uint64_t rows_at = 0;       // offset of its rows event's payload
    uint32_t rows_length = 0;
  };
  std::vector<Redo> redo;
  // The offset the last checkpoint event names; 0 when there is none.
  uint64_t checkpoint = 0;
  // kTorn because zero bytes run from an event boundary to the end.
  bool zero_tail = false;
  // With payloads checked: the first xid event whose payload is not 8
  // bytes (the event's offset) or rows event that fails its CRC (its
  // payload's offset), what it is, and whether a readable xid event (a
  // later transaction) follows it.
  std::optional<uint64_t> unreadable_at;
  std::string unreadable_what;
  bool transaction_after_unreadable = false;
};

// Walks the event headers of `file` from its start, reading in large chunks
// and skipping over payloads that lie beyond the current chunk, so the cost
// is one pass over the headers, not a copy of the file. A torn tail is a
// header cut short, a payload length that runs past the end of the file, or
// a run of zero bytes from an event boundary to the end (what a crash can
// leave after the file's size grew but before its data reached the disk).
// A transaction is whole once its xid event is followed by its statement's
// query event, or by a group's BEGIN ... COMMIT. With `check_payloads`
// every rows event's payload is read too, for its CRC. Fails only when a
// read fails.
common::Result<BinlogScan> ScanBinlogFile(const platform::AppendFile& file,
                                          bool check_payloads = false);

// While one lives, ScanBinlogFile gives the result of an earlier walk over
// the same file (by path) again instead of walking it anew: at the same
// size as it was, or walked on from where that walk ended after a whole
// event when the file has grown by appends since (one made with payloads
// checked serves both kinds of call). So the walks over the newest file at
// start (its check, the log's opening, recovery's reads) read it once. A
// file cut shorter must be forgotten first (ForgetBinlogScans), before it
// can grow back to a size a walk was made at. Not nested; one at a time.
class StartScanMemo {
 public:
  StartScanMemo();
  ~StartScanMemo();
  StartScanMemo(const StartScanMemo&) = delete;
  StartScanMemo& operator=(const StartScanMemo&) = delete;
};

// Drops what a StartScanMemo holds; a no-op while none lives.
void ForgetBinlogScans();
// Before the file at `path` is cut to `size`: a walk of it that ended on a
// torn end at `size` holds for the cut file, which ends cleanly there;
// every other walk of it is dropped.
void BinlogFileCutTo(const std::string& path, uint64_t size);

// The transactions the binary log in `dir` holds whole: the committed ones.
// Reads the newest `max_files` files (those a crash can have left
// transactions in flight in). A missing directory holds none.
struct BinlogCommits {
  std::set<uint64_t> committed;
  uint64_t max_xid = 0;
};
common::Result<BinlogCommits> ReadBinlogCommits(const std::string& dir, size_t max_files = 2);

// The rows events start-up recovery may have to redo: those of the whole
// transactions after the last checkpoint of the newest file (a rotation is
// preceded by a sync of every data file, so older files need none), in log
// order, with their payloads. A missing directory holds none.
struct BinlogRedo {
  uint64_t xid = 0;
  std::string path;     // the file
  uint64_t offset = 0;  // of the rows event's payload
  std::string payload;
};
common::Result<std::vector<BinlogRedo>> ReadBinlogRedo(const std::string& dir);

}  // namespace brenvik::binlog
