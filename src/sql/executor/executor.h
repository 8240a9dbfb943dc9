#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "binlog/binlog_manager.h"
#include "common/status.h"
#include "common/text_encoding.h"
#include "platform/interrupt.h"
#include "platform/wall_clock.h"
#include "sql/executor/log_events.h"
#include "sql/executor/param_value.h"
#include "sql/executor/plan_cache.h"
#include "sql/executor/query/complex_select.h"
#include "sql/executor/result.h"
#include "sql/executor/row_sink.h"
#include "sql/executor/spill/temp_files.h"
#include "sql/executor/statement_memory.h"
#include "sql/expr/value.h"
#include "storage/txn/metadata_locks.h"
#include "storage/txn/transaction.h"
#include "stored/variable_value.h"

namespace brenvik::sql::parser {
class Statement;
class Expr;
class CallStatement;
class SelectStatement;
}  // namespace brenvik::sql::parser

namespace brenvik::views {
struct View;
}  // namespace brenvik::views

namespace brenvik::routines {
struct StoredRoutine;
}  // namespace brenvik::routines

namespace brenvik::sql::executor::interpreter {
class Frame;
}  // namespace brenvik::sql::executor::interpreter

namespace brenvik::sql::executor {

struct StatementContext;
class RoutineCalls;

// The failure (kErrorWritingFile, 1026) of a statement or commit the binary
// log did not take: the log decides what happened, so it is taken back.
common::Status BinlogWriteError(const binlog::BinlogManager& log, const common::Status& cause);
class BodyRunner;

// Runs one session's statements against the catalog. One per session, used
// only by the session's task; not thread-safe (the interrupt it reads is
// set from other tasks and is atomic).
//
// The handlers of each statement family live in their own files
// (execute_ddl.cpp, execute_insert.cpp, execute_update_delete.cpp,
// executor_txn.cpp); this class holds the session's state and the dispatch.
class Executor {
 public:
  // `binlog` may be null: statements are then not logged.
  explicit Executor(std::shared_ptr<binlog::BinlogManager> binlog);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // One statement that takes back part of a definition whose log write
  // failed, and the database it runs in.
  struct UndoStep {
    std::string database;
    std::string text;
  };

  // Sets the current database, whether or not it exists.
  void SetDatabase(std::string_view name) { db_name_.assign(name); }
  const std::string& database() const { return db_name_; }

  // The account that passed the login check; privilege checks use it.
  // The session's connection id: user variables (@name) are its session
  // variables "@name" (lower-cased) in the variable registry.
  void SetConnectionId(uint32_t conn_id) { conn_id_ = conn_id; }

  // How expressions read system variables (@@name); unset, every @@name
  // is unknown.
  using SystemVariableReader =
      std::function<common::Result<expr::Value>(std::string_view name, bool global)>;
  void SetSystemVariableReader(SystemVariableReader reader) {
    system_variable_ = std::move(reader);
    memory_limit_version_.reset();
  }
  // The host of the account that accepted the login (CURRENT_USER()).
  void SetAccountHost(std::string_view host) { account_host_.assign(host); }
  // The session's character_set_client (StatementContext::client_charset).
  void SetClientCharset(common::ClientCharset cs) { client_charset_ = cs; }
  void SetUser(std::string_view user, std::string_view host) {
    user_.assign(user);
    host_.assign(host);
  }
  const std::string& user() const { return user_; }
  const std::string& host() const { return host_; }

  // The session's stop request (KILL QUERY, KILL, the server's stop, a
  // client gone). The executor checks it between rows and in lock waits,
  // and then fails the statement with kQueryInterrupted. It must outlive
  // the executor; null means never interrupted.
  void SetInterrupt(platform::Interrupt* interrupt) { interrupt_ = interrupt; }

  // Where the rows of a SELECT without INTO in a procedure body go while a
  // CALL runs: the session writes each as one result set of the CALL's
  // answer, before the CALL's own OK or ERR. A sink's failure (a write
  // error) fails the CALL. Without a sink (a client that cannot read more
  // than one result) such a SELECT fails the CALL with kResultSetNotAllowed.
  using ResultSink = std::function<common::Status(ResultSet&& rows)>;
  // How this session's statements that the executor runs (INSERT ...
  // SELECT, a subquery of a change, a routine's SELECT) read the tables of
  // information_schema: built for the session's account, as its SELECTs
  // read them.
  void SetSchemaTables(operators::SourceResolver source) { schema_tables_ = std::move(source); }
  void SetResultSink(ResultSink sink) { result_sink_ = std::move(sink); }

