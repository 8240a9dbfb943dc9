#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "platform/append_file.h"
#include "platform/group_sync.h"
#include "platform/mutex.h"
#include "storage/memory/compaction.h"
#include "storage/memory/disk_format.h"
#include "storage/memory/row.h"
#include "storage/memory/table_records.h"
#include "storage/memory/write_batch.h"
#include "storage/persistence/record_types.h"

namespace brenvik::storage::memory {

class SyncedLogWriter;

// The durable rows of one table, in three files of the directory
// <dataDir>/<db>/tables (docs/formats/table-files.md):
//   <table>.dat  every version of every row, only ever appended to;
//   <table>.wal  a log of row writes and deletes;
//   <table>.idx  a checkpoint of the row index (row id -> data-file offset).
//
// Durability: every data append opens with a batch marker that lists the
// batch's operations, so the data file alone can redo the log. A write
// either returns durable (its data record and then its log record synced,
// in that order) or, given a SyncTicket, returns once its records are
// appended and leaves the sync to the caller: the ticket is durable once
// its group's sync of the data file covers it, and writers waiting together
// share that one sync. The log records of such writes are appended (not
// synced) only after the data sync that covers them, so the log never
// points at data that may be lost; a crash can lose log records, which
// opening redoes from the markers. The index file is a checkpoint, rewritten
// whole and atomically (after a full data sync) before a log rotation,
// after replay at open, by Flush and by Truncate, never once per row.
// Opening loads the checkpoint, replays the log over it and redoes the
// whole batches the log lacks, so recovery is exact; a torn tail is cut off.
//
// A store whose files are damaged (an index file that does not decode, a log
// with a bad record in its middle, a row index that points past the end of
// the data file) opens as damaged: every operation fails with an error of
// kind kCorruption naming the table and file, a warning is logged, and the
// files are left untouched for repair. A row record found damaged by a read
// makes the store damaged from then on, the same way: a table is never
// served with fewer rows than it holds.
//
// Owned by its Table. Thread-safe: writers take `mu_` exclusively across all
// their file work, readers take it shared. `mu_` comes after the table's lock
// and before an index tree's; the store calls nothing that locks.
class DiskStore {
  struct OpenKey {
    explicit OpenKey() = default;
  };
  struct Paths {
    std::string table_dir, data, wal, idx, keys;
  };

 public:
  struct Options {
    int64_t wal_max_size = kWalMaxSize;  // rotation threshold in log bytes
  };

  // Opens (recovering) the store of table `table_name` of database
  // `db_name` below `data_dir`, names used as given. Creates the table
  // directory; creates no file until the first write. Fails (kWrongDatabaseName,
  // kWrongTableName) for a name that cannot be a file name; damaged files
  // give a damaged store, not a failure.
  static common::Result<std::unique_ptr<DiskStore>> Open(std::string_view db_name,
                                                         std::string_view table_name,
                                                         std::string_view data_dir,
                                                         Options options);
  static common::Result<std::unique_ptr<DiskStore>> Open(std::string_view db_name,
                                                         std::string_view table_name,
                                                         std::string_view data_dir) {
    return Open(db_name, table_name, data_dir, Options{});
  }

  // Only Open can make the key, so only Open makes stores.
  DiskStore(OpenKey key, std::string db_name, std::string table_name, Paths paths,
            Options options);

  DiskStore(const DiskStore&) = delete;
  DiskStore& operator=(const DiskStore&) = delete;
  ~DiskStore();

  // Stores a new version of `row_id` (an update is a write of the same id).
  // On failure the row index is as before and nothing on disk points at
  // the bytes already appended.
  // With `deferred`, the write is not synced: `*deferred` is set to the
  // ticket to wait for (platform::SyncAll) before the change is reported
  // durable.
  common::Status WriteRow(uint64_t row_id, const Row& row,
                          platform::SyncTicket* deferred = nullptr) EXCLUDES(mu_);
  // Removes `row_id`; an id the store does not hold is no error (a delete
  // record is logged all the same). `deferred` as for WriteRow.
  common::Status DeleteRow(uint64_t row_id, platform::SyncTicket* deferred = nullptr)
      EXCLUDES(mu_);
  // Applies every operation of `batch` with one data append and one log
  // append, both synced, or with `deferred` one unsynced data append (as
  // WriteRow). All or nothing: on failure the row index is as before, and
  // log records already written are undone (the log is cut back, or
  // records restoring each row's previous state are appended). A failed
  // sync of deferred appends makes the store damaged. `journaled` (when
  // given) names the journal append that covers the batch; its marker
  // keeps it.
  common::Status ApplyBatch(const WriteBatch& batch, platform::SyncTicket* deferred = nullptr,
                            const JournalRef* journaled = nullptr) EXCLUDES(mu_);

