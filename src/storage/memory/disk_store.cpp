#include "storage/memory/disk_store.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "common/logger.h"
#include "platform/fs.h"
#include "storage/memory/data_file_syncs.h"
#include "storage/memory/table_records.h"
#include "storage/txn/redo_log.h"
#include "storage/persistence/record_codec.h"

namespace brenvik::storage::memory {
namespace {

using common::Error;
using common::ErrorKind;
using common::Status;

// The log operation of a write or delete; `more` when further records of
// the same batch follow it.
uint8_t WalOp(bool write, bool more) {
  if (write) return more ? kWalOpWriteMore : kWalOpWrite;
  return more ? kWalOpDeleteMore : kWalOpDelete;
}

}  // namespace

Status DiskStore::ReadableLocked() const {
  if (!damage_.ok()) return damage_;
  // What a failed sync left on disk is unknown: the rows in memory may not
  // be there, so the table is not served.
  if (Status failed = data_sync_->failure(); !failed.ok()) {
    return failed.Wrap(fmt::format("table {}.{} is damaged: its data file {} did not sync",
                                   db_name_, table_name_, data_path_));
  }
  if (deleted_) {
    return Status(ErrorKind::kUnknownTable,
                  fmt::format("table {}.{} has been dropped", db_name_, table_name_));
  }
  return Status::OK();
}

Status DiskStore::WritableLocked() const {
  RETURN_IF_ERROR(ReadableLocked());
  return write_failure_;
}

Status DiskStore::WriteRow(uint64_t row_id, const Row& row, platform::SyncTicket* deferred) {
  const WriteBatch::Op op{row_id, &row};
  platform::WriterLock lock(mu_);
  return ApplyLocked({&op, 1}, deferred);
}

Status DiskStore::DeleteRow(uint64_t row_id, platform::SyncTicket* deferred) {
  const WriteBatch::Op op{row_id, nullptr};
  platform::WriterLock lock(mu_);
  return ApplyLocked({&op, 1}, deferred);
}

Status DiskStore::ApplyBatch(const WriteBatch& batch, platform::SyncTicket* deferred,
                             const JournalRef* journaled) {
  platform::WriterLock lock(mu_);
  return ApplyLocked(batch.ops(), deferred, journaled);
}

Status DiskStore::ApplyLocked(std::span<const WriteBatch::Op> ops, platform::SyncTicket* deferred,
                              const JournalRef* journaled) {
  RETURN_IF_ERROR(WritableLocked());
  if (ops.empty()) return Status::OK();
  // A synced write keeps the log in data order: everything deferred before
  // it is synced and logged first.
  RETURN_IF_ERROR(deferred == nullptr ? SettleLocked() : WriteSyncedLogLocked());
  if (wal_size_ >= wal_max_size_) RETURN_IF_ERROR_WRAP(RotateWalLocked(), "failed to rotate WAL");
  std::vector<int64_t> offsets(ops.size(), 0);
  std::optional<uint64_t> base;  // set when data was appended
  std::string appended;
  RETURN_IF_ERROR(
      AppendDataLocked(ops, &offsets, deferred != nullptr, journaled, &base, &appended));
  std::string records;
  records.reserve(ops.size() * kWalRecordSize);
  for (size_t i = 0; i < ops.size(); ++i) {
    const bool write = ops[i].row != nullptr;
    AppendWalRecord(&records, {WalOp(write, i + 1 < ops.size()), ops[i].row_id,
                               write ? offsets[i] : 0});
  }
  if (deferred == nullptr) {
    if (Status st = AppendWalLocked(ops, records); !st.ok()) {
      // The batch's marker must not redo it at the next open.
      if (Status cut = base ? data_file_->Truncate(*base) : Status::OK(); !cut.ok()) {
        write_failure_ = cut.Wrap(fmt::format(
            "table {}.{} refuses writes: a failed write could not be cut from its data file",
            db_name_, table_name_));
        common::Log("Warning: {}", write_failure_.message());
      }
      return st;
    }
  } else {
    const uint64_t ticket = ++append_ticket_;
    pending_log_bytes_ += records.size();
    pending_log_.push_back({ticket, std::move(records)});
    data_sync_->NoteWritten(ticket);
    *deferred = platform::SyncTicket{data_sync_, ticket};
    if (base) CaptureRedoLocked(ops, offsets, *base, appended);
  }
  // The bytes of the row records alone: the marker before them is not a
  // row's.
  size_t row_bytes = 0;
  if (base) {
    int64_t first_row = static_cast<int64_t>(*base + appended.size());
    for (size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].row != nullptr) first_row = std::min(first_row, offsets[i]);
    }
    row_bytes = appended.size() - static_cast<size_t>(first_row - static_cast<int64_t>(*base));
  }
  NoteWriteForCompactionLocked(ops, row_bytes);
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].row != nullptr) {
      row_index_[ops[i].row_id] = offsets[i];
    } else {
      row_index_.erase(ops[i].row_id);
    }
  }
  wal_size_ += static_cast<int64_t>(ops.size() * kWalRecordSize);
  return Status::OK();
}

