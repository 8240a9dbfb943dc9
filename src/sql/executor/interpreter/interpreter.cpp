/*
 * Runs the steps of a stored routine's body in order over a Frame, which holds the typed variables
 * of one call. RunBody hands expressions and statements to the BodyHost, which reads the frame's
 * variables while it works; the values that come back go into the frame through Declare and
 * Assign, or out to user variables through the host. A value stored in a frame passes through its
 * TypeRules first, so the frame and the routine's declared types stay in step.
 */
#include "sql/executor/interpreter/interpreter.h"

#include <fmt/format.h>

#include "common/ascii.h"
#include "sql/expr/datum.h"

namespace brenvik::sql::executor::interpreter {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;
using routines::RoutineKind;
using routines::StoredRoutine;
namespace p = sql::parser;
using sql::expr::Value;

// The type rules run before anything is touched, so a value that does not fit leaves an earlier
// variable of the same name with both its old type and its old value.
Status Frame::Declare(std::string_view name, std::string type, const Value& value) {
  ASSIGN_OR_RETURN(Value typed, rules_.Apply(value, type, name));
  if (Variable* v = Lookup(name)) {
    v->type = std::move(type);
    v->value = std::move(typed);
    return Status::OK();
  }
  vars_.push_back({common::ToLowerAscii(name), std::move(type), std::move(typed)});
  return Status::OK();
}

// The rules get the type stored at declaration, not the type of the incoming value.
Status Frame::Assign(std::string_view name, const Value& value) {
  Variable* v = Lookup(name);
  if (v == nullptr) {
    return Status(ErrorKind::kUndeclaredVariable, "Undeclared variable: " + std::string(name));
  }
  ASSIGN_OR_RETURN(v->value, rules_.Apply(value, v->type, name));
  return Status::OK();
}

// The pointer refers into vars_, so it must not be kept across a Declare that adds a variable:
// push_back may move the elements.
Frame::Variable* Frame::Lookup(std::string_view name) {
  const std::string key = common::ToLowerAscii(name);
  for (Variable& v : vars_) {
    if (v.key == key) return &v;
  }
  return nullptr;
}

const Value* Frame::Find(std::string_view name) const {
  for (const Variable& v : vars_) {
    if (common::EqualsIgnoreCase(v.key, name)) return &v.value;
  }
  return nullptr;
}

namespace {

// A result cell read back as a typed value: a number when it reads as one.
Value CellValue(const Value& cell) {
  // Only text is parsed. A cell that already has another type passes through with that type.
  if (cell.type() != sql::expr::ValueType::kString) return cell;
  if (std::optional<sql::expr::Datum> d = sql::expr::ParseNumber(cell.string_value())) {
    return sql::expr::ValueOf(*d);
  }
  return cell;
}

// The '@' marks a user variable and is not part of its name: "@total" reaches the host as "total".
Status AssignTarget(const std::string& target, const Value& value, Frame& frame, BodyHost& host) {
  if (target.starts_with("@")) return host.SetUserVariable(target.substr(1), value);
  return frame.Assign(target, value);
}

// Assignments run left to right and each one is stored before the next is evaluated: SET a = 1, b
// = a + 1 leaves 2 in b. When one fails, those before it stay done.
Status RunSet(const p::SetStatement& set, Frame& frame, BodyHost& host) {
  for (const p::SetAssignment& a : set.assignments) {
    ASSIGN_OR_RETURN(Value v, host.Evaluate(*a.value, frame));
    if (a.scope == p::SetScope::kUser) {
      RETURN_IF_ERROR(host.SetUserVariable(a.name, v));
    } else {
      RETURN_IF_ERROR(frame.Assign(a.name, v));
    }
  }
  return Status::OK();
}

Status RunSelectInto(const BodyStep& step, Frame& frame, BodyHost& host) {
  ASSIGN_OR_RETURN(auto rows, host.Select(*step.statement->As<p::SelectStatement>(), frame));
  if (rows.empty()) return Status::OK();  // no row: the variables keep their values
  // Both shape checks come before the first assignment, so a result of the wrong shape changes no
  // target.
  if (rows.size() > 1) {
    return Status(ErrorKind::kTooManyRows, "Result consisted of more than one row");
  }
  if (rows[0].size() != step.names.size()) {
    return Status(ErrorKind::kUnionColumnCount,
                  "The used SELECT statements have a different number of columns");
  }
  for (size_t i = 0; i < step.names.size(); ++i) {
    // A variable takes the cell's text as its type reads it; a user
    // variable a number when the text reads as one.
    const std::string& target = step.names[i];
    RETURN_IF_ERROR(AssignTarget(target, target.starts_with("@") ? CellValue(rows[0][i]) : rows[0][i],
                                 frame, host));
  }
  return Status::OK();
}

}  // namespace

Result<std::optional<Value>> RunBody(const StoredRoutine& routine, const BodyProgram& program,
                                     Frame& frame, BodyHost& host) {
  using Kind = BodyStep::Kind;
  for (const BodyStep& step : program.steps) {
    RETURN_IF_ERROR(host.CheckInterrupt());
    switch (step.kind) {
      case Kind::kDeclare:
        for (const std::string& name : step.names) {
          // Without a DEFAULT the value stays NULL, and it still goes through the type rules in
          // Declare.
          Value v;
          // The default is evaluated again for each name, after the names before it were declared,
          // so it can read them.
          if (step.expr != nullptr) {
            ASSIGN_OR_RETURN(v, host.Evaluate(*step.expr, frame));
          }
          RETURN_IF_ERROR(frame.Declare(name, step.type, v));
        }
        break;
      case Kind::kSet:
        RETURN_IF_ERROR(RunSet(*step.statement->As<p::SetStatement>(), frame, host));
        break;
      case Kind::kSelectInto:
        RETURN_IF_ERROR(RunSelectInto(step, frame, host));
        break;
      // RETURN leaves the loop at once and later steps do not run. The "()" after the name lets a
      // type error point to the function's result, not to a variable.
      case Kind::kReturn: {
        ASSIGN_OR_RETURN(Value v, host.Evaluate(*step.expr, frame));
        ASSIGN_OR_RETURN(Value typed, frame.rules().Apply(v, routine.return_type,
                                                          routine.name + "()"));
        return std::optional<Value>(std::move(typed));
      }
      case Kind::kStatement:
        RETURN_IF_ERROR(host.Run(*step.statement, frame));
        break;
    }
  }
  // Reached only when no RETURN step ran, which is the normal end for a procedure alone.
  if (routine.kind != RoutineKind::kProcedure) {
    return Error(ErrorKind::kNoReturn,
                 fmt::format("FUNCTION {} ended without RETURN", routine.name));
  }
  return std::optional<Value>();
}

}  // namespace brenvik::sql::executor::interpreter
