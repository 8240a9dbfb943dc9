#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/group_sync.h"
#include "platform/interrupt.h"
#include "platform/mutex.h"
#include "storage/persistence/value.h"
#include "storage/txn/redo_log.h"

namespace brenvik::storage::txn {

using TransactionID = uint64_t;

class UndoJournal;

enum class TransactionState : int {
  kActive = 0,
  kCommitted = 1,
  kRolledBack = 2,
  kDeadlockVictim = 3,
};

enum class OpType : int {
  kInsert = 0,
  kUpdate = 1,
  kDelete = 2,
};

// One undo record: what to put back for one row change.
struct UndoLogEntry {
  OpType op_type = OpType::kInsert;
  std::string table_name;  // the table's name, letter case as created
  uint64_t row_id = 0;
  // The row before an update or delete; none for an insert.
  std::optional<persistence::RowMap> old_row;
  std::string db_name;  // the table's database name

  friend bool operator==(const UndoLogEntry&, const UndoLogEntry&) = default;
};

// Something that keeps row locks for transactions (a table's lock set):
// told to drop every lock of a transaction when that transaction ends.
class LockHolder {
 public:
  virtual ~LockHolder() = default;
  // Drops every lock `id` holds here. Thread-safe; takes only the holder's
  // own lock.
  virtual void ReleaseLocks(TransactionID id) = 0;
  // For TransactionManager::GiveWay: drops the locks of `id` that others may
  // take meanwhile and returns whether it keeps any (then held as if taken
  // now). By default all go.
  virtual bool GiveWay(TransactionID id) {
    ReleaseLocks(id);
    return false;
  }
};

// One transaction: its id, its state and its undo log (oldest entry first).
// Made by TransactionManager::Begin and shared between the session that
// holds it and the manager. Thread-safe: state and log are guarded by `mu_`,
// which comes after a table's lock and before the manager's lock.
class Transaction {
 public:
  explicit Transaction(TransactionID id, UndoJournal* journal = nullptr)
      : id_(id), journal_(journal) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  TransactionID id() const { return id_; }
  // The journal that takes this transaction's undo entries before each
  // change is written (an explicit transaction of the server), or null: the
  // entries then live only in memory (a statement's own transaction).
  UndoJournal* journal() const { return journal_; }
  TransactionState state() const EXCLUDES(mu_);
  // A copy of the undo log, oldest first (for tests and introspection).
  std::vector<UndoLogEntry> undo_log() const EXCLUDES(mu_);
  // How many entries the undo log holds: a position to roll back to later.
  size_t undo_log_size() const EXCLUDES(mu_);
  // The (database, table) names the undo log's entries name, each once.
  std::vector<std::pair<std::string, std::string>> ChangedTables() const EXCLUDES(mu_);

  // A transaction of one statement (autocommit): its locks on rows that
  // existed before order writers only and keep no committed version, as
  // each of its batch writes is seen whole and it ends with the statement.
  bool single_statement() const { return single_statement_.load(std::memory_order_relaxed); }
  void set_single_statement(bool on) { single_statement_.store(on, std::memory_order_relaxed); }

  // Table writes of this transaction are not synced when made: each leaves
  // a ticket here, and the commit waits for them all at once (one sync wait
  // shared with every transaction committing at the same time).
  void AddSyncTicket(platform::SyncTicket ticket) EXCLUDES(mu_);
  // Starts the syncs of the pending tickets without waiting.
  void StartSyncs() EXCLUDES(mu_);
  // Returns once every change made so far is durable, or the first sync
  // failure; the tickets waited for are forgotten.
  common::Status WaitDurable() EXCLUDES(mu_);
  // For a commit whose row images the binary log carries: forgets the data
  // files' tickets unsynced (the background checkpoint syncs those files
  // later) and starts only the journal sync a rollback's end needs
  // (UndoJournal::RollbackEndSync); WaitDurable waits for that one.
  void StartLogCommitSyncs() EXCLUDES(mu_);
  // The row images of this transaction's table writes.
  RedoLog& redo() { return redo_; }

  // How long a row-lock wait of this transaction may last before it fails
  // with kLockWaitTimeout (the session's innodb_lock_wait_timeout).
  std::chrono::milliseconds lock_wait_timeout() const {
    return std::chrono::milliseconds(lock_wait_timeout_ms_.load(std::memory_order_relaxed));
  }
  void set_lock_wait_timeout(std::chrono::milliseconds timeout) {
    lock_wait_timeout_ms_.store(timeout.count(), std::memory_order_relaxed);
  }

  // The stop request of the session running this transaction's
  // statements: a row-lock wait ends with kQueryInterrupted when it asks
  // the statement to stop. Null: never interrupted. It must outlive the
  // waits of this transaction.
  platform::Interrupt* interrupt() const { return interrupt_.load(std::memory_order_relaxed); }
  void set_interrupt(platform::Interrupt* interrupt) {
    interrupt_.store(interrupt, std::memory_order_relaxed);
  }

 private:
  friend class TransactionManager;

  const TransactionID id_;
  UndoJournal* const journal_;
  mutable platform::Mutex mu_;
  TransactionState state_ GUARDED_BY(mu_) = TransactionState::kActive;
  std::vector<UndoLogEntry> undo_log_ GUARDED_BY(mu_);
  // The lock sets holding locks of this transaction, each once; emptied by
  // TransactionManager::ReleaseLocks.
  std::vector<std::shared_ptr<LockHolder>> holders_ GUARDED_BY(mu_);
  // The newest ticket of each file written, each file once.
  std::vector<platform::SyncTicket> sync_tickets_ GUARDED_BY(mu_);
  RedoLog redo_;
  std::atomic<int64_t> lock_wait_timeout_ms_{30'000};
  std::atomic<bool> single_statement_{false};
  std::atomic<platform::Interrupt*> interrupt_{nullptr};
};

// The transaction whose view the table reads of this thread take: they
// see committed rows and this transaction's own changes (RowLocks). 0, the
// default, sees committed rows only. Set for one statement by ReadAs.
TransactionID CurrentReader();

// Makes `id` the current reader of this thread for its scope.
class ReadAs {
 public:
  explicit ReadAs(TransactionID id);
  ~ReadAs();
  ReadAs(const ReadAs&) = delete;
  ReadAs& operator=(const ReadAs&) = delete;

 private:
  TransactionID saved_;
};

}  // namespace brenvik::storage::txn
