#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "sql/expr/eval_context.h"
#include "sql/parser/ast_expr.h"
#include "storage/memory/row.h"
#include "storage/memory/table.h"

namespace brenvik::sql::executor {

// Choosing the rows a single-table WHERE may match, shared by UPDATE,
// DELETE and SELECT.
//
// When the WHERE (or one of its top-level AND terms) compares a column that
// leads a primary or unique index by equality with a constant, or lists
// constants with IN, the candidates are found by index lookups (O(log n)
// each). Otherwise every row is a candidate (a full scan). The candidates
// are a superset of the matching rows: the caller still evaluates the whole
// WHERE on each (for UPDATE and DELETE, on the row's current version under
// the table's lock).
//
// Normal (non-unique) indexes and ranges are not used: a lookup on a normal
// index yields only its earliest row for a key, so it could miss rows.
struct RowChoice {
  // True when no index applied and `row_ids` holds every stored row.
  bool full_scan = true;
  // The index used, empty for a full scan.
  std::string index_name;
  // Candidate row ids, ascending, without repeats.
  std::vector<uint64_t> row_ids;
};

// The candidates for `where` (null: every row) over `table`, whose source
// in the statement is named `table_name` or `alias`. Constants are
// evaluated with `ctx` (placeholders, user variables, functions without
// columns). Fails only when reading the table fails.
common::Result<RowChoice> ChooseRows(storage::memory::Table& table, const parser::Expr* where,
                                     const std::string& table_name, const std::string& alias,
                                     const expr::EvalContext& ctx);

}  // namespace brenvik::sql::executor
