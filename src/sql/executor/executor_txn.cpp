#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "sql/executor/bound_text.h"
#include "sql/executor/catalog_access.h"

#include "common/ascii.h"
#include "common/logger.h"
#include "sql/executor/executor.h"

#include <new>
#include "sql/executor/statements/handlers.h"
#include "storage/txn/undo_journal.h"

// The session's transactions: BEGIN/COMMIT/ROLLBACK, savepoints over the
// undo log, and the statement transaction that makes an autocommit write
// apply wholly or not at all.
namespace brenvik::sql::executor {

using common::Error;
using common::ErrorKind;
using common::Status;
using storage::txn::UndoLogEntry;

namespace {
storage::txn::TransactionManager& Manager() { return storage::txn::DefaultTransactionManager(); }

// Records durably that `tx` ended, so a crash no longer takes its changes
// back; nothing for a transaction without a journal or without changes.
Status EndJournaled(const storage::txn::Transaction& tx, bool rolled_back = false) {
  if (tx.journal() == nullptr) return Status::OK();
  return tx.journal()->End(tx.id(), rolled_back);
}

}  // namespace

// Offers `entries` (newest first) to every database; each applies its own.
Status Executor::UndoEntries(const std::vector<UndoLogEntry>& entries) {
  if (entries.empty()) return Status::OK();
  auto catalog = StatementCatalog();
  Status first;
  for (const std::string& name : catalog->ListDatabases()) {
    auto db = catalog->GetDatabase(name);
    if (db == nullptr) continue;
    Status s = db->RollbackUndoLog(entries);
    if (!s.ok() && first.ok()) first = std::move(s);
  }
  return first;
}

Status Executor::BeginTransaction(bool read_only) {
  if (tx_ != nullptr) RETURN_IF_ERROR(CommitTransaction());
  // Explicit transactions journal their undo entries, so a crash before
  // COMMIT takes their changes back at the next start.
  tx_ = Manager().Begin(storage::txn::DefaultUndoJournal());
  tx_->set_lock_wait_timeout(lock_wait_timeout_);
  tx_->set_interrupt(interrupt_);
  read_only_ = read_only;
  savepoints_.clear();
  group_.clear();
  return Status::OK();
}

Status BinlogWriteError(const binlog::BinlogManager& log, const Status& cause) {
  return Status(ErrorKind::kErrorWritingFile,
                fmt::format("Error writing file '{}' (Errcode: {})", log.current_path(),
                            cause.message()));
}

bool Executor::CommitsOnLogAlone(storage::txn::Transaction& tx) const {
  return binlog_ != nullptr && binlog_->config().enabled && binlog_->config().sync_binlog > 0 &&
         tx.redo().complete();
}

void Executor::RecordFunctionWrite(const StatementContext& ctx, const Result& result) {
  if (last_insert_id_read_.load(std::memory_order_relaxed)) {
    unit_writes_.push_back(
        {std::string(), fmt::format("SET LAST_INSERT_ID = {}", ctx.eval.last_insert_id)});
  }
  if (const auto* exec = std::get_if<ExecResult>(&result);
      exec != nullptr && exec->last_insert_id != 0) {
    unit_writes_.push_back(
        {std::string(), fmt::format("SET INSERT_ID = {}", exec->last_insert_id)});
    unit_writes_ids_ = true;
  }
  unit_writes_.push_back({ctx.database, BinlogText(ctx)});
}

Status Executor::LogStatement(const StatementContext& ctx, uint64_t xid, std::string_view rows) {
  if (binlog_ == nullptr) return Status::OK();
  std::vector<binlog::LogEntry> entries = variable_reads_.Assignments();
  if (unit_writes_ids_ && ctx.statement != nullptr &&
      (ctx.statement->Is<parser::SelectStatement>() || ctx.statement->Is<parser::DoStatement>())) {
    // The statements its functions wrote with, in its place, each with the
    // ids it generated; as one transaction, so that none of them stays in
    // the log without the others.
    std::move(unit_writes_.begin(), unit_writes_.end(), std::back_inserter(entries));
    unit_writes_.clear();
    unit_writes_ids_ = false;
    for (binlog::LogEntry& e : entries) {
      if (e.database.empty()) continue;
      if (ctx.eval.now.has_value()) {
        e.time_us = std::chrono::duration_cast<std::chrono::microseconds>(
                        ctx.eval.now->time_since_epoch())
                        .count();
      }
      break;
    }
    if (tx_ != nullptr) {
      for (binlog::LogEntry& e : entries) group_.push_back(std::move(e));
      return Status::OK();
    }
    if (Status st = binlog_->LogGroup(entries, xid, rows); !st.ok()) {
      return BinlogWriteError(*binlog_, st);
    }
    return Status::OK();
  }
  // What a replay needs to give the statement the same values: the
  // LAST_INSERT_ID() it read and the auto-increment values it generated.
  if (last_insert_id_read_.load(std::memory_order_relaxed)) {
    entries.push_back({std::string(), fmt::format("SET LAST_INSERT_ID = {}", unit_last_insert_id_)});
  }
  if (ctx.insert_id != 0) {
    entries.push_back({std::string(), fmt::format("SET INSERT_ID = {}", ctx.insert_id)});
  } else if (unit_inner_first_id_ != 0 && ctx.statement != nullptr &&
             !MayGenerateIds(*ctx.statement, ctx)) {
    // Generated by the stored functions of a statement that generates none
    // itself: a replay gives it to the first of their writes that
    // generates one.
    entries.push_back(
        {std::string(), fmt::format("SET INSERT_ID = {}", unit_inner_first_id_)});
  }
  binlog::LogEntry statement{ctx.database, BinlogText(ctx)};
  if (ctx.eval.now.has_value()) {
    statement.time_us = std::chrono::duration_cast<std::chrono::microseconds>(
                            ctx.eval.now->time_since_epoch())
                            .count();
  }
  if (const auto* drop = ctx.statement != nullptr
                             ? ctx.statement->As<parser::DropDatabaseStatement>()
                             : nullptr) {
    statement.drops_database = drop->name;
  }
  entries.push_back(std::move(statement));
  if (tx_ != nullptr) {
    for (binlog::LogEntry& e : entries) group_.push_back(std::move(e));
    return Status::OK();
  }
  if (Status st = binlog_->LogStatement(entries, xid, rows); !st.ok()) {
    return BinlogWriteError(*binlog_, st);
  }
  return Status::OK();
}

Status Executor::LogGroup(std::string_view rows) {
  if (binlog_ == nullptr || group_.empty()) return Status::OK();
  Status st = binlog_->LogGroup(group_, tx_->id(), rows);
  group_.clear();
  if (!st.ok()) return BinlogWriteError(*binlog_, st);
  return Status::OK();
}

Status Executor::CommitTransaction() {
  if (tx_ == nullptr) return Status::OK();
  // One wait for everything the commit needs on disk: the syncs of the data
  // files and of the undo journal start, the group goes to the binary log
  // (synced) meanwhile, and sessions committing at the same time share all
  // of them. The group is logged before the locks are released, so a later
  // transaction's change of the same rows is logged after it. Once the log
  // holds the group, the transaction is committed: recovery keeps its
  // changes; before, it takes them back. When the group carries the
  // transaction's row images, the log's sync is the only wait: recovery
  // writes the images again if the data files lost them.
  std::string rows;
  if (!group_.empty() && CommitsOnLogAlone(*tx_)) {
    rows = tx_->redo().Encode();
    tx_->StartLogCommitSyncs();
  } else {
    tx_->StartSyncs();
  }
  if (Status logged = LogGroup(rows); !logged.ok()) {
    // Not in the log means not committed: a restart would take the changes
    // back, so they are taken back now and the client is told.
    common::Log("Warning: transaction {} rolled back: {}", tx_->id(), logged.message());
    if (Status undo = RollbackTransaction(); !undo.ok()) {
      return Status(logged.kind(), logged.message() + "; " + undo.message());
    }
    return logged;
  }
  Status durable = tx_->WaitDurable();
  // The end goes to the journal once the log holds the group; not synced,
  // as the log decides after a crash.
  if (Status st = EndJournaled(*tx_); !st.ok()) {
    common::Log("Warning: end of committed transaction {} not journaled: {}", tx_->id(),
                st.message());
  }
  Manager().Commit(*tx_);
  std::shared_ptr<storage::txn::Transaction> ended = std::move(tx_);
  tx_.reset();
  savepoints_.clear();
  read_only_ = false;
  // Counters need no save: a table's auto-increment counter is recovered
  // at open from the records its data file holds.
  Manager().ReleaseLocks(*ended);
  storage::txn::DefaultMetadataLocks().Release(lock_owner_, storage::txn::LockDuration::kTransaction);
  // A failed data sync makes the table damaged: what reached the disk is
  // unknown, so the commit is not reported done.
  if (!durable.ok()) return durable.Wrap("commit failed: the changes may not be on disk");
  return Status::OK();
}

Status Executor::RollbackTransaction() {
  if (tx_ == nullptr) return Status::OK();
  auto entries = Manager().Rollback(*tx_);
  std::shared_ptr<storage::txn::Transaction> ended = std::move(tx_);
  tx_.reset();
  savepoints_.clear();
  group_.clear();
  read_only_ = false;
  Status undo;
  if (entries.has_value()) undo = UndoEntries(*entries);
  // After the undo is written: a crash before this point undoes it again
  // at the next start, which finds the rows already as they were.
  if (Status st = EndJournaled(*ended, true); !st.ok()) {
    common::Log("Warning: end of rolled-back transaction {} not journaled: {}", ended->id(),
                st.message());
  }
  Manager().ReleaseLocks(*ended);
  storage::txn::DefaultMetadataLocks().Release(lock_owner_, storage::txn::LockDuration::kTransaction);
  if (!undo.ok()) return undo.Wrap("ROLLBACK could not undo every change");
  return Status::OK();
}

Status Executor::Savepoint(std::string_view name) {
  if (tx_ == nullptr) return Status::OK();
  std::erase_if(savepoints_,
                [&](const SavepointMark& sp) { return common::EqualsIgnoreCase(sp.name, name); });
  savepoints_.push_back({std::string(name), tx_->undo_log_size(), group_.size()});
  return Status::OK();
}

Status Executor::RollbackToSavepoint(std::string_view name) {
  auto it = std::find_if(savepoints_.begin(), savepoints_.end(), [&](const SavepointMark& sp) {
    return common::EqualsIgnoreCase(sp.name, name);
  });
  if (tx_ == nullptr || it == savepoints_.end()) {
    return Status(ErrorKind::kSavepointNotFound, fmt::format("SAVEPOINT {} does not exist", name));
  }
  const size_t keep = it->undo_entries;
  if (group_.size() > it->group_statements) group_.resize(it->group_statements);
  savepoints_.erase(it + 1, savepoints_.end());
  RETURN_IF_ERROR_WRAP(UndoBackTo(keep), "ROLLBACK TO SAVEPOINT could not undo every change");
  return Status::OK();
}

Status Executor::UndoBackTo(size_t keep) {
  auto newer = Manager().RollbackTo(*tx_, keep);  // newest first
  if (!newer.has_value()) return Status::OK();
  // The undo's writes are not among the row images: the commit then syncs
  // the data files as one without images does.
  if (!newer->empty()) tx_->redo().Abandon();
  return UndoEntries(*newer);
}

Status Executor::ReleaseSavepoint(std::string_view name) {
  auto it = std::find_if(savepoints_.begin(), savepoints_.end(), [&](const SavepointMark& sp) {
    return common::EqualsIgnoreCase(sp.name, name);
  });
  if (it == savepoints_.end()) {
    return Status(ErrorKind::kSavepointNotFound, fmt::format("SAVEPOINT {} does not exist", name));
  }
  savepoints_.erase(it, savepoints_.end());
  return Status::OK();
}

namespace {

// Runs a write's work; an allocation that fails part way fails the
// statement like any other error, so the caller undoes what it changed.
common::Result<Result> RunGuarded(const std::function<common::Result<Result>()>& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return common::Error(OutOfMemory());
  }
}

}  // namespace