void DiskStore::CaptureRedoLocked(std::span<const WriteBatch::Op> ops,
                                  std::span<const int64_t> offsets, uint64_t base,
                                  const std::string& appended) const {
  txn::RedoLog* redo = txn::CurrentRedo();
  if (redo == nullptr) return;
  std::vector<txn::RedoLog::Op> images;
  images.reserve(ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    txn::RedoLog::Op image{ops[i].row != nullptr, ops[i].row_id, {}};
    if (image.write) {
      // The record's frame: u32le length (payload + 4), payload, CRC.
      const size_t at = static_cast<size_t>(offsets[i] - static_cast<int64_t>(base));
      uint32_t length = 0;
      for (size_t b = kRecordLengthBytes; b-- > 0;) {
        length = length << 8 | static_cast<uint8_t>(appended[at + b]);
      }
      image.payload = std::string_view(appended).substr(at + kRecordLengthBytes,
                                                         length - kRecordLengthBytes);
    }
    images.push_back(image);
  }
  redo->AddAppend(db_name_, table_name_, base, base + appended.size(), images);
}

uint64_t DiskStore::LogEndLocked() const {
  return (wal_file_ ? wal_file_->size() : 0) + pending_log_bytes_;
}

Status DiskStore::WriteSyncedLogLocked() {
  if (pending_log_.empty() || !write_failure_.ok()) return Status::OK();
  const uint64_t synced = data_sync_->synced();
  std::string records;
  size_t count = 0;
  for (const PendingLog& p : pending_log_) {
    if (p.ticket > synced) break;
    records += p.records;
    ++count;
  }
  if (count == 0) return Status::OK();
  Status st = OpenWalLocked();
  if (st.ok()) st = wal_file_->Append(records);
  if (!st.ok()) {
    // The data file holds the batches (synced, with their operations), so
    // the next open redoes them; until then the log cannot be trusted to
    // line up with the markers, so writes stop.
    write_failure_ = st.Wrap(fmt::format(
        "table {}.{} refuses writes: its log could not be appended to", db_name_, table_name_));
    common::Log("Warning: {}", write_failure_.message());
    return write_failure_;
  }
  pending_log_.erase(pending_log_.begin(), pending_log_.begin() + static_cast<ptrdiff_t>(count));
  pending_log_bytes_ -= records.size();
  return Status::OK();
}

Status DiskStore::SettleLocked() {
  if (pending_log_.empty()) return Status::OK();
  RETURN_IF_ERROR(data_sync_->Wait(append_ticket_));
  return WriteSyncedLogLocked();
}

