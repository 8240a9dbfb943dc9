// SELECT over rows built in memory: the single-table path with the rows
// handed in instead of read from a stored table.
#include <algorithm>
#include <utility>

#include "common/ascii.h"
#include "sql/executor/select.h"
#include "sql/executor/select_plan.h"
#include "sql/executor/select_rows.h"
#include "sql/expr/scope.h"

namespace brenvik::sql::executor {

using select_internal::RowCollector;
using select_internal::SelectPlan;

namespace {

// Whether `s` is SELECT COUNT(*) or COUNT(expr) [AS x] with no other
// clause that changes the count's meaning: one row holding the number of
// rows that pass WHERE (or whose expr is not NULL).
const parser::FunctionCall* LoneCount(const parser::SelectStatement& s) {
  // GROUP BY, HAVING or a UNION could change how many rows come out or what they hold, so these go
  // through the general plan. LIMIT is let through because CountRows applies it itself.
  if (s.columns.size() != 1 || !s.group_by.empty() || s.having != nullptr || !s.unions.empty() ||
      !s.ctes.empty() || !s.into.empty()) {
    return nullptr;
  }
  const auto* item = s.columns[0]->As<parser::AliasedExpr>();
  if (item == nullptr) return nullptr;
  const auto* call = item->expr->As<parser::FunctionCall>();
  // COUNT(DISTINCT x) is refused because the counting loop keeps no record of the values it has
  // seen.
  if (call == nullptr || !common::EqualsIgnoreCase(call->name, "COUNT") || call->distinct ||
      call->args.size() != 1) {
    return nullptr;
  }
  return call;
}

// Counts in one pass without building result rows. The caller must have checked that FROM is a
// single table name, as from[0] is used here without a null test.
common::Result<ResultSet> CountRows(const parser::SelectStatement& s,
                                    const parser::FunctionCall& count,
                                    const InMemoryTable& table, const StatementContext& ctx) {
  const auto* from = s.from[0]->As<parser::TableName>();
  expr::Scope scope;
  scope.AddSource(table.db, std::string(from->Table()), from->alias, table.columns);
  std::optional<expr::CompiledExpr> where;
  std::vector<uint32_t> positions;
  if (s.where != nullptr) {
    ASSIGN_OR_RETURN(auto w, expr::CompileExpr(*s.where, scope,
                                               {.clause = "where clause", .context = &ctx.eval}));
    positions = w.columns();
    where.emplace(std::move(w));
  }
  std::optional<expr::CompiledExpr> counted;
  // COUNT(*) leaves `counted` empty, so the loop counts each row that passes WHERE without
  // evaluating anything more.
  if (!count.args[0]->Is<parser::StarExpr>()) {
    ASSIGN_OR_RETURN(auto c, expr::CompileExpr(*count.args[0], scope,
                                               {.clause = "field list", .context = &ctx.eval}));
    positions.insert(positions.end(), c.columns().begin(), c.columns().end());
    counted.emplace(std::move(c));
  }
  // The binder gets each column once, even if both expressions read it: WHERE reading 2 and 0 and
  // COUNT reading 2 give {0, 2}.
  std::ranges::sort(positions);
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  expr::MapRowBinder binder(scope, positions);
  int64_t n = 0;
  for (const storage::memory::Row& row : table.rows) {
    // Asked on each row, so that a stop can end a long count part-way.
    RETURN_IF_ERROR(ctx.CheckInterrupt());
    expr::RowView view = binder.Bind(row);
    if (where.has_value()) {
      ASSIGN_OR_RETURN(expr::Truth t, where->EvalTruth(view, ctx.eval));
      // A comparison with NULL is neither true nor false, and such a row is left out just like a
      // false one.
      if (t != expr::Truth::kTrue) continue;
    }
    if (counted.has_value()) {
      ASSIGN_OR_RETURN(expr::Value v, counted->Eval(view, ctx.eval));
      if (v.type() == expr::ValueType::kNull) continue;
    }
    ++n;
  }
  const auto& item = *s.columns[0]->As<parser::AliasedExpr>();
  ResultSet rs;
  rs.columns.push_back(Column{item.alias.empty() ? item.expr->String() : item.alias});
  // LIMIT 0 (or an offset past the single row) leaves the count out.
  bool keep = true;
  // Both bounds apply to the single count row, not to the rows counted: LIMIT 5 OFFSET 0 keeps it,
  // and LIMIT 5 OFFSET 1 leaves an empty result.
  if (s.limit != nullptr) {
    ASSIGN_OR_RETURN(expr::Value c, expr::EvalExpression(*s.limit->count, ctx.eval));
    if (c.ToText() == "0") keep = false;
    if (s.limit->offset != nullptr) {
      ASSIGN_OR_RETURN(expr::Value o, expr::EvalExpression(*s.limit->offset, ctx.eval));
      if (o.ToText() != "0") keep = false;
    }
  }
  // When no row passed, this is still one row, holding "0".
  if (keep) rs.rows.push_back({Value{std::to_string(n), false}});
  return rs;
}

}  // namespace

// A lone COUNT over one table takes the short path above. Anything else is planned, filtered row
// by row and handed to a RowCollector, which applies DISTINCT, ORDER BY and LIMIT.
common::Result<ResultSet> ExecuteSelectOver(const parser::SelectStatement& select,
                                            const InMemoryTable& table,
                                            const StatementContext& ctx) {
  if (select.from.size() == 1 && select.from[0]->Is<parser::TableName>()) {
    if (const parser::FunctionCall* count = LoneCount(select)) {
      return CountRows(select, *count, table, ctx);
    }
  }
  ASSIGN_OR_RETURN(SelectPlan plan, select_internal::PlanSelect(select, ctx, true, &table));
  ResultSet rs;
  for (const auto& n : plan.names) rs.columns.push_back(Column{n});
  // LIMIT 0 must return before the first Offer: without ORDER BY the collector tests the count
  // only after it has taken a row. The column names are already set, so the empty result still has
  // its header.
  if (plan.count.has_value() && *plan.count == 0) return rs;
  RowCollector collector(plan, ctx.eval);
  expr::MapRowBinder binder(plan.scope, plan.positions);
  for (const storage::memory::Row& row : table.rows) {
    RETURN_IF_ERROR(ctx.CheckInterrupt());
    expr::RowView view = binder.Bind(row);
    if (plan.where.has_value()) {
      ASSIGN_OR_RETURN(expr::Truth t, plan.where->EvalTruth(view, ctx.eval));
      if (t != expr::Truth::kTrue) continue;
    }
    // The collector keeps its own copy of a row it sorts.
    ASSIGN_OR_RETURN(bool more, collector.Offer(storage::memory::Row(row), view));
    // Without ORDER BY this stops the scan once the limit is filled; with ORDER BY the collector
    // asks for every row, as a later one may sort first.
    if (!more) break;
  }
  ASSIGN_OR_RETURN(rs.rows, collector.Finish());
  return rs;
}

}  // namespace brenvik::sql::executor
