#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "sql/expr/eval_context.h"
#include "sql/expr/row_view.h"
#include "sql/expr/scope.h"
#include "sql/expr/value.h"
#include "sql/parser/ast_expr.h"

// The expression evaluator. An expression of the syntax tree is compiled
// once per statement against the Scope of its FROM sources and then
// evaluated once per row:
//
//   ASSIGN_OR_RETURN(CompiledExpr where,
//                    CompileExpr(*select.where, scope, {.clause = "where clause"}));
//   for each row:
//     ASSIGN_OR_RETURN(Truth t, where.EvalTruth(RowView(cells), ctx));
//     if (t == Truth::kTrue) keep the row;
//
// Semantics: SQL's three-valued logic (a comparison with NULL is NULL, NOT
// NULL is NULL, FALSE AND NULL is FALSE, TRUE OR NULL is TRUE; AND and OR
// evaluate their right side only when the left does not decide); exact
// 64-bit integer arithmetic with overflow errors, doubles when a float takes
// part; texts compare byte by byte, numbers by value, a number with a text
// through the text's number; IN is the OR of "=" and BETWEEN the AND of ">="
// and "<="; LIKE with "\" (or the ESCAPE character) as escape. Every failure
// is an error for the whole statement, never a NULL or a dropped row.
namespace brenvik::sql::expr {

namespace internal {
struct Node;
}

struct CompileOptions {
  // The clause named in unknown-column errors: "field list", "where clause",
  // "order clause", "having clause", "on clause".
  std::string_view clause = "field list";
  // The session, consulted at compile time only to check that a name that
  // is no built-in function is a stored function of its current database.
  // When null, such names compile and are looked up when evaluated.
  const EvalContext* context = nullptr;
  // Consulted for every node before it is compiled: a position returned
  // makes the node a read of that row position instead (the grouped path
  // reads an aggregate's value, or a select-list alias, this way). Null:
  // every node compiles as written.
  const std::function<std::optional<uint32_t>(const parser::Expr&)>* substitute = nullptr;
  // Column names resolve among the scope's sources from this one on only
  // (an ON after a comma sees the tables of its own FROM item).
  size_t first_source = 0;
};

// A compiled expression. Immutable; Eval and EvalTruth may run on several
// threads at once. Owns everything it needs: the syntax tree may be dropped.
class CompiledExpr {
 public:
  CompiledExpr(CompiledExpr&&) noexcept;
  CompiledExpr& operator=(CompiledExpr&&) noexcept;
  ~CompiledExpr();

  // The value over `row`, whose positions are those of the Scope it was
  // compiled against. Fails with the evaluation's error (see numeric.h,
  // functions, the stored function's own error).
  common::Result<Value> Eval(RowView row, const EvalContext& ctx) const;

  // Appends the text form of the value over `row` (Value::AppendText of
  // what Eval gives) to `out` and returns the value's type; a NULL appends
  // nothing. Spares Eval's copy of a text. Fails as Eval does.
  common::Result<ValueType> EvalText(RowView row, const EvalContext& ctx, std::string& out) const;

  // The truth of the value over `row` (a number is true when not zero, a
  // text by its number or else when not empty, NULL unknown).
  common::Result<Truth> EvalTruth(RowView row, const EvalContext& ctx) const;

  // Whether the expression was folded to a constant at compile time (it
  // reads no column, placeholder, variable, session state or clock).
  bool is_constant() const;

  // The row position when the expression is one plain column read whose
  // value is the stored cell itself (no DECIMAL scale applied): its value
  // over a row sorts as that cell does (SortCompare of the stored value),
  // so a caller may compare the cells in place. nullopt otherwise.
  std::optional<uint32_t> plain_column() const;

  // Whether the expression calls a stored function anywhere (its existence
  // was checked when it was compiled).
  bool calls_stored_function() const;

  // The row positions the expression reads, ascending, each once.
  const std::vector<uint32_t>& columns() const { return columns_; }

 private:
  friend common::Result<CompiledExpr> CompileExpr(const parser::Expr&, const Scope&,
                                                  const CompileOptions&);
  CompiledExpr(std::unique_ptr<internal::Node> root, std::vector<uint32_t> columns);

  std::unique_ptr<internal::Node> root_;
  std::vector<uint32_t> columns_;
};

// Compiles `e` against `scope`. Column references are resolved here (see
// Scope::Resolve for the errors), function names looked up (built-in names
// first, then the stored functions of the current database), LIKE patterns
// and ESCAPE characters that are constant compiled, and constant
// sub-expressions folded (a constant whose evaluation fails is left to fail
// when evaluated). Fails with:
//   kUnknownColumn, kAmbiguousColumn   from the scope;
//   kInvalidArgument "invalid number: <text>"  for a number literal that is
//     out of range;
//   kWrongFunctionArgs "<NAME> expects 1 argument"  (LOWER, UPPER);
//   kInvalidGroupFunction "Invalid use of group function"  for COUNT, SUM,
//     AVG, MIN, MAX and GROUP_CONCAT;
//   kUnknownFunction "FUNCTION <name> does not exist"  when options.context
//     is given and has no such stored function;
//   kWrongParamCount "Incorrect arguments to ESCAPE"  for an ESCAPE that is
//     not one constant character;
//   kUnknownSystemVariable "Unknown system variable '<name>'"  for an
//     @@name that options.context does not know;
//   kNotSupportedYet  for IN (SELECT ...), DEFAULT and "*" inside an
//     expression, and LAST_INSERT_ID(expr).
common::Result<CompiledExpr> CompileExpr(const parser::Expr& e, const Scope& scope,
                                         const CompileOptions& options = {});

// The value of `e` where no row is in scope: a SELECT without FROM, an
// INSERT value, a routine's SET or RETURN. A column name is an unknown
// column ("field list"). Compiles and evaluates in one step.
common::Result<Value> EvalExpression(const parser::Expr& e, const EvalContext& ctx);

}  // namespace brenvik::sql::expr
