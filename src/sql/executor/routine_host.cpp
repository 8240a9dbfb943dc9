#include "sql/executor/routine_host.h"

#include <fmt/format.h>

#include "common/ascii.h"
#include "routines/routine_registry.h"
#include "sql/executor/handlers.h"
#include "sql/executor/privileges.h"
#include "sql/executor/select.h"
#include "sql/executor/statement_context.h"
#include "sql/expr/compiled_expr.h"
#include "stored/variable_manager.h"

namespace brenvik::sql::executor {

using common::Error;
using common::ErrorKind;
using common::Status;

Status NestedTooDeep() {
  return Status(ErrorKind::kRecursionLimit,
                fmt::format("Recursive limit {} was exceeded: routines or statements nested too "
                            "deeply (a routine that calls itself?)",
                            kMaxStatementDepth));
}

bool RoutineCalls::Exists(std::string_view db, std::string_view name) const {
  return routines::DefaultRoutineRegistry().Get(db, name, routines::RoutineKind::kFunction) !=
         nullptr;
}

common::Result<expr::Value> RoutineCalls::Call(std::string_view db, std::string_view name,
                                               std::span<const expr::Value> args) {
  if (std::this_thread::get_id() != executor_.owner_) {
    return Error(Unsupported("stored functions in statements that run on row workers"));
  }
  routines::RoutineRegistry::Ptr routine =
      routines::DefaultRoutineRegistry().Get(db, name, routines::RoutineKind::kFunction);
  if (routine == nullptr) return Error(routines::RoutineNotFound(routines::RoutineKind::kFunction, db, name));
  RETURN_IF_ERROR(executor_.CheckExecute(routine->db_name, routine->name));
  if (args.size() != routine->params.size()) {
    return Error(ErrorKind::kRoutineArgCount,
                 fmt::format("Incorrect number of arguments for FUNCTION {}.{}; expected {}, got {}",
                             routine->db_name, routine->name, routine->params.size(), args.size()));
  }
  routines::Frame frame;
  for (size_t i = 0; i < args.size(); ++i) {
    frame.Declare(routine->params[i].name, routine->params[i].data_type, args[i]);
  }
  ASSIGN_OR_RETURN(std::optional<expr::Value> v, executor_.RunRoutine(*routine, frame));
  return v.value_or(expr::Value());
}

Status BodyRunner::Run(const parser::Statement& statement, const routines::Frame&) {
  ASSIGN_OR_RETURN(Result ignored, executor_.Execute(statement));
  (void)ignored;
  return Status::OK();
}

common::Result<std::vector<std::vector<expr::Value>>> BodyRunner::Select(
    const parser::SelectStatement& select, const routines::Frame&) {
  RETURN_IF_ERROR(CheckPrivileges(executor_.user_, executor_.host_,
                                  RequiredPrivileges(select, executor_.db_name_)));
  if (executor_.depth_ >= kMaxStatementDepth) return Error(NestedTooDeep());
  StatementContext ctx = executor_.MakeContext({});
  ++executor_.depth_;
  common::Result<ResultSet> rows = ExecuteSelect(select, ctx);
  --executor_.depth_;
  if (!rows.has_value()) return Error(rows.error());
  std::vector<std::vector<expr::Value>> out;
  out.reserve(rows->rows.size());
  for (const Row& row : rows->rows) {
    std::vector<expr::Value> values;
    for (const executor::Value& cell : row) {
      values.push_back(cell.is_null ? expr::Value() : expr::Value::String(cell.data));
    }
    out.push_back(std::move(values));
  }
  return out;
}

common::Result<expr::Value> BodyRunner::Evaluate(const parser::Expr& expr,
                                                 const routines::Frame&) {
  StatementContext ctx = executor_.MakeContext({});
  return expr::EvalExpression(expr, ctx.eval);
}

Status BodyRunner::SetUserVariable(std::string_view name, const expr::Value& value) {
  return stored::DefaultVariableManager().SetSessionVariable(
      executor_.conn_id_, stored::UserVariableKey(name), ToVariableValue(value));
}

}  // namespace brenvik::sql::executor
