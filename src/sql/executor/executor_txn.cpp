#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "sql/executor/catalog_access.h"

#include "common/ascii.h"
#include "common/logger.h"
#include "sql/executor/executor.h"
#include "sql/executor/handlers.h"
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
Status EndJournaled(const storage::txn::Transaction& tx) {
  if (tx.journal() == nullptr) return Status::OK();
  return tx.journal()->End(tx.id());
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

Status Executor::BeginTransaction() {
  if (tx_ != nullptr) {
    RETURN_IF_ERROR_WRAP(EndJournaled(*tx_), "commit failed");
    Manager().Commit(*tx_);
  }
  // Explicit transactions journal their undo entries, so a crash before
  // COMMIT takes their changes back at the next start.
  tx_ = Manager().Begin(storage::txn::DefaultUndoJournal());
  savepoints_.clear();
  return Status::OK();
}

Status Executor::CommitTransaction() {
  if (tx_ == nullptr) return Status::OK();
  // The end must be durable before COMMIT is acknowledged; when it is not,
  // the transaction stays open and the COMMIT fails.
  RETURN_IF_ERROR_WRAP(EndJournaled(*tx_), "commit failed");
  Manager().Commit(*tx_);
  auto catalog = StatementCatalog();
  for (const std::string& db : catalog->ListDatabases()) {
    for (const std::string& name : catalog->ListTables(db)) {
      auto table = catalog->GetTable(db, name);
      if (!table.has_value()) continue;
      Status s = (*table)->Save();
      if (!s.ok()) {
        // The changes are committed; what failed is writing a schema file.
        // The session stays "in a transaction" so that the next COMMIT
        // saves every table again, but later changes go to a fresh
        // transaction that ROLLBACK can still undo.
        tx_ = Manager().Begin(storage::txn::DefaultUndoJournal());
        savepoints_.clear();
        return s.Wrap(fmt::format("commit failed: save table {}.{}", db, name));
      }
    }
  }
  tx_.reset();
  savepoints_.clear();
  return Status::OK();
}

Status Executor::RollbackTransaction() {
  if (tx_ == nullptr) return Status::OK();
  auto entries = Manager().Rollback(*tx_);
  std::shared_ptr<storage::txn::Transaction> ended = std::move(tx_);
  tx_.reset();
  savepoints_.clear();
  if (entries.has_value()) (void)UndoEntries(*entries);
  // After the undo is written: a crash before this point undoes it again
  // at the next start, which finds the rows already as they were.
  if (Status st = EndJournaled(*ended); !st.ok()) {
    common::Log("Warning: end of rolled-back transaction {} not journaled: {}", ended->id(),
                st.message());
  }
  return Status::OK();
}

Status Executor::Savepoint(std::string_view name) {
  if (tx_ == nullptr) return Status::OK();
  std::erase_if(savepoints_, [&](const auto& sp) { return common::EqualsIgnoreCase(sp.first, name); });
  savepoints_.emplace_back(std::string(name), tx_->undo_log_size());
  return Status::OK();
}

Status Executor::RollbackToSavepoint(std::string_view name) {
  auto it = std::find_if(savepoints_.begin(), savepoints_.end(),
                         [&](const auto& sp) { return common::EqualsIgnoreCase(sp.first, name); });
  if (tx_ == nullptr || it == savepoints_.end()) {
    return Status(ErrorKind::kSavepointNotFound, fmt::format("SAVEPOINT {} does not exist", name));
  }
  const size_t keep = it->second;
  savepoints_.erase(it + 1, savepoints_.end());
  return UndoBackTo(keep);
}

Status Executor::UndoBackTo(size_t keep) {
  auto newer = Manager().RollbackTo(*tx_, keep);  // newest first
  if (!newer.has_value()) return Status::OK();
  return UndoEntries(*newer);
}

Status Executor::ReleaseSavepoint(std::string_view name) {
  auto it = std::find_if(savepoints_.begin(), savepoints_.end(),
                         [&](const auto& sp) { return common::EqualsIgnoreCase(sp.first, name); });
  if (it == savepoints_.end()) {
    return Status(ErrorKind::kSavepointNotFound, fmt::format("SAVEPOINT {} does not exist", name));
  }
  savepoints_.erase(it, savepoints_.end());
  return Status::OK();
}

common::Result<Result> Executor::RunWrite(StatementContext& ctx,
                                          const std::function<common::Result<Result>()>& fn) {
  if (tx_ != nullptr) {
    // A statement that fails inside a transaction takes back its own
    // changes; the transaction's earlier work stays.
    ctx.session_tx = tx_.get();
    const size_t start = tx_->undo_log_size();
    common::Result<Result> result = fn();
    if (result.has_value()) return result;
    Status undo = UndoBackTo(start);
    if (!undo.ok()) return Error(result.error().Wrap("statement failed and its undo failed: " +
                                                      undo.message()));
    return result;
  }
  auto statement_tx = Manager().Begin();
  ctx.session_tx = statement_tx.get();
  common::Result<Result> result = fn();
  if (result.has_value()) {
    Manager().Commit(*statement_tx);
    return result;
  }
  auto entries = Manager().Rollback(*statement_tx);
  if (entries.has_value()) {
    Status undo = UndoEntries(*entries);
    if (!undo.ok()) return Error(result.error().Wrap("statement failed and its undo failed: " +
                                                      undo.message()));
  }
  return result;
}

}  // namespace brenvik::sql::executor
