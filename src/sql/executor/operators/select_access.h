#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/status.h"
#include "sql/expr/eval_context.h"
#include "sql/expr/scope.h"
#include "sql/parser/ast_expr.h"
#include "storage/memory/table.h"

// Internal to SELECT: reading through an index instead of scanning.
namespace brenvik::sql::executor::operators {

// The rows (copies, by ascending row id, each once) that the index
// candidates of `where` give (ChooseIndexedRows, row_selection.h), with
// columns resolved through `scope`; nullopt when no index applies and the
// table must be scanned. The candidates are a superset of the result: the
// caller still evaluates the whole WHERE on each row.
common::Result<std::optional<std::vector<storage::memory::RowWithID>>> IndexedRows(
    const parser::Expr* where, const expr::Scope& scope, storage::memory::Table& table,
    const expr::EvalContext& ctx);

}  // namespace brenvik::sql::executor::operators
