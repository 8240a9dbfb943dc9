/*
 * Reads a table's rows by turning row ids into byte offsets through row_index_ and decoding the
 * records found there, each time under a shared hold of mu_. Point and batch reads go through a
 * Locking method that does the work and then through NoteDamage, which records corruption once
 * that method has let go of the lock. The walks over the data file go by position instead of by
 * the index, so they also meet batch markers and records that no row points at any more.
 */
#include <algorithm>

#include <fmt/format.h>

#include "storage/memory/disk_store.h"

#include "storage/memory/column.h"
#include "storage/memory/table_records.h"
#include "storage/persistence/record_codec.h"

namespace brenvik::storage::memory {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

// One page suits a single row; a scan reads the file in large runs.
constexpr size_t kPointReadWindow = 4096;
constexpr size_t kScanReadWindow = 1 << 20;

}  // namespace

// Only builds the error, naming row, offset and file; marking the store is left to NoteDamage,
// since the callers here still hold mu_ as readers.
Status DiskStore::Damaged(uint64_t row_id, int64_t offset, const Status& cause) const {
  return Status(ErrorKind::kCorruption,
                fmt::format("table {}.{}: damaged record of row {} at offset {} of {}: {}",
                            db_name_, table_name_, row_id, offset, data_path_, cause.message()));
}

template <typename T>
Result<T> DiskStore::NoteDamage(Result<T> result) const {
  // Only a record's own damage marks the store: a store already damaged or
  // deleted has said so.
  if (!result.has_value() && result.error().kind() == ErrorKind::kCorruption && !damaged()) {
    // MarkDamaged takes mu_ as a writer, so the reader lock must be gone by now. It is: the
    // Locking call returned before its result was passed in. Calling this from inside such a
    // method would deadlock.
    MarkDamaged(result.error());
  }
  return result;
}

Result<std::optional<Row>> DiskStore::GetRow(uint64_t row_id) const {
  return NoteDamage(GetRowLocking(row_id));
}

Result<std::vector<RowWithID>> DiskStore::ReadRows(std::span<const uint64_t> row_ids) const {
  return NoteDamage(ReadRowsLocking(row_ids));
}

Result<std::vector<RowWithID>> DiskStore::ReadAllRows() const {
  return NoteDamage(ReadAllRowsLocking());
}

Result<std::optional<Row>> DiskStore::GetRowLocking(uint64_t row_id) const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(ReadableLocked());
  auto it = row_index_.find(row_id);
  // An id that is not in the index is an empty optional, not an error.
  if (it == row_index_.end()) return std::optional<Row>();
  if (!data_file_) {
    return Error(Damaged(row_id, it->second, Status(ErrorKind::kCorruption, "no data file")));
  }
  DataRecordReader reader(*data_file_, kPointReadWindow);
  Result<Row> row = reader.ReadRow(it->second);
  if (!row.has_value()) return Error(Damaged(row_id, it->second, row.error()));
  UpgradeDecimalsLocked(*row);
  return std::optional<Row>(std::move(*row));
}

Result<std::vector<RowWithID>> DiskStore::ReadRowsLocking(
    std::span<const uint64_t> row_ids) const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(ReadableLocked());
  std::vector<std::pair<int64_t, uint64_t>> wanted;
  wanted.reserve(row_ids.size());
  for (uint64_t id : row_ids) {
    auto it = row_index_.find(id);
    // Unknown ids are skipped, so the result can be shorter than the request, and an id given
    // twice yields two rows.
    if (it != row_index_.end()) wanted.emplace_back(it->second, id);
  }
  return ReadSortedLocked(std::move(wanted));
}

Result<std::vector<RowWithID>> DiskStore::ReadAllRowsLocking() const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(ReadableLocked());
  std::vector<std::pair<int64_t, uint64_t>> wanted;
  wanted.reserve(row_index_.size());
  for (const auto& [id, offset] : row_index_) wanted.emplace_back(offset, id);
  return ReadSortedLocked(std::move(wanted));
}

// The offset leads each pair, so the sort gives file order and the reader moves forward through
// its window. Row 7 at 900 and row 3 at 100 come back as 3, then 7: callers must match rows by id,
// not by position. One bad record fails the whole read.
Result<std::vector<RowWithID>> DiskStore::ReadSortedLocked(
    std::vector<std::pair<int64_t, uint64_t>> offsets_and_ids) const {
  std::sort(offsets_and_ids.begin(), offsets_and_ids.end());
  std::vector<RowWithID> rows;
  if (offsets_and_ids.empty()) return rows;
  if (!data_file_) {
    const auto& [offset, id] = offsets_and_ids.front();
    return Error(Damaged(id, offset, Status(ErrorKind::kCorruption, "no data file")));
  }
  rows.reserve(offsets_and_ids.size());
  DataRecordReader reader(*data_file_, kScanReadWindow);
  for (const auto& [offset, id] : offsets_and_ids) {
    Result<Row> row = reader.ReadRow(offset);
    if (!row.has_value()) return Error(Damaged(id, offset, row.error()));
    UpgradeDecimalsLocked(*row);
    rows.push_back(RowWithID{id, std::move(*row)});
  }
  return rows;
}

void DiskStore::SetDecimalColumns(std::vector<std::pair<std::string, int>> columns) {
  platform::WriterLock lock(mu_);
  decimal_columns_ = std::move(columns);
}

// Changes only the decoded copy, never the file, so each read that returns rows by id has to call
// it. The caller holds mu_, which guards decimal_columns_.
void DiskStore::UpgradeDecimalsLocked(Row& row) const {
  for (const auto& [name, scale] : decimal_columns_) {
    auto it = row.find(name);
    if (it == row.end()) continue;
    UpgradeDecimalCell(it->second, scale);
  }
}