  // The DECIMAL columns of the table (name and scale). A row read from the
  // data file holds in them the exact decimals the column keeps: a number
  // of another kind there (a row written before DECIMAL cells were kept
  // exactly, when they were doubles) reads as the decimal its shortest text
  // shows, rounded to the column's scale.
  void SetDecimalColumns(std::vector<std::pair<std::string, int>> columns) EXCLUDES(mu_);

  // The latest version of `row_id`; nullopt when the store does not hold it;
  // kCorruption when its record is damaged.
  common::Result<std::optional<Row>> GetRow(uint64_t row_id) const EXCLUDES(mu_);
  // The rows of those of `row_ids` that the store holds, read in data-file
  // order (one sequential pass), returned in that order. Fails on the first
  // damaged record.
  common::Result<std::vector<RowWithID>> ReadRows(std::span<const uint64_t> row_ids) const
      EXCLUDES(mu_);
  // Every stored row, read as ReadRows does.
  common::Result<std::vector<RowWithID>> ReadAllRows() const EXCLUDES(mu_);
  // Calls fn for the row of every record of the data file from byte `from`
  // (a record's start) on, old versions and rows deleted since included,
  // until the first record that does not read (the end of the file or
  // damage). Sequential.
  common::Status ForEachRecord(const std::function<void(const Row&)>& fn,
                               uint64_t from = 0) const EXCLUDES(mu_);
  // Calls fn with the journal append every journaled batch marker of the
  // data file names, in file order (table_records.h). Sequential.
  // Only the markers at offsets in [from, to), and, with a generation,
  // kLockWaitTimeout when the files' generation has moved on (the bytes are
  // then no longer those asked for).
  common::Status ForEachJournaledBatch(const std::function<void(const JournalRef&)>& fn,
                                       uint64_t from = 0, uint64_t to = UINT64_MAX,
                                       std::optional<uint64_t> generation = std::nullopt) const
      EXCLUDES(mu_);
  // The stored row ids, in no particular order.
  common::Result<std::vector<uint64_t>> GetAllRowIDs() const EXCLUDES(mu_);
  common::Result<uint64_t> GetRowCount() const EXCLUDES(mu_);

  // Empties the store: checkpoints the current index and empties the log,
  // then checkpoints an empty index and empties the data file, syncing each
  // step. A crash at any point leaves either the old rows or none; on
  // failure the row index matches what the files hold.
  common::Status Truncate() EXCLUDES(mu_);
  // Writes the checkpoint of the row index, then empties the log it covers
  // (also the clean-shutdown step).
  common::Status Flush() EXCLUDES(mu_);
  // Removes the store's files (including the old log and a leftover
  // checkpoint) and syncs their directory once. REQUIRES: the table's schema
  // file is gone, so no start reads what a crash part-way leaves. Afterwards
  // every operation fails (kUnknownTable).
  common::Status Delete() EXCLUDES(mu_);
  // Whether any file of the store exists (files left under the name by a
  // drop or create that a crash interrupted).
  bool HasFiles() const EXCLUDES(mu_);

  // Whether the data file holds, at bytes [at, end), one whole append: a
  // batch marker and the records after it, each complete and passing its
  // check, ending exactly at `end` (start-up recovery asks whether a
  // transaction's last append to the table reached the disk).
  common::Result<bool> HoldsAppend(uint64_t at, uint64_t end) const EXCLUDES(mu_);