Status DiskStore::AppendDataLocked(std::span<const WriteBatch::Op> ops,
                                   std::vector<int64_t>* offsets, bool deferred,
                                   const JournalRef* journaled, std::optional<uint64_t>* base,
                                   std::string* appended) {
  const bool has_rows =
      std::any_of(ops.begin(), ops.end(), [](const WriteBatch::Op& op) { return op.row; });
  // A synced batch of deletes is in the log before the write returns; a
  // deferred one needs its marker, the only record that survives a crash.
  if (!has_rows && !deferred) return Status::OK();
  // The batch's marker first: recovery compares the log position it keeps
  // with the log it finds, so lost log records show, and redoes them from
  // the operations it lists.
  std::vector<WalRecord> listed;
  listed.reserve(ops.size());
  for (const WriteBatch::Op& op : ops) {
    listed.push_back({op.row ? kWalOpWrite : kWalOpDelete, op.row_id, 0});
  }
  std::string records;
  AppendBatchOpsMarker(&records, LogEndLocked(), listed, journaled);
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].row == nullptr) continue;
    (*offsets)[i] = static_cast<int64_t>(records.size());
    RETURN_IF_ERROR_WRAP(AppendDataRecord(&records, *ops[i].row), "failed to encode row");
  }
  RETURN_IF_ERROR_WRAP(OpenDataFileLocked(), "failed to open data file");
  const uint64_t start = data_file_->size();
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].row != nullptr) (*offsets)[i] += static_cast<int64_t>(start);
  }
  Status st = data_file_->Append(records).Wrap("failed to write row data");
  if (st.ok() && !deferred) st = data_file_->Sync().Wrap("failed to sync data file");
  if (!st.ok()) {
    // Cut off, so the marker cannot redo the batch; nothing points at them.
    (void)data_file_->Truncate(start);
    return st;
  }
  *base = start;
  *appended = std::move(records);
  return st;
}

Status DiskStore::AppendWalLocked(std::span<const WriteBatch::Op> ops,
                                  const std::string& records) {
  RETURN_IF_ERROR(OpenWalLocked());
  const uint64_t old_size = wal_file_->size();
  Status st = wal_file_->Append(records);
  if (st.ok()) st = wal_file_->Sync();
  if (!st.ok()) UndoWalAppendLocked(ops, old_size);
  return st;
}

// After a failed log append the records of the batch may be on disk in
// part; replay must never apply them. Cut the log back, or else log each
// row's state before the batch. When neither works, refuse further writes.
void DiskStore::UndoWalAppendLocked(std::span<const WriteBatch::Op> ops, uint64_t old_size) {
  Status cut = wal_file_->Truncate(old_size);
  if (cut.ok()) return;
  const uint64_t written = wal_file_->size() - old_size;
  if (written % kWalRecordSize == 0) {
    // One batch of its own, so a crash while it is appended leaves the
    // torn batch's records pending and drops them with it.
    std::vector<WalRecord> restore;
    std::unordered_map<uint64_t, bool> seen;
    for (const WriteBatch::Op& op : ops) {
      if (!seen.emplace(op.row_id, true).second) continue;
      auto it = row_index_.find(op.row_id);
      restore.push_back(it == row_index_.end() ? WalRecord{kWalOpDelete, op.row_id, 0}
                                               : WalRecord{kWalOpWrite, op.row_id, it->second});
    }
    std::string undo;
    for (size_t i = 0; i < restore.size(); ++i) {
      WalRecord r = restore[i];
      r.op = WalOp(r.op == kWalOpWrite, i + 1 < restore.size());
      AppendWalRecord(&undo, r);
    }
    Status st = wal_file_->Append(undo);
    if (st.ok()) st = wal_file_->Sync();
    if (st.ok()) {
      wal_size_ += static_cast<int64_t>(written + undo.size());
      return;
    }
  }
  write_failure_ = cut.Wrap(fmt::format(
      "table {}.{} refuses writes: a failed log append could not be undone", db_name_, table_name_));
  common::Log("Warning: {}", write_failure_.message());
}

