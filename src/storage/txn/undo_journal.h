#pragma once

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "platform/append_file.h"
#include "platform/mutex.h"
#include "storage/txn/transaction.h"
#include "storage/txn/undo_journal_records.h"

namespace brenvik::storage::txn {

// The durable undo journal of explicit transactions (docs/formats/undo-journal.md),
// one append-only file, `<data_dir>/undo.journal`.
//
// A transaction's undo entries reach the journal, synced, before the row
// changes they undo reach the table files; its end (commit or rollback) is
// synced before the commit is acknowledged. After a crash the entries of
// every transaction without an end are the changes to take back.
//
// Each record is framed as u32le payload length, payload, u32le CRC-32 of
// the payload. A record that the file ends inside of (a torn append) and
// anything after it that is not a valid record are ignored; a bad record
// followed by a valid one is damage, and opening fails.
//
// While no transaction has records in the journal it is cut back to empty,
// so the file holds only the records of transactions still open.
//
// Thread-safe: `mu_` guards the file and the set of open transactions.
// Lock order: a table's lock, then `mu_`; nothing is locked under `mu_`.
class UndoJournal {
 public:
  // What the journal held at Open: the entries of the transactions that had
  // no end record, oldest first across all of them, and how many
  // transactions they belong to.
  struct Unfinished {
    std::vector<UndoLogEntry> entries;
    size_t transactions = 0;
    // The undo entry the journal ends inside of (a torn append), with the
    // byte it starts at, when enough of it is there to name its row. Its
    // change must not be in the table: the entry is synced before the
    // change is written. Start-up checks that, since a journal cut short
    // by damage also ends inside a record.
    std::optional<journal::TornUndo> torn;
    uint64_t torn_at = 0;
  };

  // Opens (creating when missing) the journal at `path` and reads what it
  // holds. Fails with kCorruption "undo journal %s is damaged at byte %d"
  // when a bad record is followed by valid ones, kIo when it cannot be read.
  static common::Result<std::unique_ptr<UndoJournal>> Open(std::string path);

  UndoJournal(const UndoJournal&) = delete;
  UndoJournal& operator=(const UndoJournal&) = delete;

  // The unfinished transactions found at Open (taken once; empty later).
  Unfinished TakeUnfinished() EXCLUDES(mu_);

  // Appends one record per entry of transaction `id` with one write and
  // syncs it. On failure the file is cut back to where it was (when that
  // fails too the journal refuses every later append and end) and the
  // error is returned; the caller then must not make the change.
  common::Status Append(TransactionID id, std::span<const UndoLogEntry> entries) EXCLUDES(mu_);
  // Records that transaction `id` ended, durably; nothing when it has no
  // records. When no other transaction has records the file is emptied
  // instead of written to.
  common::Status End(TransactionID id) EXCLUDES(mu_);
  // Empties the file (after a recovery) and forgets every open transaction.
  common::Status Clear() EXCLUDES(mu_);

  const std::string& path() const { return path_; }

 private:
  UndoJournal(std::string path, platform::AppendFile file, Unfinished unfinished)
      : path_(std::move(path)), file_(std::move(file)), unfinished_(std::move(unfinished)) {}

  common::Status WriteLocked(std::string_view bytes) REQUIRES(mu_);

  const std::string path_;
  platform::Mutex mu_;
  platform::AppendFile file_ GUARDED_BY(mu_);
  Unfinished unfinished_ GUARDED_BY(mu_);
  std::set<TransactionID> open_ GUARDED_BY(mu_);
  bool broken_ GUARDED_BY(mu_) = false;
};

// The server's journal, or null when none is installed (tests of single
// modules): transactions begun without one are not journaled.
UndoJournal* DefaultUndoJournal();
// Installs the server's journal; kept until the process ends.
void InstallDefaultUndoJournal(std::unique_ptr<UndoJournal> journal);

}  // namespace brenvik::storage::txn
