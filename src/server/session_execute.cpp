// Statements that go through the parser: the session's own SET, USE and
// transaction nodes, and everything else on the executor.
#include "introspection/information_schema.h"
#include "introspection/sql_scan.h"
#include <optional>

#include "protocol/handshake.h"
#include "server/result_stream.h"
#include "server/session.h"
#include "sql/parser/ast.h"
#include "sql/parser/parser.h"

namespace brenvik::server {

using common::Error;
using common::ErrorKind;
using common::Status;
using sql::parser::StatementKind;

namespace {

// Statements that read or change data, before which autocommit=0 opens a
// transaction.
bool ReadsOrChangesData(StatementKind kind) {
  switch (kind) {
    case StatementKind::kSelect:
    case StatementKind::kInsert:
    case StatementKind::kReplace:
    case StatementKind::kUpdate:
    case StatementKind::kDelete:
    case StatementKind::kCall:
    case StatementKind::kSavepoint:
      return true;
    default:
      return false;
  }
}

// Definition and account statements, which change what no undo log can
// take back: like MySQL, they first commit the open transaction, so a later
// ROLLBACK cannot replay row undo entries over a table that was truncated,
// dropped or rebuilt since.
bool CommitsImplicitly(StatementKind kind) {
  switch (kind) {
    case StatementKind::kCreateDatabase:
    case StatementKind::kCreateTable:
    case StatementKind::kCreateIndex:
    case StatementKind::kCreateView:
    case StatementKind::kCreateProcedure:
    case StatementKind::kCreateFunction:
    case StatementKind::kCreateTrigger:
    case StatementKind::kCreateEvent:
    case StatementKind::kDropDatabase:
    case StatementKind::kDropTable:
    case StatementKind::kDropViewStatementAST:
    case StatementKind::kDropIndex:
    case StatementKind::kDropProcedure:
    case StatementKind::kDropFunction:
    case StatementKind::kDropTrigger:
    case StatementKind::kDropEvent:
    case StatementKind::kAlterTable:
    case StatementKind::kAlterView:
    case StatementKind::kAlterDatabase:
    case StatementKind::kAlterEvent:
    case StatementKind::kAlterProcedure:
    case StatementKind::kAlterFunction:
    case StatementKind::kRenameTable:
    case StatementKind::kTruncateTable:
    case StatementKind::kCreateUser:
    case StatementKind::kDropUser:
    case StatementKind::kRenameUser:
    case StatementKind::kAlterUser:
    case StatementKind::kGrant:
    case StatementKind::kRevoke:
    case StatementKind::kSetPassword:
      return true;
    default:
      return false;
  }
}

}  // namespace

Status ParseFailure(const Status& error, std::string_view context) {
  if (error.kind() == ErrorKind::kWrongTableName) return error;
  return error.Wrap(context);
}

common::Result<Answer> Session::ParseAndExecute(std::string_view statement) {
  auto tree = sql::parser::ParseSQL(statement);
  if (!tree.has_value()) return Error(ParseFailure(tree.error()));
  return Execute(**tree);
}

Status Session::BeginImplicitTransaction(const sql::parser::Statement& tree) {
  if (autocommit_ || exec_->InTransaction() || !ReadsOrChangesData(tree.kind())) {
    return Status::OK();
  }
  return exec_->BeginTransaction();
}

bool Session::RunsOnExecutor(const sql::parser::Statement& tree) const {
  switch (tree.kind()) {
    case StatementKind::kSet:
      return IsSetPassword(tree);
    case StatementKind::kBegin:
    case StatementKind::kCommit:
    case StatementKind::kRollback:
    case StatementKind::kRollbackToSavepoint:
    case StatementKind::kSavepoint:
    case StatementKind::kReleaseSavepoint:
    case StatementKind::kPrepare:
    case StatementKind::kExecute:
    case StatementKind::kDeallocate:
      return false;
    case StatementKind::kSelect:
      return !introspection::ReadsInformationSchema(*tree.As<sql::parser::SelectStatement>(), db_);
    default:
      return true;
  }
}

common::Result<std::string> Session::PreparedText(const sql::parser::Statement& tree,
                                                  std::string_view context) {
  if (!RunsOnExecutor(tree)) return std::string();
  auto text = sql::executor::Executor::CheckedText(tree);
  if (!text.has_value()) return Error(text.error().Wrap(context));
  return text;
}

common::Result<Answer> Session::Execute(const sql::parser::Statement& tree,
                                        std::span<const sql::executor::ParamValue> params,
                                        std::string_view checked_text) {
  switch (tree.kind()) {
    case StatementKind::kSet:
      // SET PASSWORD changes an account: the executor's work.
      if (IsSetPassword(tree)) break;
      return ExecuteSet(tree, params);
    case StatementKind::kBegin:
      return RunTransaction(TxnOp::kBegin, "");
    case StatementKind::kCommit:
      return RunTransaction(TxnOp::kCommit, "");
    case StatementKind::kRollback:
      return RunTransaction(TxnOp::kRollback, "");
    case StatementKind::kRollbackToSavepoint:
      return RunTransaction(TxnOp::kRollbackTo,
                            tree.As<sql::parser::RollbackToSavepointStatement>()->name);
    case StatementKind::kSavepoint:
      return RunTransaction(TxnOp::kSavepoint, tree.As<sql::parser::SavepointStatement>()->name);
    case StatementKind::kReleaseSavepoint:
      return RunTransaction(TxnOp::kRelease,
                            tree.As<sql::parser::ReleaseSavepointStatement>()->name);
    case StatementKind::kSelect: {
      // The tables of information_schema are built from the catalog, not
      // read from storage.
      const auto& select = *tree.As<sql::parser::SelectStatement>();
      if (introspection::ReadsInformationSchema(select, db_)) {
        auto rs =
            introspection::AnswerInformationSchema(Introspection(current_query_), select, params);
        if (!rs.has_value()) return Error(std::move(rs).error());
        return Answer(std::move(*rs));
      }
      break;
    }
    case StatementKind::kPrepare:
      return PrepareNamed(*tree.As<sql::parser::PrepareStatement>());
    case StatementKind::kExecute:
      return ExecuteNamed(*tree.As<sql::parser::ExecuteStatement>());
    case StatementKind::kDeallocate:
      return DeallocateNamed(*tree.As<sql::parser::DeallocateStatement>());
    default:
      break;
  }
  if (CommitsImplicitly(tree.kind()) && exec_->InTransaction()) {
    RETURN_IF_ERROR(exec_->CommitTransaction());
  }
  RETURN_IF_ERROR(BeginImplicitTransaction(tree));
  // A SELECT whose reply is written next sends its rows as they come.
  std::optional<ResultStream> stream;
  if (stream_results_ && tree.kind() == StatementKind::kSelect) {
    stream_results_ = false;
    stream.emplace(proto_, binary_results_, [this] { PublishStatus(); });
    exec_->SetRowSink(&*stream);
  }
  auto result = checked_text.empty() ? exec_->Execute(tree, params)
                                     : exec_->ExecuteChecked(tree, checked_text, params);
  exec_->SetRowSink(nullptr);
  if (!result.has_value()) {
    // These read exactly as the client library expects.
    switch (result.error().kind()) {
      case ErrorKind::kQueryInterrupted:
      case ErrorKind::kLockDeadlock:
      case ErrorKind::kLockWaitTimeout:
      case ErrorKind::kReadOnlyTransaction:
      // The value checks' messages name the column as `db`.`t`.`c`, which
      // tools match on.
      case ErrorKind::kTruncatedValue:
      case ErrorKind::kConstraintFailed:
        return Error(result.error());
      default:
        break;
    }
    return Error(result.error().Wrap("Execute error"));
  }
  // Like MySQL, dropping the current database leaves the session without
  // one; statements after it are logged and replayed in no database.
  if (const auto* drop = tree.As<sql::parser::DropDatabaseStatement>();
      drop != nullptr && !db_.empty() && introspection::EqualsNoCase(drop->name, db_)) {
    db_.clear();
    exec_->SetDatabase("");
    control_->SetDatabase("");
  }
  if (auto* rows = std::get_if<sql::executor::ResultSet>(&*result)) return Answer(std::move(*rows));
  if (std::holds_alternative<sql::executor::StreamedRows>(*result)) return StreamedAnswer{};
  if (auto* counts = std::get_if<sql::executor::ExecResult>(&*result)) {
    // A client that asked for found rows is told the rows an UPDATE
    // matched, changed or not (so an ORM's save of an unchanged row sees
    // its row there).
    const bool found_rows = (proto_.capabilities() & protocol::kClientFoundRows) != 0;
    const uint64_t affected = found_rows && counts->matched_rows.has_value()
                                  ? *counts->matched_rows
                                  : counts->affected_rows;
    return OkAnswer{affected, counts->last_insert_id, std::move(counts->info)};
  }
  return OkAnswer{};
}

}  // namespace brenvik::server
