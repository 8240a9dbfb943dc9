#include <algorithm>

#include <fmt/format.h>

#include "common/logger.h"
#include "platform/fs.h"
#include "storage/memory/data_file_syncs.h"
#include "storage/memory/disk_store.h"
#include "storage/memory/index_file.h"
#include "storage/memory/table_records.h"
#include "storage/persistence/file_names.h"
#include "storage/persistence/record_codec.h"

namespace brenvik::storage::memory {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

Status Corrupt(std::string what) { return Status(ErrorKind::kCorruption, std::move(what)); }

}  // namespace

DiskStore::DiskStore(OpenKey /*key*/, std::string db_name, std::string table_name,
                     Paths paths, Options options)
    : db_name_(std::move(db_name)),
      table_name_(std::move(table_name)),
      table_dir_(std::move(paths.table_dir)),
      data_path_(std::move(paths.data)),
      wal_path_(std::move(paths.wal)),
      idx_path_(std::move(paths.idx)),
      keys_path_(std::move(paths.keys)),
      wal_max_size_(options.wal_max_size) {
  synced_log_writer_ = std::make_shared<SyncedLogWriter>([this] { WriteSyncedLog(); });
  RegisterDataFileSync(data_sync_, synced_log_writer_);
}

DiskStore::~DiskStore() { synced_log_writer_->Clear(); }

void DiskStore::WriteSyncedLog() {
  platform::WriterLock lock(mu_);
  if (!damage_.ok() || deleted_) return;
  // A failure has made the store refuse writes and is logged; the data
  // file redoes the batches at the next open.
  (void)WriteSyncedLogLocked();
}

Result<std::unique_ptr<DiskStore>> DiskStore::Open(std::string_view db_name,
                                                   std::string_view table_name,
                                                   std::string_view data_dir, Options options) {
  using persistence::CheckName;
  using persistence::JoinUnder;
  using persistence::NameRole;
  RETURN_IF_ERROR(CheckName(db_name, NameRole::kDatabase));
  RETURN_IF_ERROR(CheckName(table_name, NameRole::kTable));
  Paths paths;
  ASSIGN_OR_RETURN(paths.table_dir, JoinUnder(data_dir, {db_name, kTablesDirName}));
  const std::string base(table_name);
  ASSIGN_OR_RETURN(paths.data, JoinUnder(paths.table_dir, {base + std::string(kDataFileSuffix)}));
  ASSIGN_OR_RETURN(paths.wal, JoinUnder(paths.table_dir, {base + std::string(kWalFileSuffix)}));
  ASSIGN_OR_RETURN(paths.idx, JoinUnder(paths.table_dir, {base + std::string(kIndexFileSuffix)}));
  ASSIGN_OR_RETURN(paths.keys, JoinUnder(paths.table_dir, {base + std::string(kIndexKeysSuffix)}));
  // A directory that cannot be made shows up as a failure of the first write.
  if (Status st = platform::MakeDirs(paths.table_dir, kTableDirMode); !st.ok()) {
    common::Log("Warning: cannot create table directory {}: {}", paths.table_dir, st.message());
  }
  auto store = std::make_unique<DiskStore>(OpenKey(), std::string(db_name),
                                           std::string(table_name), std::move(paths), options);
  platform::WriterLock lock(store->mu_);
  store->RecoverLocked();
  return store;
}

void DiskStore::SetDamageLocked(const Status& cause) const {
  damage_ = cause.Wrap(fmt::format("table {}.{} is damaged", db_name_, table_name_));
  damaged_flag_.store(true, std::memory_order_release);
  common::Log("Warning: {}; its files are left untouched for repair", damage_.message());
}

void DiskStore::MarkDamagedLocked(const Status& cause) {
  SetDamageLocked(cause);
  row_index_.clear();
}

void DiskStore::MarkDamaged(const Status& cause) const {
  platform::WriterLock lock(mu_);
  if (damage_.ok()) SetDamageLocked(cause);
}