  // Where the rows of the next outermost SELECT go as they are produced
  // (row_sink.h); that SELECT then answers StreamedRows, and the sink is
  // forgotten (also when the next statement is no SELECT). Null: the rows
  // come back whole as a ResultSet. `sink` must outlive that statement.
  void SetRowSink(RowSink* sink) { row_sink_ = sink; }

  // The plans of the prepared statement the next outermost statement
  // executes (plan_cache.h), forgotten after it as the row sink is. The
  // caller passes the statement that owns `cache`; `cache` must outlive
  // that statement. Null: the statement is planned anew.
  void SetPlanCache(PlanCache* cache) { plan_cache_ = cache; }

  // Runs one parsed statement. `params` are the values of its "?"
  // placeholders in text order (prepared statements; empty otherwise).
  // On success: rows (ResultSet, or StreamedRows when they went to the row
  // sink), counts (ExecResult) or nothing. Failures carry the kind the
  // client's ERR packet is made from; a statement whose allocation failed
  // fails with kOutOfMemory (1041), and one whose operators held more than
  // statement_memory_limit with the error of what they held
  // (statement_memory.h).
  common::Result<Result> Execute(const parser::Statement& statement,
                                 std::span<const ParamValue> params = {});

  // The text Execute checks and logs a statement by: its rendering, with
  // "?" for its placeholders. Fails with kRefusedStatement "SQL injection
  // detected in query" when the statement filter refuses it.
  static common::Result<std::string> CheckedText(const parser::Statement& statement);
  // The statement filter alone: kRefusedStatement as CheckedText fails.
  static common::Status Screen(const parser::Statement& statement);
  // Execute for a statement whose `checked_text` CheckedText returned
  // (kept by a prepared statement), or that Screen passed (`checked_text`
  // empty: rendered only when logged): the statement is not filtered
  // again. The account's rights are checked on every call, as
  // they may change between executes. `checked_text` must outlive the
  // call.
  common::Result<Result> ExecuteChecked(const parser::Statement& statement,
                                        std::string_view checked_text,
                                        std::span<const ParamValue> params);

  // The one check of the tables and views a statement reads and writes
  // (RequiredPrivileges, privileges.h) against this session's account:
  // every entry that runs, prepares or describes a statement goes through
  // it (Execute, ExecuteChecked, DescribeColumns, RunQueryWith, PREPARE).
  // kTableAccessDenied (1142) and the other refusals of CheckPrivileges.
  common::Status CheckAccess(const parser::Statement& statement) const;
  // The same with the checks `cache` keeps for the statement (made and
  // kept there when it keeps none for it and the current database).
  common::Status CheckAccess(const parser::Statement& statement, PlanCache& cache) const;

  // The result columns a statement will yield, for the reply to a prepare
  // command; empty for a statement without rows.
  common::Result<std::vector<Column>> DescribeColumns(const parser::Statement& statement);

  // Runs `select` (any form) with every FROM table name resolved by
  // `resolve` (RunQuery in complex_select.h), with this session's database,
  // account and variables: how the INFORMATION_SCHEMA answers run a
  // statement over the rows they build. The resolver receives the default
  // one (the stored tables) for the names it does not serve itself.
  // `params` are the values of its "?" placeholders (prepared statements).
  common::Result<query::QueryRows> RunQueryWith(
      const parser::SelectStatement& select,
      const std::function<operators::SourceResolver(operators::SourceResolver stored)>& resolve,
      std::span<const ParamValue> params = {});

  // The columns of `view` as this session reads it (DESCRIBE v, SHOW
  // COLUMNS), without reading a row; fails as reading the view fails.
  common::Result<std::vector<storage::memory::Column>> DescribeView(const views::View& view);

  // Evaluates the value of a SET assignment (no row context).
  common::Result<stored::VariableValue> EvaluateSetValue(const parser::Expr& expr);