  // Found at open past the last record the log points at: a record that
  // does not read with whole appends after it, which a crash cannot leave
  // (it stops only the last append). The store is damaged; start-up
  // recovery may repair it when the binary log holds every committed change
  // from `from` on.
  struct DamagedTail {
    uint64_t from = 0;        // the start of the append the bad record is in
    uint64_t bad_at = 0;      // the record that does not read
    uint64_t resumes_at = 0;  // the first whole marker after it
    std::vector<DataTail::Batch> after;  // the batches from resumes_at on
  };
  std::optional<DamagedTail> damaged_tail() const EXCLUDES(mu_);
  // Cuts the data file at the damaged tail's `from`, which every later
  // change is then written again over (by the caller, from the binary log),
  // and serves the rows recovered before it. Fails when the store has no
  // damaged tail or the cut fails.
  common::Status RepairTail() EXCLUDES(mu_);

  // Reads every record of the data file (old versions and batch markers
  // too) and checks that each indexed row points at a row record; a
  // failure makes the store damaged and is returned (CHECK TABLE).
  common::Status CheckRecords() const EXCLUDES(mu_);

  // OK, or why the store is damaged (found at open or by a read).
  common::Status health() const EXCLUDES(mu_);
  // Whether health() fails; lock-free, for checks on every read.
  bool damaged() const { return damaged_flag_.load(std::memory_order_acquire); }
  // Makes the store damaged for `cause` (kept: the first cause stays) and
  // logs it; its files are left as they are.
  void MarkDamaged(const common::Status& cause) const EXCLUDES(mu_);
  // Log bytes appended since the store was made or the log last rotated.
  int64_t wal_size() const EXCLUDES(mu_);

  // ---- Compaction (compaction.cpp) ----
  //
  // The data file keeps every version ever appended; compaction rewrites it
  // with the live rows only: copied beside it (<table>.dat.compact, with
  // the checkpoint of their positions, <table>.idx.compact) while writers
  // go on, then switched in by FinishCompaction under the exclusive lock
  // (docs/formats/table-files.md, "Compaction"). One compaction at a time
  // per store; its caller (Table::Compact) keeps the table's files from
  // being emptied, removed or renamed meanwhile.

  // The data file's size and an estimate of the bytes its live rows take
  // (the rows held times the mean size of the rows appended since the
  // store opened or was last compacted; the file's size while none was).
  struct SpaceUse {
    uint64_t file_bytes = 0;
    uint64_t live_bytes = 0;
  };
  SpaceUse space_use() const EXCLUDES(mu_);
  // Starts a compaction: every write from now on notes its row ids.
  common::Status BeginCompaction() EXCLUDES(mu_);
  // Copies rows into the new file without holding the lock across file
  // work: the first call every live row, later calls the rows written since
  // the call before. Returns the number of rows copied. `stop` is asked
  // between chunks; when it answers true the copy fails (kLockWaitTimeout).
  common::Result<uint64_t> CopyForCompaction(const std::function<bool()>& stop) EXCLUDES(mu_);
  // Writes the checkpoint of the rows copied so far (<table>.idx.compact);
  // from then on a crash before the switch leaves the old files, and one
  // after it the new ones (recovery at open finishes or drops the rest).
  common::Status SealCompaction() EXCLUDES(mu_);
  // Copies what changed since the last copy and switches to the new file.
  // The caller makes sure no transaction that appended to the old file is
  // still to be logged (their commits would name byte ranges of the old
  // file). On failure before the switch the old files stay in use and the
  // new ones are removed; after it, writes are refused until a restart
  // finishes the switch.
  common::Status FinishCompaction() EXCLUDES(mu_);
  // Drops a compaction in progress and its files.
  void AbandonCompaction() EXCLUDES(mu_);
  // How many compactions switched files since the store opened, and the
  // data file's size before and after the last switch.
  uint64_t compactions() const EXCLUDES(mu_);
  std::pair<uint64_t, uint64_t> last_switch_sizes() const EXCLUDES(mu_);

  const std::string& db_name() const { return db_name_; }
  const std::string& table_name() const { return table_name_; }
  const std::string& data_path() const { return data_path_; }
  const std::string& wal_path() const { return wal_path_; }
  const std::string& idx_path() const { return idx_path_; }
  const std::string& keys_path() const { return keys_path_; }

  // ---- The index file (disk_store_index_file.cpp) ----
  //
  // The table's index entries over a set of row versions (index_file.h),
  // written by the table outside the store's lock. The store keeps the
  // file from outliving the data file it describes: whatever rewrites bytes
  // of the data file (truncation, a compaction's switch, a repaired tail,
  // dropping) removes it first and moves the files' generation on, and an
  // index file is installed only while the generation it was made in lasts.

