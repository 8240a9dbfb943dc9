#pragma once

// Helpers for the evaluator tests: parse "SELECT <expr>", compile it against
// a scope, evaluate it, and show the result as "<type>:<text>", "NULL" or
// "error <kind>: <message>".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/status.h"
#include "sql/expr/compiled_expr.h"
#include "sql/parser/ast.h"
#include "sql/parser/parser.h"

namespace brenvik::sql::expr::testing {

// A parsed "SELECT <expr> [FROM t WHERE ...]" whose first select item is kept.
class Parsed {
 public:
  explicit Parsed(const std::string& expr) {
    auto stmt = parser::ParseSQL("SELECT " + expr);
    if (!stmt.has_value()) {
      ADD_FAILURE() << "does not parse: " << expr << ": " << stmt.error().message();
      return;
    }
    stmt_ = std::move(*stmt);
    const auto* select = stmt_->As<parser::SelectStatement>();
    expr_ = select->columns.at(0)->As<parser::AliasedExpr>()->expr.get();
  }
  const parser::Expr* get() const { return expr_; }

 private:
  parser::StatementPtr stmt_;
  const parser::Expr* expr_ = nullptr;
};

inline std::string TypeName(ValueType t) {
  switch (t) {
    case ValueType::kNull:
      return "null";
    case ValueType::kInt:
      return "int";
    case ValueType::kUint:
      return "uint";
    case ValueType::kFloat:
      return "float";
    case ValueType::kString:
      return "str";
    case ValueType::kBool:
      return "bool";
    case ValueType::kDecimal:
      return "decimal";
  }
  return "?";
}

inline std::string Show(const common::Result<Value>& r) {
  if (!r.has_value()) {
    return "error " + std::string(common::ErrorKindName(r.error().kind())) + ": " +
           r.error().message();
  }
  if (r->is_null()) return "NULL";
  return TypeName(r->type()) + ":" + r->ToText();
}

inline std::string ShowTruth(const common::Result<Truth>& r) {
  if (!r.has_value()) return "error: " + r.error().message();
  switch (*r) {
    case Truth::kTrue:
      return "TRUE";
    case Truth::kFalse:
      return "FALSE";
    case Truth::kUnknown:
      return "UNKNOWN";
  }
  return "?";
}

// Compiles and evaluates `expr` over `row` of `scope`.
inline std::string EvalOver(const std::string& expr, const Scope& scope, RowView row,
                            const EvalContext& ctx, std::string_view clause = "field list") {
  Parsed p(expr);
  if (p.get() == nullptr) return "parse failure";
  auto compiled = CompileExpr(*p.get(), scope, {.clause = clause, .context = nullptr});
  if (!compiled.has_value()) return Show(common::Error(compiled.error()));
  return Show(compiled->Eval(row, ctx));
}

// Evaluates `expr` with no row in scope.
inline std::string EvalNoRow(const std::string& expr, const EvalContext& ctx = {}) {
  Parsed p(expr);
  if (p.get() == nullptr) return "parse failure";
  return Show(EvalExpression(*p.get(), ctx));
}

}  // namespace brenvik::sql::expr::testing
