#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "sql/expr/eval_context.h"
#include "sql/parser/ast_expr.h"
#include "storage/memory/row.h"
#include "storage/memory/table.h"

namespace brenvik::sql::executor::operators {

// Choosing the rows a single-table WHERE may match, shared by UPDATE,
// DELETE and SELECT.
//
// The top-level AND terms of the WHERE are read for a column of this table
// compared with constants (no column reads; placeholders, user variables
// and functions are constants): `col = c` (either side), `col IN (c, ...)`,
// `col < c`, `<=`, `>`, `>=` (either side) and `col BETWEEN c AND d`. The
// rows are found through an index whose first column is that column, in
// this preference: equality on a one-column primary or unique index, then
// equality on any index (the leading column of a composite index gives a
// prefix lookup), then the intersection of the range terms on one column.
// Anything else (OR, NOT IN, !=, LIKE, expressions over the column, other
// columns of a composite index alone) reads every row.
//
// An index stands in for a comparison only where it finds exactly the rows
// the comparison matches: an integer constant on a column of an integer
// type whose index orders numbers by value, or a text constant on a column
// of a character type. Other pairs (id = '01', code = 5, a float on an
// integer column) read every row, so the rows are always those of a scan.
//
// The candidates are a superset of the matching rows: the caller still
// evaluates the whole WHERE on each (for UPDATE and DELETE, on the row's
// current version under the table's lock).
struct RowChoice {
  // True when no index applied and `row_ids` holds every stored row.
  bool full_scan = true;
  // The index used, empty for a full scan.
  std::string index_name;
  // Candidate row ids, ascending, without repeats.
  std::vector<uint64_t> row_ids;
};

// The declared name of the table column a reference names, or empty when
// it names none (another table's column, a variable).
using ColumnResolver = std::function<std::string(const parser::ColumnRef&)>;

// The index candidates for `where`, or nullopt when no index applies and
// the caller must read every row. Fails only when the index read fails.
common::Result<std::optional<RowChoice>> ChooseIndexedRows(storage::memory::Table& table,
                                                           const parser::Expr* where,
                                                           const ColumnResolver& resolve,
                                                           const expr::EvalContext& ctx);

// Calls fn with the rows of the index candidates for `where` (as
// ChooseIndexedRows chooses them, ascending by row id), each as the cells
// `columns` name (as Table::ScanValuesByRowIDs gives them), until it
// returns false; returns false, calling fn for none, when no index
// applies. An equality read finds and reads its rows under one hold of the
// table's lock (Table::ReadValuesByPrefixes); a range read as ForEachRowOf.
// When `exact` is given, it tells whether the rows read are exactly the
// rows `where` matches, so that the caller need not evaluate it again on
// each: `where` is a lone `column = v` or `column BETWEEN lo AND hi` (not
// negated) on an integer column that the index is read by, each constant a
// literal or a placeholder with an integer value. Anything else is false.
common::Result<bool> ForEachIndexedRow(
    storage::memory::Table& table, const parser::Expr* where, const ColumnResolver& resolve,
    const expr::EvalContext& ctx, std::span<const std::string> columns,
    const std::function<bool(storage::memory::RowValues&&)>& fn, bool* exact = nullptr);

// Calls fn with each of the rows `row_ids` that exist, in that order, as
// the cells `columns` name (Table::ScanValuesByRowIDs), until it returns
// false. The rows are read a chunk at a time under one hold of the table's
// lock each (not one per row), and fn runs outside the lock. Fails when a
// read fails. With `found_at` (the table's KeyStamp before `row_ids` were
// looked up), the rows of a chunk read after the stamp moved are marked
// for a second check (RowValues::committed_copy).
common::Status ForEachRowOf(storage::memory::Table& table, std::span<const uint64_t> row_ids,
                            std::span<const std::string> columns,
                            const std::function<bool(storage::memory::RowValues&&)>& fn,
                            std::optional<uint64_t> found_at = std::nullopt);

// The candidates of UPDATE and DELETE: the rows of `where` (null: every
// row) as a query that the table answers under the lock of the change
// itself (Table::RowQuery), through the index ChooseIndexedRows would read,
// or over every row. The table adds the rows other transactions hold
// locked, so a change waits for them and chooses again once they end.
storage::memory::Table::RowQuery ChangeQuery(const storage::memory::Table& table,
                                             const parser::Expr* where,
                                             const std::string& table_name,
                                             const std::string& alias,
                                             const expr::EvalContext& ctx);

// The candidates for `where` (null: every row) over `table`, whose source
// in the statement is named `table_name` or `alias`: the index candidates
// when an index applies, else every stored row. Fails only when reading
// the table fails.
common::Result<RowChoice> ChooseRows(storage::memory::Table& table, const parser::Expr* where,
                                     const std::string& table_name, const std::string& alias,
                                     const expr::EvalContext& ctx);

}  // namespace brenvik::sql::executor::operators