Status DiskStore::OpenDataFileLocked() {
  if (data_file_) return Status::OK();
  // The index file exists before the first row does (see recovery).
  if (!idx_exists_) RETURN_IF_ERROR_WRAP(SaveIndexLocked(), "failed to save index");
  ASSIGN_OR_RETURN(platform::AppendFile file, platform::AppendFile::Open(data_path_, kTableFileMode));
  data_file_ = std::make_shared<platform::AppendFile>(std::move(file));
  data_sync_->SetFile(data_file_);
  return platform::SyncDir(table_dir_);
}

Status DiskStore::OpenWalLocked() {
  if (wal_file_) return Status::OK();
  ASSIGN_OR_RETURN(wal_file_, platform::AppendFile::Open(wal_path_, kTableFileMode));
  return platform::SyncDir(table_dir_);
}

Status DiskStore::AppendLogStartLocked(bool always) {
  if (!data_file_ || data_file_->size() == 0) return Status::OK();
  // Needed only when batches follow the last record the index points at:
  // those would otherwise count against the new log at the next open. A
  // batch listing its operations counts even when logged from byte 0 (the
  // first after a log start): against an empty log it would be redone, so
  // a rolled-back insert would come back.
  std::optional<int64_t> last;
  for (const auto& [id, offset] : row_index_) last = std::max(last.value_or(offset), offset);
  ASSIGN_OR_RETURN(DataTail tail, ScanDataTail(*data_file_, last));
  if (!always && std::none_of(tail.batches.begin(), tail.batches.end(),
                              [](const DataTail::Batch& b) {
                                return b.has_ops || b.log_position > 0;
                              })) {
    return Status::OK();
  }
  std::string marker;
  AppendMarkerRecord(&marker, kMarkerLogStart, 0);
  const uint64_t base = data_file_->size();
  Status st = data_file_->Append(marker);
  if (st.ok()) st = data_file_->Sync();
  if (!st.ok()) (void)data_file_->Truncate(base);
  return st.Wrap(fmt::format("cannot mark the start of a new log in {}", data_path_));
}

Status DiskStore::EmptyLogLocked(bool always_mark) {
  wal_size_ = 0;
  if (!always_mark && (!wal_file_ || wal_file_->size() == 0)) return Status::OK();
  // The marker first: a crash between the two steps leaves a log that the
  // checkpoint covers, which replays to the same rows.
  RETURN_IF_ERROR(AppendLogStartLocked(always_mark));
  if (!wal_file_) return Status::OK();
  return wal_file_->Truncate(0).Wrap("failed to empty the log");
}

Status DiskStore::RotateWalLocked() {
  // The checkpoint holds every logged change, so the old log is never read.
  RETURN_IF_ERROR(SettleLocked());
  RETURN_IF_ERROR(SaveIndexLocked());
  RETURN_IF_ERROR(AppendLogStartLocked(/*always=*/false));
  wal_file_.reset();
  const std::string old_path = wal_path_ + std::string(kOldWalSuffix);
  (void)platform::RemoveAll(old_path);
  if (platform::Exists(wal_path_)) RETURN_IF_ERROR(platform::Rename(wal_path_, old_path));
  wal_size_ = 0;
  return Status::OK();
}

Status DiskStore::SaveIndexLocked() { return SaveIndexLocked(row_index_); }

Status DiskStore::SaveIndexLocked(const persistence::RowIndexMap& index) {
  RETURN_IF_ERROR(platform::MakeDirs(table_dir_, kTableDirMode));
  RETURN_IF_ERROR(
      platform::WriteFileAtomic(idx_path_, persistence::EncodeRowIndex(index), kTableFileMode));
  idx_exists_ = true;
  return Status::OK();
}

Status DiskStore::Flush() {
  platform::WriterLock lock(mu_);
  RETURN_IF_ERROR(ReadableLocked());
  // A checkpoint may only name rows whose records are durable.
  if (!pending_log_.empty()) RETURN_IF_ERROR(data_sync_->Wait(append_ticket_));
  if (Status st = WriteSyncedLogLocked(); !st.ok()) common::Log("Warning: {}", st.message());
  RETURN_IF_ERROR(SaveIndexLocked());
  // The checkpoint holds everything logged: the log starts again empty, so
  // a stopped table's log holds nothing that damage could take away.
  if (!write_failure_.ok()) return Status::OK();
  return EmptyLogLocked(/*always_mark=*/false);
}

