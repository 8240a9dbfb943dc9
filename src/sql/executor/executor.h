#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binlog/binlog_manager.h"
#include "common/status.h"
#include "sql/executor/result.h"
#include "sql/expr/value.h"
#include "stored/variable_value.h"
#include "storage/txn/transaction.h"

namespace brenvik::sql::parser {
class Statement;
class Expr;
}  // namespace brenvik::sql::parser

namespace brenvik::sql::executor {

struct StatementContext;

// One value bound to a "?" placeholder of a prepared statement, as the
// client sent it in COM_STMT_EXECUTE.
struct ParamValue {
  enum class Type : uint8_t {
    kNull,
    kInt,       // int_value
    kUInt,      // uint_value (an unsigned integer type)
    kDouble,    // double_value (FLOAT or DOUBLE)
    kDecimal,   // text: the decimal number as the client wrote it
    kString,    // text
    kBytes,     // text: a blob's bytes
    kDate,      // text: "YYYY-MM-DD"
    kDateTime,  // text: "YYYY-MM-DD HH:MM:SS[.ffffff]"
    kTime,      // text: "[-]H...H:MM:SS[.ffffff]"
  };
  Type type = Type::kNull;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double double_value = 0;
  std::string text;
};

// Runs one session's statements against the catalog. One per session, used
// only by the session's task; not thread-safe (the interrupt flag it reads
// is set from other tasks and is atomic).
//
// The handlers of each statement family live in their own files
// (execute_ddl.cpp, execute_insert.cpp, execute_update_delete.cpp,
// executor_txn.cpp); this class holds the session's state and the dispatch.
class Executor {
 public:
  // `binlog` may be null: statements are then not logged.
  explicit Executor(std::shared_ptr<binlog::BinlogManager> binlog) : binlog_(std::move(binlog)) {}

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
  }
  // The host of the account that accepted the login (CURRENT_USER()).
  void SetAccountHost(std::string_view host) { account_host_.assign(host); }
  void SetUser(std::string_view user, std::string_view host) {
    user_.assign(user);
    host_.assign(host);
  }
  const std::string& user() const { return user_; }
  const std::string& host() const { return host_; }

  // The flag KILL QUERY sets for this session. The executor checks it
  // between rows and then fails the statement with kQueryInterrupted. The
  // flag must outlive the executor; null means never interrupted.
  void SetInterruptFlag(const std::atomic<bool>* flag) { interrupt_ = flag; }

  // Runs one parsed statement. `params` are the values of its "?"
  // placeholders in text order (prepared statements; empty otherwise).
  // On success: rows (ResultSet), counts (ExecResult) or nothing. Failures
  // carry the kind the client's ERR packet is made from.
  common::Result<Result> Execute(const parser::Statement& statement,
                                 std::span<const ParamValue> params = {});

  // The result columns a statement will yield, for the reply to a prepare
  // command; empty for a statement without rows.
  common::Result<std::vector<Column>> DescribeColumns(const parser::Statement& statement);

  // Evaluates the value of a SET assignment (no row context).
  common::Result<stored::VariableValue> EvaluateSetValue(const parser::Expr& expr);

  // Transactions of the session. BeginTransaction commits an open one
  // first. CommitTransaction and RollbackTransaction without an open
  // transaction succeed and do nothing; a failed commit is reported.
  common::Status BeginTransaction();
  common::Status CommitTransaction();
  common::Status RollbackTransaction();
  bool InTransaction() const { return tx_ != nullptr; }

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
  common::Result<Result> Dispatch(const parser::Statement& statement, StatementContext& ctx);
  // Runs a writing statement so that it applies wholly or not at all:
  // inside the open transaction (a failure undoes the statement's own
  // entries only), or in autocommit mode inside a statement transaction
  // that is committed on success and rolled back on failure.
  common::Result<Result> RunWrite(StatementContext& ctx,
                                  const std::function<common::Result<Result>()>& fn);
  common::Status UndoEntries(const std::vector<storage::txn::UndoLogEntry>& entries);
  // Undoes the open transaction's entries newer than the first `keep`;
  // the transaction stays open.
  common::Status UndoBackTo(size_t keep);

  std::shared_ptr<binlog::BinlogManager> binlog_;
  std::shared_ptr<storage::txn::Transaction> tx_;
  // Savepoints of the open transaction: name and undo-log length, oldest
  // first.
  std::vector<std::pair<std::string, size_t>> savepoints_;
  uint64_t last_insert_id_ = 0;
  // How many Execute calls are running on this executor: only the
  // outermost statement is written to the binary log.
  int depth_ = 0;
  std::string db_name_;
  std::string user_;
  std::string host_;
  SystemVariableReader system_variable_;
  std::string account_host_;
  const std::atomic<bool>* interrupt_ = nullptr;
  uint32_t conn_id_ = 0;
};

}  // namespace brenvik::sql::executor
