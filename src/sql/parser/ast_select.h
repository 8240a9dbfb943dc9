#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/parser/ast_expr.h"
#include "sql/parser/ast_node.h"

namespace brenvik::sql::parser {

class SelectStatement;

// A bare "*" of a select list, or a qualified "t.*" / "db.t.*" (then `table`
// is the qualifier as written, parts joined by ".", and `parts` holds them).
// As an Expr it is only ever the single argument of a call such as COUNT(*).
class StarExpr final : public Expr, public SelectExpr {
 public:
  StarExpr() : Expr(ExprKind::kStar), SelectExpr(SelectExprKind::kStar) {}
  explicit StarExpr(std::vector<std::string> qualifier);
  void Render(std::string& out) const override;
  using Expr::String;

  std::string table;
  std::vector<std::string> parts;
};
template <>
struct NodeKindOf<StarExpr, ExprKind> {
  static constexpr ExprKind value = ExprKind::kStar;
};
template <>
struct NodeKindOf<StarExpr, SelectExprKind> {
  static constexpr SelectExprKind value = SelectExprKind::kStar;
};

// One select-list item: an expression and its alias (empty when none). The
// alias keeps the spelling written.
class AliasedExpr final : public SelectExpr {
 public:
  static constexpr SelectExprKind kKind = SelectExprKind::kAliased;
  AliasedExpr(ExprPtr e, std::string a) : SelectExpr(kKind), expr(std::move(e)), alias(std::move(a)) {}
  void Render(std::string& out) const override;

  ExprPtr expr;  // never null
  std::string alias;
};

// A table: `name` is the table name as written, or the database name and
// the table name joined by "."; `parts` holds the one or two parts
// separately. `alias` is empty when none was written. Also the table of
// INSERT, REPLACE, UPDATE and DELETE.
class TableName final : public TableExpr {
 public:
  static constexpr TableExprKind kKind = TableExprKind::kTableName;
  TableName() : TableExpr(kKind) {}
  explicit TableName(std::vector<std::string> parts);
  void Render(std::string& out) const override;
  // The database part of a qualified name, else empty.
  std::string_view Database() const;
  // The table part (the last part).
  std::string_view Table() const;

  std::string name;
  std::string alias;
  std::vector<std::string> parts;
};

enum class JoinType : int64_t {
  kInnerJoin = 0,
  kLeftJoin = 1,
  kRightJoin = 2,
  kFullJoin = 3,  // never built by the parser
  kStraightJoin = 4,
};

// `left type right`, with either an ON condition, a USING column list, or
// (for NATURAL joins, and joins with neither) no condition: a comma in FROM
// is an inner join without condition. A NATURAL join or a USING list leaves
// the condition to be derived by the executor from the common columns.
// Chains are left-deep: a JOIN b JOIN c is (a JOIN b) JOIN c.
class JoinExpr final : public TableExpr {
 public:
  static constexpr TableExprKind kKind = TableExprKind::kJoin;
  JoinExpr(TableExprPtr left, JoinType type, TableExprPtr right, ExprPtr on, bool natural,
           std::vector<std::string> using_columns);
  void Render(std::string& out) const override;

  TableExprPtr left;   // never null
  JoinType type;
  TableExprPtr right;  // never null
  ExprPtr on;          // optional
  bool natural;
  std::vector<std::string> using_columns;
  // Written as a comma (`a, b`), which binds less tightly than JOIN:
  // `a, b RIGHT JOIN c` joins a with (b RIGHT JOIN c).
  bool comma = false;
};

// A derived table: [LATERAL] (SELECT ...) [AS] alias.
class SubqueryExpr final : public TableExpr {
 public:
  static constexpr TableExprKind kKind = TableExprKind::kSubquery;
  SubqueryExpr(std::unique_ptr<SelectStatement> select, bool lateral, std::string alias);
  ~SubqueryExpr() override;
  void Render(std::string& out) const override;

  std::unique_ptr<SelectStatement> select;  // never null when parsed
  bool lateral;
  std::string alias;
};

enum class OrderDirection : int64_t { kAscending = 0, kDescending = 1 };

struct OrderByExpr {
  ExprPtr expr;  // never null
  OrderDirection direction = OrderDirection::kAscending;
};

// LIMIT count, LIMIT offset, count, or LIMIT count OFFSET offset. Each value
// is a NumberLit holding the token as written (a number, or a name such as a
// routine variable) or a ParamExpr.
struct Limit {
  ExprPtr offset;  // optional
  ExprPtr count;   // never null
};

// Appends " LIMIT ..." for `limit`, keeping placeholders in written order.
void RenderLimit(std::string& out, const Limit& limit);

// One WITH entry: name [(columns)] AS (select).
struct CTE {
  std::string name;
  std::vector<std::string> columns;
  bool recursive = false;  // never set: WITH RECURSIVE sets the statement's flag
  std::unique_ptr<SelectStatement> select;
};

// One UNION arm after the first SELECT.
struct UnionClause {
  bool all = false;  // UNION ALL
  std::unique_ptr<SelectStatement> select;
};

// A SELECT, with its WITH list and UNION arms.
//
// A union is flat: this statement's own clauses are the first arm, and
// `unions` holds the following arms in the order written; the arms combine
// left to right (((first UNION a) UNION ALL b) ...). An arm's own statement
// has no ctes, into, order_by, limit or unions. When `unions` is not empty,
// `order_by` and `limit` apply to the result of the whole union (they are
// written after the last arm). `from` holds at most one source; joins and
// comma lists are one left-deep JoinExpr.
class SelectStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kSelect;
  SelectStatement() : Statement(kKind) {}
  ~SelectStatement() override;
  void Render(std::string& out) const override;
  // Writes the SELECT ... HAVING part of this statement (one union arm).
  void RenderCore(std::string& out) const;
  // Height of the tree below this statement; set by ComputeHeight.
  uint32_t height() const { return height_; }
  // Recomputes height() from the children. The parser calls it once the
  // statement is filled.
  void ComputeHeight();

  std::vector<CTE> ctes;
  bool recursive = false;
  bool distinct = false;
  bool sql_buffer_result = false;
  std::vector<SelectExprPtr> columns;  // at least one item when parsed
  std::vector<ExprPtr> into;           // SELECT ... INTO targets
  std::vector<TableExprPtr> from;
  ExprPtr where;  // optional
  std::vector<ExprPtr> group_by;
  ExprPtr having;  // optional
  std::vector<OrderByExpr> order_by;
  std::unique_ptr<Limit> limit;  // optional
  std::vector<UnionClause> unions;

 private:
  uint32_t height_ = 1;
};

}  // namespace brenvik::sql::parser
