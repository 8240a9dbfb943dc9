#include "sql/executor/operators/row_terms.h"

#include <map>

#include "common/ascii.h"
#include "sql/expr/compiled_expr.h"
#include "sql/expr/scope.h"

namespace brenvik::sql::executor::operators {

namespace p = parser;

namespace {

// A constant expression: one that compiles against no source (no column
// reads); placeholders, variables and functions of constants qualify.
std::optional<expr::Value> ConstantValue(const p::Expr& e, const expr::EvalContext& ctx) {
  // A bound placeholder is its value (what compiling and evaluating it
  // gives, without building the expression twice per execution).
  if (const auto* param = e.As<p::ParamExpr>(); param != nullptr && param->index < ctx.params.size()) {
    return ctx.params[param->index];
  }
  static const expr::Scope kEmpty;
  if (!expr::CompileExpr(e, kEmpty).has_value()) return std::nullopt;
  auto v = expr::EvalExpression(e, ctx);
  if (!v.has_value()) return std::nullopt;
  return std::move(*v);
}

std::string Column(const p::Expr& e, const ColumnResolver& resolve) {
  const auto* ref = e.As<p::ColumnRef>();
  return ref == nullptr ? "" : resolve(*ref);
}

// The range side of `op` when the column stands on the left.
enum class Side { kNone, kLower, kUpper };

Side SideOf(p::BinaryOp op, bool* inclusive) {
  switch (op) {
    case p::BinaryOp::kGreaterThan:
      *inclusive = false;
      return Side::kLower;
    case p::BinaryOp::kGreaterThanOrEqual:
      *inclusive = true;
      return Side::kLower;
    case p::BinaryOp::kLessThan:
      *inclusive = false;
      return Side::kUpper;
    case p::BinaryOp::kLessThanOrEqual:
      *inclusive = true;
      return Side::kUpper;
    default:
      return Side::kNone;
  }
}

// Narrows `into` by `b` on side `side`: the larger lower or the smaller
// upper bound, the exclusive one of two equal bounds; a null bound stays
// (nothing matches). Any one conjunct's bound alone is a superset, so
// which of two incomparable bounds stays does not matter for the result.
void Narrow(std::optional<Bound>& into, const Bound& b, Side side) {
  if (!into.has_value() || b.value.is_null()) {
    into = b;
    return;
  }
  if (into->value.is_null()) return;
  int c = expr::SortCompare(b.value, into->value);
  if (side == Side::kUpper) c = -c;
  if (c > 0 || (c == 0 && !b.inclusive)) into = b;
}

struct Collector {
  const ColumnResolver& resolve;
  const expr::EvalContext& ctx;
  std::vector<Term> equalities;
  std::map<std::string, Term> ranges;  // by lower-cased column

  void AddBound(const std::string& column, Side side, Bound b) {
    Term& t = ranges[common::ToLowerAscii(column)];
    t.column = column;
    Narrow(side == Side::kLower ? t.lower : t.upper, b, side);
  }

  void Comparison(const p::BinaryExpr& b) {
    std::string col = Column(*b.left, resolve);
    const p::Expr* other = b.right.get();
    p::BinaryOp op = b.op;
    if (col.empty()) {
      col = Column(*b.right, resolve);
      other = b.left.get();
      // c < col reads as col > c.
      if (op == p::BinaryOp::kLessThan)
        op = p::BinaryOp::kGreaterThan;
      else if (op == p::BinaryOp::kGreaterThan)
        op = p::BinaryOp::kLessThan;
      else if (op == p::BinaryOp::kLessThanOrEqual)
        op = p::BinaryOp::kGreaterThanOrEqual;
      else if (op == p::BinaryOp::kGreaterThanOrEqual)
        op = p::BinaryOp::kLessThanOrEqual;
    }
    if (col.empty()) return;
    bool inclusive = true;
    const Side side = SideOf(op, &inclusive);
    if (op != p::BinaryOp::kEquals && side == Side::kNone) return;
    std::optional<expr::Value> v = ConstantValue(*other, ctx);
    if (!v.has_value()) return;
    if (op == p::BinaryOp::kEquals) {
      equalities.push_back(Term{col, true, {std::move(*v)}, std::nullopt, std::nullopt});
    } else {
      AddBound(col, side, Bound{std::move(*v), inclusive});
    }
  }

  void InList(const p::InListExpr& in) {
    std::string col = Column(*in.left, resolve);
    if (in.negated || col.empty()) return;
    Term t{col, true, {}, std::nullopt, std::nullopt};
    for (const auto& e : in.values) {
      std::optional<expr::Value> v = ConstantValue(*e, ctx);
      if (!v.has_value()) return;
      t.values.push_back(std::move(*v));
    }
    equalities.push_back(std::move(t));
  }

  void Between(const p::BetweenExpr& b) {
    std::string col = Column(*b.left, resolve);
    if (b.negated || col.empty()) return;
    std::optional<expr::Value> lo = ConstantValue(*b.min, ctx);
    std::optional<expr::Value> hi = ConstantValue(*b.max, ctx);
    if (!lo.has_value() || !hi.has_value()) return;
    AddBound(col, Side::kLower, Bound{std::move(*lo), true});
    AddBound(col, Side::kUpper, Bound{std::move(*hi), true});
  }

  void Walk(const p::Expr& e) {
    if (const auto* b = e.As<p::BinaryExpr>()) {
      if (b->op == p::BinaryOp::kAnd) {
        Walk(*b->left);
        Walk(*b->right);
      } else {
        Comparison(*b);
      }
    } else if (const auto* in = e.As<p::InListExpr>()) {
      InList(*in);
    } else if (const auto* between = e.As<p::BetweenExpr>()) {
      Between(*between);
    }
  }
};

}  // namespace

std::vector<Term> CollectTerms(const p::Expr& where, const ColumnResolver& resolve,
                               const expr::EvalContext& ctx) {
  Collector c{resolve, ctx, {}, {}};
  c.Walk(where);
  std::vector<Term> out = std::move(c.equalities);
  for (auto& [name, term] : c.ranges) out.push_back(std::move(term));
  return out;
}

}  // namespace brenvik::sql::executor::operators
