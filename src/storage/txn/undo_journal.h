#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "platform/append_file.h"
#include "platform/group_sync.h"
#include "platform/mutex.h"
#include "storage/txn/transaction.h"
#include "storage/txn/undo_journal_records.h"

namespace brenvik::storage::txn {

// The undo journal of the server's transactions (docs/formats/undo-journal.md),
// one append-only file, `<data_dir>/undo.journal`.
//
// A transaction's undo entries are appended, unsynced, before the row
// changes they undo are appended to the table files; the commit syncs the
// journal together with the data files and the binary log (one wait, shared
// with every transaction committing at the same time), and its end record is
// appended, unsynced, once the binary log holds the transaction. After a
// crash the entries of every transaction without an end are taken back,
// unless the binary log holds the transaction whole (it committed).
//
// Each record is framed as u32le payload length, payload, u32le CRC-32 of
// the payload; each undo record knows its place in its append (record i
// of n), so the records of one append are read whole or seen cut short. A
// record that the file ends inside of (a torn append) and anything after
// it that is not a valid record are ignored; a bad record followed by a
// valid one, or a record out of its append's order, is damage, and opening
// fails.
//
// The journal starts with a start record naming the number of its first
// append; appends are numbered in file order, and the batch marker of each
// change in a table's data file names its append (WriteAppend). So the
// tables show which appends the journal must still hold, and a journal cut
// back between two appends is told from a crash (start-up, src/main.cpp).
// When it grows past kCompactSize while transactions are open, or past
// kEmptyRewriteSize when none is, it is rewritten with only the open
// transactions' records behind a new start record.
//
// Thread-safe: `mu_` guards the file and the set of open transactions.
// Lock order: a table's lock, then `mu_`; nothing is locked under `mu_`.
class UndoJournal {
 public:
  static constexpr uint64_t kCompactSize = 64ull << 20;
  static constexpr uint64_t kEmptyRewriteSize = 1ull << 20;

  // What the journal held at Open: the entries of the transactions that had
  // no end record, oldest first across all of them, and how many
  // transactions they belong to.
  struct Unfinished {
    std::vector<UndoLogEntry> entries;
    // The transaction of each entry (the same length as `entries`).
    std::vector<TransactionID> entry_txns;
    size_t transactions = 0;
    // The largest transaction id of any record.
    TransactionID max_id = 0;
    // The append the journal ends inside of (a crash or damage cut it
    // short): its whole records and, when enough of it is there to name
    // its row, the record it ends inside of; `cut_at` is the byte the
    // append starts at. An append is written whole before its change is
    // made, so none of these changes may be in the tables; start-up checks
    // that, since a journal cut short by damage also ends inside an append.
    std::vector<journal::TornUndo> cut_short;
    uint64_t cut_at = 0;

    // What the tables' changes are checked against. `start` is the number
    // of the first append the journal may hold, nullopt when the file has
    // no start record (a journal of an older version, or cut before its
    // first record ended); `existed` is false when there was no file.
    bool existed = true;
    std::optional<uint64_t> start;
    // The transactions whose appends before `start` the journal kept.
    std::set<TransactionID> kept;
    // The numbered appends the journal holds whole, as (transaction,
    // number), of the transactions without an end record.
    std::set<std::pair<TransactionID, uint64_t>> appends;
    // The transactions with an end record.
    std::set<TransactionID> ended;
    // The largest append number of any record (0: none).
    uint64_t max_append = 0;
  };

  // Opens (creating when missing) the journal at `path` and reads what it
  // holds. Fails with kCorruption "undo journal %s is damaged at byte %d"
  // when a bad record is followed by valid ones, kIo when it cannot be read.
  static common::Result<std::unique_ptr<UndoJournal>> Open(std::string path);

  UndoJournal(const UndoJournal&) = delete;
  UndoJournal& operator=(const UndoJournal&) = delete;

  // The unfinished transactions found at Open (taken once; empty later).
  Unfinished TakeUnfinished() EXCLUDES(mu_);

