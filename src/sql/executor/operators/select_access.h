#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "sql/expr/eval_context.h"
#include "sql/expr/scope.h"
#include "sql/parser/ast_expr.h"
#include "storage/memory/table.h"

// Internal to SELECT: reading through an index instead of scanning.
namespace brenvik::sql::executor::operators {

// Calls fn with the rows (copies, by ascending row id, each once) that the
// index candidates of `where` give (ChooseIndexedRows, row_selection.h),
// with columns resolved through `scope`, each as the cells `columns` name
// (ForEachIndexedRow), until it returns false; returns false, calling fn
// for none, when no index applies and the table must be scanned. The
// candidates are a superset of the result: the caller still evaluates the
// whole WHERE on each row, unless `exact` (when given) comes back true: the
// rows are then exactly those the WHERE matches (row_selection.h).
common::Result<bool> ForEachIndexedRow(const parser::Expr* where, const expr::Scope& scope,
                                       storage::memory::Table& table, const expr::EvalContext& ctx,
                                       std::span<const std::string> columns,
                                       const std::function<bool(storage::memory::RowValues&&)>& fn,
                                       bool* exact = nullptr);

}  // namespace brenvik::sql::executor::operators
