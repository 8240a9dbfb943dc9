#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "storage/memory/row.h"

namespace brenvik::storage::memory {

// The undo-journal append that covers a batch of a transaction: its
// transaction and the append's number (txn::UndoJournal::Append). The
// batch's marker names it, so start-up can tell which appends the journal
// must still hold.
struct JournalRef {
  uint64_t txn = 0;
  uint64_t append = 0;
};

// An ordered list of row writes and deletes that a DiskStore applies as one
// batch: one synced append to the data file, then one to the log. Later
// operations on the same row id win. Borrows the rows it is given; owned by
// one task; not thread-safe.
class WriteBatch {
 public:
  // One operation; `row` is null for a delete.
  struct Op {
    uint64_t row_id;
    const Row* row;
  };

  // Writes a new version of `row_id`. `row` must stay alive and unchanged
  // until the batch has been applied or dropped.
  void Put(uint64_t row_id, const Row& row) { ops_.push_back(Op{row_id, &row}); }
  // Removes `row_id` (no error when the store does not hold it).
  void Delete(uint64_t row_id) { ops_.push_back(Op{row_id, nullptr}); }

  std::span<const Op> ops() const { return ops_; }
  size_t size() const { return ops_.size(); }
  bool empty() const { return ops_.empty(); }
  void Clear() { ops_.clear(); }

 private:
  std::vector<Op> ops_;
};

}  // namespace brenvik::storage::memory
