#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "sql/executor/result.h"
#include "sql/executor/statement_context.h"
#include "sql/expr/compiled_expr.h"
#include "sql/expr/scope.h"
#include "sql/parser/ast_select.h"
#include "storage/memory/table.h"

// Internal to SELECT: the statement resolved against the catalog and
// compiled once, before any row is read.
namespace brenvik::sql::executor::planning {

// One ORDER BY item: either an expression of its own or a select-list
// output (a position such as ORDER BY 2, or an alias).
struct SortKey {
  std::optional<expr::CompiledExpr> own;
  size_t output = 0;  // used when `own` is empty
  bool descending = false;
};

struct SelectPlan {
  // The table read; null for a SELECT without FROM (or FROM DUAL).
  std::shared_ptr<storage::memory::Table> table;
  std::string table_alias;  // as the FROM clause gives it; may be empty
  expr::Scope scope;
  // Output columns, in order: their names and their values.
  std::vector<std::string> names;
  std::vector<expr::CompiledExpr> outputs;
  // Parallel to `outputs`: the row position an output reads when it is a
  // plain column of the table (announced with the column's own type).
  std::vector<std::optional<uint32_t>> sources;
  // Parallel to `outputs`: the column an expression output is announced as
  // when its type follows from its declaration (ExpressionResultColumn);
  // its cells take that type's form. Empty for the rest.
  std::vector<std::optional<Column>> typed;
  std::optional<expr::CompiledExpr> where;
  std::vector<SortKey> order;
  bool distinct = false;
  // LIMIT: rows skipped, then at most `count` rows (none: no limit).
  uint64_t offset = 0;
  std::optional<uint64_t> count;
  // The row positions any compiled expression reads, ascending, once each.
  std::vector<uint32_t> positions;

  const expr::CompiledExpr& KeyExpr(const SortKey& key) const {
    return key.own.has_value() ? *key.own : outputs[key.output];
  }
};

// Resolves and compiles `select`. With `evaluate_limit` false the LIMIT
// values are left unread (a prepared statement's placeholders are not
// bound yet). Fails as ExecuteSelect does before reading rows.
common::Result<SelectPlan> PlanSelect(const parser::SelectStatement& select,
                                      const StatementContext& ctx, bool evaluate_limit);

// A LIMIT value: a number, or a placeholder bound to one; a negative one
// reads as 0. `what` names it in the error ("the row count", "the offset").
common::Result<uint64_t> LimitValue(const parser::Expr& e, const StatementContext& ctx,
                                    std::string_view what);

// kNotSupportedYet "This version doesn't yet support '<what>'".
common::Status NotSupported(std::string_view what);

// Whether `e` calls an aggregate (COUNT, SUM, AVG, MIN, MAX, GROUP_CONCAT
// and the like) anywhere inside.
bool ContainsAggregate(const parser::Expr& e);

}  // namespace brenvik::sql::executor::planning