void DiskStore::RecoverLocked() {
  if (Status st = FinishInterruptedCompactionLocked(); !st.ok()) return MarkDamagedLocked(st);
  if (platform::Exists(data_path_)) {
    Result<platform::AppendFile> data = platform::AppendFile::Open(data_path_, kTableFileMode);
    if (!data.has_value()) return MarkDamagedLocked(data.error());
    data_file_ = std::make_shared<platform::AppendFile>(std::move(*data));
    data_sync_->SetFile(data_file_);
  }
  const uint64_t data_size = data_file_ ? data_file_->size() : 0;
  if (Status st = LoadCheckpointLocked(data_size); !st.ok()) return MarkDamagedLocked(st);
  if (Status st = ReplayLogLocked(data_size); !st.ok()) {
    // What was recovered before a damaged tail stays for RepairTail.
    if (held_) held_->index = row_index_;
    return MarkDamagedLocked(st);
  }
}

Status DiskStore::LoadCheckpointLocked(uint64_t data_size) {
  Result<std::string> bytes = platform::ReadFile(idx_path_);
  if (!bytes.has_value()) {
    if (bytes.error().kind() != ErrorKind::kNotFound) return bytes.error();
    // The first write makes the index file before it appends any row, so a
    // data file with rows but no index file means the index was lost.
    if (data_size > 0) {
      return Corrupt(fmt::format("row index file {} is missing while {} holds rows", idx_path_,
                                 data_path_));
    }
    return Status::OK();
  }
  Result<persistence::RowIndexMap> index = persistence::DecodeRowIndex(*bytes);
  if (!index.has_value()) {
    return index.error().Wrap(fmt::format("row index file {} does not decode", idx_path_));
  }
  row_index_ = std::move(*index);
  idx_exists_ = true;
  return Status::OK();
}

Status DiskStore::ReplayLogLocked(uint64_t data_size) {
  if (platform::Exists(wal_path_)) {
    ASSIGN_OR_RETURN(wal_file_, platform::AppendFile::Open(wal_path_, kTableFileMode));
  }
  // The last record the checkpoint points at, before the log changes it.
  std::optional<int64_t> last_pointed;
  for (const auto& [id, offset] : row_index_) {
    last_pointed = std::max(last_pointed.value_or(offset), offset);
  }
  WalReplay replay;
  if (wal_file_) {
    ASSIGN_OR_RETURN(replay, ReplayWal(*wal_file_, &row_index_));
    if (replay.damaged_at) {
      return Corrupt(fmt::format("log {} has a bad record at byte {} followed by valid ones",
                                 wal_path_, *replay.damaged_at));
    }
  }
  for (const auto& [id, offset] : row_index_) {
    if (offset < 0 || static_cast<uint64_t>(offset) + kRecordOverhead > data_size) {
      return Corrupt(fmt::format("row {} points at offset {} past the end of {} ({} bytes)", id,
                                 offset, data_path_, data_size));
    }
  }
  RETURN_IF_ERROR(CheckLogCoversDataLocked(&replay, last_pointed));
  FinishRecoveryLocked(replay);
  return Status::OK();
}

