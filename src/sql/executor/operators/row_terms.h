#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sql/executor/operators/row_selection.h"
#include "sql/expr/eval_context.h"
#include "sql/expr/value.h"
#include "sql/parser/ast_expr.h"

// Internal to row selection: the top-level AND terms of a WHERE that
// compare one column with constants.
namespace brenvik::sql::executor::operators {

// One end of a range: the constant's value (null: nothing matches).
struct Bound {
  expr::Value value;
  bool inclusive = true;
};

// A column against constants: an equality (= or IN: the column equals one
// of `values`) or a range (the AND of every <, <=, >, >= and BETWEEN term
// on the column, narrowed to the tightest bound on each side).
struct Term {
  std::string column;  // as the resolver gave it
  bool equality = false;
  std::vector<expr::Value> values;
  std::optional<Bound> lower, upper;
};

// The terms of `where`'s top-level AND, constants evaluated with `ctx`. A
// term whose constant fails to evaluate is left out (the WHERE itself then
// reports the failure on the scan). Equalities come in WHERE order, then
// one range per column.
std::vector<Term> CollectTerms(const parser::Expr& where, const ColumnResolver& resolve,
                               const expr::EvalContext& ctx);

}  // namespace brenvik::sql::executor::operators
