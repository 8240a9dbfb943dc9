// PREPARE name FROM ..., EXECUTE name [USING @a, ...] and DEALLOCATE
// PREPARE name: statements prepared by name, private to the session.
#include <fmt/format.h>

#include "common/ascii.h"
#include "introspection/sql_scan.h"
#include "server/prepared_limit.h"
#include "server/session.h"
#include "sql/parser/ast.h"
#include "sql/parser/parser.h"
#include "stored/variable_manager.h"

namespace brenvik::server {

using common::Error;
using common::ErrorKind;
using common::Status;
using sql::executor::ParamValue;
using sql::parser::StatementKind;

namespace {

Status UnknownHandler(std::string_view name, std::string_view command) {
  return Status(ErrorKind::kUnknownStatement,
                fmt::format("Unknown prepared statement handler ({}) given to {}", name, command));
}

// Statements that would prepare, run or release prepared statements
// themselves: refused at PREPARE, so a prepared statement can never run
// itself.
bool PreparesOrRuns(StatementKind kind) {
  return kind == StatementKind::kPrepare || kind == StatementKind::kExecute ||
         kind == StatementKind::kDeallocate;
}

ParamValue ToParam(const std::optional<stored::VariableValue>& value) {
  ParamValue p;
  if (!value) return p;  // an unset variable is NULL
  switch (value->type) {
    case stored::VariableType::kNull:
      break;
    case stored::VariableType::kInt:
      p.type = ParamValue::Type::kInt;
      p.int_value = value->int_value;
      break;
    case stored::VariableType::kBool:
      p.type = ParamValue::Type::kInt;
      p.int_value = value->bool_value ? 1 : 0;
      break;
    case stored::VariableType::kFloat:
      p.type = ParamValue::Type::kDouble;
      p.double_value = value->float_value;
      break;
    case stored::VariableType::kString:
      p.type = ParamValue::Type::kString;
      p.text = value->str;
      break;
    case stored::VariableType::kDecimal:
      p.type = ParamValue::Type::kDecimal;
      p.text = value->str;
      break;
  }
  return p;
}

// The user variable an argument of EXECUTE ... USING names, without its
// "@"; empty when the argument is anything else.
std::string_view UserVariableName(const sql::parser::Expr& arg) {
  const auto* ref = arg.As<sql::parser::ColumnRef>();
  if (ref == nullptr || ref->parts.size() > 1) return {};
  std::string_view name = ref->name;
  if (name.size() < 2 || name[0] != '@' || name[1] == '@') return {};
  return name.substr(1);
}

}  // namespace

common::Result<Answer> Session::RunInPreparedDatabase(
    const std::string& db, const std::function<common::Result<Answer>()>& run) {
  if (db == db_) return run();
  std::string before = db_;
  db_ = db;
  exec_->SetDatabase(db);
  control_->SetDatabase(db);
  chose_database_ = false;
  common::Result<Answer> answer = run();
  // A statement that chose a database (USE) leaves its choice; any other
  // puts back the session's own.
  if (!chose_database_) {
    db_ = std::move(before);
    exec_->SetDatabase(db_);
    control_->SetDatabase(db_);
  }
  return answer;
}

common::Result<Answer> Session::PrepareNamed(const sql::parser::PrepareStatement& s) {
  const std::string key = common::ToLowerAscii(s.name);
  // As in MySQL, a statement of the same name is released first, so a
  // PREPARE that fails leaves no statement of that name behind.
  if (named_prepared_.erase(key) > 0) DefaultPreparedStatementLimit().Release();

  std::string text = s.query;
  if (!s.from_variable.empty()) {
    auto value = stored::DefaultVariableManager().GetSessionVariable(
        conn_id_, stored::UserVariableKey(s.from_variable));
    if (!value || value->type == stored::VariableType::kNull) {
      return Error(ErrorKind::kParse, "Parse error: the statement text of PREPARE is NULL");
    }
    text = value->str;
  }
  text = std::string(introspection::TrimSpace(text));
  // SHOW, DESCRIBE and SELECT @@... are answered by the session, again at
  // each EXECUTE, as the protocol's prepare keeps them.
  if (auto session_answer = PrepareSessionAnswer(text)) {
    if (!session_answer->has_value()) return Error(session_answer->error());
    RETURN_IF_ERROR(DefaultPreparedStatementLimit().Acquire());
    NamedStatement named;
    named.name = s.name;
    named.session_text = std::move(text);
    named.db = db_;
    named_prepared_.emplace(key, std::move(named));
    return OkAnswer{};
  }
  auto tree = sql::parser::ParseSQL(text);
  if (!tree.has_value()) return Error(ParseFailure(tree.error()));
  if (PreparesOrRuns((*tree)->kind())) {
    return Error(ErrorKind::kNotPreparable,
                 "This command is not supported in the prepared statement protocol yet");
  }
  ASSIGN_OR_RETURN(std::string checked, PreparedText(**tree, "Parse error"));
  // As at the protocol's prepare: a statement over tables the account may
  // not use is refused now (and each EXECUTE checks again).
  RETURN_IF_ERROR(exec_->CheckAccess(**tree));
  // Statements by name count against max_prepared_stmt_count with those
  // of the protocol.
  RETURN_IF_ERROR(DefaultPreparedStatementLimit().Acquire());
  NamedStatement named;
  named.name = s.name;
  named.checked_text = std::make_shared<const std::string>(std::move(checked));
  named.param_count = introspection::CountPlaceholders(text);
  named.tree = std::move(*tree);
  named.db = db_;
  named_prepared_.emplace(key, std::move(named));
  return OkAnswer{};
}

common::Result<Answer> Session::ExecuteNamed(const sql::parser::ExecuteStatement& s) {
  auto it = named_prepared_.find(common::ToLowerAscii(s.name));
  if (it == named_prepared_.end()) return Error(UnknownHandler(s.name, "EXECUTE"));
  if (s.args.size() != it->second.param_count) {
    return Error(ErrorKind::kWrongParamCount, "Incorrect arguments to EXECUTE");
  }
  // The values are bound as typed values; they never become SQL text.
  std::vector<ParamValue> params;
  params.reserve(s.args.size());
  for (const auto& arg : s.args) {
    std::string_view name = UserVariableName(*arg);
    if (name.empty()) {
      return Error(ErrorKind::kParse, "Parse error: EXECUTE ... USING takes user variables only");
    }
    params.push_back(ToParam(stored::DefaultVariableManager().GetSessionVariable(
        conn_id_, stored::UserVariableKey(name))));
  }
  // The entry is copied from here, so what runs outlives the statement
  // even if the statement were to replace its own entry.
  const std::string db = it->second.db;
  if (!it->second.session_text.empty()) {
    const std::string text = it->second.session_text;
    return RunInPreparedDatabase(db, [&] { return AnswerStatement(text); });
  }
  std::shared_ptr<const sql::parser::Statement> tree = it->second.tree;
  std::shared_ptr<const std::string> checked = it->second.checked_text;
  return RunInPreparedDatabase(db, [&] { return Execute(*tree, params, *checked); });
}

common::Result<Answer> Session::DeallocateNamed(const sql::parser::DeallocateStatement& s) {
  if (named_prepared_.erase(common::ToLowerAscii(s.name)) == 0) {
    return Error(UnknownHandler(s.name, "DEALLOCATE PREPARE"));
  }
  DefaultPreparedStatementLimit().Release();
  return OkAnswer{};
}

}  // namespace brenvik::server