  // Every stored row's id and offset, ascending by id, with the data file's
  // length (past every one of those records) and the files' generation.
  struct RowOffsets {
    std::vector<std::pair<uint64_t, int64_t>> rows;
    uint64_t data_length = 0;
    uint64_t generation = 0;
  };
  common::Result<RowOffsets> SnapshotRowOffsets() const EXCLUDES(mu_);
  // The rows of the records at `offsets` (ascending), read in one pass:
  // versions noted by SnapshotRowOffsets, which stay readable while the
  // generation lasts. kLockWaitTimeout when the generation has moved on; a damaged
  // record fails the read and makes the store damaged.
  common::Result<std::vector<Row>> ReadRowsAt(std::span<const int64_t> offsets,
                                              uint64_t generation) const EXCLUDES(mu_);
  // CRC-32 of the data file's last kIndexFileDigestSpan bytes before
  // `length` (IndexFileContents::data_digest); kLockWaitTimeout as ReadRowsAt.
  // Without a generation, of the file as it stands.
  common::Result<uint32_t> DataDigest(uint64_t length,
                                      std::optional<uint64_t> generation = std::nullopt) const
      EXCLUDES(mu_);
  // The data file's size (0 without one).
  uint64_t data_size() const EXCLUDES(mu_);
  // The files' generation as it stands.
  uint64_t files_generation() const { return files_generation_.load(std::memory_order_acquire); }
  // The index file's bytes; nullopt when there is none.
  common::Result<std::optional<std::string>> ReadIndexFile() const EXCLUDES(mu_);
  // Syncs the data file (so the rows the file names outlive a crash of the
  // machine), then replaces the index file with `bytes` atomically, unless
  // the generation has moved on (kLockWaitTimeout, nothing written).
  common::Status InstallIndexFile(std::string_view bytes, uint64_t generation)
      EXCLUDES(mu_, index_file_mu_);
  // Removes the index file (one found stale or damaged: it is not read
  // again).
  void RemoveIndexFile() EXCLUDES(mu_, index_file_mu_);
  // Moves the generation on and removes the index file (before the files
  // move to another name: none is installed under the old one afterwards).
  void DiscardIndexFile() EXCLUDES(mu_, index_file_mu_);
  // Moves the generation on, keeping the files: they move elsewhere as they
  // are (set aside, possibly to come back), so no index file is installed
  // at their old paths meanwhile.
  void NoteFilesMoved() EXCLUDES(mu_);
  // Writes the log records still held back for their data file's sync
  // (waiting for it): before the files move away, so that no later write
  // of them opens a log by its old path.
  common::Status Settle() EXCLUDES(mu_);

 private:
  // Moves the files' generation on and removes the index file, syncing
  // the directory when `sync` and a file was there: before bytes of the
  // data file change.
  common::Status DropIndexFileLocked(bool sync) REQUIRES(mu_) EXCLUDES(index_file_mu_);

  // Recovery at open (disk_store_open.cpp).
  void RecoverLocked() REQUIRES(mu_);
  // Finishes a compaction whose switch had begun, or removes the files of
  // one that had not (compaction.cpp).
  common::Status FinishInterruptedCompactionLocked() REQUIRES(mu_);
  // Notes the row ids of a write for the compaction in progress, and the
  // bytes of its rows for space_use (compaction.cpp).
  void NoteWriteForCompactionLocked(std::span<const WriteBatch::Op> ops, size_t appended_bytes)
      REQUIRES(mu_);
  std::string CompactDataPath() const;
  std::string CompactIndexPath() const;
  common::Status LoadCheckpointLocked(uint64_t data_size) REQUIRES(mu_);
  common::Status ReplayLogLocked(uint64_t data_size) REQUIRES(mu_);
  // The last step of recovery, once nothing is damaged: checkpoints what
  // replay or redo applied and empties or cuts the log, and cuts a torn end
  // off the data file.
  void FinishRecoveryLocked(const WalReplay& replay) REQUIRES(mu_);
  // Decides what the record where a scan of the data file's tail stopped
  // is: a torn end (noted in torn_from_) or damage (held_ set, failing).
  common::Status JudgeTailStopLocked(const DataTail& tail, const WalReplay& replay) REQUIRES(mu_);
  // WriteSyncedLogLocked for the background data sync.
  void WriteSyncedLog() EXCLUDES(mu_);
  // Fails when the data file holds batches whose log records are missing.
  // `last_pointed`: the checkpoint's last record.
  // Redoes the whole batches whose log records the log lacks (counted in
  // `replay->applied`).
  common::Status CheckLogCoversDataLocked(WalReplay* replay,
                                          std::optional<int64_t> last_pointed) REQUIRES(mu_);
  void MarkDamagedLocked(const common::Status& cause) REQUIRES(mu_);
  void SetDamageLocked(const common::Status& cause) const REQUIRES(mu_);

