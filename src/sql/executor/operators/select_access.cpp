#include "sql/executor/operators/select_access.h"

#include "sql/executor/operators/row_selection.h"

namespace brenvik::sql::executor::operators {

namespace mem = storage::memory;

common::Result<std::optional<std::vector<mem::RowWithID>>> IndexedRows(
    const parser::Expr* where, const expr::Scope& scope, mem::Table& table,
    const expr::EvalContext& ctx) {
  auto resolve = [&](const parser::ColumnRef& ref) -> std::string {
    if (ref.name.starts_with("@")) return "";
    auto pos = scope.Resolve(ref, "where clause");
    return pos.has_value() ? scope.column_name(*pos) : "";
  };
  return ReadIndexedRows(table, where, resolve, ctx);
}

}  // namespace brenvik::sql::executor::operators