Status DiskStore::Truncate() {
  BeforeFilesChange();
  platform::WriterLock lock(mu_);
  RETURN_IF_ERROR(ReadableLocked());
  return TruncateLocked();
}

Status DiskStore::TruncateLocked() {
  // Emptying the log is safe only once a checkpoint holds what it logged;
  // emptying the index first would let replay bring logged rows back. The
  // checkpoint holds deferred writes too, so their records must be durable.
  if (!pending_log_.empty()) RETURN_IF_ERROR(data_sync_->Wait(append_ticket_));
  RETURN_IF_ERROR_WRAP(SaveIndexLocked(), "failed to save index");
  pending_log_.clear();
  pending_log_bytes_ = 0;
  RETURN_IF_ERROR(OpenWalLocked());
  // With a log-start marker first, so the rows' batches no longer count as
  // needing log records if a crash stops the truncate here.
  RETURN_IF_ERROR_WRAP(EmptyLogLocked(/*always_mark=*/true), "failed to truncate WAL");
  write_failure_ = Status::OK();
  RETURN_IF_ERROR_WRAP(SaveIndexLocked(persistence::RowIndexMap{}), "failed to save index");
  row_index_.clear();
  // The data file is emptied and filled again from byte 0: an index file
  // naming its old offsets must be gone first.
  RETURN_IF_ERROR_WRAP(DropIndexFileLocked(/*sync=*/true), "failed to remove the index file");
  if (!data_file_) {
    ASSIGN_OR_RETURN(platform::AppendFile file, platform::AppendFile::Open(data_path_, kTableFileMode));
    data_file_ = std::make_shared<platform::AppendFile>(std::move(file));
    data_sync_->SetFile(data_file_);
  }
  RETURN_IF_ERROR_WRAP(data_file_->Truncate(0), "failed to truncate data file");
  return platform::SyncDir(table_dir_);
}

Status DiskStore::Delete() {
  BeforeFilesChange();
  platform::WriterLock lock(mu_);
  RETURN_IF_ERROR(ReadableLocked());
  // The caller removed the schema file first, so nothing opens these files
  // again: a crash part-way leaves files that start-up ignores and that the
  // next CREATE of the name empties. Emptying them one synced step at a
  // time first, as Truncate must, would only cost syncs.
  pending_log_.clear();
  pending_log_bytes_ = 0;
  row_index_.clear();
  data_file_.reset();
  data_sync_->SetFile(nullptr);
  wal_file_.reset();
  deleted_ = true;
  files_generation_.fetch_add(1, std::memory_order_acq_rel);
  for (const std::string& path : FilePathsLocked()) {
    if (Status st = platform::RemoveAll(path); !st.ok()) {
      common::Log("Warning: cannot remove {}: {}", path, st.message());
    }
  }
  (void)platform::SyncDir(table_dir_);
  return Status::OK();
}

bool DiskStore::HasFiles() const {
  platform::ReaderLock lock(mu_);
  for (const std::string& path : FilePathsLocked()) {
    if (platform::Exists(path)) return true;
  }
  return false;
}

std::vector<std::string> DiskStore::FilePathsLocked() const {
  return {idx_path_,       idx_path_ + std::string(kTmpSuffix),
          wal_path_,       wal_path_ + std::string(kOldWalSuffix),
          CompactIndexPath(), CompactIndexPath() + std::string(kTmpSuffix),
          keys_path_,      keys_path_ + std::string(kTmpSuffix),
          data_path_,      CompactDataPath()};
}

Status DiskStore::health() const {
  platform::ReaderLock lock(mu_);
  return damage_;
}

int64_t DiskStore::wal_size() const {
  platform::ReaderLock lock(mu_);
  return wal_size_;
}

}  // namespace brenvik::storage::memory