  // The write path (disk_store.cpp).
  common::Status ApplyLocked(std::span<const WriteBatch::Op> ops, platform::SyncTicket* deferred,
                             const JournalRef* journaled = nullptr) REQUIRES(mu_);
  // Appends the batch's marker and row records; synced unless `deferred`.
  // `*base` is set to the data file's size before, when anything was
  // appended (a synced batch of deletes appends nothing).
  // `*appended` is set to the bytes appended.
  common::Status AppendDataLocked(std::span<const WriteBatch::Op> ops,
                                  std::vector<int64_t>* offsets, bool deferred,
                                  const JournalRef* journaled, std::optional<uint64_t>* base,
                                  std::string* appended) REQUIRES(mu_);
  // Hands the row images of a deferred append at `base` to the redo log
  // of the writing transaction, when there is one (txn::CurrentRedo).
  void CaptureRedoLocked(std::span<const WriteBatch::Op> ops, std::span<const int64_t> offsets,
                         uint64_t base, const std::string& appended) const REQUIRES(mu_);
  common::Status AppendWalLocked(std::span<const WriteBatch::Op> ops, const std::string& records)
      REQUIRES(mu_);
  // The log's size once every pending log record is appended.
  uint64_t LogEndLocked() const REQUIRES_SHARED(mu_);
  // Appends (unsynced) the pending log records of the deferred appends
  // that a data sync already covers.
  common::Status WriteSyncedLogLocked() REQUIRES(mu_);
  // Syncs the data file through every deferred append, then appends all
  // their log records: afterwards the files are as synced writes leave them.
  common::Status SettleLocked() REQUIRES(mu_);
  void UndoWalAppendLocked(std::span<const WriteBatch::Op> ops, uint64_t old_size) REQUIRES(mu_);
  common::Status OpenDataFileLocked() REQUIRES(mu_);
  common::Status OpenWalLocked() REQUIRES(mu_);
  common::Status RotateWalLocked() REQUIRES(mu_);
  // Appends (synced) a log-start marker to a non-empty data file: always,
  // or only when batch markers follow the last record the row index points
  // at (else nothing could count against the new log).
  common::Status AppendLogStartLocked(bool always) REQUIRES(mu_);
  // After a checkpoint: marks the log's new start, then empties it.
  // Nothing when the log is empty already, unless `always_mark`.
  common::Status EmptyLogLocked(bool always_mark) REQUIRES(mu_);
  common::Status SaveIndexLocked() REQUIRES(mu_);
  common::Status SaveIndexLocked(const persistence::RowIndexMap& index) REQUIRES(mu_);
  common::Status TruncateLocked() REQUIRES(mu_);

  // Preconditions of readers and writers: not damaged, not deleted (and for
  // writers no unrepaired log failure).
  common::Status ReadableLocked() const REQUIRES_SHARED(mu_);
  // Every path a store of this table may write.
  std::vector<std::string> FilePathsLocked() const REQUIRES_SHARED(mu_);
  common::Status WritableLocked() const REQUIRES_SHARED(mu_);
  common::Result<std::vector<RowWithID>> ReadSortedLocked(
      std::vector<std::pair<int64_t, uint64_t>> offsets_and_ids) const REQUIRES_SHARED(mu_);
  common::Status Damaged(uint64_t row_id, int64_t offset, const common::Status& cause) const;
  common::Result<std::optional<Row>> GetRowLocking(uint64_t row_id) const EXCLUDES(mu_);
  common::Result<std::vector<RowWithID>> ReadRowsLocking(std::span<const uint64_t> row_ids) const
      EXCLUDES(mu_);
  common::Result<std::vector<RowWithID>> ReadAllRowsLocking() const EXCLUDES(mu_);
  // Passes `result` on; a damaged record in it first makes the store damaged.
  template <typename T>
  common::Result<T> NoteDamage(common::Result<T> result) const EXCLUDES(mu_);

