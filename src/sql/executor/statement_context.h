#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error_kind.h"
#include "common/status.h"
#include "common/text_encoding.h"
#include "metadata/catalog.h"
#include "platform/interrupt.h"
#include "sql/executor/operators/row_source.h"
#include "sql/executor/param_value.h"
#include "sql/executor/plan_cache.h"
#include "sql/executor/statement_memory.h"
#include "sql/expr/eval_context.h"
#include "storage/txn/metadata_locks.h"
#include "storage/txn/transaction.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::sql::parser {
class Statement;
}  // namespace brenvik::sql::parser

namespace brenvik::sql::executor {

// What one statement runs against: built by Executor::Execute for each
// statement and passed by reference to the per-family code (definition
// statements, INSERT, UPDATE/DELETE, SELECT). Lives for one statement; used
// only by the session's task.
struct StatementContext {
  // The process-wide register of databases; never null while a statement
  // runs.
  metadata::Catalog* catalog = nullptr;
  // The session's current database as it stands when the statement starts
  // (empty when none is chosen).
  std::string database;
  // The account that passed the login check.
  std::string user;
  std::string host;
  // The session's open transaction, or null in autocommit mode. Writes
  // record their undo entries in it. In autocommit mode a write statement
  // opens its own transaction (see `statement_tx`) so that a failure part
  // way can be undone.
  storage::txn::Transaction* session_tx = nullptr;
  storage::txn::TransactionManager* txn_manager = nullptr;
  // The evaluator's view of the session (database, user, params, user
  // variables, LAST_INSERT_ID(), the statement's clock reading).
  expr::EvalContext eval;
  // The session's stop request (KILL QUERY, KILL, a client gone); null
  // means never interrupted.
  platform::Interrupt* interrupt = nullptr;
  // The bound on what the statement's operators hold (statement_memory.h);
  // null: unbounded.
  StatementMemory* memory = nullptr;
  // The character set the session's client writes its statements in; the
  // statement's text was made UTF-8 on arrival (see BinaryLiteralBytes).
  common::ClientCharset client_charset = common::ClientCharset::kUtf8mb4;
  // Set by a handler whose statement must reach the binary log in another
  // form than its rendering (account statements: stored password forms in
  // place of clear passwords).
  std::optional<std::string> binlog_text;
  // Set with `binlog_text` by a handler whose statement failed after it
  // changed something (DROP VIEW a, missing drops a): the binary log then
  // records `binlog_text`, what the statement did, and the client gets
  // the failure.
  bool log_failure = false;
  // Set by a CREATE ... IF NOT EXISTS that found its name taken and made
  // nothing: nothing to take back should its log write fail.
  bool found_existing = false;
  // Where a DROP TABLE, DROP DATABASE, TRUNCATE or an ALTER TABLE without
  // inverse actions keeps what it destroys
  // until its binary-log write is known (set by the executor when the log
  // is on; null: the statement destroys at once).
  storage::memory::AsideUnit* aside = nullptr;
  // The statement being run; its rendering with a routine's variables as
  // values is what the binary log records of a statement a routine runs.
  const parser::Statement* statement = nullptr;
  // The statement's rendered text (placeholders as "?"; empty when not
  // rendered yet: BinlogText renders `statement`), its bound values
  // in placeholder order (prepared statements; empty otherwise), and
  // whether its binary-log text was written already (an autocommit write
  // logs before its locks go). Both views outlive the statement.
  std::string_view statement_text;
  std::span<const ParamValue> params;
  bool logged = false;
  // The first auto-increment value the statement generated (0: none),
  // written before it in the binary log as SET INSERT_ID.
  uint64_t insert_id = 0;
  // The value SET INSERT_ID gave the session's next statement: its first
  // generated auto-increment value, the next rows' following it.
  std::optional<uint64_t> forced_insert_id;
  // A statement a stored function runs: where the value SET INSERT_ID gave
  // the statement calling it waits for the first of the statement's writes
  // to generate a value (a caller that cannot generate any itself passes
  // it on). Null outside such a statement.
  std::optional<uint64_t>* unit_forced_insert_id = nullptr;
  // The tables of information_schema as the session builds them for its
  // account (Executor::SetSchemaTables), or null: names of that database
  // then read the catalog's own tables.
  const operators::SourceResolver* schema_tables = nullptr;
  // The plans the prepared statement being executed keeps between its
  // executions (plan_cache.h); null for every other statement, and for
  // the statements a routine or a trigger runs.
  PlanCache* plan_cache = nullptr;

  // The session's metadata locks (null: none are taken), how long the
  // shared locks the statement takes last (its transaction's life, or the
  // statement's in autocommit mode) and when a wait for one gives up.
  storage::txn::MetadataLockOwner* lock_owner = nullptr;
  storage::txn::LockDuration lock_duration = storage::txn::LockDuration::kStatement;
  std::chrono::steady_clock::time_point lock_deadline;

  // Takes the shared metadata lock on table (or view) db.table that keeps
  // a definition statement from changing it while the statement's
  // transaction runs; waits behind one that waits for it. Fails with
  // kLockWaitTimeout or kQueryInterrupted.
  common::Status LockTable(std::string_view db, std::string_view table) const {
    if (lock_owner == nullptr) return {};
    return storage::txn::DefaultMetadataLocks().LockShared(*lock_owner, db, table, lock_duration,
                                                           lock_deadline, interrupt);
  }

  // True when the statement is to stop (KILL QUERY, KILL, the client
  // gone). Cheap enough to call for every row (platform::Interrupt::Poll).
  bool Interrupted() const { return interrupt != nullptr && interrupt->Poll(); }
  // kQueryInterrupted "Query execution was interrupted" when the statement
  // is to stop, OK otherwise; check it between rows.
  common::Status CheckInterrupt() const {
    if (Interrupted()) return platform::Interrupt::Interrupted();
    return {};
  }
  // The database a possibly-empty qualifier names: the qualifier itself, or
  // the current database.
  const std::string& DatabaseFor(const std::string& qualifier) const {
    return qualifier.empty() ? database : qualifier;
  }
};

// The failures any part of the executor may give a statement.
//
// kUnsupported "This version doesn't yet support '<what>'" (ERR 1235).
common::Status Unsupported(std::string_view what);
// kOutOfMemory (1041): the statement needed more than the process could
// allocate.
common::Status OutOfMemory();

// How deeply statements may nest (routine bodies, calls inside them):
// deeper is kRecursionLimit.
inline constexpr int kMaxStatementDepth = 32;
common::Status NestedTooDeep();

}  // namespace brenvik::sql::executor
