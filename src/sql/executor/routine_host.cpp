/*
 * Ties stored routines to the executor that runs them, in both directions. An expression that
 * names a stored function goes through RoutineCalls, which finds it in the registry, checks rights
 * and arguments, fills a frame and has the executor run the body; BodyRunner then executes that
 * body's statements, queries and expressions on the same executor. The two meet in the executor's
 * counters: a raised function_depth_ makes BodyRunner refuse result sets, and depth_ bounds
 * nesting. Declared type texts are parsed into columns, so routine values obey the same rules as
 * column values.
 */
#include "sql/executor/routine_host.h"

#include <fmt/format.h>

#include "common/ascii.h"
#include "routines/routine_registry.h"
#include "sql/executor/access/privileges.h"
#include "sql/executor/query/select.h"
#include "sql/executor/statement_context.h"
#include "sql/executor/statements/handlers.h"
#include "sql/executor/statements/value_check.h"
#include "sql/expr/compiled_expr.h"
#include "stored/variable_manager.h"

namespace brenvik::sql::executor {

using access::CheckPrivileges;
using access::RequiredPrivileges;
using common::Error;
using common::ErrorKind;
using common::Status;
using query::ExecuteSelect;
using query::ToVariableValue;
using statements::CheckColumnValue;

Status NestedTooDeep() {
  return Status(ErrorKind::kRecursionLimit,
                fmt::format("Recursive limit {} was exceeded: routines or statements nested too "
                            "deeply (a routine that calls itself?)",
                            kMaxStatementDepth));
}

namespace {

class ColumnRules final : public interpreter::TypeRules {
 public:
  common::Result<expr::Value> Apply(const expr::Value& value, std::string_view type,
                                    std::string_view name) const override {
    // The value is checked in its storage form and turned back into an expression value, so the
    // caller must go on with the returned value, not the one passed in.
    ASSIGN_OR_RETURN(storage::memory::Value stored,
                     CheckColumnValue(ColumnOfType(type, name), value, 0, false));
    return expr::FromStoredValue(stored);
  }
};

// Knows upper-case letters only, so it must be given upper-cased text; a lower-case letter would
// end the word.
bool IsTypeWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

const interpreter::TypeRules& ColumnTypeRules() {
  static const ColumnRules rules;
  return rules;
}

// One cursor, `i`, walks two texts of equal length: `upper` for keywords and numbers, `type` where
// letter case matters. "decimal(8,2) unsigned" gives type DECIMAL, length 8, precision 2 and
// is_unsigned set. Malformed text raises no error here; parsing stops where nothing more is
// recognized.
storage::memory::Column ColumnOfType(std::string_view type, std::string_view name) {
  storage::memory::Column c;
  c.name.assign(name);
  const std::string upper = common::ToUpperAscii(type);
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < upper.size() && (upper[i] == ' ' || upper[i] == '\t' || upper[i] == '\n')) ++i;
  };
  auto word = [&] {
    skip_blanks();
    const size_t start = i;
    while (i < upper.size() && IsTypeWordChar(upper[i])) ++i;
    return upper.substr(start, i - start);
  };
  auto number = [&]() -> int64_t {
    skip_blanks();
    int64_t n = 0;
    // The bound keeps `n` within int64_t: at most 999999999 is multiplied once more, giving
    // 9999999999. Digits beyond that stay unread and are passed over with the rest of the
    // parentheses.
    while (i < upper.size() && upper[i] >= '0' && upper[i] <= '9' && n < 1'000'000'000) {
      n = n * 10 + (upper[i++] - '0');
    }
    return n;
  };
  c.type = word();
  // Synonyms are folded before the steps below compare the type, so CHARACTER without a length
  // gets the default of CHAR too.
  if (c.type == "NCHAR" || c.type == "CHARACTER") c.type = "CHAR";
  if (c.type == "NVARCHAR") c.type = "VARCHAR";
  if (c.type == "INT1") c.type = "TINYINT";
  skip_blanks();
  if ((c.type == "ENUM" || c.type == "SET") && i < upper.size() && upper[i] == '(') {
    // The members as declared (their letter case kept): quoted texts, a
    // quote inside doubled or escaped.
    ++i;
    for (;;) {
      skip_blanks();
      // Anything but an opening quote, normally the closing parenthesis, ends the member list.
      if (i >= type.size() || (type[i] != '\'' && type[i] != '"')) break;
      const char quote = type[i++];
      std::string member;
      while (i < type.size()) {
        if (type[i] == '\\' && i + 1 < type.size()) {
          member.push_back(type[i + 1]);
          i += 2;
        } else if (type[i] == quote && i + 1 < type.size() && type[i + 1] == quote) {
          // Tested before the closing quote, since both begin with the same character: 'it''s'
          // must give it's, not end after it.
          member.push_back(quote);
          i += 2;
        } else if (type[i] == quote) {
          ++i;
          break;
        } else {
          member.push_back(type[i++]);
        }
      }
      c.members.push_back(std::move(member));
      skip_blanks();
      if (i < type.size() && type[i] == ',') ++i;
    }
    while (i < upper.size() && upper[i] != ')') ++i;
    if (i < upper.size()) ++i;
  } else if (i < upper.size() && upper[i] == '(') {
    ++i;
    c.length = number();
    skip_blanks();
    if (i < upper.size() && upper[i] == ',') {
      ++i;
      // For DECIMAL(8,2) this is the 2: `precision` holds the digits after the point, `length` the
      // total.
      c.precision = number();
    }
    while (i < upper.size() && upper[i] != ')') ++i;
    if (i < upper.size()) ++i;
  }
  // Each non-empty word moves the cursor on, so the loop ends at the end of the text or at the
  // first character that belongs to no word. Words other than UNSIGNED are passed over.
  for (std::string w = word(); !w.empty(); w = word()) {
    if (w == "UNSIGNED") c.is_unsigned = true;
  }
  if (c.type == "CHAR" && c.length == 0) c.length = 1;
  return c;
}

