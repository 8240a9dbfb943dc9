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
  return ReadRowLocked(row_id);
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
  return ForEachRowLocked(fn);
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
  return store_->GetRowCount();
}

}  // namespace brenvik::storage::memory
