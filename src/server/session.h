#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/status.h"
#include "protocol/conn.h"
#include "protocol/replies.h"
#include "introspection/introspection.h"
#include "introspection/maintenance.h"
#include "server/router.h"
#include "server/session_control.h"
#include "sql/executor/executor.h"
#include "sql/executor/result.h"
#include "stored/variable_value.h"

namespace brenvik::sql::parser {
class Statement;
class Expr;
struct SetAssignment;
class PrepareStatement;
class ExecuteStatement;
class DeallocateStatement;
}  // namespace brenvik::sql::parser

namespace brenvik::server {

// Command bytes of the command phase.
enum Command : uint8_t {
  kComSleep = 0,
  kComQuit = 1,
  kComInitDB = 2,
  kComQuery = 3,
  kComFieldList = 4,
  kComStatistics = 9,
  kComPing = 14,
  kComStmtPrepare = 22,
  kComStmtExecute = 23,
  kComStmtSendLongData = 24,
  kComStmtClose = 25,
  kComStmtReset = 26,
};

// The reply to one statement, before it is written: an OK packet's
// counts, or rows.
struct OkAnswer {
  uint64_t affected_rows = 0;
  uint64_t last_insert_id = 0;
  std::string info;  // the OK packet's info text (ExecResult's)
};
// Rows that went to the client as they were produced (ResultStream): the
// column definitions and the rows are written, the closing EOF is not.
struct StreamedAnswer {};
using Answer =
    std::variant<OkAnswer, protocol::ResultSet, sql::executor::ResultSet, StreamedAnswer>;

// The transaction statements the session runs on its executor.
enum class TxnOp : uint8_t {
  kBegin,
  kBeginReadOnly,
  kCommit,
  kRollback,
  kRollbackTo,
  kSavepoint,
  kRelease,
};

// A statement prepared with COM_STMT_PREPARE.
struct PreparedStatement {
  std::shared_ptr<const sql::parser::Statement> tree;
  // The text of a statement the session answers itself (SHOW, DESCRIBE,
  // SELECT @@..., the maintenance statements), answered again at each
  // execute as the query command answers it; empty for a parsed `tree`.
  std::string session_text;
  // The rendering of `tree` that passed the statement filter at prepare,
  // so no execute renders or screens it again; empty for a statement the
  // session runs itself (the query command does not screen those either).
  std::string checked_text;
  // The statement as the client sent it (trimmed), which the process list
  // shows while an execute runs.
  std::string text;
  // The database current at prepare, in which every execute resolves the
  // statement's unqualified names.
  std::string db;
  uint32_t param_count = 0;
  std::vector<sql::executor::Column> columns;
  // The compiled plan of the last execute, reused while it fits (shared by
  // the copies of this statement, which hold the same tree).
  std::shared_ptr<sql::executor::PlanCache> plans = std::make_shared<sql::executor::PlanCache>();
  // The parameter types of the last execute, reused when the client does
  // not send them again.
  std::vector<uint16_t> param_types;
  // COM_STMT_SEND_LONG_DATA pieces per parameter, until the next execute
  // or reset.
  std::map<uint16_t, std::string> long_data;
  size_t long_data_bytes = 0;
  bool long_data_too_large = false;
};

// A statement prepared with the SQL statement PREPARE. It belongs to the
// session that prepared it: no other session can run, replace or release
// it, and it ends with the session.
struct NamedStatement {
  std::string name;  // as written
  // A statement the session answers itself (SHOW, DESCRIBE, SELECT
  // @@...), answered again at each EXECUTE; empty for a parsed `tree`.
  std::string session_text;
  std::shared_ptr<const sql::parser::Statement> tree;
  // As PreparedStatement::db.
  std::string db;
  // As PreparedStatement::checked_text; held with the tree, so both
  // outlive an EXECUTE that replaces the entry.
  std::shared_ptr<const std::string> checked_text;
  uint32_t param_count = 0;
};

// A parser failure as the client sees it: "<context>: <message>", except a
// refused table name (ERR 1103), whose text is the one MySQL clients know.
common::Status ParseFailure(const common::Status& error, std::string_view context = "Parse error");

// The value SET transaction_isolation (or tx_isolation, named by
// `variable`) stores: READ-COMMITTED for that level by name or number (1);
// the other levels fail with kUnsupported, anything else with
// kWrongValueForVariable (ERR 1231).
common::Result<stored::VariableValue> IsolationLevel(std::string_view variable,
                                                     const stored::VariableValue& value);

// lock_wait_timeout, the seconds a definition statement waits for other
// sessions' transactions on its tables (and a statement waits behind it):
// 1 to 31536000, the default the largest.
inline constexpr int64_t kMaxMetadataLockTimeoutSeconds = 31536000;
// The value SET lock_wait_timeout stores: an integer taken into the range;
// anything else fails with kWrongArgumentType.
common::Result<stored::VariableValue> MetadataLockTimeout(const stored::VariableValue& value);

// Whether a SET statement is SET PASSWORD (an assignment to the bare name
// PASSWORD), which changes an account instead of a variable.
bool IsSetPassword(const sql::parser::Statement& tree);

// The state of one client connection after its login: its connection, the
// current database, the latest query text, the statement delimiter, the
// routine being collected, the autocommit mode, the prepared statements,
// and its own executor.
//
// Owned by the connection's task and touched by no other task, except
// `Close`, which the server's stop calls, and the SessionControl through
// which other sessions' KILL reach it.
class Session {
 public:
  // Makes a session for a connection whose login check passed, registers it
  // in the process list and hands the account to its executor.
  Session(uint32_t conn_id, protocol::Conn& conn, protocol::Account account);
  // Rolls back a transaction left open, then leaves the process list and
  // drops the session's variables.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The command loop. Returns OK when the client quit; otherwise the read
  // or write failure that ended it. The process-list entry is removed on
  // every way out.
  common::Status Run();

