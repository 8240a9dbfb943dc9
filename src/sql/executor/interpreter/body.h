#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "routines/routine.h"
#include "sql/expr/value.h"
#include "sql/parser/ast.h"

namespace brenvik::sql::executor::interpreter {

// One statement of a routine body, read once and checked: what the
// interpreter does with it and the parsed pieces it needs. Immutable after
// CompileBody.
struct BodyStep {
  enum class Kind : uint8_t {
    kDeclare,     // DECLARE names type [DEFAULT expr]
    kSet,         // SET of variables (statement: a SetStatement)
    kSelectInto,  // SELECT ... INTO targets (statement: the SELECT without INTO)
    kReturn,      // RETURN expr (functions)
    kStatement,   // any other statement, run by the executor (a procedure's
                  // SELECT without INTO returns its rows to the caller)
  };
  Kind kind = Kind::kStatement;
  std::string text;  // the statement as written in the body
  // kSet, kSelectInto, kStatement: the parsed statement.
  std::shared_ptr<const sql::parser::Statement> statement;
  // kDeclare: the declared names and their type; kSelectInto: the targets,
  // a name or "@name" each.
  std::vector<std::string> names;
  std::string type;
  // kDeclare (DEFAULT, may be null), kReturn: the expression, owned by
  // `holder`.
  const sql::parser::Expr* expr = nullptr;
  std::shared_ptr<const sql::parser::Statement> holder;
};

struct BodyProgram {
  std::vector<BodyStep> steps;
};

// Reads a routine's body into its steps. The body is either one statement
// or `[label:] BEGIN statement; ... END [label]`, split at the semicolons
// that lie outside quoted texts, quoted names and comments.
//
// Fails, so that CREATE refuses the routine, with kParse for a statement
// that does not parse; kUnsupported (1235) naming a control-flow form the
// interpreter does not run (IF, CASE, WHILE, LOOP, REPEAT, LEAVE, ITERATE,
// labels, nested BEGIN blocks, cursors, handlers, conditions, SIGNAL), SET
// of a system variable; kResultSetInFunction for a function's SELECT without INTO; kUndeclaredVariable
// for an INTO target that is no variable; kRoutineInRoutine for a CREATE
// of a routine, trigger or event; kParse for RETURN in a procedure.
common::Result<BodyProgram> CompileBody(const routines::StoredRoutine& routine);

// Whether a trigger's or an event's body reads as SQL: each statement of it
// (one, or those of `[label:] BEGIN ... END`) parses, those that only a
// compound body has (IF, DECLARE, loops, ...) excepted. kParse (1064) for
// the first that does not.
common::Status CheckBodySyntax(std::string_view body);

// What a trigger's body is checked against at CREATE: the row change it
// runs for and its table's columns.
struct TriggerShape {
  bool insert = false;  // INSERT: no OLD row
  bool del = false;     // DELETE: no NEW row
  bool after = false;   // AFTER: NEW can no longer be changed
  std::vector<std::string> columns;
};

// CheckBodySyntax, then what a trigger's body may do: return no rows
// (a SELECT without INTO is kResultSetInFunction, 1415), read OLD and NEW
// only where the change has them (kTriggerNoSuchRow, 1363) and only their
// table's columns (kUnknownColumn, 1054), set no OLD column and no NEW
// column after the change (kTriggerCantChangeRow, 1362).
common::Status CheckTriggerBody(std::string_view body, const TriggerShape& shape);

}  // namespace brenvik::sql::executor::interpreter
