#include "storage/memory/compaction.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <fmt/format.h>

#include "common/logger.h"
#include "platform/fs.h"
#include "storage/memory/crash_point.h"
#include "storage/memory/data_file_syncs.h"
#include "storage/memory/disk_store.h"
#include "storage/memory/table.h"
#include "storage/memory/table_records.h"
#include "storage/persistence/record_codec.h"

namespace brenvik::storage::memory {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

// Buckets of the row index read under one hold of the shared lock: a
// writer waits for no more than a few thousand entries to be copied.
constexpr size_t kSnapshotBuckets = 4096;
constexpr size_t kCopyReadWindow = 1 << 20;
// The new file is written in runs of this size.
constexpr size_t kCopyWriteRun = 1 << 20;
// Rows whose copy is left to the switch itself: catch-up passes run while
// more than this many rows changed since the pass before.
constexpr size_t kSwitchRows = 2048;
constexpr int kMaxCatchUpPasses = 4;
// A try of the switch ends when the rows locked did not go down for this
// long; tries are apart by 5 ms, doubling up to kMaxGap.
constexpr std::chrono::milliseconds kNoProgressWait{10};
constexpr std::chrono::milliseconds kMaxGap{500};

void PutLe(std::string* out, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// One data record holding `payload` as it was read (same bytes, new place).
void AppendFramed(std::string* out, std::string_view payload) {
  PutLe(out, payload.size() + kRecordLengthBytes, kRecordLengthBytes);
  out->append(payload);
  PutLe(out, Crc32(payload), kRecordCrcBytes);
}

Status Busy(const std::string& what) { return Status(ErrorKind::kLockWaitTimeout, what); }

}  // namespace

// Test hook: BRENVIK_TEST_COMPACT_PAUSE_MS holds a compaction that long
// after its copy is sealed, so a test can change rows before the switch
// (the switch then copies them itself).
static void PauseAfterSeal() {
  const char* value = std::getenv("BRENVIK_TEST_COMPACT_PAUSE_MS");
  const long ms = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string DiskStore::CompactDataPath() const {
  return data_path_ + std::string(kCompactSuffix);
}

std::string DiskStore::CompactIndexPath() const {
  return idx_path_ + std::string(kCompactSuffix);
}

DiskStore::SpaceUse DiskStore::space_use() const {
  platform::ReaderLock lock(mu_);
  SpaceUse use;
  use.file_bytes = data_file_ ? data_file_->size() : 0;
  if (rows_appended_ == 0) {
    use.live_bytes = use.file_bytes;
  } else {
    const long double mean =
        static_cast<long double>(bytes_appended_) / static_cast<long double>(rows_appended_);
    use.live_bytes = std::min<uint64_t>(
        use.file_bytes, static_cast<uint64_t>(mean * static_cast<long double>(row_index_.size())));
  }
  return use;
}

std::pair<uint64_t, uint64_t> DiskStore::last_switch_sizes() const {
  platform::ReaderLock lock(mu_);
  return last_switch_sizes_;
}

uint64_t DiskStore::compactions() const {
  platform::ReaderLock lock(mu_);
  return compactions_;
}

void DiskStore::NoteWriteForCompactionLocked(std::span<const WriteBatch::Op> ops,
                                             size_t appended_bytes) {
  size_t rows = 0;
  for (const WriteBatch::Op& op : ops) {
    if (op.row != nullptr) ++rows;
    if (compaction_) compaction_->touched.insert(op.row_id);
  }
  rows_appended_ += rows;
  bytes_appended_ += appended_bytes;
}

Status DiskStore::BeginCompaction() {
  platform::WriterLock lock(mu_);
  RETURN_IF_ERROR(WritableLocked());
  if (compaction_) return Busy(fmt::format("table {}.{} is being compacted", db_name_, table_name_));
  // Leftovers of a compaction dropped without its files removed: the
  // checkpoint first, so no start takes the data file for switched.
  RETURN_IF_ERROR(platform::RemoveAll(CompactIndexPath()));
  RETURN_IF_ERROR(platform::RemoveAll(CompactIndexPath() + std::string(kTmpSuffix)));
  RETURN_IF_ERROR(platform::RemoveAll(CompactDataPath()));
  auto state = std::make_unique<CompactionState>();
  ASSIGN_OR_RETURN(platform::AppendFile file,
                   platform::AppendFile::Open(CompactDataPath(), kTableFileMode));
  state->file.emplace(std::move(file));
  compaction_ = std::move(state);
  return Status::OK();
}

void DiskStore::AbandonCompaction() {
  platform::WriterLock lock(mu_);
  if (!compaction_) return;
  compaction_.reset();
  // The checkpoint goes first: a start that finds it without the new data
  // file takes the switch for made.
  Status st = platform::RemoveAll(CompactIndexPath());
  if (st.ok()) st = platform::RemoveAll(CompactIndexPath() + std::string(kTmpSuffix));
  if (st.ok()) st = platform::SyncDir(table_dir_);
  if (st.ok()) st = platform::RemoveAll(CompactDataPath());
  if (!st.ok()) {
    common::Log("Warning: table {}.{}: cannot remove the files of a dropped compaction: {}",
                db_name_, table_name_, st.message());
  }
}

Result<uint64_t> DiskStore::CopyForCompaction(const std::function<bool()>& stop) {
  CompactionState* state = nullptr;
  // (offset in the old file, row id) of the rows to copy; ids whose row
  // is gone are dropped from the new index.
  std::vector<std::pair<int64_t, uint64_t>> wanted;
  std::vector<uint64_t> gone;
  {
    platform::WriterLock lock(mu_);
    RETURN_IF_ERROR(WritableLocked());
    if (!compaction_ || compaction_->sealed) {
      return Error(ErrorKind::kInternal, "no compaction to copy for");
    }
    state = compaction_.get();
    if (state->first_copy_done) {
      std::unordered_set<uint64_t> touched;
      touched.swap(state->touched);
      wanted.reserve(touched.size());
      for (uint64_t id : touched) {
        auto it = row_index_.find(id);
        if (it == row_index_.end()) {
          gone.push_back(id);
        } else {
          wanted.emplace_back(it->second, id);
        }
      }
    }
  }
  if (!state->first_copy_done) {
    // The live rows a chunk of buckets at a time. Writes meanwhile note
    // their ids (BeginCompaction), and a later pass copies those again, so
    // the chunks need not be one snapshot; only a rehash, which moves
    // entries between buckets, starts the walk again.
    size_t bucket = 0;
    size_t buckets = 0;
    for (bool first = true;; first = false) {
      if (stop && stop()) return Error(Busy("compaction stopped"));
      platform::ReaderLock lock(mu_);
      RETURN_IF_ERROR(ReadableLocked());
      if (first || row_index_.bucket_count() != buckets) {
        buckets = row_index_.bucket_count();
        bucket = 0;
        wanted.clear();
        wanted.reserve(row_index_.size());
      }
      const size_t end = std::min(buckets, bucket + kSnapshotBuckets);
      for (; bucket < end; ++bucket) {
        for (auto it = row_index_.begin(bucket); it != row_index_.end(bucket); ++it) {
          wanted.emplace_back(it->second, it->first);
        }
      }
      if (bucket >= buckets) break;
    }
  }
  std::sort(wanted.begin(), wanted.end());
  if (wanted.empty()) {
    for (uint64_t id : gone) state->index.erase(id);
    state->first_copy_done = true;
    return uint64_t{0};
  }
  // A descriptor of its own, opened after the offsets were taken, so every
  // record they name is inside the size it reads to; appends to the old
  // file go on meanwhile.
  ASSIGN_OR_RETURN(platform::AppendFile source,
                   platform::AppendFile::Open(data_path_, kTableFileMode));
  DataRecordReader reader(source, kCopyReadWindow);
  std::string run;
  uint64_t at = state->file->size();
  auto flush = [&]() -> Status {
    if (run.empty()) return Status::OK();
    RETURN_IF_ERROR(state->file->Append(run).Wrap("cannot write the compacted data file"));
    run.clear();
    return Status::OK();
  };
  for (size_t i = 0; i < wanted.size(); ++i) {
    const auto& [offset, id] = wanted[i];
    Result<std::pair<std::string_view, uint64_t>> record = reader.ReadPayload(offset);
    if (!record.has_value()) {
      return Error(Damaged(id, offset, record.error()));
    }
    state->index[id] = static_cast<int64_t>(at + run.size());
    AppendFramed(&run, record->first);
    if (run.size() >= kCopyWriteRun) {
      at += run.size();
      RETURN_IF_ERROR(flush());
      if (stop && (i & 255) == 0 && stop()) return Error(Busy("compaction stopped"));
    }
  }
  RETURN_IF_ERROR(flush());
  for (uint64_t id : gone) state->index.erase(id);
  state->first_copy_done = true;
  return static_cast<uint64_t>(wanted.size());
}

Status DiskStore::SealCompaction() {
  CompactionState* state = nullptr;
  {
    platform::ReaderLock lock(mu_);
    if (!compaction_ || !compaction_->first_copy_done) {
      return Status(ErrorKind::kInternal, "no copied compaction to seal");
    }
    state = compaction_.get();
  }
  CrashPoint("compact-before-seal");
  RETURN_IF_ERROR(state->file->Sync().Wrap("cannot sync the compacted data file"));
  RETURN_IF_ERROR(platform::WriteFileAtomic(CompactIndexPath(),
                                            persistence::EncodeRowIndex(state->index),
                                            kTableFileMode)
                      .Wrap("cannot write the compacted row index"));
  state->sealed = true;
  CrashPoint("compact-after-seal");
  return Status::OK();
}

Status DiskStore::FinishCompaction() {
  platform::WriterLock lock(mu_);
  RETURN_IF_ERROR(WritableLocked());
  if (!compaction_ || !compaction_->sealed) {
    return Status(ErrorKind::kInternal, "no sealed compaction to finish");
  }
  CompactionState& state = *compaction_;
  // Every deferred append durable and logged: no log record of the old file
  // is left to append after the switch.
  RETURN_IF_ERROR(SettleLocked());
  // The rows written since the last copy follow as one batch listing its
  // operations, logged from byte 0 of the new log: the checkpoint of the
  // seal lacks them, and the log (or, when a crash took the log, the
  // marker) brings them in.
  std::vector<uint64_t> ids(state.touched.begin(), state.touched.end());
  std::sort(ids.begin(), ids.end());
  std::vector<WalRecord> ops;
  std::vector<std::string> payloads;
  if (!ids.empty()) {
    if (!data_file_) return Status(ErrorKind::kInternal, "rows changed without a data file");
    DataRecordReader reader(*data_file_, kCopyReadWindow);
    for (uint64_t id : ids) {
      auto it = row_index_.find(id);
      if (it == row_index_.end()) {
        ops.push_back({kWalOpDelete, id, 0});
        continue;
      }
      Result<std::pair<std::string_view, uint64_t>> record = reader.ReadPayload(it->second);
      if (!record.has_value()) return Damaged(id, it->second, record.error());
      ops.push_back({kWalOpWrite, id, 0});
      payloads.emplace_back(record->first);
    }
  }
  persistence::RowIndexMap index = std::move(state.index);
  std::string delta;
  std::string log;
  if (!ops.empty()) {
    AppendBatchOpsMarker(&delta, 0, ops);
    const uint64_t base = state.file->size();
    size_t next_payload = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
      WalRecord& op = ops[i];
      if (op.op == kWalOpWrite) {
        op.offset = static_cast<int64_t>(base + delta.size());
        AppendFramed(&delta, payloads[next_payload++]);
        index[op.row_id] = op.offset;
      } else {
        index.erase(op.row_id);
      }
      const bool more = i + 1 < ops.size();
      AppendWalRecord(&log, {op.op == kWalOpWrite ? (more ? kWalOpWriteMore : kWalOpWrite)
                                                  : (more ? kWalOpDeleteMore : kWalOpDelete),
                             op.row_id, op.offset});
    }
  }
  auto drop = [&](Status st) {
    compaction_.reset();
    Status rm = platform::RemoveAll(CompactIndexPath());
    if (rm.ok()) rm = platform::SyncDir(table_dir_);
    if (rm.ok()) rm = platform::RemoveAll(CompactDataPath());
    if (!rm.ok()) common::Log("Warning: {}", rm.message());
    return st;
  };
  if (!delta.empty()) {
    if (Status st = state.file->Append(delta); !st.ok()) {
      return drop(st.Wrap("cannot write the compacted data file"));
    }
  }
  if (Status st = state.file->Sync(); !st.ok()) {
    return drop(st.Wrap("cannot sync the compacted data file"));
  }
  CrashPoint("compact-before-switch");
  // The index file names offsets of the old file: it goes (durably) before
  // the new file takes the name.
  if (Status st = DropIndexFileLocked(/*sync=*/true); !st.ok()) {
    return drop(st.Wrap("cannot remove the index file before the switch"));
  }
  // The switch: once the new data file has the name, the compaction is
  // made, and a start finishes the rest from the sealed checkpoint.
  if (Status st = platform::Rename(CompactDataPath(), data_path_); !st.ok()) {
    return drop(st.Wrap("cannot switch to the compacted data file"));
  }
  CrashPoint("compact-after-switch");
  const uint64_t old_size = data_file_ ? data_file_->size() : 0;
  compaction_.reset();
  // From here on the old file is gone: memory follows the new one whatever
  // fails, and a failure stops writes until a start finishes the switch.
  Status st;
  Result<platform::AppendFile> reopened = platform::AppendFile::Open(data_path_, kTableFileMode);
  if (reopened.has_value()) {
    data_file_ = std::make_shared<platform::AppendFile>(std::move(*reopened));
  } else {
    st = reopened.error();
  }
  data_sync_->SetFile(data_file_);
  row_index_ = std::move(index);
  // The new file holds the live rows and the switch batch's marker.
  rows_appended_ = row_index_.size();
  bytes_appended_ = data_file_ ? data_file_->size() : 0;
  ++compactions_;
  // The log named the old file's offsets: it starts again with the
  // delta's records.
  if (st.ok()) st = OpenWalLocked();
  if (st.ok()) st = wal_file_->Truncate(0);
  if (st.ok() && !log.empty()) st = wal_file_->Append(log);
  if (st.ok() && !log.empty()) st = wal_file_->Sync();
  wal_size_ = static_cast<int64_t>(log.size());
  if (st.ok()) CrashPoint("compact-after-log");
  if (st.ok()) st = platform::Rename(CompactIndexPath(), idx_path_);
  idx_exists_ = true;
  if (!st.ok()) {
    write_failure_ = st.Wrap(fmt::format(
        "table {}.{} refuses writes until a restart: its compaction did not finish", db_name_,
        table_name_));
    common::Log("Warning: {}", write_failure_.message());
    return write_failure_;
  }
  last_switch_sizes_ = {old_size, data_file_->size()};
  return Status::OK();
}

Status DiskStore::FinishInterruptedCompactionLocked() {
  const std::string new_data = CompactDataPath();
  const std::string new_index = CompactIndexPath();
  const bool sealed = platform::Exists(new_index);
  const bool switched = sealed && !platform::Exists(new_data);
  if (switched) {
    // The data file is the compacted one; its sealed checkpoint and the
    // delta batch at its end describe it, and the log still names the old
    // file's offsets.
    if (platform::Exists(wal_path_)) {
      ASSIGN_OR_RETURN(platform::AppendFile wal,
                       platform::AppendFile::Open(wal_path_, kTableFileMode));
      RETURN_IF_ERROR(wal.Truncate(0));
    }
    // Removed before the switch already; one a stop left is never of this file.
    RETURN_IF_ERROR(DropIndexFileLocked(/*sync=*/false));
    RETURN_IF_ERROR(platform::Rename(new_index, idx_path_));
    common::Log("Table {}.{}: finished the compaction a stop interrupted", db_name_, table_name_);
    return Status::OK();
  }
  const bool leftovers = sealed || platform::Exists(new_data) ||
                         platform::Exists(new_index + std::string(kTmpSuffix));
  if (!leftovers) return Status::OK();
  // Not switched: the old files hold the table. The checkpoint goes first,
  // so a crash part way never leaves it alone.
  RETURN_IF_ERROR(platform::RemoveAll(new_index));
  RETURN_IF_ERROR(platform::RemoveAll(new_index + std::string(kTmpSuffix)));
  RETURN_IF_ERROR(platform::SyncDir(table_dir_));
  RETURN_IF_ERROR(platform::RemoveAll(new_data));
  common::Log("Table {}.{}: dropped the compaction a stop interrupted", db_name_, table_name_);
  return Status::OK();
}

// ---- Table ----

Status Table::Compact(const CompactOptions& options) {
  // Schema changes, truncation, renaming and dropping wait for the gate;
  // one that asks for it makes the copy stop at its next chunk.
  auto stop = [&] {
    return gate_wanted_.load(std::memory_order_acquire) > 0 ||
           (options.cancel != nullptr && options.cancel->load());
  };
  auto stopped = [&] {
    return Busy(fmt::format("table {}.{} not compacted: {}", db_name_, name(),
                            gate_wanted_.load() > 0
                                ? "a change of its structure or files came first"
                                : "the server is stopping"));
  };
  platform::ReaderLock gate(change_gate_);
  DiskStore* store = nullptr;
  {
    platform::ReaderLock lock(mu_);
    RETURN_IF_ERROR(LiveLocked());
    store = store_.get();
  }
  RETURN_IF_ERROR(store->BeginCompaction());
  auto fail = [&](Status st) {
    store->AbandonCompaction();
    return st;
  };
  const auto began = std::chrono::steady_clock::now();
  Result<uint64_t> copied = store->CopyForCompaction(stop);
  for (int pass = 0; copied.has_value() && *copied > kSwitchRows && pass < kMaxCatchUpPasses;
       ++pass) {
    copied = store->CopyForCompaction(stop);
  }
  if (!copied.has_value()) return fail(stop() ? stopped() : copied.error());
  if (Status st = store->SealCompaction(); !st.ok()) return fail(st);
  PauseAfterSeal();
  // The copy takes as long as the rows need; the wait for the switch is
  // bounded.
  const auto deadline = std::chrono::steady_clock::now() + options.give_up_after;
  std::chrono::milliseconds gap{5};
  for (;;) {
    // Transactions that hold rows of the table go on until they end (their
    // locks go once their commit is logged); the others wait meanwhile. A
    // try ends early when the rows locked stop going down (a transaction
    // left open), so changes are held off only briefly.
    const auto held = std::chrono::steady_clock::now();
    {
      quiescing_.store(true, std::memory_order_release);
      const auto wait_end = held + options.drain_wait;
      size_t locked = locks_->locked_rows();
      auto went_down = held;
      while (locked > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto now = std::chrono::steady_clock::now();
        const size_t next = locks_->locked_rows();
        if (next < locked) went_down = now;
        locked = next;
        if (now >= wait_end || now - went_down >= kNoProgressWait) break;
      }
    }
    struct EndQuiesce {
      std::atomic<bool>& flag;
      ~EndQuiesce() { flag.store(false, std::memory_order_release); }
    } end_quiesce{quiescing_};
    {
      platform::ReaderLock lock(mu_);
      // No change claims rows while this is held.
      platform::WriterLock claiming(writers_mu_);
      if (locks_->locked_rows() == 0) {
        if (Status st = LiveLocked(); !st.ok()) return fail(st);
        // The binary log's row images of earlier commits name the old
        // file: a checkpoint says they are all on disk before it goes.
        BeforeFilesChange();
        // The counters as they stand: the old file's dead records held
        // values handed out that a start could no longer see.
        if (Status st = SaveLocked(); !st.ok()) return fail(st);
        Status st = store->FinishCompaction();
        if (!st.ok()) {
          store->AbandonCompaction();
          return st;
        }
        const auto done = std::chrono::steady_clock::now();
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        const auto [before, after] = store->last_switch_sizes();
        common::Log(
            "Compacted table {}.{}: data file {} -> {} bytes in {} ms; changes held off for the "
            "last {} ms",
            db_name_, name(), before, after, duration_cast<milliseconds>(done - began).count(),
            duration_cast<milliseconds>(done - held).count());
        return Status::OK();
      }
    }
    end_quiesce.flag.store(false, std::memory_order_release);
    if (stop()) return fail(stopped());
    if (std::chrono::steady_clock::now() > deadline) {
      return fail(Busy(fmt::format(
          "table {}.{} not compacted: its rows stayed locked by open transactions", db_name_,
          name())));
    }
    // The rows changed meanwhile go with the switch: the sealed
    // checkpoint lacks them. Each failed try lets changes go on longer.
    std::this_thread::sleep_for(gap);
    gap = std::min(gap * 2, kMaxGap);
  }
}

void Table::WaitOutQuiesce(const txn::Transaction& tx) const {
  // One that holds rows of the table already goes on: the compaction
  // waits for it to end. (The two counts are read apart; a wrong guess
  // only costs a try of the switch, or delays this change by one.)
  if (locks_->LockedByOthers(tx.id()).size() < locks_->locked_rows()) return;
  while (quiescing_.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

Result<bool> Table::CompactIfWorth(const CompactionPolicy& policy, const CompactOptions& options) {
  DiskStore* store = nullptr;
  {
    platform::ReaderLock lock(mu_);
    if (!LiveLocked().ok()) return false;
    store = store_.get();
  }
  const DiskStore::SpaceUse use = store->space_use();
  if (!policy.ShouldCompact(use.file_bytes, use.live_bytes)) return false;
  RETURN_IF_ERROR(Compact(options));
  return true;
}

DiskStore::SpaceUse Table::SpaceUse() const {
  platform::ReaderLock lock(mu_);
  return store_->space_use();
}

uint64_t Table::Compactions() const {
  platform::ReaderLock lock(mu_);
  return store_->compactions();
}

// ---- Compactor ----

Compactor::Compactor(CompactionPolicy policy, std::chrono::milliseconds period, ListTables list)
    : policy_(policy), list_(std::move(list)), passes_(period) {}

Compactor::~Compactor() { Stop(); }

void Compactor::Start() {
  passes_.Start([this] { RunPass(); });
}

void Compactor::Stop() { passes_.Stop(); }

void Compactor::RunPass() {
  for (const std::shared_ptr<Table>& table : list_()) {
    if (passes_.stop_flag().load()) return;
    const std::string key = table->db_name() + "." + table->name();
    if (passes_.PutOff(key)) continue;
    CompactOptions options;
    options.give_up_after = std::chrono::milliseconds(2000);
    options.cancel = &passes_.stop_flag();
    Result<bool> done = table->CompactIfWorth(policy_, options);
    if (!done.has_value()) {
      // Rows held locked by transactions only put the compaction off.
      if (done.error().kind() == ErrorKind::kLockWaitTimeout) {
        (void)passes_.TryLater(key);
      } else {
        common::Log("Warning: background compaction: {}", done.error().message());
      }
      continue;
    }
    passes_.Forget(key);
    if (*done) done_.fetch_add(1);
  }
}

}  // namespace brenvik::storage::memory