  // Handles one command. The error is that of writing the reply, never a
  // failure of the command itself (failures are answered with ERR).
  common::Status HandleCommand(uint8_t command, std::string_view payload);

  // Makes `name` the current database of the session and its executor, as
  // USE and the choose-database command do: the database must exist and
  // the account must hold some privilege on it. Fails with
  // kUnknownDatabase or kDbAccessDenied, changing nothing.
  common::Status UseDatabase(std::string_view name);

  // Marks the session closed, interrupts the statement it runs and ends its
  // connection. Callable from any task.
  void Close();

  uint32_t conn_id() const { return conn_id_; }
  const std::string& db() const { return db_; }
  const protocol::Account& account() const { return account_; }
  bool autocommit() const { return autocommit_; }

 private:
  // The query command: DELIMITER, routine collection, the batch
  // (session_query.cpp).
  common::Status HandleQuery(std::string_view query);
  // Runs the statements in order, each with its own reply; every reply but
  // the last carries SERVER_MORE_RESULTS_EXISTS; stops at the first ERR.
  common::Status RunBatch(const std::vector<std::string_view>& statements);
  // Answers one statement of a batch (session_route.cpp).
  common::Result<Answer> AnswerStatement(std::string_view statement);
  // AnswerStatement for a reply written right after: a SELECT streams its
  // rows, and a statement that could not allocate answers ERR 1041.
  common::Result<Answer> AnswerStreaming(const std::function<common::Result<Answer>()>& answer);
  common::Result<Answer> AnswerRoute(const RouteDecision& decision, std::string_view statement);
  introspection::IntrospectionContext Introspection(std::string_view statement) const;
  // Parses and runs a statement (session_execute.cpp). SET, USE and the
  // transaction statements are the session's own; every other statement
  // goes to the executor. `params` bind the "?" of a prepared statement.
  common::Result<Answer> ParseAndExecute(std::string_view statement);
  // `checked_text`, when not empty, is the tree's text as
  // PreparedText returned it: the executor does not render or screen the
  // statement again.
  common::Result<Answer> Execute(const sql::parser::Statement& tree,
                                 std::span<const sql::executor::ParamValue> params = {},
                                 std::string_view checked_text = {});
  // The text a prepared statement keeps for its executes: its rendering
  // screened by the statement filter now, once (a refusal is the
  // prepare's error, with `context` before it); empty for a statement the
  // session runs itself, which Execute never screens.
  common::Result<std::string> PreparedText(const sql::parser::Statement& tree,
                                           std::string_view context);
  // Whether Execute hands `tree` to the executor (the session answers
  // SET, the transaction statements, the prepared-statement statements
  // and SELECTs of information_schema itself).
  bool RunsOnExecutor(const sql::parser::Statement& tree) const;
  // Opens the implicit transaction of autocommit=0 before a statement that
  // reads or changes data.
  common::Status BeginImplicitTransaction(const sql::parser::Statement& tree);

  // SET and USE (session_set.cpp).
  common::Result<Answer> ExecuteSet(const sql::parser::Statement& tree,
                                    std::span<const sql::executor::ParamValue> params);
  common::Status ApplySetAssignment(const sql::parser::SetAssignment& a,
                                    std::span<const sql::executor::ParamValue> params);
  common::Status SetAutocommit(const stored::VariableValue& value);
  common::Status SetStatementContext(std::string_view name, const sql::parser::SetAssignment& a,
                                     std::span<const sql::executor::ParamValue> params);
  common::Result<stored::VariableValue> SetValueOf(
      const sql::parser::Expr& expr, bool system_target,
      std::span<const sql::executor::ParamValue> params);

