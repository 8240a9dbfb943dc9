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
namespace brenvik::sql::executor::select_internal {

// When `where` (or one of its top-level AND terms) is `column = constant`
// or `column IN (constants)` over a column that alone makes the primary key
// or a unique index, the rows those keys find (copies, by ascending row id,
// each once); nullopt when no such term applies and the table must be scanned.
//
// Index keys are the values' text forms, so a key probe finds exactly the
// rows the SQL comparison matches only when both sides are integers or both
// are texts: the index is used for an integer constant on an integer column
// and a text constant on a text column, and never otherwise (a scan then
// gives the same rows). The candidates are a superset of the result: the
// caller still evaluates the whole WHERE on each row.
common::Result<std::optional<std::vector<storage::memory::RowWithID>>> IndexedRows(
    const parser::Expr* where, const expr::Scope& scope, storage::memory::Table& table,
    const expr::EvalContext& ctx);

}  // namespace brenvik::sql::executor::select_internal