bool RoutineCalls::Exists(std::string_view db, std::string_view name) const {
  return routines::DefaultRoutineRegistry().Get(db, name, routines::RoutineKind::kFunction) !=
         nullptr;
}

std::optional<std::string> RoutineCalls::ReturnType(std::string_view db,
                                                   std::string_view name) const {
  routines::RoutineRegistry::Ptr routine =
      routines::DefaultRoutineRegistry().Get(db, name, routines::RoutineKind::kFunction);
  if (routine == nullptr) return std::nullopt;
  return routine->return_type;
}

common::Result<expr::Value> RoutineCalls::Call(std::string_view db, std::string_view name,
                                               std::span<const expr::Value> args) {
  // Tested before anything else, because the call changes the executor's counter and runs the body
  // on it, which is left to the thread that owns it.
  if (std::this_thread::get_id() != executor_.owner_) {
    return Error(Unsupported("stored functions in statements that run on row workers"));
  }
  routines::RoutineRegistry::Ptr routine =
      routines::DefaultRoutineRegistry().Get(db, name, routines::RoutineKind::kFunction);
  if (routine == nullptr) return Error(routines::RoutineNotFound(routines::RoutineKind::kFunction, db, name));
  RETURN_IF_ERROR(executor_.CheckExecute(*routine));
  // Must precede the loop below, which indexes the parameters by argument position.
  if (args.size() != routine->params.size()) {
    return Error(ErrorKind::kRoutineArgCount,
                 fmt::format("Incorrect number of arguments for FUNCTION {}.{}; expected {}, got {}",
                             routine->db_name, routine->name, routine->params.size(), args.size()));
  }
  interpreter::Frame frame(ColumnTypeRules());
  for (size_t i = 0; i < args.size(); ++i) {
    RETURN_IF_ERROR(frame.Declare(routine->params[i].name, routine->params[i].data_type, args[i]));
  }
  // A counter rather than a flag, because functions nest: when f calls g it goes from 1 to 2 and
  // back to 1, so f still counts as running. It is lowered before the error test, so a failed body
  // leaves it balanced.
  ++executor_.function_depth_;
  common::Result<std::optional<expr::Value>> v = executor_.RunRoutine(*routine, frame);
  --executor_.function_depth_;
  if (!v.has_value()) return Error(v.error());
  // A body that yields no value makes the call NULL.
  return v->value_or(expr::Value());
}

