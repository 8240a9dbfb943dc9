/*
 * Builds the value-expression nodes and writes them back as SQL text. Constructors of nodes with
 * children work out the node's height from those children before taking them over, so a finished
 * tree reports its height without being walked. Rendering goes down from the root: a node writes
 * its own operators and keywords, and hands operands to WriteOperand with the rank their position
 * asks for. A column reference is first offered to the current ColumnRefWriter, if there is one.
 */
#include "sql/parser/ast_expr.h"

#include <algorithm>
#include <array>

#include "sql/parser/ast_select.h"
#include "sql/parser/render.h"

namespace brenvik::sql::parser {
namespace {

// A null child counts as 0, so optional children can be passed without a check. For a + b * c the
// leaves are 1, the product is 2 and the sum is 3.
uint32_t H(const ExprPtr& e) { return e ? e->height() : 0; }

template <typename List>
uint32_t MaxHeight(const List& list) {
  uint32_t h = 0;
  for (const auto& e : list) h = std::max(h, H(e));
  return h;
}

// Indexed by the numeric value of BinaryOp, so the order must follow the enum: kLike is 13 and
// finds " LIKE ". A new operator needs its entry here at the same position.
constexpr std::array<std::string_view, 15> kOpText = {
    " AND ", " OR ", " = ", " != ", " < ", " > ", " <= ", " >= ", " + ",
    " - ",   " * ",  " / ", " % ",  " LIKE ", " NOT LIKE ",
};

}  // namespace

std::string_view BinaryOpText(BinaryOp op) {
  auto i = static_cast<size_t>(op);
  // A value beyond the table gives " ? " instead of reading past the end.
  return i < kOpText.size() ? kOpText[i] : std::string_view(" ? ");
}

// Points inside a part are not escaped: {"a.b"} and {"a", "b"} both give "a.b". Code that must
// tell them apart has to use the parts themselves.
std::string JoinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('.');
    out += parts[i];
  }
  return out;
}

// The base class is initialized first, so the heights are read while the parameters still own
// their nodes; the moves into the members come after.
BinaryExpr::BinaryExpr(BinaryOp o, ExprPtr l, ExprPtr r, ExprPtr esc)
    : Expr(kKind, 1 + std::max({H(l), H(r), H(esc)})),
      op(o),
      left(std::move(l)),
      right(std::move(r)),
      escape(std::move(esc)) {}

void BinaryExpr::Render(std::string& out) const {
  int rank = Rank(*this);
  WriteOperand(out, *left, rank);
  out += BinaryOpText(op);
  // The right side asks for one rank more than the left, because operators of equal rank group to
  // the left: a - b - c needs no parentheses, while a - (b - c) must keep them.
  WriteOperand(out, *right, rank + 1);
  if (escape) {
    out += " ESCAPE ";
    WriteOperand(out, *escape, 7);
  }
}

UnaryExpr::UnaryExpr(UnaryOp o, ExprPtr e) : Expr(kKind, 1 + H(e)), op(o), expr(std::move(e)) {}

void UnaryExpr::Render(std::string& out) const {
  if (op == UnaryOp::kNot) {
    out += "NOT ";
    WriteOperand(out, *expr, 3);
  } else {
    out.push_back('-');
    WriteOperand(out, *expr, 7);
  }
}

// `name` is declared before `parts` in the class and so is initialized first, while `p` is still
// full. Swapping the two declarations would join an already moved-from vector.
ColumnRef::ColumnRef(std::vector<std::string> p)
    : Expr(kKind), name(JoinParts(p)), parts(std::move(p)) {}

void ColumnRef::Render(std::string& out) const {
  // A writer that returns true has written the whole reference; on false the default rendering
  // below is used.
  if (const ColumnRefWriter* writer = CurrentColumnRefWriter();
      writer != nullptr && writer->Write(*this, out)) {
    return;
  }
  if (!table.empty()) {
    WriteIdentifier(out, table);
    out.push_back('.');
  }
  if (parts.empty()) {
    WriteNamePart(out, name, table.empty());
  } else {
    WriteQualifiedName(out, parts);
  }
}

void StringLit::Render(std::string& out) const { WriteStringLiteral(out, value); }
// The number is kept and written as text, so "1.50" or "3e5" comes back without conversion or
// rounding.
void NumberLit::Render(std::string& out) const { out += value; }
void NullLit::Render(std::string& out) const { out += "NULL"; }
void BoolLit::Render(std::string& out) const { out += value ? "TRUE" : "FALSE"; }
void ParamExpr::Render(std::string& out) const { out.push_back('?'); }
void DefaultExpr::Render(std::string& out) const { out += "DEFAULT"; }