void DiskStore::FinishRecoveryLocked(const WalReplay& replay) {
  if (torn_from_ && data_file_ && *torn_from_ < data_file_->size()) {
    // The append a crash stopped was never acknowledged: cut off, so the
    // next appends follow the last whole record and every record of the
    // file reads.
    const uint64_t size = data_file_->size();
    if (Status st = data_file_->Truncate(*torn_from_); !st.ok()) {
      write_failure_ = st.Wrap(fmt::format("cannot cut the torn end of table {}.{}'s data file",
                                           db_name_, table_name_));
      common::Log("Warning: {}", write_failure_.message());
    } else {
      common::Log("Table {}.{}: cut {} byte(s) of an append a crash stopped at byte {} of {}",
                  db_name_, table_name_, size - *torn_from_, *torn_from_, data_path_);
    }
  }
  // Redone batches are checkpointed, and a log-start marker ends them, so
  // the log positions of later batches never read as theirs.
  if (!wal_file_) {
    if (replay.redone == 0) return;
    Status st = SaveIndexLocked();
    if (st.ok()) st = AppendLogStartLocked(/*always=*/true);
    if (!st.ok()) {
      write_failure_ = st.Wrap(
          fmt::format("cannot checkpoint table {}.{} after redoing its log", db_name_, table_name_));
      common::Log("Warning: {}", write_failure_.message());
    }
    return;
  }
  // Settle the log before anything is appended: empty it once the replayed
  // state is checkpointed, else cut a torn tail so appends stay aligned.
  uint64_t keep = replay.valid_end;
  if (replay.applied > 0) {
    Status st = SaveIndexLocked();
    if (st.ok()) st = AppendLogStartLocked(/*always=*/replay.redone > 0);
    if (st.ok()) {
      keep = 0;
      wal_size_ = 0;
    } else if (replay.redone > 0) {
      // Later batches would claim the redone ones' log positions.
      write_failure_ = st.Wrap(
          fmt::format("cannot checkpoint table {}.{} after redoing its log", db_name_, table_name_));
      common::Log("Warning: {}", write_failure_.message());
    } else {
      common::Log("Warning: cannot checkpoint table {}.{} after replay: {}", db_name_, table_name_,
                  st.message());
    }
  }
  if (keep < wal_file_->size()) {
    if (Status st = wal_file_->Truncate(keep); !st.ok()) {
      write_failure_ = st.Wrap(fmt::format("cannot cut the log of table {}.{}", db_name_, table_name_));
      common::Log("Warning: {}", write_failure_.message());
    }
  }
}

std::optional<DiskStore::DamagedTail> DiskStore::damaged_tail() const {
  platform::ReaderLock lock(mu_);
  if (!held_) return std::nullopt;
  return held_->tail;
}

Status DiskStore::RepairTail() {
  platform::WriterLock lock(mu_);
  if (!held_ || !data_file_) {
    return Status(ErrorKind::kInternal,
                  fmt::format("table {}.{} has no damaged tail to repair", db_name_, table_name_));
  }
  // Bytes the index file may name are cut and written again.
  RETURN_IF_ERROR(DropIndexFileLocked(/*sync=*/true));
  HeldRecovery held = std::move(*held_);
  held_.reset();
  RETURN_IF_ERROR(data_file_->Truncate(held.tail.from).Wrap(fmt::format(
      "cannot cut the damaged tail of table {}.{}'s data file", db_name_, table_name_)));
  common::Log(
      "Table {}.{}: cut {} from byte {} (damaged at byte {}); the binary log holds every "
      "committed change from there on, which is written again",
      db_name_, table_name_, data_path_, held.tail.from, held.tail.bad_at);
  row_index_ = std::move(held.index);
  damage_ = Status::OK();
  damaged_flag_.store(false, std::memory_order_release);
  torn_from_ = held.tail.from;
  FinishRecoveryLocked(held.replay);
  return Status::OK();
}

