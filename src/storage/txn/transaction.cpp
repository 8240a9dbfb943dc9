/*
 * Reads a transaction's state and undo log under its mutex, gathers the sync tickets its commit
 * waits for, and keeps each thread's current reader. Table writes leave tickets through
 * AddSyncTicket, StartSyncs or StartLogCommitSyncs sets the syncs going, and WaitDurable blocks on
 * them. Both start calls ask the journal for its ticket before taking the mutex, so the two locks
 * never nest here.
 */
#include "storage/txn/transaction.h"

#include "storage/txn/undo_journal.h"

#include <algorithm>
#include <set>

namespace brenvik::storage::txn {

TransactionState Transaction::state() const {
  platform::MutexLock lock(mu_);
  return state_;
}

size_t Transaction::undo_log_size() const {
  platform::MutexLock lock(mu_);
  return undo_log_.size();
}

std::vector<std::pair<std::string, std::string>> Transaction::ChangedTables() const {
  platform::MutexLock lock(mu_);
  std::set<std::pair<std::string, std::string>> names;
  const UndoLogEntry* last = nullptr;
  for (const UndoLogEntry& e : undo_log_) {
    // Spares the set a run of rows of one table; repeats further apart still merge there, so A, A,
    // B, A inserts three times and returns A and B.
    if (last == nullptr || last->table_name != e.table_name || last->db_name != e.db_name) {
      names.emplace(e.db_name, e.table_name);
    }
    last = &e;
  }
  return {names.begin(), names.end()};
}

std::vector<UndoLogEntry> Transaction::undo_log() const {
  platform::MutexLock lock(mu_);
  return undo_log_;
}

void Transaction::AddSyncTicket(platform::SyncTicket ticket) {
  if (ticket.group == nullptr) return;
  platform::MutexLock lock(mu_);
  for (platform::SyncTicket& held : sync_tickets_) {
    if (held.group == ticket.group) {
      // The larger ticket covers the smaller: 5 held and 3 added stays 5.
      held.ticket = std::max(held.ticket, ticket.ticket);
      return;
    }
  }
  sync_tickets_.push_back(std::move(ticket));
}

void Transaction::StartSyncs() {
  // The journal joins the group only when the commit needs it (CommitSync).
  if (journal_ != nullptr) AddSyncTicket(journal_->CommitSync(id_));
  platform::MutexLock lock(mu_);
  for (const platform::SyncTicket& held : sync_tickets_) held.group->Start(held.ticket);
}

common::Status Transaction::WaitDurable() {
  std::vector<platform::SyncTicket> tickets;
  {
    platform::MutexLock lock(mu_);
    // Taken out so the wait runs without the mutex.
    tickets.swap(sync_tickets_);
  }
  return platform::SyncAll(tickets);
}

void Transaction::StartLogCommitSyncs() {
  platform::SyncTicket journal_sync;
  if (journal_ != nullptr) journal_sync = journal_->RollbackEndSync();
  platform::MutexLock lock(mu_);
  sync_tickets_.clear();
  if (journal_sync.group == nullptr) return;
  journal_sync.group->Start(journal_sync.ticket);
  sync_tickets_.push_back(std::move(journal_sync));
}

namespace {
thread_local TransactionID current_reader = 0;
}  // namespace

TransactionID CurrentReader() { return current_reader; }

ReadAs::ReadAs(TransactionID id) : saved_(current_reader) { current_reader = id; }

// Nested scopes must end innermost first, on the thread that made them.
ReadAs::~ReadAs() { current_reader = saved_; }

}  // namespace brenvik::storage::txn
