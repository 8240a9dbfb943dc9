/*
 * Turns SELECT trees back into SQL text and works out how tall each tree is. Rendering is a
 * recursive walk in which a node appends its text to the one string passed down, and optional
 * clauses bring their own leading space. Joins and subqueries fix their height when constructed,
 * while a SelectStatement gets its height from ComputeHeight once its fields are filled.
 * Statements therefore have to be completed from the innermost outwards.
 */
#include "sql/parser/ast_select.h"

#include <algorithm>

#include "sql/parser/render.h"

namespace brenvik::sql::parser {
namespace {

void WriteExpr(std::string& out, const ExprPtr& e) { e->Render(out); }

// A missing node counts as 0, so an optional child adds nothing to a maximum. The two helpers
// below do the same for tables and statements.
uint32_t ExprHeight(const ExprPtr& e) { return e ? e->height() : 0; }
uint32_t TableHeight(const TableExprPtr& t) { return t ? t->height() : 0; }
uint32_t SelectHeight(const std::unique_ptr<SelectStatement>& s) { return s ? s->height() : 0; }

// True when LIMIT offset, count would reorder two placeholders written as
// LIMIT count OFFSET offset.
bool CountParamFirst(const Limit& l) {
  // The offset is dereferenced, so the caller has to rule out null first, as RenderLimit does.
  // Count index 0 with offset index 1 gives true; a literal on either side makes its cast null and
  // gives false.
  const auto* off = l.offset->As<ParamExpr>();
  const auto* cnt = l.count->As<ParamExpr>();
  return off != nullptr && cnt != nullptr && cnt->index < off->index;
}

}  // namespace

// `table` is declared before `parts`, so JoinParts reads the qualifier before it is moved from.
// Swapping the two members would join an emptied list.
StarExpr::StarExpr(std::vector<std::string> qualifier)
    : Expr(ExprKind::kStar),
      SelectExpr(SelectExprKind::kStar),
      table(JoinParts(qualifier)),
      parts(std::move(qualifier)) {}

void StarExpr::Render(std::string& out) const {
  if (!parts.empty()) {
    WriteQualifiedName(out, parts);
    out.push_back('.');
  } else if (!table.empty()) {
    WriteIdentifier(out, table);
    out.push_back('.');
  }
  out.push_back('*');
}

void AliasedExpr::Render(std::string& out) const {
  expr->Render(out);
  if (!alias.empty()) {
    out += " AS ";
    WriteIdentifier(out, alias);
  }
}

TableName::TableName(std::vector<std::string> p)
    : TableExpr(kKind), name(JoinParts(p)), parts(std::move(p)) {}

// Only a two-part name has a database; otherwise the view is empty. The view points into `parts`
// and must not outlive it.
std::string_view TableName::Database() const {
  return parts.size() == 2 ? std::string_view(parts[0]) : std::string_view();
}

std::string_view TableName::Table() const {
  return parts.empty() ? std::string_view(name) : std::string_view(parts.back());
}

void TableName::Render(std::string& out) const {
  if (parts.empty()) {
    WriteIdentifier(out, name);
  } else {
    WriteQualifiedName(out, parts);
  }
  if (!alias.empty()) {
    out += " AS ";
    WriteIdentifier(out, alias);
  }
}

// The base class is initialised first, so the heights are read while l, r and o still own their
// nodes. Two tables of height 1 with a condition of height 3 give 1 + 3 = 4.
JoinExpr::JoinExpr(TableExprPtr l, JoinType t, TableExprPtr r, ExprPtr o, bool nat,
                   std::vector<std::string> cols)
    : TableExpr(kKind, 1 + std::max({TableHeight(l), TableHeight(r), ExprHeight(o)})),
      left(std::move(l)),
      type(t),
      right(std::move(r)),
      on(std::move(o)),
      natural(nat),
      using_columns(std::move(cols)) {}

void JoinExpr::Render(std::string& out) const {
  left->Render(out);
  if (natural) out += " NATURAL";
  switch (type) {
    case JoinType::kLeftJoin: out += " LEFT JOIN "; break;
    case JoinType::kRightJoin: out += " RIGHT JOIN "; break;
    case JoinType::kFullJoin: out += " FULL JOIN "; break;
    case JoinType::kStraightJoin: out += " STRAIGHT_JOIN "; break;
    default: out += " JOIN "; break;
  }
  right->Render(out);
  if (on) {
    out += " ON ";
    on->Render(out);
  } else if (!using_columns.empty()) {
    out += " USING (";
    JoinList(out, using_columns, [](std::string& o, const std::string& c) { WriteIdentifier(o, c); });
    out.push_back(')');
  }
}

// Copies the height the inner statement has now. ComputeHeight must already have run on it, or it
// still reports its initial 1.
SubqueryExpr::SubqueryExpr(std::unique_ptr<SelectStatement> s, bool lat, std::string a)
    : TableExpr(kKind, 1 + SelectHeight(s)), select(std::move(s)), lateral(lat), alias(std::move(a)) {}

// Defined here because SelectStatement is only forward-declared where the header declares this
// class, and unique_ptr needs the complete type to delete it.
SubqueryExpr::~SubqueryExpr() = default;

void SubqueryExpr::Render(std::string& out) const {
  if (lateral) out += "LATERAL ";
  out.push_back('(');
  if (select) select->Render(out);
  out.push_back(')');
  if (!alias.empty()) {
    out += " AS ";
    WriteIdentifier(out, alias);
  }
}

void RenderLimit(std::string& out, const Limit& limit) {
  out += " LIMIT ";
  if (!limit.offset) {
    limit.count->Render(out);
  } else if (CountParamFirst(limit)) {
    // Keeps the placeholders in their written order.
    limit.count->Render(out);
    out += " OFFSET ";
    limit.offset->Render(out);
  } else {
    // The comma form puts the offset first: offset 20 and count 10 become LIMIT 20, 10.
    limit.offset->Render(out);
    out += ", ";
    limit.count->Render(out);
  }
}

SelectStatement::~SelectStatement() = default;

// Takes the height each child reports and does not recompute it, so a later change below leaves
// this value stale until the call is repeated. With a WHERE of height 3 as the tallest child the
// result is 4; with no children to measure it is 1.
void SelectStatement::ComputeHeight() {
  uint32_t h = 0;
  auto take = [&h](uint32_t v) { h = std::max(h, v); };
  for (const CTE& c : ctes) take(SelectHeight(c.select));
  for (const SelectExprPtr& item : columns) {
    // The cast is null for a star item, which has no expression below it to measure.
    if (auto* a = item->As<AliasedExpr>()) take(ExprHeight(a->expr));
  }
  for (const ExprPtr& e : into) take(ExprHeight(e));
  for (const TableExprPtr& t : from) take(TableHeight(t));
  take(ExprHeight(where));
  for (const ExprPtr& e : group_by) take(ExprHeight(e));
  take(ExprHeight(having));
  for (const OrderByExpr& o : order_by) take(ExprHeight(o.expr));
  if (limit) take(std::max(ExprHeight(limit->offset), ExprHeight(limit->count)));
  for (const UnionClause& u : unions) take(SelectHeight(u.select));
  height_ = 1 + h;
}

void SelectStatement::RenderCore(std::string& out) const {
  out += "SELECT ";
  if (distinct) out += "DISTINCT ";
  if (sql_buffer_result) out += "SQL_BUFFER_RESULT ";
  JoinList(out, columns, [](std::string& o, const SelectExprPtr& c) { c->Render(o); });
  if (!into.empty()) {
    out += " INTO ";
    JoinList(out, into, WriteExpr);
  }
  if (!from.empty()) {
    out += " FROM ";
    JoinList(out, from, [](std::string& o, const TableExprPtr& t) { t->Render(o); });
  }
  if (where) {
    out += " WHERE ";
    where->Render(out);
  }
  if (!group_by.empty()) {
    out += " GROUP BY ";
    JoinList(out, group_by, WriteExpr);
  }
  if (having) {
    out += " HAVING ";
    having->Render(out);
  }
}

void SelectStatement::Render(std::string& out) const {
  if (!ctes.empty()) {
    out += "WITH ";
    if (recursive) out += "RECURSIVE ";
    JoinList(out, ctes, [](std::string& o, const CTE& c) {
      WriteIdentifier(o, c.name);
      if (!c.columns.empty()) {
        o += " (";
        JoinList(o, c.columns, [](std::string& o2, const std::string& n) { WriteIdentifier(o2, n); });
        o.push_back(')');
      }
      o += " AS (";
      if (c.select) c.select->Render(o);
      o.push_back(')');
    });
    out.push_back(' ');
  }
  RenderCore(out);
  // Arms are rendered whole, so an arm with its own ORDER BY or LIMIT would put that text in the
  // middle of the union.
  for (const UnionClause& u : unions) {
    out += u.all ? " UNION ALL " : " UNION ";
    if (u.select) u.select->Render(out);
  }
  if (!order_by.empty()) {
    out += " ORDER BY ";
    JoinList(out, order_by, [](std::string& o, const OrderByExpr& item) {
      item.expr->Render(o);
      if (item.direction == OrderDirection::kDescending) o += " DESC";
    });
  }
  if (limit) RenderLimit(out, *limit);
}

}  // namespace brenvik::sql::parser