  // Transactions of the session. BeginTransaction commits an open one
  // first; a read-only one refuses every write with kReadOnlyTransaction.
  // CommitTransaction and RollbackTransaction without an open transaction
  // succeed and do nothing; a failed commit is reported.
  //
  // The rows a transaction changes stay locked by it until it ends; its
  // statements reach the binary log at COMMIT, as one group between BEGIN
  // and COMMIT events written before its locks are released (so groups
  // are in commit order); a rolled-back transaction writes nothing. A
  // ROLLBACK (also to a savepoint, and of a deadlock victim) that could not
  // apply an undo entry fails with that entry's error, after applying all
  // the others and ending the transaction.
  common::Status BeginTransaction(bool read_only = false);
  common::Status CommitTransaction();
  common::Status RollbackTransaction();
  bool InTransaction() const { return tx_ != nullptr; }

  // SET TIMESTAMP: the time NOW(), CURRENT_TIMESTAMP and the time defaults
  // of this session's statements read from now on; nullopt (SET TIMESTAMP
  // = DEFAULT) gives them the clock again.
  void SetTimestamp(std::optional<platform::WallTime> time) { fixed_time_ = time; }
  // SET INSERT_ID: the first auto-increment value the session's next
  // statement generates (the values after it follow); 0: the table's own.
  void SetInsertId(uint64_t id) {
    next_insert_id_ = id != 0 ? std::optional<uint64_t>(id) : std::nullopt;
  }
  // SET LAST_INSERT_ID: what LAST_INSERT_ID() reads until a statement
  // generates a value.
  void SetLastInsertId(uint64_t id) { last_insert_id_ = id; }

  // How long a row-lock wait may last (innodb_lock_wait_timeout).
  void SetLockWaitTimeout(std::chrono::milliseconds timeout) { lock_wait_timeout_ = timeout; }
  // How long a definition statement waits for other sessions' transactions
  // on its tables, and a statement waits behind a waiting definition
  // statement (lock_wait_timeout).
  void SetMetadataLockTimeout(std::chrono::milliseconds timeout) {
    metadata_lock_timeout_ = timeout;
  }

  // Savepoints of the open transaction. Savepoint records the position of
  // its undo log under `name` (replacing an earlier one of that name);
  // RollbackToSavepoint undoes back to it and keeps the transaction and the
  // savepoint; ReleaseSavepoint forgets it. An unknown name fails with
  // kSavepointNotFound "SAVEPOINT <name> does not exist".
  common::Status Savepoint(std::string_view name);
  common::Status RollbackToSavepoint(std::string_view name);
  common::Status ReleaseSavepoint(std::string_view name);

 private:
  StatementContext MakeContext(std::span<const ParamValue> params) const;

  // Records the calling task as the one stored functions may run on
  // (outside any statement only).
  void ClaimTask();
  common::Result<Result> Dispatch(const parser::Statement& statement, StatementContext& ctx);
  // Runs a writing statement so that it applies wholly or not at all:
  // inside the open transaction (a failure undoes the statement's own
  // entries only), or in autocommit mode inside a statement transaction
  // that is committed on success and rolled back on failure.
  common::Result<Result> RunWrite(StatementContext& ctx,
                                  const std::function<common::Result<Result>()>& fn);
  common::Status UndoEntries(const std::vector<storage::txn::UndoLogEntry>& entries);
  // An autocommit statement's own transaction (journaled, single
  // statement), and its end: on success logged (when the statement is the
  // logging unit) and committed, else (or when the log did not take it)
  // rolled back; returns `result` or the failure that replaced it.
  std::shared_ptr<storage::txn::Transaction> BeginStatementTransaction();
  common::Result<Result> FinishStatementTransaction(
      const std::shared_ptr<storage::txn::Transaction>& statement_tx, StatementContext& ctx,
      common::Result<Result> result);
  // Undoes the open transaction's entries newer than the first `keep`;
  // the transaction stays open.
  common::Status UndoBackTo(size_t keep);
  // Writes a successful statement's log events (the user variables it
  // read, then its text in its database): to the open transaction's group,
  // or (autocommit) to the binary log at once.
  // `xid`: the id of the statement's own transaction (an autocommit write),
  // written with it so that recovery knows it committed; 0 for none.
  // Fails (kErrorWritingFile) when an autocommit write's events could not
  // be appended and synced: the log decides what committed, so the caller
  // rolls the statement back.
  // `rows`: the payload of the statement transaction's rows event, or empty.
  [[nodiscard]] common::Status LogStatement(const StatementContext& ctx, uint64_t xid = 0,
                                            std::string_view rows = {});
  // OK when the binary log can take the events of the definition
  // `statement` now (BinlogManager::CheckRoomFor), checked before it runs.
  [[nodiscard]] common::Status CheckLogRoom(const parser::Statement& statement,
                                            const StatementContext& ctx) const;
  // Whether `statement` may generate auto-increment values itself: an
  // INSERT or REPLACE into a table with an auto-increment column (one that
  // cannot be looked up counts).
  bool MayGenerateIds(const parser::Statement& statement, const StatementContext& ctx) const;
  // OK unless the binary log is on and the unit's statement (`ctx`, its
  // write run by RunWrite) may generate auto-increment values itself while
  // the stored functions it called generated some: the log gives a
  // statement one first value (SET INSERT_ID), so a replay could not give
  // both the values they got here. kNotSupportedYet then, and the
  // statement is undone with its functions' writes.
  [[nodiscard]] common::Status CheckIdsLoggable(const StatementContext& ctx) const;
  // Adds the write statement of `ctx`, which a stored function of the unit
  // ran and which gave `result`, to unit_writes_.
  void RecordFunctionWrite(const StatementContext& ctx, const Result& result);
  // Takes back a definition statement whose log write failed: runs the
  // statements of `restore` (each in its database), or else the DROP of
  // what a plain CREATE made, or the RENAME back of a RENAME TABLE; fails
  // for one that cannot be taken back (every step is tried; the first
  // failure is returned).
  common::Status UndoDefinition(const parser::Statement& statement, StatementContext& ctx,
                                std::span<const UndoStep> restore = {});
  // Writes the committed transaction's group to the binary log; fails as
  // LogStatement, and the caller rolls the transaction back.
  [[nodiscard]] common::Status LogGroup(std::string_view rows = {});
  // Whether the commit of `tx` can wait for the binary log's sync alone:
  // the log is on and synced per commit, and the transaction's row images
  // (its rows event) describe every change it made. Then the data files are
  // synced later, by the background checkpoint.
  bool CommitsOnLogAlone(storage::txn::Transaction& tx) const;

