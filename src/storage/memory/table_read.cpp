#include <algorithm>

#include "storage/memory/table.h"

namespace brenvik::storage::memory {
namespace {

using common::Result;
using common::Status;

constexpr size_t kScanChunkRows = 8192;

}  // namespace

void Table::CacheLocked(uint64_t row_id, const Row& row) {
  cache_.Put(row_id, CompactRow::Encode(layout_, row));
}

Result<std::optional<Row>> Table::ReadRowLocked(uint64_t row_id) {
  if (const CompactRow* cached = cache_.Peek(row_id)) {
    Row row = cached->Decode(layout_);
    cache_.Touch(row_id);
    return std::optional<Row>(std::move(row));
  }
  // A damaged record fails the read and makes the store damaged.
  Result<std::optional<Row>> row = store_->GetRow(row_id);
  if (row.has_value() && row->has_value()) CacheLocked(row_id, **row);
  return row;
}

Result<std::optional<Row>> Table::ScanByRowID(uint64_t row_id) {
  platform::WriterLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  ASSIGN_OR_RETURN(std::optional<Row> row, ReadRowLocked(row_id));
  return VisibleLocked(row_id, std::move(row));
}

bool Table::AllRowsCachedLocked() const {
  Result<uint64_t> count = store_->GetRowCount();
  return count.has_value() && *count == cache_.size();
}

Status Table::ForEachRowLocked(const std::function<bool(RowWithID&&)>& fn) const {
  if (AllRowsCachedLocked()) {
    cache_.ForEach([&](uint64_t id, const CompactRow& row) {
      return fn(RowWithID{id, row.Decode(layout_)});
    });
    return Status::OK();
  }
  ASSIGN_OR_RETURN(std::vector<uint64_t> ids, store_->GetAllRowIDs());
  std::sort(ids.begin(), ids.end());
  for (size_t start = 0; start < ids.size(); start += kScanChunkRows) {
    std::span<const uint64_t> chunk(ids.data() + start,
                                    std::min(kScanChunkRows, ids.size() - start));
    // A damaged record fails the scan (and makes the store damaged).
    ASSIGN_OR_RETURN(std::vector<RowWithID> rows, store_->ReadRows(chunk));
    for (RowWithID& r : rows) {
      if (!fn(std::move(r))) return Status::OK();
    }
  }
  return Status::OK();
}

Status Table::ForEachRow(const std::function<bool(RowWithID&&)>& fn) const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  if (locks_->empty()) return ForEachRowLocked(fn);
  // The rows other transactions hold: their committed versions in place of
  // the current ones; those they deleted follow the stored rows.
  RowLocks::ForeignRows foreign = locks_->Foreign(txn::CurrentReader());
  if (foreign.empty()) return ForEachRowLocked(fn);
  bool stopped = false;
  RETURN_IF_ERROR(ForEachRowLocked([&](RowWithID&& r) {
    auto it = foreign.find(r.row_id);
    if (it != foreign.end()) {
      std::optional<Row> committed = std::move(it->second);
      foreign.erase(it);
      if (!committed) return true;
      r.row = std::move(*committed);
    }
    stopped = !fn(std::move(r));
    return !stopped;
  }));
  if (stopped) return Status::OK();
  std::vector<uint64_t> deleted;
  for (const auto& [row_id, committed] : foreign) {
    if (committed) deleted.push_back(row_id);
  }
  std::sort(deleted.begin(), deleted.end());
  for (uint64_t row_id : deleted) {
    if (!fn(RowWithID{row_id, std::move(*foreign[row_id])})) break;
  }
  return Status::OK();
}

Result<std::vector<RowWithID>> Table::ScanWithIDs() const {
  std::vector<RowWithID> out;
  RETURN_IF_ERROR(ForEachRow([&](RowWithID&& r) {
    out.push_back(std::move(r));
    return true;
  }));
  return out;
}

Result<std::vector<Row>> Table::Scan() const {
  std::vector<Row> out;
  RETURN_IF_ERROR(ForEachRow([&](RowWithID&& r) {
    out.push_back(std::move(r.row));
    return true;
  }));
  return out;
}

Result<uint64_t> Table::RowCount() const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  ASSIGN_OR_RETURN(uint64_t count, store_->GetRowCount());
  if (locks_->empty()) return count;
  // Rows other transactions hold count as their committed versions do.
  for (const auto& [row_id, committed] : locks_->Foreign(txn::CurrentReader())) {
    bool stored = cache_.Peek(row_id) != nullptr;
    if (!stored) {
      Result<std::optional<Row>> row = store_->GetRow(row_id);
      stored = row.has_value() && row->has_value();
    }
    if (stored && !committed) --count;
    if (!stored && committed) ++count;
  }
  return count;
}

Result<std::vector<RowWithID>> Table::ScanByRowIDs(std::span<const uint64_t> row_ids) {
  platform::WriterLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  std::vector<RowWithID> out;
  out.reserve(row_ids.size());
  for (uint64_t row_id : row_ids) {
    ASSIGN_OR_RETURN(std::optional<Row> row, ReadRowLocked(row_id));
    row = VisibleLocked(row_id, std::move(row));
    if (row.has_value()) out.push_back({row_id, std::move(*row)});
  }
  return out;
}

}  // namespace brenvik::storage::memory