  // Appends one record per entry of transaction `id` with one write, not
  // synced, as the next numbered append; `*number` (when given) is set to
  // its number, which the change's batch marker names, and `*ticket` (when
  // given) to the sync that makes them durable. On failure the file is cut
  // back to where it was (when that fails too the journal refuses every
  // later append and end) and the error is returned; the caller then must
  // not make the change.
  common::Status Append(TransactionID id, std::span<const UndoLogEntry> entries,
                        platform::SyncTicket* ticket = nullptr, uint64_t* number = nullptr)
      EXCLUDES(mu_);
  // Makes the next append's number larger than `past` (the largest number
  // the tables' batch markers name, at start-up).
  void SeedAppendNumbers(uint64_t past) EXCLUDES(mu_);
  // Records that transaction `id` ended (appended, not synced); nothing when
  // it has no records. `rolled_back` says
  // how it ended: the end of a rollback must reach the disk before a later
  // change of its rows does, so the next commit's sync covers it
  // (CommitSync).
  common::Status End(TransactionID id, bool rolled_back = false) EXCLUDES(mu_);
  // The journal sync that the commit of transaction `id` must wait for
  // beside its data files and the binary log, or a null group when it needs
  // none. Its own records need none: once the binary log holds the commit,
  // recovery keeps its changes, and before that the commit is not
  // acknowledged. The journal is synced when another open transaction has
  // records that no sync covers yet (the commit's data syncs may make that
  // transaction's changes durable, so its undo must be durable as well) or
  // a rollback ended since the last sync.
  platform::SyncTicket CommitSync(TransactionID id) EXCLUDES(mu_);
  // The journal sync a commit that syncs no data file must wait for: only
  // the end of a rollback since the last sync, or a null group. Replayed
  // again after a crash, that rollback's undo would take back the
  // committing transaction's later change of the same rows.
  platform::SyncTicket RollbackEndSync() EXCLUDES(mu_);
  // The journal sync that makes everything written so far durable (the
  // end records of committed transactions included), or a null group when
  // a sync already covers it. Before the binary log moves to a new file:
  // recovery judges a transaction the journal shows open by the newest log
  // files only, so a committed transaction whose end record a crash took
  // would be taken back once its commit is no longer in them.
  platform::SyncTicket WrittenSync() EXCLUDES(mu_);
  // Empties the journal (after a recovery) and forgets every open
  // transaction: the file is replaced, synced, by one holding only a start
  // record.
  common::Status Clear() EXCLUDES(mu_);
  // After a Clear at start that failed for lack of space, with no
  // transaction in the journal left to take back: the file stays as it is,
  // and every Append first tries to empty it again and fails with
  // kDiskFull (ERR 1021) while that fails, so no change is made while the
  // old records are there.
  void KeepUntilEmptied() EXCLUDES(mu_);

  const std::string& path() const { return path_; }
  // Bytes in the file now.
  uint64_t size() const EXCLUDES(mu_);

 private:
  UndoJournal(std::string path, platform::AppendFile file, Unfinished unfinished);

  common::Status WriteLocked(TransactionID id, std::string_view bytes) REQUIRES(mu_);
  // Replaces the file, synced, with a start record naming the next append
  // and the open transactions, then their records.
  common::Status CompactLocked() REQUIRES(mu_);

  const std::string path_;
  const std::shared_ptr<platform::GroupSync> sync_ = std::make_shared<platform::GroupSync>();
  mutable platform::Mutex mu_;
  std::shared_ptr<platform::AppendFile> file_ GUARDED_BY(mu_);
  Unfinished unfinished_ GUARDED_BY(mu_);
  // The open transactions with records, each with the byte ranges of its
  // records in the file (offset, length), in order.
  std::map<TransactionID, std::vector<std::pair<uint64_t, uint64_t>>> open_ GUARDED_BY(mu_);
  // The ticket of each open transaction's newest write.
  std::map<TransactionID, uint64_t> written_at_ GUARDED_BY(mu_);
  // The ticket of the newest rollback's end (a record or the emptying).
  uint64_t rollback_end_ GUARDED_BY(mu_) = 0;
  // A copy of rollback_end_, stored under `mu_`, that RollbackEndSync
  // reads without it: every commit asks, and nearly always no rollback
  // ended since the last sync.
  std::atomic<uint64_t> rollback_end_seen_{0};
  uint64_t ticket_ GUARDED_BY(mu_) = 0;
  // The number the next append takes.
  uint64_t next_append_ GUARDED_BY(mu_) = 1;
  bool broken_ GUARDED_BY(mu_) = false;
  bool unemptied_ GUARDED_BY(mu_) = false;  // KeepUntilEmptied, not emptied since
};

// The server's journal, or null when none is installed (tests of single
// modules): transactions begun without one are not journaled.
UndoJournal* DefaultUndoJournal();
// Installs the server's journal; kept until the process ends.
void InstallDefaultUndoJournal(std::unique_ptr<UndoJournal> journal);

}  // namespace brenvik::storage::txn
