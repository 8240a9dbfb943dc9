#pragma once

#include <vector>

#include "common/status.h"
#include "sql/executor/result.h"
#include "sql/executor/row_sink.h"
#include "sql/executor/statement_context.h"
#include "sql/expr/value.h"
#include "sql/parser/ast_expr.h"
#include "sql/parser/ast_select.h"
#include "stored/variable_value.h"

// SELECT from one table (or from no table at all).
//
// Supported: one table in FROM (qualified or not, with an alias), WHERE,
// DISTINCT, ORDER BY (column names in any letter case, select-list
// positions, aliases, expressions), LIMIT/OFFSET and any select list of
// scalar expressions and "*" / "t.*". Joins, several FROM sources, derived
// tables, GROUP BY, HAVING, aggregate calls, UNION, WITH, subqueries and
// SELECT ... INTO fail with kNotSupportedYet (ERR 1235) before any row is
// read, so a query the server cannot answer is never answered wrongly.
//
// Rows are read through the primary key or a unique index when the WHERE
// pins its leading column, else by one pass over the table; LIMIT without
// ORDER BY stops the pass early and ORDER BY with LIMIT keeps only the best
// offset+count rows (top-k). The interrupt flag of the context is checked
// between rows.
namespace brenvik::sql::executor::query {

// Runs `select`. On success the result set carries at least one column.
// Fails with:
//   kNoDatabaseSelected "No database selected"  for an unqualified table
//     when the session has no current database (a SELECT without FROM
//     needs none);
//   kUnknownTable "Table 'd.t' doesn't exist"  for a missing table or
//     database;
//   kUnknownColumn, kAmbiguousColumn, kUnknownFunction ...  from compiling
//     the expressions; evaluation errors from the first row that fails;
//   kNotSupportedYet  as above;
//   kQueryInterrupted  when KILL QUERY marked the statement;
//   the storage engine's error when reading the table fails.
// The rows go to `sink` as they are produced: Begin before the first row
// is read (after the statement was planned), End once the last was handed
// on. A failure after Begin leaves the sink without End.
common::Status ExecuteSelect(const parser::SelectStatement& select, const StatementContext& ctx,
                             RowSink& sink);
// The same, the whole result kept (CollectingSink).
common::Result<ResultSet> ExecuteSelect(const parser::SelectStatement& select,
                                        const StatementContext& ctx);

// The result columns `select` will yield (names only), for the reply to a
// prepare command. Reads no row; fails as ExecuteSelect fails before
// reading.
common::Result<std::vector<Column>> DescribeSelectColumns(const parser::SelectStatement& select,
                                                          const StatementContext& ctx);

// The value of the right side of a SET assignment (no row in scope),
// evaluated with the statement's evaluation context. An integer above
// INT64_MAX is kept as its decimal text. Fails with the evaluation's error.
common::Result<stored::VariableValue> EvaluateSetValue(const parser::Expr& expr,
                                                       const StatementContext& ctx);

// An evaluated value as a variable holds it (NULL, integer, float, boolean,
// or its text for strings and unsigned integers).
stored::VariableValue ToVariableValue(const expr::Value& v);

}  // namespace brenvik::sql::executor::query
