// The server's entry point: reads the configuration, prepares the data
// directory and the account registry, serves clients until SIGINT or SIGTERM.

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "auth/auth_manager.h"
#include "auth/default_auth_manager.h"
#include "binlog/binlog_manager.h"
#include "binlog/binlog_purge.h"
#include "binlog/binlog_scanner.h"
#include "binlog/checkpointer.h"
#include "binlog/query_search.h"
#include "binlog/start_check.h"
#include "common/server_version.h"
#include "common/logger.h"
#include "common/memory_budget.h"
#include "config/config.h"
#include "events/event_registry.h"
#include "views/view_registry.h"
#include "metadata/catalog.h"
#include "platform/fs.h"
#include "platform/host_stats.h"
#include "platform/signals.h"
#include "platform/socket.h"
#include "routines/routine_registry.h"
#include "routines/trigger_registry.h"
#include "server/server.h"
#include "sql/executor/spill/temp_files.h"
#include "storage/memory/aside.h"
#include "storage/memory/compaction.h"
#include "storage/memory/data_file_syncs.h"
#include "storage/memory/index_file_writer.h"
#include "storage/persistence/record_codec.h"
#include "storage/txn/redo_log.h"
#include "storage/txn/transaction_manager.h"
#include "storage/txn/undo_journal.h"