FunctionCall::FunctionCall(std::string n, std::vector<ExprPtr> a, bool d)
    : Expr(kKind, 1 + MaxHeight(a)), name(std::move(n)), args(std::move(a)), distinct(d) {}

namespace {

uint32_t OrderHeight(const std::vector<FunctionCall::OrderItem>& items) {
  uint32_t h = 0;
  for (const auto& item : items) h = std::max(h, H(item.expr));
  return h;
}

}  // namespace

// ORDER BY expressions count towards the height too; otherwise a deep sort key would escape a
// limit based on height().
FunctionCall::FunctionCall(std::string n, std::vector<ExprPtr> a, bool d,
                           std::vector<OrderItem> o, std::optional<std::string> sep)
    : Expr(kKind, 1 + std::max(MaxHeight(a), OrderHeight(o))),
      name(std::move(n)),
      args(std::move(a)),
      distinct(d),
      order_by(std::move(o)),
      separator(std::move(sep)) {}

void FunctionCall::Render(std::string& out) const {
  WriteFunctionName(out, name);
  out.push_back('(');
  if (distinct) out += "DISTINCT ";
  JoinList(out, args, [](std::string& o, const ExprPtr& e) { e->Render(o); });
  if (!order_by.empty()) {
    out += " ORDER BY ";
    JoinList(out, order_by, [](std::string& o, const OrderItem& item) {
      item.expr->Render(o);
      if (item.descending) o += " DESC";
    });
  }
  // Tests for presence, not for content, so an explicitly written empty separator is still
  // rendered.
  if (separator.has_value()) {
    out += " SEPARATOR ";
    WriteStringLiteral(out, *separator);
  }
  out.push_back(')');
}

InExpr::InExpr(ExprPtr l, std::unique_ptr<SelectStatement> s, bool n)
    : Expr(kKind, 1 + std::max(H(l), s ? s->height() : 0)),
      left(std::move(l)),
      select(std::move(s)),
      negated(n) {}

// Defaulted here because the header only forward-declares SelectStatement, and destroying the
// unique_ptr needs the complete type from ast_select.h.
InExpr::~InExpr() = default;

void InExpr::Render(std::string& out) const {
  if (left) WriteOperand(out, *left, 4);
  out += negated ? " NOT IN (" : " IN (";
  if (select) select->Render(out);
  out.push_back(')');
}

InListExpr::InListExpr(ExprPtr l, std::vector<ExprPtr> v, bool n)
    : Expr(kKind, 1 + std::max(H(l), MaxHeight(v))),
      left(std::move(l)),
      values(std::move(v)),
      negated(n) {}

void InListExpr::Render(std::string& out) const {
  if (left) WriteOperand(out, *left, 4);
  out += negated ? " NOT IN (" : " IN (";
  JoinList(out, values, [](std::string& o, const ExprPtr& e) { e->Render(o); });
  out.push_back(')');
}

BetweenExpr::BetweenExpr(ExprPtr l, ExprPtr mn, ExprPtr mx, bool n)
    : Expr(kKind, 1 + std::max({H(l), H(mn), H(mx)})),
      left(std::move(l)),
      min(std::move(mn)),
      max(std::move(mx)),
      negated(n) {}

void BetweenExpr::Render(std::string& out) const {
  if (left) WriteOperand(out, *left, 4);
  out += negated ? " NOT BETWEEN " : " BETWEEN ";
  if (min) WriteOperand(out, *min, 5);
  // This AND separates the bounds and is not the logical operator.
  out += " AND ";
  if (max) WriteOperand(out, *max, 5);
}

IsExpr::IsExpr(ExprPtr l, bool n, IsValue v)
    : Expr(kKind, 1 + H(l)), left(std::move(l)), negated(n), value(v) {}

void IsExpr::Render(std::string& out) const {
  if (left) WriteOperand(out, *left, 4);
  out += negated ? " IS NOT " : " IS ";
  switch (value) {
    case IsValue::kTrue: out += "TRUE"; break;
    case IsValue::kFalse: out += "FALSE"; break;
    case IsValue::kUnknown: out += "UNKNOWN"; break;
    default: out += "NULL"; break;
  }
}

}  // namespace brenvik::sql::parser