// Passes rows in file order, including ones since deleted or replaced, and without the decimal
// upgrade. The start must be a record boundary. A record that does not read ends the walk with OK.
// The callback runs under the reader lock, so it must not call anything that takes mu_ as a
// writer.
Status DiskStore::ForEachRecord(const std::function<void(const Row&)>& fn, uint64_t from) const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(ReadableLocked());
  if (!data_file_) return Status::OK();
  DataRecordReader reader(*data_file_, kScanReadWindow);
  const uint64_t end = data_file_->size();
  for (uint64_t offset = from; offset < end;) {
    Result<std::pair<std::string_view, uint64_t>> record =
        reader.ReadPayload(static_cast<int64_t>(offset));
    if (!record.has_value()) break;
    offset = record->second;
    if (IsMarkerPayload(record->first)) continue;  // batch bookkeeping, no row
    Result<Row> row = persistence::DecodeRow(record->first);
    if (!row.has_value()) break;
    fn(*row);
  }
  return Status::OK();
}

Status DiskStore::ForEachJournaledBatch(const std::function<void(const JournalRef&)>& fn,
                                        uint64_t from, uint64_t to,
                                        std::optional<uint64_t> generation) const {
  // A few MiB under each hold of the lock, so appends never wait for a
  // walk of the whole file.
  constexpr uint64_t kChunk = 8 << 20;
  for (uint64_t at = from; at < to;) {
    platform::ReaderLock lock(mu_);
    RETURN_IF_ERROR(ReadableLocked());
    // The lock is dropped between chunks, so the file can be replaced in the middle of a walk and
    // the offsets lose their meaning; hence the check on every pass. The callback may already have
    // seen earlier batches when this error is returned.
    if (generation && files_generation_.load(std::memory_order_acquire) != *generation) {
      return Status(ErrorKind::kLockWaitTimeout,
                    fmt::format("table {}.{}'s data file was rewritten meanwhile", db_name_,
                                table_name_));
    }
    if (!data_file_) return Status::OK();
    // Subtracting first keeps the sum from overflowing when the end is a huge value. From 0 to 20
    // MiB, the first chunk ends at 8 MiB and the next begins where that walk stopped.
    const uint64_t chunk_end = to - at > kChunk ? at + kChunk : to;
    uint64_t stopped = at;
    RETURN_IF_ERROR(memory::ForEachJournaledBatch(
        *data_file_, [&](const JournalRef& ref, uint64_t) { fn(ref); }, at, chunk_end, &stopped));
    if (stopped < chunk_end) return Status::OK();  // the end of the file, or a record that does not read
    at = stopped;
  }
  return Status::OK();
}

// True only if the range is filled exactly by whole records, the first of them a marker. A
// mismatch is false, not an error, and marks no damage.
Result<bool> DiskStore::HoldsAppend(uint64_t at, uint64_t end) const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(ReadableLocked());
  if (!data_file_ || end <= at || data_file_->size() < end) return false;
  // Past a torn end recovery cut off, bytes appended since are no one's.
  if (torn_from_ && end > *torn_from_) return false;
  DataRecordReader reader(*data_file_, kScanReadWindow);
  bool first = true;
  for (uint64_t offset = at; offset < end; first = false) {
    Result<std::pair<std::string_view, uint64_t>> record =
        reader.ReadPayload(static_cast<int64_t>(offset));
    if (!record.has_value()) return false;
    // An append opens with its batch marker.
    if (first && !IsMarkerPayload(record->first)) return false;
    offset = record->second;
    // The last record must finish right at the end: with records at 100 to 140 and 140 to 200, an
    // end of 200 passes but 170 does not.
    if (offset > end) return false;
  }
  return true;
}

Status DiskStore::CheckRecords() const {
  Status found;
  {
    platform::ReaderLock lock(mu_);
    if (Status st = ReadableLocked(); !st.ok()) {
      return st.kind() == ErrorKind::kUnknownTable ? Status::OK() : st;  // dropped meanwhile
    }
    std::vector<int64_t> starts;
    if (data_file_) found = CheckEveryRecord(*data_file_, &starts);
    if (found.ok()) {
      // Written in increasing order: a sorted list to look offsets up in.
      for (const auto& [id, offset] : row_index_) {
        // An offset inside a record is damage too: 120 fails when records start at 100 and 160.
        // With no data file the list stays empty, so any indexed row fails.
        if (std::binary_search(starts.begin(), starts.end(), offset)) continue;
        found = Status(ErrorKind::kCorruption,
                       fmt::format("row {} points at byte {} of {}, where no row record starts",
                                   id, offset, data_path_));
        break;
      }
    }
  }
  if (found.ok()) return found;
  // Reached after the block above has released the reader lock, which this call needs. It keeps a
  // cause that another thread recorded first, so the store's health is returned rather than this
  // finding.
  MarkDamaged(found);
  return health();
}

Result<std::vector<uint64_t>> DiskStore::GetAllRowIDs() const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(ReadableLocked());
  std::vector<uint64_t> ids;
  ids.reserve(row_index_.size());
  // Ids come in the map's own order, so a caller that needs them ascending has to sort.
  for (const auto& entry : row_index_) ids.push_back(entry.first);
  return ids;
}

Result<uint64_t> DiskStore::GetRowCount() const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(ReadableLocked());
  // Counts index entries, so deleted rows whose records are still in the file are left out.
  return static_cast<uint64_t>(row_index_.size());
}

}  // namespace brenvik::storage::memory