// Every data append starts with a batch marker holding the log's size
// before the batch was logged. A batch whose log records all reached the
// log is pointed at by them, so only the batches after the last record
// the checkpoint or the log points at can lack log records. A marker that
// lists its batch's operations redoes them when the log lacks them: the
// log is appended only after the data sync that covers a batch and is not
// synced per write, so a crash can take any number of whole batches off
// its end. The redone batches must follow on from where the log's valid
// records end, each where the previous one ends; the batch the data file
// ends inside of (never acknowledged) is dropped. A batch that a later one
// claims the same log position as is one whose write failed. An older
// marker without operations allows at most the batch in flight there,
// with the log position where the log now ends; a later position means
// log records of acknowledged writes are gone.
Status DiskStore::CheckLogCoversDataLocked(WalReplay* replay,
                                           std::optional<int64_t> last_pointed) {
  if (!data_file_) return Status::OK();
  std::optional<int64_t> last = last_pointed;
  if (replay->last_write_offset) {
    last = std::max(last.value_or(*replay->last_write_offset), *replay->last_write_offset);
  }
  ASSIGN_OR_RETURN(DataTail tail, ScanDataTail(*data_file_, last));
  auto lacks = [&](const DataTail::Batch& batch, uint64_t log_end) {
    return Corrupt(fmt::format(
        "log {} lacks records: the batch at byte {} of {} was logged from byte {}, but the "
        "log's valid records end at byte {}",
        wal_path_, batch.at, data_path_, batch.log_position, log_end));
  };
  uint64_t log_end = replay->valid_end;
  for (size_t i = 0; i < tail.batches.size(); ++i) {
    const DataTail::Batch& batch = tail.batches[i];
    if (!batch.has_ops) {
      if (batch.log_position <= log_end) continue;
      return lacks(batch, log_end);
    }
    const uint64_t length = batch.ops.size() * kWalRecordSize;
    if (batch.log_position + length <= replay->valid_end) continue;  // in the log
    if (!batch.complete) break;  // the append in flight at the crash
    if (i + 1 < tail.batches.size() && tail.batches[i + 1].log_position == batch.log_position) {
      continue;  // its write failed; the next batch took its place
    }
    if (batch.log_position != log_end) return lacks(batch, log_end);
    for (const WalRecord& op : batch.ops) {
      if (op.op == kWalOpDelete) {
        row_index_.erase(op.row_id);
      } else {
        row_index_[op.row_id] = op.offset;
      }
    }
    replay->applied += batch.ops.size();
    replay->redone += batch.ops.size();
    log_end += length;
  }
  if (tail.stop_at) return JudgeTailStopLocked(tail, *replay);
  return Status::OK();
}

namespace {

constexpr uint64_t kPageSize = 4096;

// Whether [from, to) is all zeros or holds a page-aligned run of kPageSize
// zeros.
Result<bool> HoldsUnwrittenPage(const platform::AppendFile& file, uint64_t from, uint64_t to) {
  ASSIGN_OR_RETURN(std::string bytes, file.ReadAt(from, static_cast<size_t>(to - from)));
  if (bytes.find_first_not_of('\0') == std::string::npos) return true;
  for (uint64_t page = (from + kPageSize - 1) / kPageSize * kPageSize; page + kPageSize <= to;
       page += kPageSize) {
    const std::string_view run = std::string_view(bytes).substr(page - from, kPageSize);
    if (run.find_first_not_of('\0') == std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// The records past the last one the log points at were appended after the
// last sync that the log records (the log is appended only once a sync
// covers a batch, and the background data sync appends them after each
// pass), so only the append a crash stopped may end there unread: the
// bytes from it on are a torn end when no whole marker follows them. A
// whole append after bytes that do not read is damage: a crash stops only
// the last append.
Status DiskStore::JudgeTailStopLocked(const DataTail& tail, const WalReplay& replay) {
  const uint64_t bad_at = *tail.stop_at;
  uint64_t from = bad_at;
  if (!tail.batches.empty()) {
    const DataTail::Batch& b = tail.batches.back();
    // The stop lies inside that batch unless all its rows were read.
    if (!b.has_ops || !b.complete) from = b.at;
  }
  ASSIGN_OR_RETURN(std::optional<uint64_t> resumes, FindNextMarker(*data_file_, bad_at + 1));
  if (!resumes) {
    torn_from_ = from;
    return Status::OK();
  }
  // A crash of the machine can leave pages of the unsynced tail unwritten
  // (zeros) with later ones on disk: a hole, not damage. A changed byte
  // never makes one.
  ASSIGN_OR_RETURN(bool hole, HoldsUnwrittenPage(*data_file_, bad_at, *resumes));
  if (hole) {
    torn_from_ = from;
    return Status::OK();
  }
  ASSIGN_OR_RETURN(DataTail after, ScanBatchesFrom(*data_file_, *resumes));
  held_ = HeldRecovery{DamagedTail{from, bad_at, *resumes, std::move(after.batches)}, {}, replay};
  return Corrupt(fmt::format(
      "data file {} has a record at byte {} that does not read, followed by whole appends from "
      "byte {}: damage, not the torn end a crash leaves",
      data_path_, bad_at, *resumes));
}

}  // namespace brenvik::storage::memory