namespace brenvik {
namespace {

void Print(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

// The test-only environment variable BRENVIK_TEST_PEER_ADDRESS: when set,
// every login is checked (and its session named) as if the client had
// connected from that address, so tests that talk to the server over
// loopback can try what a login from elsewhere gets. Read once at start.
const std::string& TestPeerAddress() {
  static const std::string address = [] {
    const char* value = std::getenv("BRENVIK_TEST_PEER_ADDRESS");
    return std::string(value != nullptr ? value : "");
  }();
  return address;
}

// The login check of the connection phase: the account registry decides.
common::Result<protocol::Account> CheckLogin(std::string_view user, std::string_view peer,
                                             std::string_view challenge,
                                             std::string_view auth_response) {
  const std::string_view host = TestPeerAddress().empty() ? peer : TestPeerAddress();
  ASSIGN_OR_RETURN(auth::AuthManager * accounts, auth::DefaultAuthManager());
  ASSIGN_OR_RETURN(auth::User account,
                   accounts->Authenticate(user, host, challenge, auth_response));
  // The session knows the client by the host it connected from; the
  // account's own host ("%") is for privilege lookups.
  return protocol::Account{account.username, std::string(host), account.host};
}

// Whether the table already holds the change that an undo entry of the
// append cut short at the journal's end would undo. The append is written
// whole before the change is made, so a crash never leaves both; a journal
// cut short by damage does.
bool TableHoldsTornChange(const storage::txn::journal::TornUndo& torn) {
  using storage::txn::OpType;
  const storage::txn::UndoLogEntry& e = torn.entry;
  auto table = metadata::GlobalCatalog()->GetTable(e.db_name, e.table_name);
  if (!table.has_value()) return false;  // gone, or damaged and reported as such
  auto row = (*table)->ScanByRowID(e.row_id);
  if (!row.has_value()) return false;
  switch (e.op_type) {
    case OpType::kInsert:
      return row->has_value();
    case OpType::kDelete:
      return !row->has_value();
    case OpType::kUpdate:
      // Unchanged, the row still encodes as the old row does: to the same
      // size, and with the same bytes as far as they are there.
      if (!row->has_value() || (e.old_row && **row != *e.old_row)) return true;
      const std::string now = storage::persistence::EncodeRow(**row);
      return now.size() != torn.old_row_size || !now.starts_with(torn.old_row_prefix);
  }
  return false;
}

// The tables of the unfinished transactions, as "db.table" once each.
std::string UnfinishedTables(const storage::txn::UndoJournal::Unfinished& left) {
  std::vector<std::string> names;
  auto add = [&](const storage::txn::UndoLogEntry& e) {
    std::string name = e.db_name + "." + e.table_name;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const storage::txn::UndoLogEntry& e : left.entries) add(e);
  for (const storage::txn::journal::TornUndo& cut : left.cut_short) add(cut.entry);
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The damaged tables among those the entries undo changes of, as
// "db.table" once each: their undo cannot be applied.
std::string DamagedTablesOf(const std::vector<storage::txn::UndoLogEntry>& entries) {
  std::shared_ptr<metadata::Catalog> catalog = metadata::GlobalCatalog();
  std::vector<std::string> names;
  for (const storage::txn::UndoLogEntry& e : entries) {
    std::string name = e.db_name + "." + e.table_name;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    bool damaged = catalog->TableDamage(e.db_name, e.table_name).has_value();
    if (auto table = catalog->GetTable(e.db_name, e.table_name); table.has_value()) {
      damaged = !(*table)->health().ok();
    }
    if (damaged) names.push_back(std::move(name));
  }
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// A change a table holds whose journal append the journal should still
// hold but does not.
struct ChangeWithoutUndo {
  std::string table;  // "db.table"
  uint64_t txn = 0;
  uint64_t append = 0;
};

// Walks every table's journaled batch markers (each names the undo-journal
// append written before its change) and finds the first change whose
// append the journal lost: one of a transaction that neither committed
// (the binary log holds it whole) nor ended (its end record), numbered at
// or past the journal's start or of a transaction the journal kept across
// a rewrite, and not in the journal. A crash never leaves that, as an
// append is written whole before its change; a journal cut back between
// two appends, or emptied, does. `*max_append` is set to the largest
// number the tables name. Damaged tables are skipped: their own check
// reports them.
std::optional<ChangeWithoutUndo> FindChangeWithoutUndo(
    const storage::txn::UndoJournal::Unfinished& journal, const std::set<uint64_t>& committed,
    uint64_t* max_append) {
  std::optional<ChangeWithoutUndo> found;
  std::shared_ptr<metadata::Catalog> catalog = metadata::GlobalCatalog();
  for (const std::string& db : catalog->ListDatabases()) {
    for (const std::string& name : catalog->ListTables(db)) {
      auto table = catalog->GetTable(db, name);
      if (!table.has_value()) continue;
      auto covered = [&](const storage::memory::JournalRef& ref) {
        if (committed.contains(ref.txn)) return true;
        // Without a start record the journal names no appends: a missing
        // file was moved away by the operator (or the data directory is
        // new); an existing one lost its first record.
        if (!journal.start.has_value()) return !journal.existed;
        if (ref.append < *journal.start && !journal.kept.contains(ref.txn)) return true;
        return journal.ended.contains(ref.txn) || journal.appends.contains({ref.txn, ref.append});
      };
      common::Status walked =
          (*table)->ForEachJournaledBatch([&](const storage::memory::JournalRef& ref) {
            *max_append = std::max(*max_append, ref.append);
            if (!found && !covered(ref)) {
              found = ChangeWithoutUndo{db + "." + name, ref.txn, ref.append};
            }
          });
      if (!walked.ok()) {
        common::Log(
            "Warning: table {}.{}: its changes could not be checked against the undo "
            "journal: {}",
            db, name, walked.message());
      }
    }
  }
  return found;
}

// Drops from `left` the entries of the transactions the binary log holds
// whole: those committed, and a crash came before their end was journaled.
void DropCommitted(const std::set<uint64_t>& committed,
                   storage::txn::UndoJournal::Unfinished* left) {
  std::vector<storage::txn::UndoLogEntry> entries;
  std::vector<storage::txn::TransactionID> txns;
  std::set<storage::txn::TransactionID> open;
  for (size_t i = 0; i < left->entries.size(); ++i) {
    if (committed.contains(left->entry_txns[i])) continue;
    entries.push_back(std::move(left->entries[i]));
    txns.push_back(left->entry_txns[i]);
    open.insert(left->entry_txns[i]);
  }
  left->entries = std::move(entries);
  left->entry_txns = std::move(txns);
  left->transactions = open.size();
  std::erase_if(left->cut_short, [&](const storage::txn::journal::TornUndo& cut) {
    return committed.contains(cut.txn_id);
  });
}

// The changes of one committed transaction to one table that the table's
// data file lost (its unsynced tail was gone after a crash of the machine).
struct LostChanges {
  uint64_t xid = 0;
  std::shared_ptr<metadata::Table> table;
  std::vector<storage::memory::Table::RedoRow> rows;
};

// A table whose data file holds whole appends after a record that does not
// read was damaged, not cut by a crash. It is served again, cut at the
// damage, when the binary log's images after its last checkpoint hold every
// committed change from there on: the damaged bytes are exactly appends the
// log names, and each whole batch after them is of a transaction that the
// log redoes or that never committed (the undo journal takes it back).
// Otherwise it stays damaged, as it opened. False when the log cannot be
// read.
bool RepairDamagedTails(const std::string& binlog_dir,
                        const std::vector<binlog::BinlogRedo>& events,
                        const std::vector<storage::txn::RedoRecord>& records) {
  struct Logged {
    std::vector<std::pair<uint64_t, uint64_t>> appends;  // [at, end) of each last append
    std::set<uint64_t> xids;
  };
  std::map<std::pair<std::string, std::string>, Logged> per_table;
  for (size_t e = 0; e < records.size(); ++e) {
    for (const storage::txn::RedoRecord::Table& t : records[e].tables) {
      Logged& logged = per_table[{t.db, t.table}];
      logged.appends.emplace_back(t.last_at, t.last_end);
      logged.xids.insert(events[e].xid);
    }
  }
  std::shared_ptr<metadata::Catalog> catalog = metadata::GlobalCatalog();
  std::optional<binlog::BinlogCommits> commits;
  for (const auto& [key, logged] : per_table) {
    auto table = catalog->GetTable(key.first, key.second);
    if (!table.has_value()) continue;
    std::optional<storage::memory::DiskStore::DamagedTail> tail = (*table)->damaged_tail();
    if (!tail) continue;
    if (!commits) {
      auto read = binlog::ReadBinlogCommits(binlog_dir);
      if (!read.has_value()) {
        common::Log("Failed to read the binary log: {}", read.error().message());
        return false;
      }
      commits = std::move(*read);
    }
    // The damaged bytes: the log's appends, one after the other.
    uint64_t covered = tail->from;
    for (bool moved = true; moved && covered < tail->resumes_at;) {
      moved = false;
      for (const auto& [at, end] : logged.appends) {
        if (at == covered && end <= tail->resumes_at && end > at) {
          covered = end;
          moved = true;
          break;
        }
      }
    }
    bool whole = covered == tail->resumes_at;
    for (size_t i = 0; whole && i < tail->after.size(); ++i) {
      const storage::memory::DataTail::Batch& b = tail->after[i];
      const bool named = std::any_of(logged.appends.begin(), logged.appends.end(),
                                     [&](const auto& a) { return a.first == b.at; });
      if (named) continue;
      if (b.journaled) {
        const uint64_t txn = b.journaled->txn;
        if (!commits->committed.contains(txn) || logged.xids.contains(txn)) continue;
      }
      whole = false;
    }
    if (!whole) {
      common::Log(
          "Table {}.{} stays damaged: the binary log does not hold every committed change "
          "after byte {} of its data file",
          key.first, key.second, tail->from);
      continue;
    }
    if (common::Status st = (*table)->RepairTail(); !st.ok()) {
      common::Log("Warning: table {}.{} not repaired: {}", key.first, key.second, st.message());
    }
  }
  return true;
}

// Finds, from the binary log's rows events after the newest file's last
// checkpoint, the committed changes that the tables' data files do not
// hold. Per table the file's readable part is a prefix, so once one
// transaction's last append to a table is missing, the table's later
// transactions are redone too (their images, applied in log order, end in
// the newest state). Runs before the undo journal writes anything, so
// nothing appended since the crash can pass for a lost append. False when
// a rows event is damaged: start-up stops rather than drop or guess a
// committed change.
bool FindLostCommits(const std::string& binlog_dir, std::vector<LostChanges>* lost) {
  auto events = binlog::ReadBinlogRedo(binlog_dir);
  if (!events.has_value()) {
    common::Log("Failed to read the binary log: {}", events.error().message());
    return false;
  }
  std::shared_ptr<metadata::Catalog> catalog = metadata::GlobalCatalog();
  std::vector<storage::txn::RedoRecord> records;
  records.reserve(events->size());
  for (const binlog::BinlogRedo& event : *events) {
    auto record = storage::txn::DecodeRedo(event.payload);
    if (!record.has_value()) {
      common::Log(
          "The binary log {} is damaged at byte {}: the rows event of committed transaction {} "
          "does not read ({}). The server does not start: its changes cannot be checked or "
          "redone (see README, \"Damaged files\")",
          event.path, event.offset, event.xid, record.error().message());
      return false;
    }
    records.push_back(std::move(*record));
  }
  if (!RepairDamagedTails(binlog_dir, *events, records)) return false;
  std::set<std::pair<std::string, std::string>> behind;  // tables with a lost append
  for (size_t e = 0; e < events->size(); ++e) {
    const binlog::BinlogRedo& event = (*events)[e];
    const storage::txn::RedoRecord* record = &records[e];
    std::vector<LostChanges> per_table(record->tables.size());
    for (size_t i = 0; i < record->tables.size(); ++i) {
      const storage::txn::RedoRecord::Table& t = record->tables[i];
      auto table = catalog->GetTable(t.db, t.table);
      if (!table.has_value()) {
        // Dropped since (a drop checkpoints first, so this is rare), or
        // damaged and reported as such on every use.
        common::Log("Warning: table {}.{} of committed transaction {} is not there to check: {}",
                    t.db, t.table, event.xid, table.error().message());
        continue;
      }
      const auto key = std::make_pair(t.db, t.table);
      bool missing = behind.contains(key);
      if (!missing) {
        auto holds = (*table)->HoldsAppend(t.last_at, t.last_end);
        if (!holds.has_value()) {
          common::Log("Warning: table {}.{}: changes of committed transaction {} not checked: {}",
                      t.db, t.table, event.xid, holds.error().message());
          continue;
        }
        missing = !*holds;
      }
      if (!missing) continue;
      behind.insert(key);
      per_table[i].xid = event.xid;
      per_table[i].table = std::move(*table);
    }
    for (const storage::txn::RedoRecord::Change& c : record->changes) {
      LostChanges& to = per_table[c.table];
      if (to.table == nullptr) continue;
      storage::memory::Table::RedoRow row{c.row_id, std::nullopt};
      if (c.write) {
        auto decoded = storage::persistence::DecodeRow(c.payload);
        if (!decoded.has_value()) {
          common::Log(
              "The binary log {} is damaged at byte {}: a row image of committed transaction {} "
              "does not decode ({}). The server does not start (see README, \"Damaged files\")",
              event.path, event.offset, event.xid, decoded.error().message());
          return false;
        }
        row.row = std::move(*decoded);
      }
      to.rows.push_back(std::move(row));
    }
    for (LostChanges& changes : per_table) {
      if (changes.table != nullptr) lost->push_back(std::move(changes));
    }
  }
  return true;
}

// Writes the lost committed changes again, in log order (each synced).
// False when a write failed: the checkpoint after recovery would say they
// are on disk, so the start stops and the next one redoes them.
bool RedoLostCommits(const std::vector<LostChanges>& lost) {
  if (lost.empty()) return true;
  std::set<uint64_t> txns;
  for (const LostChanges& changes : lost) {
    txns.insert(changes.xid);
    if (common::Status st = changes.table->ApplyRedo(changes.rows); !st.ok()) {
      common::Log("Warning: redo of committed transaction {}: {}", changes.xid, st.message());
      const common::ErrorKind kind = st.kind();
      if (kind == common::ErrorKind::kIo || kind == common::ErrorKind::kDiskFull ||
          kind == common::ErrorKind::kCorruption) {
        common::Log(
            "Failed to write again the changes of committed transaction {}: {}. The server does "
            "not start; the next start redoes them from the binary log",
            changes.xid, st.message());
        return false;
      }
    }
  }
  common::Log("Redid {} committed transaction(s) whose table changes a crash took off the disk",
              txns.size());
  return true;
}

// The test hook BRENVIK_TEST_THREAD_LIMIT ("N" or "N,setup"): a login that
// needs a new connection thread while N are alive finds it cannot be started
// ("N") or that its first allocation fails ("N,setup"), as under an exhausted
// address space, so tests reach those failures without exhausting it.
void SetTestThreadLimit(server::ServerOptions& options) {
  const char* value = std::getenv("BRENVIK_TEST_THREAD_LIMIT");
  if (value == nullptr) return;
  const long limit = std::strtol(value, nullptr, 10);
  if (limit <= 0) return;
  options.test_thread_limit = static_cast<int>(limit);
  if (std::string_view(value).ends_with(",setup")) {
    options.test_thread_fault = server::ServerOptions::ThreadFault::kSetUp;
  }
  common::Log("Warning: BRENVIK_TEST_THREAD_LIMIT is set: logins past {} connection threads fail",
              limit);
}

// The background data sync's period: 200 ms, or the test hook
// BRENVIK_TEST_CHECKPOINT_MS (a test that simulates lost data-file tails
// keeps the files unsynced for its run).
std::chrono::milliseconds CheckpointPeriod() {
  const char* value = std::getenv("BRENVIK_TEST_CHECKPOINT_MS");
  const long ms = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
  return std::chrono::milliseconds(ms > 0 ? ms : 200);
}

// How often the background compactor looks at the tables' dead bytes: each
// second, or the test hook BRENVIK_TEST_COMPACT_MS.
std::chrono::milliseconds CompactionPeriod() {
  const char* value = std::getenv("BRENVIK_TEST_COMPACT_MS");
  const long ms = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
  return std::chrono::milliseconds(ms > 0 ? ms : 1000);
}

// How often the background pass looks at the tables' index files, and the
// bytes a data file must grow past its index file's cover (besides half of
// that cover) before the pass rewrites it: each second and
// Table::kIndexFileTailBytes, or the test hooks BRENVIK_TEST_INDEX_FILE_MS and
// BRENVIK_TEST_INDEX_FILE_TAIL (bytes), so a test meets the pass with few rows.
std::chrono::milliseconds IndexFilePeriod() {
  const char* value = std::getenv("BRENVIK_TEST_INDEX_FILE_MS");
  const long ms = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
  return std::chrono::milliseconds(ms > 0 ? ms : 1000);
}
uint64_t IndexFileTail() {
  const char* value = std::getenv("BRENVIK_TEST_INDEX_FILE_TAIL");
  const long long bytes = value != nullptr ? std::strtoll(value, nullptr, 10) : 0;
  return bytes > 0 ? static_cast<uint64_t>(bytes) : storage::memory::Table::kIndexFileTailBytes;
}

// Every open table of every database (for the background passes).
std::vector<std::shared_ptr<storage::memory::Table>> ListAllTables() {
  std::vector<std::shared_ptr<storage::memory::Table>> tables;
  auto catalog = metadata::GlobalCatalog();
  for (const std::string& db : catalog->ListDatabases()) {
    auto storage = catalog->GetDatabase(db);
    if (storage == nullptr) continue;
    for (const std::string& name : storage->GetTables()) {
      if (auto table = storage->GetTable(name)) tables.push_back(std::move(table));
    }
  }
  return tables;
}

// What the background data sync makes durable: the undo journal first when
// its records cover changes the data syncs make durable (an open
// transaction's, or a rollback's end), so the tables never hold a change
// the journal cannot take back; then every data file written since.
common::Status SyncTables() {
  if (storage::txn::UndoJournal* journal = storage::txn::DefaultUndoJournal()) {
    platform::SyncTicket needed = journal->CommitSync(0);
    if (needed.group != nullptr) RETURN_IF_ERROR(needed.group->Wait(needed.ticket));
  }
  return storage::memory::SyncWrittenDataFiles();
}

// Opens the undo journal, takes back the changes of every transaction a
// crash left open (newest first, through the databases that hold their
// tables), empties the journal and installs it for the sessions. The binary
// log decides what committed: a transaction it holds whole keeps its
// changes, any other left without an end is rolled back, so the tables and
// the log agree (docs/formats/commit.md). False when the journal or the log
// is damaged or cannot be used: start-up then stops rather than serve rows
// that were never committed.
bool RecoverUndoJournal(const std::string& data_dir, const std::string& binlog_dir,
                        bool redo_pending, bool* disk_full) {
  auto journal = storage::txn::UndoJournal::Open(platform::JoinPath(data_dir, "undo.journal"));
  if (!journal.has_value()) {
    common::Log("Failed to open the undo journal: {}", journal.error().message());
    return false;
  }
  auto commits = binlog::ReadBinlogCommits(binlog_dir);
  if (!commits.has_value()) {
    common::Log("Failed to read the binary log: {}", commits.error().message());
    return false;
  }
  storage::txn::UndoJournal::Unfinished left = (*journal)->TakeUnfinished();
  // Nothing a later start could take back, whatever the binary log then holds.
  const bool nothing_open = left.entries.empty() && left.cut_short.empty();
  // Ids stay unique across restarts: the binary log names transactions by them.
  const auto now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  storage::txn::TransactionManager::SeedIds(
      std::max({static_cast<uint64_t>(now_us), commits->max_xid, left.max_id}));
  DropCommitted(commits->committed, &left);
  for (const storage::txn::journal::TornUndo& cut : left.cut_short) {
    if (!TableHoldsTornChange(cut)) continue;
    // Rolling back only what the journal still holds would leave part of a
    // transaction in place while saying it was taken back.
    common::Log(
        "Undo journal {} is damaged: it ends inside the append at byte {} of transaction {}, "
        "but table {}.{} already holds its change, so the journal no longer covers every "
        "change of its open transactions (tables {}). Nothing was rolled back and the server "
        "does not start: to keep every change as the tables hold it, move the journal away "
        "and start again (see README, \"Damaged files\")",
        (*journal)->path(), left.cut_at, cut.txn_id, cut.entry.db_name, cut.entry.table_name,
        UnfinishedTables(left));
    return false;
  }
  uint64_t max_append = 0;
  if (std::optional<ChangeWithoutUndo> lost =
          FindChangeWithoutUndo(left, commits->committed, &max_append)) {
    common::Log(
        "Undo journal {} is damaged: table {} holds a change of transaction {} whose undo (the "
        "journal's append {}) the journal no longer holds, although the transaction neither "
        "committed nor ended, so its changes cannot all be taken back (open transactions' "
        "tables: {}). Nothing was rolled back and the server does not start: to keep every "
        "change as the tables hold it, move the journal away and start again (see README, "
        "\"Damaged files\")",
        (*journal)->path(), lost->table, lost->txn, lost->append,
        UnfinishedTables(left).empty() ? lost->table : UnfinishedTables(left));
    return false;
  }
  (*journal)->SeedAppendNumbers(max_append);
  if (std::string damaged = DamagedTablesOf(left.entries); !damaged.empty()) {
    common::Log(
        "The undo journal {} holds changes of uncommitted transactions to damaged tables ({}), "
        "which cannot be taken back. Nothing was rolled back and the server does not start: "
        "repair the tables' files, or move the journal away to keep every change as the tables "
        "hold it (see README, \"Damaged files\")",
        (*journal)->path(), damaged);
    return false;
  }
  if (!left.entries.empty()) {
    std::reverse(left.entries.begin(), left.entries.end());
    std::shared_ptr<metadata::Catalog> catalog = metadata::GlobalCatalog();
    for (const std::string& db : catalog->ListDatabases()) {
      auto storage = catalog->GetDatabase(db);
      if (storage == nullptr) continue;
      if (common::Status st = storage->RollbackUndoLog(left.entries); !st.ok()) {
        common::Log("Warning: rollback of database {} after a crash: {}", db, st.message());
        // Not written: emptying the journal now would keep the changes.
        const common::ErrorKind kind = st.kind();
        if (kind == common::ErrorKind::kIo || kind == common::ErrorKind::kDiskFull ||
            kind == common::ErrorKind::kCorruption) {
          common::Log(
              "Failed to roll back the uncommitted transactions of database {}: {}. The undo "
              "journal is kept and the server does not start",
              db, st.message());
          return false;
        }
      }
    }
    common::Log("Rolled back {} uncommitted transaction(s) left by a crash", left.transactions);
  }
  if (common::Status st = (*journal)->Clear(); !st.ok()) {
    if (st.kind() == common::ErrorKind::kDiskFull && nothing_open && !redo_pending) {
      // The tables are as the journal and the log say: serve them, and
      // take writes again once the journal can be emptied.
      common::Log(
          "Warning: Failed to empty the undo journal: {}. The server serves reads; writes "
          "answer ERR 1021 until there is space to empty it",
          st.message());
      (*journal)->KeepUntilEmptied();
      *disk_full = true;
      storage::txn::InstallDefaultUndoJournal(std::move(*journal));
      return true;
    }
    common::Log("Failed to empty the undo journal: {}", st.message());
    return false;
  }
  storage::txn::InstallDefaultUndoJournal(std::move(*journal));
  return true;
}

// What the command line asks for. The server takes no settings on the
// command line (config.ini holds them); it only answers --version and
// --help, and refuses anything else before it touches a file or a port.
enum class CommandLine { kServe, kExitOk, kExitError };

void PrintUsage() {
  std::string cwd = ".";
  if (char* here = ::getcwd(nullptr, 0); here != nullptr) {
    cwd = here;
    std::free(here);
  }
  std::printf(
      "Brenvik - A MySQL-compatible database server, version %.*s\n"
      "Usage: brenvik [-V | --version] [-? | --help]\n"
      "Reads its settings from config.ini in the working directory (here %s/config.ini);\n"
      "without that file it runs on its built-in defaults.\n"
      "  -V, --version  print the version and exit\n"
      "  -?, --help     print this text and exit\n",
      static_cast<int>(common::kAnnouncedVersion.size()), common::kAnnouncedVersion.data(),
      cwd.c_str());
  std::fflush(stdout);
}

CommandLine ReadCommandLine(int argc, char** argv) {
  if (argc <= 1) return CommandLine::kServe;
  const std::string_view arg = argv[1];
  if (argc == 2 && (arg == "--version" || arg == "-V")) {
    std::printf("brenvik Ver %.*s\n", static_cast<int>(common::kAnnouncedVersion.size()),
                common::kAnnouncedVersion.data());
    std::fflush(stdout);
    return CommandLine::kExitOk;
  }
  if (argc == 2 && (arg == "--help" || arg == "-?")) {
    PrintUsage();
    return CommandLine::kExitOk;
  }
  // The first argument that is not one of the above (or the second of two).
  std::string_view bad = arg;
  if (arg == "--version" || arg == "-V" || arg == "--help" || arg == "-?") bad = argv[2];
  std::fprintf(stderr, "brenvik: unknown argument '%.*s'\nTry 'brenvik --help' for more information.\n",
               static_cast<int>(bad.size()), bad.data());
  return CommandLine::kExitError;
}

// Makes `dir` and checks that files can be created in it; false, with the
// reason logged, when it cannot be used. `what` names the directory in the
// message ("data directory").
bool UsableDirectory(const std::string& dir, std::string_view what) {
  common::Status st = platform::MakeDirs(dir, 0755);
  if (st.ok()) st = platform::CheckWritableDir(dir);
  if (!st.ok()) {
    common::Log("Cannot use the {} {}: {}", what, dir, st.message());
    return false;
  }
  return true;
}

// Whether `dir` could be made and written, checked without creating
// anything: it is a writable directory, or its nearest existing ancestor
// is one. False, with the reason logged, otherwise. Both directories are
// checked so before either is made: a start refused for one of them leaves
// no other behind.
bool DirectoryCouldBeMade(const std::string& dir, std::string_view what) {
  std::filesystem::path at = std::filesystem::absolute(dir);
  std::error_code ec;
  while (!std::filesystem::exists(at, ec) && at.has_parent_path() && at != at.parent_path()) {
    at = at.parent_path();
  }
  std::string reason;
  if (!std::filesystem::is_directory(at, ec)) {
    reason = fmt::format("{} is not a directory", at.string());
  } else if (::access(at.c_str(), W_OK | X_OK) != 0) {
    reason = fmt::format("cannot write in directory {}: {}", at.string(), std::strerror(errno));
  }
  if (reason.empty()) return true;
  common::Log("Cannot use the {} {}: {}", what, dir, reason);
  return false;
}

// Warns when root still holds the built-in password while the server
// listens on more than loopback: the password is refused from elsewhere, but
// the administrator should set one before anyone tries.
void WarnOfBuiltInPassword(const std::string& bind_address) {
  if (platform::IsLoopbackAddress(bind_address) || bind_address == "localhost") return;
  auto accounts = auth::DefaultAuthManager();
  if (!accounts.has_value()) return;
  for (const auth::AccountName& a : (*accounts)->BuiltInPasswordAccounts()) {
    common::Log(
        "Warning: account '{}'@'{}' still has the built-in root password and the server listens "
        "on {}, which is not a loopback address. That password is accepted only from a loopback "
        "address (127.0.0.0/8, ::1); log in from this machine and set a password of its own "
        "with ALTER USER '{}'@'{}' IDENTIFIED BY '...' (or set server.root_password in config.ini "
        "before the first start)",
        a.user, a.host, bind_address, a.user, a.host);
  }
}

int Run(int argc, char** argv) {
  switch (ReadCommandLine(argc, argv)) {
    case CommandLine::kExitOk: return 0;
    case CommandLine::kExitError: return 1;
    case CommandLine::kServe: break;
  }
  Print("Brenvik - A MySQL-compatible database server");
  // Signals are blocked before any thread starts, so only the main thread's
  // sigwait receives them.
  platform::BlockStopSignals();
  platform::IgnoreSigpipe();
  // Before any session thread can need one.
  (void)platform::PrepareAllocatorArenas();

  // Only a missing file means "run on the defaults": a file that is there
  // but cannot be taken whole would otherwise start the server on another
  // address, data directory and root password than its owner wrote.
  auto loaded = config::LoadConfigFromFile("config.ini");
  if (!loaded.has_value()) {
    if (loaded.error().kind() != common::ErrorKind::kNotFound) {
      common::Log("Failed to load config.ini: {}", loaded.error().message());
      return 1;
    }
    common::Log("Warning: Failed to load config.ini, using defaults: {}", loaded.error().message());
  }
  const config::Config& cfg = config::GetConfig();

  // The listening address is checked before anything is created, so a
  // mistyped address or a port in use leaves no directory behind.
  if (common::Status st = platform::CheckBindable(cfg.bind_address, cfg.port); !st.ok()) {
    common::Log("Server failed to start: failed to listen on {}:{}: {}", cfg.bind_address,
                cfg.port, st.message());
    return 1;
  }
  // The directories the file names are used as named or not at all: the
  // server never falls back to a directory of its own choosing.
  if (!DirectoryCouldBeMade(cfg.data_dir, "data directory")) return 1;
  if (!DirectoryCouldBeMade(cfg.binlog.log_dir, "binary log directory")) return 1;
  if (!UsableDirectory(cfg.data_dir, "data directory")) return 1;
  if (!UsableDirectory(cfg.binlog.log_dir, "binary log directory")) return 1;
  // The walks over the log's newest file from its check to the end of
  // recovery read it once (what the log appends meanwhile is walked on
  // from where the last walk ended).
  std::optional<binlog::StartScanMemo> start_scans;
  start_scans.emplace();
  // Before the log is opened, which cuts a torn end off its newest file:
  // damage there, or a file shorter than the last checkpoint recorded, would
  // otherwise be cut or served as a shorter history than the tables hold.
  if (common::Status st = binlog::CheckNewestFile(cfg.binlog.log_dir); !st.ok()) {
    common::Log(
        "Server failed to start: {}. The tables may hold transactions the log no longer does; "
        "nothing was changed (see README, \"Damaged files\")",
        st.message());
    return 1;
  }
  // The temporary files of sorts and groupings a killed server left go
  // before any statement makes new ones.
  if (common::Status st = sql::executor::spill::PrepareTempDirectory(cfg.data_dir); !st.ok()) {
    common::Log("Server failed to start: cannot prepare the temporary-file directory: {}",
                st.message());
    return 1;
  }
  if (common::Status st = binlog::OpenDefaultBinlogManager(cfg.binlog.log_dir,
                                                                cfg.binlog.max_file_size);
      !st.ok()) {
    common::Log("Cannot open the binary log in {}: {}", cfg.binlog.log_dir, st.message());
    return 1;
  }
  // The catalog rebuilds every database and table from the data directory;
  // problems with single tables are logged and the table reported damaged.
  // The catalog also reads back each database's routines, triggers and
  // events (all below the data directory) and has them cleared with a
  // dropped database.
  {
    // One budget for what the server holds: the row caches' share is set
    // aside from it first, statements draw the rest.
    const uint64_t pool = static_cast<uint64_t>(std::max<int64_t>(0, cfg.storage.buffer_pool_size));
    uint64_t limit = static_cast<uint64_t>(cfg.storage.server_memory_limit);
    if (cfg.storage.server_memory_limit < 0) {
      limit = platform::MachineMemoryLimit();
      if (limit != 0) limit = std::max<uint64_t>(limit, pool + (uint64_t{64} << 20));
    }
    common::ServerMemoryBudget().SetLimit(limit);
    if (limit != 0) (void)common::ServerMemoryBudget().TryTake(pool);
  }
  // Files a DROP or TRUNCATE had set aside when the server stopped go if
  // the log holds the statement and come back if it does not, before any
  // table is opened.
  if (common::Status st = storage::memory::SettleAsideUnits(
          cfg.data_dir,
          [&](const storage::memory::AsideMark& mark) {
            return binlog::HoldsQueryFrom(cfg.binlog.log_dir, mark.log_file,
                                          static_cast<uint64_t>(mark.log_offset), mark.database,
                                          mark.text);
          });
      !st.ok()) {
    common::Log("Server failed to start: {}", st.message());
    return 1;
  }
  metadata::CatalogOptions catalog_options;
  catalog_options.data_dir = cfg.data_dir;
  // Every table's row cache counts against memory.buffer_pool_size.
  catalog_options.storage.cache_budget = std::make_shared<storage::memory::CacheBudget>(
      static_cast<size_t>(std::max<int64_t>(0, cfg.storage.buffer_pool_size)));
  catalog_options.hooks = {routines::DefaultRoutineRegistryShared(),
                           routines::DefaultTriggerRegistryShared(),
                           events::DefaultEventRegistryShared(),
                           views::DefaultViewRegistryShared()};
  metadata::SetGlobalCatalog(metadata::NewCatalog(std::move(catalog_options)));
  // The binary log was opened above, which checked its newest file and cut
  // off a transaction whose append a crash stopped; recovery reads what it
  // holds. The lost committed changes are found before the undo journal
  // writes anything and redone after it took back the uncommitted ones: an
  // unended rollback's undo replayed again then cannot hide a later
  // commit's change of the same rows.
  std::vector<LostChanges> lost;
  if (!FindLostCommits(cfg.binlog.log_dir, &lost)) return 1;
  bool disk_full = false;
  if (!RecoverUndoJournal(cfg.data_dir, cfg.binlog.log_dir, !lost.empty(), &disk_full)) return 1;
  if (!RedoLostCommits(lost)) return 1;
  lost.clear();
  start_scans.reset();
  // Commits whose row images the binary log carries leave their data files
  // to this background sync; a first checkpoint now says that everything
  // recovered is on disk.
  binlog::Checkpointer checkpointer(binlog::DefaultBinlogManager(), &SyncTables,
                                    CheckpointPeriod());
  if (common::Status st = checkpointer.RunOnce(/*sync_event=*/true, /*force=*/true); !st.ok()) {
    // Nothing was recovered on a full disk: the log's last checkpoint holds.
    if (!(disk_full && st.kind() == common::ErrorKind::kDiskFull)) {
      common::Log("Failed to record the recovered state in the binary log: {}", st.message());
      return 1;
    }
    common::Log("Warning: the start is not recorded in the binary log: {}", st.message());
  }
  if (auto log = binlog::DefaultBinlogManager()) {
    // A rotation syncs the undo journal and the tables first: recovery reads
    // the newest files only.
    // The files that have passed binlog.expire_logs_days go at each
    // rotation, after that sync (the files recovery reads always stay).
    log->SetBeforeRotate([]() -> common::Status {
      if (storage::txn::UndoJournal* journal = storage::txn::DefaultUndoJournal()) {
        platform::SyncTicket written = journal->WrittenSync();
        if (written.group != nullptr) RETURN_IF_ERROR(written.group->Wait(written.ticket));
      }
      RETURN_IF_ERROR(SyncTables());
      if (common::Status st = binlog::PurgeExpiredBinlogs(); !st.ok()) {
        common::Log("Warning: {}", st.message());
      }
      return common::Status::OK();
    });
  }
  binlog::SetBinlogExpiry(cfg.binlog.log_dir,
                          cfg.binlog.expire_logs_days > 0
                              ? std::min<int64_t>(cfg.binlog.expire_logs_days, 1000000) * 86400
                              : 0);
  if (common::Status st = binlog::PurgeExpiredBinlogs(); !st.ok()) {
    common::Log("Warning: {}", st.message());
  }
  // Before a table's files are emptied, removed or renamed, a durable
  // checkpoint: the log's images of earlier commits no longer describe them.
  storage::memory::SetBeforeFilesChange([&checkpointer] {
    if (common::Status st = checkpointer.RunOnce(/*sync_event=*/true); !st.ok()) {
      common::Log("Warning: checkpoint before a table's files change: {}", st.message());
    }
  });
  // The hook refers to the checkpointer: it goes first on every way out.
  struct HookReset {
    ~HookReset() { storage::memory::SetBeforeFilesChange(nullptr); }
  } hook_reset;
  checkpointer.Start();
  // Dead row versions are reclaimed in the background (before the
  // checkpointer stops: the compactor's switch asks it for a checkpoint).
  storage::memory::Compactor compactor(
      storage::memory::CompactionPolicy{
          static_cast<uint64_t>(std::max<int64_t>(0, cfg.storage.compact_min_dead_bytes))},
      CompactionPeriod(), ListAllTables);
  if (cfg.storage.auto_compact) compactor.Start();
  // Each table's index file follows its data file in the background once
  // enough was appended past what it covers, so a start after a crash
  // reads few rows; a clean stop writes the rest.
  storage::memory::IndexFileWriter index_files(IndexFilePeriod(), IndexFileTail(), ListAllTables);
  index_files.Start();

  if (common::Status st = auth::LoadDefaultAuthManager(); !st.ok()) {
    common::Log("Failed to load user accounts: {}", st.message());
    return 1;
  }

  WarnOfBuiltInPassword(cfg.bind_address);
  if (!TestPeerAddress().empty()) {
    common::Log("Warning: BRENVIK_TEST_PEER_ADDRESS is set: every login is checked as if it came "
                "from {}",
                TestPeerAddress());
  }

  server::ServerOptions server_options{cfg.bind_address, cfg.port, &CheckLogin,
                                       cfg.max_connections, cfg.connect_timeout};
  SetTestThreadLimit(server_options);
  server::Server server(std::move(server_options));
  Print("Starting server...");
  if (common::Status st = server.Listen(); !st.ok()) {
    common::Log("Server failed to start: {}", st.message());
    return 1;
  }
  Print("Server started successfully");
  std::thread serve([&server] { server.Serve(); });

  platform::WaitForStopSignal();
  server.Stop();
  serve.join();
  index_files.Stop();
  compactor.Stop();
  // Every table change on disk, and the log saying so.
  if (common::Status st = checkpointer.Stop(); !st.ok()) {
    common::Log("Warning: last data sync at shutdown: {}", st.message());
  }
  // The log's last event is written: its file may end there again.
  if (auto log = binlog::DefaultBinlogManager()) {
    if (common::Status st = log->TrimFile(); !st.ok()) common::Log("Warning: {}", st.message());
  }
  // Every row change is already durable; stopping only ends the background
  // tasks (the deadlock detector) so the process exits cleanly.
  storage::txn::ShutdownDefaultTransactionManager();
  // A clean stop checkpoints each table's row index, so the next start
  // replays no log.
  for (const std::string& db : metadata::GlobalCatalog()->ListDatabases()) {
    if (auto storage = metadata::GlobalCatalog()->GetDatabase(db)) (void)storage->Checkpoint();
  }
  // And its indexes, so the next start loads them instead of decoding every
  // row.
  for (const std::string& db : metadata::GlobalCatalog()->ListDatabases()) {
    auto storage = metadata::GlobalCatalog()->GetDatabase(db);
    if (storage == nullptr) continue;
    if (common::Status st = storage->WriteIndexFiles(); !st.ok()) {
      common::Log("Warning: index files at shutdown: {}", st.message());
    }
  }
  return 0;
}

}  // namespace
}  // namespace brenvik

// jemalloc's options, read when it starts (ignored by another allocator).
// It keeps the address space of freed memory mapped by default, each arena
// for itself, so under an address-space limit the memory one session's large
// statement freed could not be had by another session's arena afterwards:
// freed memory goes back to the system instead.
extern "C" {
// NOLINTNEXTLINE: the name and type are jemalloc's
const char* malloc_conf = "retain:false";
}

int main(int argc, char** argv) { return brenvik::Run(argc, argv); }