Status BodyRunner::Run(const parser::Statement& statement, const interpreter::Frame&) {
  ASSIGN_OR_RETURN(Result result, executor_.Execute(statement));
  auto* rows = std::get_if<ResultSet>(&result);
  if (rows == nullptr) return Status::OK();
  // Rows of a procedure's statement go to the client that called it, as
  // one result set each.
  if (executor_.function_depth_ > 0) {
    // Decided before the sink is looked at: a function called from within a procedure may find a
    // sink set, yet must not send rows through it.
    return Status(ErrorKind::kResultSetInFunction,
                  "Not allowed to return a result set from a function");
  }
  if (!executor_.result_sink_) {
    const routines::StoredRoutine* r = executor_.routine_;
    return Status(ErrorKind::kResultSetNotAllowed,
                  fmt::format("PROCEDURE {}.{} can't return a result set in the given context",
                              r != nullptr ? r->db_name : "", r != nullptr ? r->name : ""));
  }
  return executor_.result_sink_(std::move(*rows));
}

// Calls ExecuteSelect directly instead of going through Execute as Run does, so privileges and
// nesting depth are handled here.
common::Result<std::vector<std::vector<expr::Value>>> BodyRunner::Select(
    const parser::SelectStatement& select, const interpreter::Frame&) {
  RETURN_IF_ERROR(CheckPrivileges(executor_.user_, executor_.host_,
                                  RequiredPrivileges(select, executor_.db_name_)));
  if (executor_.depth_ >= kMaxStatementDepth) return Error(NestedTooDeep());
  StatementContext ctx = executor_.MakeContext({});
  ++executor_.depth_;
  common::Result<ResultSet> rows = ExecuteSelect(select, ctx);
  // Lowered before the error test, so a failed query leaves the depth as it was found.
  --executor_.depth_;
  if (!rows.has_value()) return Error(rows.error());
  std::vector<std::vector<expr::Value>> out;
  out.reserve(rows->rows.size());
  for (const Row& row : rows->rows) {
    std::vector<expr::Value> values;
    for (const executor::Value& cell : row) {
      // Non-null cells arrive as strings whatever their column's type; a caller that needs another
      // type has to convert them.
      values.push_back(cell.is_null ? expr::Value() : expr::Value::String(cell.data));
    }
    out.push_back(std::move(values));
  }
  return out;
}

common::Result<expr::Value> BodyRunner::Evaluate(const parser::Expr& expr,
                                                 const interpreter::Frame&) {
  StatementContext ctx = executor_.MakeContext({});
  return expr::EvalExpression(expr, ctx.eval);
}

Status BodyRunner::CheckInterrupt() {
  platform::Interrupt* interrupt = executor_.interrupt_;
  // Without an interrupt object the body cannot be interrupted from here, and the check succeeds.
  return interrupt != nullptr ? interrupt->Check() : Status::OK();
}

Status BodyRunner::SetUserVariable(std::string_view name, const expr::Value& value) {
  // Stored under the connection's id and not in the frame, so the value outlives the routine call.
  return stored::DefaultVariableManager().SetSessionVariable(
      executor_.conn_id_, stored::UserVariableKey(name), ToVariableValue(value));
}

}  // namespace brenvik::sql::executor