  // KILL and the transaction statements (session_admin.cpp).
  common::Result<Answer> HandleKill(std::string_view statement);
  common::Result<Answer> HandleTransaction(std::string_view statement);
  // SET [GLOBAL | SESSION | LOCAL] TRANSACTION ...: nullopt when the
  // statement is another SET. READ COMMITTED (the level provided) and READ
  // WRITE are accepted; other levels and READ ONLY answer kUnsupported.
  std::optional<common::Result<Answer>> HandleSetTransaction(std::string_view statement);
  common::Result<Answer> RunTransaction(TxnOp op, std::string_view savepoint);

  // The statements answered after a privilege check (session_maintenance.cpp).
  common::Result<Answer> HandleMaintenance(introspection::MaintenanceOp op,
                                           std::string_view statement);
  common::Result<Answer> HandleLockTables(std::string_view statement);
  common::Result<Answer> HandleFlush();

  // The prepared-statement commands (session_prepared.cpp).
  common::Status HandleStmtPrepare(std::string_view payload);
  // The prepare of a statement the session answers itself: nullopt when the
  // executor's path takes it; else the filled statement or the refusal.
  std::optional<common::Result<PreparedStatement>> PrepareSessionAnswer(std::string_view text);
  common::Status WritePrepareReply(uint32_t id, const PreparedStatement& ps);
  common::Status HandleStmtExecute(std::string_view payload);
  common::Status HandleStmtClose(std::string_view payload);
  common::Status HandleStmtReset(std::string_view payload);
  void HandleStmtSendLongData(std::string_view payload);
  // `more` is OR-ed into the status flags of its closing EOF.
  common::Status WriteBinaryResultSet(const sql::executor::ResultSet& result, uint16_t more = 0);

  // PREPARE, EXECUTE and DEALLOCATE PREPARE by name
  // (session_prepared_sql.cpp).
  common::Result<Answer> PrepareNamed(const sql::parser::PrepareStatement& s);
  common::Result<Answer> ExecuteNamed(const sql::parser::ExecuteStatement& s);
  common::Result<Answer> DeallocateNamed(const sql::parser::DeallocateStatement& s);
  // Runs `run` with `db`, the database current at a statement's prepare,
  // as the current database of the session and its executor, then puts
  // back the one current before, unless the statement chose a database
  // itself (a prepared USE keeps its effect).
  common::Result<Answer> RunInPreparedDatabase(const std::string& db,
                                               const std::function<common::Result<Answer>()>& run);

  common::Status HandleFieldList(std::string_view payload);

  // Reads character_set_client and character_set_results back from the
  // session's variables into the conversions of the way in
  // (`client_charset_`) and out (the connection's results character set),
  // after a SET that may have changed them.
  void SyncConnectionCharsets();

  // Hands the connection the status flags of the session's state now
  // (SERVER_STATUS_AUTOCOMMIT, SERVER_STATUS_IN_TRANS), before a statement's
  // reply is written.
  void PublishStatus();
  // Writes one statement's reply; `more` is OR-ed into its status flags.
  common::Status WriteAnswer(const common::Result<Answer>& answer, uint16_t more);
  static protocol::ResultSet ToWire(const sql::executor::ResultSet& result);

  // Constant after construction.
  const uint32_t conn_id_;
  protocol::Conn& proto_;
  const protocol::Account account_;
  const std::shared_ptr<SessionControl> control_;

  std::atomic<bool> closed_{false};

  // Owned by the session's task.
  std::string db_;
  // Set by UseDatabase: tells RunInPreparedDatabase that the statement it
  // ran chose a database of its own.
  bool chose_database_ = false;
  std::string current_query_;
  std::string delimiter_ = ";";
  bool autocommit_ = true;
  // The character set the client's statements and text parameters come in
  // (character_set_client), converted to UTF-8 as they arrive.
  common::ClientCharset client_charset_ = common::ClientCharset::kUtf8mb4;
  // The character set the query command being run was made UTF-8 from.
  common::ClientCharset query_charset_ = common::ClientCharset::kUtf8mb4;
  int64_t lock_wait_timeout_s_ = 30;  // innodb_lock_wait_timeout
  uint32_t next_statement_id_ = 1;
  std::map<uint32_t, PreparedStatement> prepared_;
  // The statements of PREPARE name, by lower-cased name.
  std::map<std::string, NamedStatement, std::less<>> named_prepared_;
  std::unique_ptr<sql::executor::Executor> exec_;
  // Whether a statement of the prepared-statement protocol is running: the
  // result sets a CALL returns go out in the binary form then.
  bool binary_results_ = false;
  // Set by the commands that write the reply of the statement they answer
  // at once (the query command, COM_STMT_EXECUTE): its SELECT then streams
  // its rows (ResultStream) instead of answering them whole. Taken by the
  // first SELECT the executor runs.
  bool stream_results_ = false;
};

}  // namespace brenvik::server
