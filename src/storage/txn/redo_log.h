#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "platform/mutex.h"

namespace brenvik::storage::txn {

// The row images a transaction's table writes left in their data files, in
// the order they were applied, so that the binary log can carry them with
// the commit (its rows event) and the commit need not wait for the data
// files' syncs: after a crash that lost a data file's unsynced tail, start-up
// recovery writes the images again (docs/formats/binlog.md, commit.md).
//
// Bounded: once the images pass kMaxRedoBytes the log gives up (drops what
// it holds and records nothing more), and the commit syncs its data files
// as a transaction without images does. Thread-safe; `mu_` is a leaf lock.
class RedoLog {
 public:
  static constexpr size_t kMaxRedoBytes = size_t{1} << 20;

  // One operation of an append: a write carries its row's record payload
  // exactly as the data file holds it; a delete none.
  struct Op {
    bool write = false;
    uint64_t row_id = 0;
    std::string_view payload;
  };

  RedoLog() = default;
  RedoLog(const RedoLog&) = delete;
  RedoLog& operator=(const RedoLog&) = delete;

  // Records one append to the data file of table `table` of database `db`:
  // it spans bytes [at, end) of that file and applied `ops` in order.
  void AddAppend(std::string_view db, std::string_view table, uint64_t at, uint64_t end,
                 std::span<const Op> ops) EXCLUDES(mu_);
  // Stops collecting for good (a change was made that the images do not
  // describe, such as a partial rollback).
  void Abandon() EXCLUDES(mu_);
  // Whether the images describe every change made so far, and there is one.
  bool complete() const EXCLUDES(mu_);
  // The rows event's payload (docs/formats/binlog.md). REQUIRES: complete().
  std::string Encode() const EXCLUDES(mu_);

 private:
  struct TableEntry {
    std::string db, table;
    uint64_t last_at = 0, last_end = 0;
  };

  mutable platform::Mutex mu_;
  std::vector<TableEntry> tables_ GUARDED_BY(mu_);
  std::string changes_ GUARDED_BY(mu_);  // encoded, in order
  uint32_t change_count_ GUARDED_BY(mu_) = 0;
  bool abandoned_ GUARDED_BY(mu_) = false;
};

// A decoded rows event.
struct RedoRecord {
  struct Table {
    std::string db, table;
    // The transaction's last append to the table's data file: bytes
    // [last_at, last_end). The file holds every change of the transaction
    // to the table when that append is there whole.
    uint64_t last_at = 0, last_end = 0;
  };
  struct Change {
    uint32_t table = 0;  // index into `tables`
    bool write = false;
    uint64_t row_id = 0;
    std::string payload;  // the row's record payload (writes only)
  };
  std::vector<Table> tables;
  std::vector<Change> changes;
};

// Decodes a rows event's payload; kCorruption when it fails its checksum,
// is cut short, has bytes left over or names a table it does not list.
common::Result<RedoRecord> DecodeRedo(std::string_view payload);

// The redo log that this thread's deferred table writes record into, or
// null. Set for a scope by RedoCapture (the table's write of a transaction).
RedoLog* CurrentRedo();

class RedoCapture {
 public:
  explicit RedoCapture(RedoLog* log);
  ~RedoCapture();
  RedoCapture(const RedoCapture&) = delete;
  RedoCapture& operator=(const RedoCapture&) = delete;

 private:
  RedoLog* saved_;
};

}  // namespace brenvik::storage::txn
