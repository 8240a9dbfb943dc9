#include <algorithm>

#include <fmt/format.h>

#include "common/logger.h"
#include "platform/fs.h"
#include "storage/memory/disk_store.h"
#include "storage/memory/index_file.h"
#include "storage/memory/table_records.h"

namespace brenvik::storage::memory {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

constexpr size_t kReadWindow = 1 << 20;

Status Moved(const std::string& table) {
  return Status(ErrorKind::kLockWaitTimeout,
                fmt::format("table {}'s data file was rewritten meanwhile", table));
}

// Row ids are handed out in ascending order and only deletes leave gaps,
// so the ids of a table mostly fill their range: each pair then goes to
// its id's slot in one pass, where a comparison sort of millions of pairs
// would cost several passes. Ids spread thinly fall back to the sort.
void SortByRowId(std::vector<std::pair<uint64_t, int64_t>>* rows) {
  constexpr size_t kFewRows = 4096;
  if (rows->size() < kFewRows) {
    std::sort(rows->begin(), rows->end());
    return;
  }
  uint64_t low = UINT64_MAX;
  uint64_t high = 0;
  bool negative = false;
  for (const auto& [id, offset] : *rows) {
    low = std::min(low, id);
    high = std::max(high, id);
    negative = negative || offset < 0;
  }
  const uint64_t span = high - low;
  if (negative || span / 4 >= rows->size()) {
    std::sort(rows->begin(), rows->end());
    return;
  }
  // A negative offset marks a free slot. Each id is there once (the pairs
  // come from a map).
  constexpr int64_t kFree = -1;
  std::vector<int64_t> slots(static_cast<size_t>(span) + 1, kFree);
  for (const auto& [id, offset] : *rows) slots[static_cast<size_t>(id - low)] = offset;
  size_t n = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] != kFree) (*rows)[n++] = {low + i, slots[i]};
  }
}

}  // namespace

Result<DiskStore::RowOffsets> DiskStore::SnapshotRowOffsets() const {
  RowOffsets out;
  {
    platform::ReaderLock lock(mu_);
    RETURN_IF_ERROR(ReadableLocked());
    out.rows.assign(row_index_.begin(), row_index_.end());
    out.data_length = data_file_ ? data_file_->size() : 0;
    out.generation = files_generation_.load(std::memory_order_acquire);
  }
  // Sorted outside the lock: appends wait only for the copy.
  SortByRowId(&out.rows);
  return out;
}

Result<std::vector<Row>> DiskStore::ReadRowsAt(std::span<const int64_t> offsets,
                                               uint64_t generation) const {
  auto read = [&]() -> Result<std::vector<Row>> {
    platform::ReaderLock lock(mu_);
    RETURN_IF_ERROR(ReadableLocked());
    if (files_generation_.load(std::memory_order_acquire) != generation) {
      return Error(Moved(db_name_ + "." + table_name_));
    }
    std::vector<Row> rows;
    if (offsets.empty()) return rows;
    if (!data_file_) {
      return Error(Status(ErrorKind::kCorruption,
                          fmt::format("table {}.{} has rows but no data file {}", db_name_,
                                      table_name_, data_path_)));
    }
    rows.reserve(offsets.size());
    DataRecordReader reader(*data_file_, kReadWindow);
    for (int64_t offset : offsets) {
      Result<Row> row = reader.ReadRow(offset);
      if (!row.has_value()) {
        return Error(Status(ErrorKind::kCorruption,
                            fmt::format("table {}.{}: damaged record at offset {} of {}: {}",
                                        db_name_, table_name_, offset, data_path_,
                                        row.error().message())));
      }
      UpgradeDecimalsLocked(*row);
      rows.push_back(std::move(*row));
    }
    return rows;
  };
  Result<std::vector<Row>> rows = read();
  // A record's own damage marks the store, as every read's does.
  if (!rows.has_value() && rows.error().kind() == ErrorKind::kCorruption && !damaged()) {
    MarkDamaged(rows.error());
  }
  return rows;
}

Result<uint32_t> DiskStore::DataDigest(uint64_t length, std::optional<uint64_t> generation) const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(ReadableLocked());
  if (generation && files_generation_.load(std::memory_order_acquire) != *generation) {
    return Error(Moved(db_name_ + "." + table_name_));
  }
  const uint64_t size = data_file_ ? data_file_->size() : 0;
  if (length > size) {
    return Error(ErrorKind::kCorruption,
                 fmt::format("covers {} bytes of {}, which holds {}", length, data_path_, size));
  }
  if (length == 0) return Crc32({});
  const uint64_t from = length - std::min(length, kIndexFileDigestSpan);
  ASSIGN_OR_RETURN(std::string bytes, data_file_->ReadAt(from, static_cast<size_t>(length - from)));
  if (bytes.size() != length - from) {
    return Error(ErrorKind::kCorruption, fmt::format("short read of {}", data_path_));
  }
  return Crc32(bytes);
}

uint64_t DiskStore::data_size() const {
  platform::ReaderLock lock(mu_);
  return data_file_ ? data_file_->size() : 0;
}

Result<std::optional<std::string>> DiskStore::ReadIndexFile() const {
  Result<std::string> bytes = platform::ReadFile(keys_path_);
  if (bytes.has_value()) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().kind() == ErrorKind::kNotFound) return std::optional<std::string>();
  return Error(bytes.error());
}

Status DiskStore::InstallIndexFile(std::string_view bytes, uint64_t generation) {
  std::shared_ptr<platform::AppendFile> data;
  {
    platform::ReaderLock lock(mu_);
    RETURN_IF_ERROR(WritableLocked());
    data = data_file_;
  }
  // The rows the file names must be on disk before it is: a crash of the
  // machine could otherwise take them and leave the file naming offsets
  // that later appends reuse.
  if (data) RETURN_IF_ERROR(data->Sync());
  platform::MutexLock lock(index_file_mu_);
  if (files_generation_.load(std::memory_order_acquire) != generation) {
    return Moved(db_name_ + "." + table_name_);
  }
  return platform::WriteFileAtomic(keys_path_, bytes, kTableFileMode);
}

void DiskStore::RemoveIndexFile() {
  platform::MutexLock lock(index_file_mu_);
  for (const std::string& path : {keys_path_, keys_path_ + std::string(kTmpSuffix)}) {
    if (Status st = platform::RemoveAll(path); !st.ok()) {
      common::Log("Warning: cannot remove {}: {}", path, st.message());
    }
  }
}

void DiskStore::DiscardIndexFile() {
  platform::WriterLock lock(mu_);
  if (Status st = DropIndexFileLocked(/*sync=*/false); !st.ok()) {
    common::Log("Warning: cannot remove {}: {}", keys_path_, st.message());
  }
}

Status DiskStore::Settle() {
  platform::WriterLock lock(mu_);
  return SettleLocked();
}

void DiskStore::NoteFilesMoved() {
  platform::WriterLock lock(mu_);
  files_generation_.fetch_add(1, std::memory_order_acq_rel);
}

Status DiskStore::DropIndexFileLocked(bool sync) {
  files_generation_.fetch_add(1, std::memory_order_acq_rel);
  platform::MutexLock lock(index_file_mu_);
  const bool there = platform::Exists(keys_path_);
  RETURN_IF_ERROR(platform::RemoveAll(keys_path_));
  RETURN_IF_ERROR(platform::RemoveAll(keys_path_ + std::string(kTmpSuffix)));
  if (there && sync) RETURN_IF_ERROR(platform::SyncDir(table_dir_));
  return Status::OK();
}

}  // namespace brenvik::storage::memory