  // Constant after construction.
  const std::string db_name_;
  const std::string table_name_;
  const std::string table_dir_;
  const std::string data_path_;
  const std::string wal_path_;
  const std::string idx_path_;
  const std::string keys_path_;
  const int64_t wal_max_size_;

  // The group commit of the data file; its file is data_file_.
  const std::shared_ptr<platform::GroupSync> data_sync_ =
      std::make_shared<platform::GroupSync>();

  mutable platform::SharedMutex mu_;
  // Gives the cells of decimal_columns_ their decimal form.
  void UpgradeDecimalsLocked(Row& row) const REQUIRES_SHARED(mu_);

  persistence::RowIndexMap row_index_ GUARDED_BY(mu_);
  // Moved on (under mu_ held exclusively) whenever bytes of the data file
  // are rewritten; read without the lock by InstallIndexFile.
  std::atomic<uint64_t> files_generation_{0};
  // Held while the index file is replaced or removed; taken inside mu_
  // (when mu_ is held at all), never around it.
  mutable platform::Mutex index_file_mu_;
  std::vector<std::pair<std::string, int>> decimal_columns_ GUARDED_BY(mu_);
  // Shared with a sync in flight, which runs without mu_.
  std::shared_ptr<platform::AppendFile> data_file_ GUARDED_BY(mu_);
  // Deferred appends: the last ticket handed out, and the log records of
  // those whose records are not in the log yet, oldest first.
  struct PendingLog {
    uint64_t ticket;
    std::string records;
  };
  uint64_t append_ticket_ GUARDED_BY(mu_) = 0;
  std::deque<PendingLog> pending_log_ GUARDED_BY(mu_);
  uint64_t pending_log_bytes_ GUARDED_BY(mu_) = 0;
  std::optional<platform::AppendFile> wal_file_ GUARDED_BY(mu_);
  int64_t wal_size_ GUARDED_BY(mu_) = 0;
  bool idx_exists_ GUARDED_BY(mu_) = false;
  bool deleted_ GUARDED_BY(mu_) = false;
  // Set at open when the files are damaged: every operation fails.
  // Set when the files are found damaged, at open or by a read: every
  // operation fails.
  mutable common::Status damage_ GUARDED_BY(mu_);
  mutable std::atomic<bool> damaged_flag_{false};  // !damage_.ok(), readable without mu_
  // Set when a failed log append could not be undone: writes fail until
  // Truncate empties the log.
  common::Status write_failure_ GUARDED_BY(mu_);
  // A damaged tail found at open, with the row index and log replay
  // recovered up to it, kept for RepairTail.
  struct HeldRecovery {
    DamagedTail tail;
    persistence::RowIndexMap index;
    WalReplay replay;
  };
  std::optional<HeldRecovery> held_ GUARDED_BY(mu_);
  // Where recovery found an append a crash stopped (cut off the file); no
  // append past it is held.
  std::optional<uint64_t> torn_from_ GUARDED_BY(mu_);
  // Lets the background data sync append the log records its sync covered.
  std::shared_ptr<SyncedLogWriter> synced_log_writer_;
  // The compaction in progress (compaction.cpp), or null. Its note of the
  // rows written since its last copy is guarded by mu_; the rest belongs to
  // the one thread that compacts.
  std::unique_ptr<CompactionState> compaction_ GUARDED_BY(mu_);
  // For space_use: the row records appended since open or the last
  // compaction, and their bytes (markers left out).
  uint64_t rows_appended_ GUARDED_BY(mu_) = 0;
  uint64_t bytes_appended_ GUARDED_BY(mu_) = 0;
  uint64_t compactions_ GUARDED_BY(mu_) = 0;
  std::pair<uint64_t, uint64_t> last_switch_sizes_ GUARDED_BY(mu_);
};

}  // namespace brenvik::storage::memory