common::Result<Result> Executor::RunWrite(StatementContext& ctx,
                                          const std::function<common::Result<Result>()>& fn) {
  if (tx_ != nullptr) {
    if (read_only_) {
      return Error(ErrorKind::kReadOnlyTransaction,
                   "Cannot execute statement in a READ ONLY transaction");
    }
    // A statement that fails inside a transaction takes back its own
    // changes; the transaction's earlier work stays.
    ctx.session_tx = tx_.get();
    tx_->set_lock_wait_timeout(lock_wait_timeout_);
    tx_->set_interrupt(interrupt_);
    const size_t start = tx_->undo_log_size();
    common::Result<Result> result = RunGuarded(fn);
    if (result.has_value()) {
      if (Status ids = CheckIdsLoggable(ctx); !ids.ok()) result = Error(std::move(ids));
    }
    if (result.has_value()) {
      if (const auto* exec = std::get_if<ExecResult>(&*result)) ctx.insert_id = exec->last_insert_id;
      return result;
    }
    if (result.error().kind() == ErrorKind::kLockDeadlock) {
      // A deadlock victim is rolled back whole, which frees the rows the
      // other transactions of the cycle wait for.
      Status undo = RollbackTransaction();
      if (!undo.ok()) common::Log("Warning: deadlock victim: {}", undo.message());
      return result;
    }
    Status undo = UndoBackTo(start);
    if (!undo.ok()) return Error(result.error().Wrap("statement failed and its undo failed: " +
                                                      undo.message()));
    return result;
  }
  if (unit_tx_ == nullptr && depth_ != unit_depth_) {
    // The first write of a stored function (or trigger) that a statement
    // without a write of its own runs (SELECT f()): the statement's
    // transaction begins now; the statement commits or undoes it.
    unit_tx_ = BeginStatementTransaction();
  }
  if (unit_tx_ != nullptr) {
    // A write a stored function or trigger runs is part of its statement:
    // it joins the statement's transaction, committed with the statement
    // and logged by its text, or undone with it. Its own failure takes
    // back its own changes only (a handler in the function may go on).
    std::shared_ptr<storage::txn::Transaction> joined = unit_tx_;
    ctx.session_tx = joined.get();
    storage::txn::ReadAs reader(joined->id());
    const size_t start = joined->undo_log_size();
    common::Result<Result> result = RunGuarded(fn);
    if (result.has_value()) return result;
    if (auto newer = Manager().RollbackTo(*joined, start); newer.has_value()) {
      if (!newer->empty()) joined->redo().Abandon();
      Status undo = UndoEntries(*newer);
      if (!undo.ok()) return Error(result.error().Wrap("statement failed and its undo failed: " +
                                                        undo.message()));
    }
    return result;
  }
  auto statement_tx = BeginStatementTransaction();
  // The writes of the stored functions and triggers it runs join it.
  unit_tx_ = statement_tx;
  ctx.session_tx = statement_tx.get();
  common::Result<Result> result = [&] {
    storage::txn::ReadAs reader(statement_tx->id());
    return RunGuarded(fn);
  }();
  if (result.has_value()) {
    if (Status ids = CheckIdsLoggable(ctx); !ids.ok()) result = Error(std::move(ids));
  }
  unit_tx_.reset();
  return FinishStatementTransaction(statement_tx, ctx, std::move(result));
}

