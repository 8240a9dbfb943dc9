#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"
#include "platform/append_file.h"
#include "storage/memory/row.h"
#include "storage/memory/write_batch.h"
#include "storage/persistence/record_types.h"

// Byte-level records of a table's data file and log (disk_format.h).
namespace brenvik::storage::memory {

uint32_t Crc32(std::string_view bytes);

// One log record.
struct WalRecord {
  uint8_t op;
  uint64_t row_id;
  int64_t offset;  // data-file offset of the row's record for a write; 0 for a delete
};

// Appends the 21 bytes of `record` to `out`.
void AppendWalRecord(std::string* out, const WalRecord& record);

// Parses 21 bytes; nullopt when the CRC does not match or the operation is
// neither a write nor a delete.
std::optional<WalRecord> ParseWalRecord(std::string_view bytes);

// What replaying a log found.
struct WalReplay {
  uint64_t valid_end = 0;             // end of the last record of the valid prefix
  uint64_t applied = 0;               // records applied
  std::optional<uint64_t> damaged_at; // a bad record that is not a torn tail
  // The largest data-file offset a write record of an applied batch
  // points at (the batches after it in the data file may lack records).
  std::optional<int64_t> last_write_offset;
  // Records redone from the data file's batch markers (DiskStore; counted
  // in `applied` too).
  uint64_t redone = 0;
};

// Applies the valid prefix of `wal` to `index`. Stops at the first record
// that is short or fails its check (a torn tail). The log is damaged rather
// than torn, and `damaged_at` names the bad record, when a valid record
// follows it, or when it is whole, fails its check and does not end in a
// zero byte (a torn append's missing end reads as zeros; a damaged byte
// does not). Fails only when the file cannot be read.
common::Result<WalReplay> ReplayWal(const platform::AppendFile& wal,
                                    persistence::RowIndexMap* index);

// Appends one marker record (disk_format.h) to `out`.
void AppendMarkerRecord(std::string* out, uint8_t kind, uint64_t log_position);
// Appends a batch marker listing `ops` (offsets are not stored, the
// batch's row records follow the marker in order): kMarkerBatchJournaled
// naming `journaled` when given, else kMarkerBatchOps.
void AppendBatchOpsMarker(std::string* out, uint64_t log_position, std::span<const WalRecord> ops,
                          const JournalRef* journaled = nullptr);

// Calls fn with the journal append that every kMarkerBatchJournaled marker
// of `data` names, and the marker's offset, in file order from the start,
// up to the first record that is short or fails its CRC.
// `from` (a record's start) and `to` bound the walk: markers at offsets in
// [from, to). `*stopped_at` (when given) is set to where the walk ended: at
// or past `to`, or the record that did not read, or the file's end.
common::Status ForEachJournaledBatch(const platform::AppendFile& data,
                                     const std::function<void(const JournalRef&, uint64_t at)>& fn,
                                     uint64_t from = 0, uint64_t to = UINT64_MAX,
                                     uint64_t* stopped_at = nullptr);

// The batch markers of a data file's unreferenced tail.
struct DataTail {
  struct Batch {
    uint64_t at = 0;            // offset of the marker
    uint64_t log_position = 0;  // the log's size before the batch was logged
    // For a marker that lists its operations: the batch's log records
    // (each write with the offset of its row record), and whether every
    // row record of the batch is in the file, whole.
    bool has_ops = false;
    bool complete = false;
    // A kMarkerBatchJournaled marker's journal append.
    std::optional<JournalRef> journaled;
    uint8_t kind = 0;           // the marker's kind (disk_format.h)
    uint64_t end = 0;           // just past the batch's last record read
    std::vector<WalRecord> ops;
    size_t next_op = 0;       // where the next row record's write is looked for
    size_t writes_left = 0;   // writes still without their row record
  };
  // Those after the last log-start marker of the tail, in file order.
  std::vector<Batch> batches;
  // Set when bytes follow the records read: the offset of the first record
  // that is short, fails its CRC or, as a marker, does not parse (a torn
  // append, or damage).
  std::optional<uint64_t> stop_at;
};

// Walks the records of `data` that follow the record at `from` (from the
// file's start when nullopt) and collects their markers. Stops at the end
// of the file or at the first record that is short or fails its CRC.
common::Result<DataTail> ScanDataTail(const platform::AppendFile& data,
                                      std::optional<int64_t> from);

// Every batch of `data` from the marker record at `at` on, log starts
// included (as batches of kind kMarkerLogStart), in file order, up to the
// first record that does not read.
common::Result<DataTail> ScanBatchesFrom(const platform::AppendFile& data, uint64_t at);

// The offset of the first whole marker record (frame, CRC and layout) that
// starts at or after `from`, trying every byte offset: where readable
// appends resume past bytes that do not read. nullopt when none does.
common::Result<std::optional<uint64_t>> FindNextMarker(const platform::AppendFile& data,
                                                       uint64_t from);

// Reads every record of `data` from its start: each must be whole and pass
// its CRC, each marker must parse and each row must decode, up to the end of
// the file exactly. `row_starts`, when given, receives the offset of every
// row record. kCorruption naming the first record that fails.
common::Status CheckEveryRecord(const platform::AppendFile& data,
                                std::vector<int64_t>* row_starts);

// Appends one data record holding `row` to `out`. Fails (kInvalidArgument)
// when the encoded row is too large for a record.
common::Status AppendDataRecord(std::string* out, const Row& row);

// Reads data records at ascending offsets through a window of `window`
// bytes, so a sorted scan reads the file sequentially. Borrows `file`.
// Not thread-safe; use one per task.
class DataRecordReader {
 public:
  DataRecordReader(const platform::AppendFile& file, size_t window) : file_(file), window_(window) {}

  // The row of the record at `offset`; kCorruption when the record runs past
  // the end of the file, fails its CRC or does not decode.
  common::Result<Row> ReadRow(int64_t offset);
  // The payload of the record at `offset` (valid until the next call) and
  // the offset just past the record; kCorruption as ReadRow.
  common::Result<std::pair<std::string_view, uint64_t>> ReadPayload(int64_t offset);

 private:
  common::Result<std::string_view> Bytes(uint64_t offset, size_t length);

  const platform::AppendFile& file_;
  const size_t window_;
  uint64_t base_ = 0;
  std::string buffer_;
};

}  // namespace brenvik::storage::memory
