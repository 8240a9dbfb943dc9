/*
 * Lets SELECT read through an index by giving the shared ForEachIndexedRow a resolver that looks
 * column references up in the statement's scope.
 */
#include "sql/executor/operators/select_access.h"

#include "sql/executor/operators/row_selection.h"

namespace brenvik::sql::executor::operators {

namespace mem = storage::memory;

common::Result<bool> ForEachIndexedRow(const parser::Expr* where, const expr::Scope& scope,
                                       mem::Table& table, const expr::EvalContext& ctx,
                                       std::span<const std::string> columns,
                                       const std::function<bool(mem::RowValues&&)>& fn,
                                       bool* exact) {
  auto resolve = [&](const parser::ColumnRef& ref) -> std::string {
    if (ref.name.starts_with("@")) return "";
    auto pos = scope.Resolve(ref, "where clause");
    // A reference that does not resolve gives an empty name instead of an error, so it merely
    // offers no column to an index.
    return pos.has_value() ? scope.column_name(*pos) : "";
  };
  return operators::ForEachIndexedRow(table, where, resolve, ctx, columns, fn, exact);
}

}  // namespace brenvik::sql::executor::operators