std::shared_ptr<storage::txn::Transaction> Executor::BeginStatementTransaction() {
  // Journaled too: until the binary log holds the statement, a crash takes
  // its changes back.
  auto statement_tx = Manager().Begin(storage::txn::DefaultUndoJournal());
  statement_tx->set_lock_wait_timeout(lock_wait_timeout_);
  statement_tx->set_interrupt(interrupt_);
  statement_tx->set_single_statement(true);
  return statement_tx;
}

common::Result<Result> Executor::FinishStatementTransaction(
    const std::shared_ptr<storage::txn::Transaction>& statement_tx, StatementContext& ctx,
    common::Result<Result> result) {
  if (result.has_value()) {
    // The tables' syncs run while the statement is logged, so the two
    // cost about one sync wait, shared with every statement ending now;
    // the changes count as committed only once they are durable.
    // With its row images in the log, the log's sync is its only wait.
    std::string rows;
    if (depth_ == unit_depth_ && CommitsOnLogAlone(*statement_tx)) {
      rows = statement_tx->redo().Encode();
      statement_tx->StartLogCommitSyncs();
    } else {
      statement_tx->StartSyncs();
    }
    // Logged before its row locks go, so statements changing the same rows
    // reach the log in the order they were applied.
    Status logged;
    if (depth_ == unit_depth_) {
      if (const auto* exec = std::get_if<ExecResult>(&*result)) ctx.insert_id = exec->last_insert_id;
      logged = LogStatement(ctx, statement_tx->id(), rows);
      ctx.logged = true;
    }
    if (logged.ok()) {
      Status durable = statement_tx->WaitDurable();
      if (Status st = EndJournaled(*statement_tx); !st.ok()) {
        common::Log("Warning: end of statement transaction {} not journaled: {}",
                    statement_tx->id(), st.message());
      }
      Manager().Commit(*statement_tx);
      Manager().ReleaseLocks(*statement_tx);
      if (!durable.ok()) return Error(durable.Wrap("the statement's changes may not be on disk"));
      return result;
    }
    // Not in the log means not committed: taken back below, as a failed
    // statement is.
    common::Log("Warning: statement transaction {} rolled back: {}", statement_tx->id(),
                logged.message());
    result = Error(std::move(logged));
  }
  auto entries = Manager().Rollback(*statement_tx);
  Status undo;
  if (entries.has_value()) undo = UndoEntries(*entries);
  // After the undo is written, as for ROLLBACK.
  if (Status st = EndJournaled(*statement_tx, true); !st.ok()) {
    common::Log("Warning: end of failed statement transaction {} not journaled: {}",
                statement_tx->id(), st.message());
  }
  Manager().ReleaseLocks(*statement_tx);
  if (!undo.ok()) return Error(result.error().Wrap("statement failed and its undo failed: " +
                                                    undo.message()));
  return result;
}

}  // namespace brenvik::sql::executor