  // Stored routines, triggers and events (execute_routine.cpp,
  // execute_trigger.cpp). Routine bodies run through this executor: see
  // routine_host.cpp.
  friend class RoutineCalls;
  friend class BodyRunner;
  common::Result<Result> CreateRoutine(const parser::Statement& st, StatementContext& ctx);
  common::Result<Result> DropRoutine(const parser::Statement& st, StatementContext& ctx);
  common::Result<Result> AlterRoutine(const parser::Statement& st, StatementContext& ctx);
  common::Result<Result> Call(const parser::CallStatement& st, StatementContext& ctx);
  // Runs `routine` with its parameters bound in `frame`, in the routine's
  // database, bounded in depth. A function's value, or nullopt.
  common::Result<std::optional<expr::Value>> RunRoutine(const routines::StoredRoutine& routine,
                                                        interpreter::Frame& frame);
  // kRoutineAccessDenied unless the account may run `routine`: EXECUTE on
  // its database or globally, or being its definer.
  common::Status CheckExecute(const routines::StoredRoutine& routine) const;

  std::shared_ptr<binlog::BinlogManager> binlog_;
  std::shared_ptr<storage::txn::Transaction> tx_;
  // In autocommit mode, the transaction of the statement now running (the
  // logging unit): the writes of the stored functions and triggers it runs
  // join it. Null when none runs or it has not written yet.
  std::shared_ptr<storage::txn::Transaction> unit_tx_;
  struct SavepointMark {
    std::string name;
    size_t undo_entries = 0;     // the undo log's length
    size_t group_statements = 0;  // the binary-log group's length
  };
  // Savepoints of the open transaction, oldest first.
  std::vector<SavepointMark> savepoints_;
  bool read_only_ = false;  // of the open transaction
  // The log events of the open transaction's statements, in order.
  std::vector<binlog::LogEntry> group_;
  std::chrono::milliseconds lock_wait_timeout_{30'000};
  std::chrono::milliseconds metadata_lock_timeout_{std::chrono::seconds(31536000)};
  uint64_t last_insert_id_ = 0;
  // SET TIMESTAMP's time, and SET INSERT_ID's value for the next statement.
  std::optional<platform::WallTime> fixed_time_;
  std::optional<uint64_t> next_insert_id_;
  // The logging unit's time (every statement it runs reads it), the
  // LAST_INSERT_ID() it started with and whether it read it.
  std::optional<platform::WallTime> unit_time_;
  uint64_t unit_last_insert_id_ = 0;
  mutable std::atomic<bool> last_insert_id_read_{false};
  // How many Execute calls are running on this executor.
  int depth_ = 0;
  // The statement the binary log records (the logging unit): the
  // outermost statement, except a CALL, whose body's statements are each
  // a unit of their own (with the routine's variables as values), so the
  // log replays what ran and never the CALL. The depth_ the unit runs at,
  // 0 when none runs.
  int unit_depth_ = 0;
  // A statement inside the unit (a stored function's) changed something:
  // a unit that is not logged of its own (SELECT) is logged then.
  bool unit_changed_ = false;
  // For a unit that writes nothing of its own (SELECT f(), DO f()): the
  // write statements its stored functions ran, in order, as the log would
  // write each (its routine's variables as values, its SET INSERT_ID),
  // and whether one of them generated auto-increment values. Such a unit
  // is logged as these statements in its place, so a replay gets the same
  // ids rather than the ones its own counters hand out. The depth of the
  // one being recorded (0: none; the writes it runs itself, a trigger's or
  // a function's it calls, replay with it).
  std::vector<binlog::LogEntry> unit_writes_;
  bool unit_writes_ids_ = false;
  bool unit_records_writes_ = false;
  int unit_write_depth_ = 0;
  // For a unit that cannot generate auto-increment values itself (an
  // UPDATE, a DELETE, an INSERT into a table without such a column): the
  // first value its stored functions' writes generated, which its SET
  // INSERT_ID carries, and in a replay the value SET INSERT_ID gave it,
  // waiting for the first of those writes that generates one.
  uint64_t unit_inner_first_id_ = 0;
  std::optional<uint64_t> unit_forced_insert_id_;
  // The open transaction the unit started in and the length of its undo
  // log then: what a failed unit takes back to.
  const storage::txn::Transaction* unit_open_tx_ = nullptr;
  size_t unit_undo_mark_ = 0;
  // The user variables the unit read, for its SET events.
  // (Mutable: each statement's context records into it.)
  mutable VariableReads variable_reads_;
  // The metadata locks this session holds; each statement's context takes
  // them.
  mutable storage::txn::MetadataLockOwner lock_owner_;
  // A definition statement's exclusive metadata locks on what it changes,
  // taken before it runs (none for other statements).
  common::Status LockDefinitionTargets(const parser::Statement& statement,
                                       const StatementContext& ctx);
  // Releases the statement-duration metadata locks once the outermost
  // statement has ended.
  void EndStatementLocks();
  // The variables of the routine body now running, or null.
  interpreter::Frame* frame_ = nullptr;
  // The routine whose body is now running, or null.
  const routines::StoredRoutine* routine_ = nullptr;
  // How many stored functions are running: a procedure they call may not
  // return rows to the client.
  int function_depth_ = 0;
  ResultSink result_sink_;
  RowSink* row_sink_ = nullptr;
  PlanCache* plan_cache_ = nullptr;
  // What the outermost statement's operators hold; reset as it starts.
  mutable StatementMemory memory_;
  // Its temporary files (what passes memory_'s share); reset with it.
  mutable spill::TempFiles temp_files_;
  // The statement_memory_limit and statement_tmp_file_limit in force for
  // this session: read through system_variable_ once, then again only when
  // the variable registry's version moved (a SET in any session, which a
  // global may be).
  uint64_t StatementMemoryLimit() const;
  uint64_t TempFileLimit() const;
  mutable std::optional<uint64_t> memory_limit_version_;
  mutable uint64_t memory_limit_ = kDefaultStatementMemoryLimit;
  mutable uint64_t temp_file_limit_ = spill::kDefaultTempFileLimit;
  operators::SourceResolver schema_tables_;
  // The stored functions expressions call, run on this executor.
  std::unique_ptr<RoutineCalls> routine_calls_;
  // The task that runs this executor's statements; stored functions called
  // from other tasks (row workers) are refused.
  std::thread::id owner_;
  std::string db_name_;
  std::string user_;
  std::string host_;
  SystemVariableReader system_variable_;
  std::string account_host_;
  common::ClientCharset client_charset_ = common::ClientCharset::kUtf8mb4;
  platform::Interrupt* interrupt_ = nullptr;
  uint32_t conn_id_ = 0;
};

}  // namespace brenvik::sql::executor
