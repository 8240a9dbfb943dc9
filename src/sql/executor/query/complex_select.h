#pragma once

#include <memory>
#include <vector>

#include "common/status.h"
#include "sql/executor/operators/row_source.h"
#include "sql/executor/result.h"
#include "sql/executor/row_sink.h"
#include "sql/executor/statement_context.h"
#include "sql/executor/statement_memory.h"
#include "sql/parser/ast_select.h"
#include "storage/memory/column.h"

// The complex SELECT: joins (inner, LEFT, RIGHT, comma lists, NATURAL,
// USING), GROUP BY, aggregates (COUNT, SUM, AVG, MIN, MAX, GROUP_CONCAT,
// their DISTINCT forms, inside expressions, in HAVING and ORDER BY), UNION
// [ALL] with an ORDER BY / LIMIT over the whole union, DISTINCT, and ORDER
// BY with positions, aliases and expressions (top-k under a LIMIT).
//
// Each FROM source is a RowSource (row_source.h); names resolve once per
// query to row positions (the sources' columns side by side, in FROM order),
// so every row of the query is one positional vector. A join of two sources
// finds its pairs by a hash join, an index nested loop or a nested loop;
// each keeps a pair only when the evaluator says the ON condition is true,
// so the answer never depends on the algorithm. Whole-table aggregates
// without WHERE over a stored table are answered from the table's columnar
// copy.
//
// Still refused (kNotSupportedYet, ERR 1235): derived tables, nested joins
// on the right of a join, subqueries, WITH, SELECT ... INTO, and the
// aggregates other than the six above.
namespace brenvik::sql::executor::planning {
struct ArmPlan;
}  // namespace brenvik::sql::executor::planning

namespace brenvik::sql::executor::query {

// Whether `select` needs this path: joins or several FROM items, GROUP BY,
// HAVING, UNION, or an aggregate call in the select list, HAVING or ORDER
// BY. Other SELECTs take the single-table path (select.h).
bool NeedsComplexPath(const parser::SelectStatement& select);

// The rows of a query with their values as typed cells, and the columns
// that describe them (name, and the MySQL type of the values: a table
// column keeps its declared type).
struct QueryRows {
  std::vector<storage::memory::Column> columns;
  std::vector<operators::SourceRow> rows;
  // The columns as the protocol announces them: a table column by its
  // declared type and origin; COUNT as LONGLONG; SUM of integers and AVG
  // of integers as DECIMAL (0 and 4 decimals); other expressions by the
  // kind of the values they yield.
  std::vector<Column> result_columns;
  // Per column: the decimals its numbers are written with (a DECIMAL
  // column, SUM/MIN/MAX/AVG of one), -1 for none.
  std::vector<int> scales;
  // What `rows` count against the statement's memory bound, given back
  // when the last holder of it ends (a view's rows keep it while the
  // statement reads them). Null from DescribeQuery.
  std::shared_ptr<MemoryHold> hold;
};

// Runs `select` (any SELECT: the single-table ones too) with every FROM
// table name resolved by `resolve`. Fails with:
//   kUnknownTable, kNoDatabaseSelected   from the resolver;
//   kUnknownColumn (1054), kAmbiguousColumn (1052)  for names, in the
//     clause they appear in ('field list', 'on clause', 'where clause',
//     'group statement', 'having clause', 'order clause', 'from clause');
//   kNonUniqueTable (1066)  for two sources with the same name or alias;
//   kUnionColumnCount (1222)  for UNION arms of different widths;
//   kInvalidGroupFunction (1111)  for an aggregate inside an aggregate or
//     in WHERE, ON or GROUP BY;
//   kNumericOverflow (1690)  for a SUM of integers beyond 64 bits;
//   kNotSupportedYet  as above; kQueryInterrupted on KILL QUERY;
//   the first evaluation error of any expression over any row.
common::Result<QueryRows> RunQuery(const parser::SelectStatement& select,
                                   const StatementContext& ctx,
                                   const operators::SourceResolver& resolve);

// The columns of `select` as RunQuery gives them (`rows` empty), without
// reading a row: names, types (empty for a computed column) and the
// protocol columns as they are announced before any value is seen.
common::Result<QueryRows> DescribeQuery(const parser::SelectStatement& select,
                                        const StatementContext& ctx,
                                        const operators::SourceResolver& resolve);

// A query planned once whose result rows are produced each time Run is
// called, the same rows RunQuery keeps, handed on as they come: what the
// query holds while it runs (a sort, the groups, a UNION's distinct keys)
// counts against the statement's memory bound as in RunQuery, its result
// rows do not.
class QueryStream {
 public:
  struct Union;  // the arms of a UNION
  QueryStream(std::unique_ptr<planning::ArmPlan> plan, QueryRows shape);
  QueryStream(std::unique_ptr<Union> arms, QueryRows shape);
  ~QueryStream();
  QueryStream(const QueryStream&) = delete;
  QueryStream& operator=(const QueryStream&) = delete;

  // The columns as RunQuery gives them (`rows` empty, `hold` null).
  const QueryRows& shape() const { return shape_; }
  // The plan of a single SELECT; null for a UNION.
  const planning::ArmPlan* plan() const { return plan_.get(); }

  // Hands each result row to `fn` until it returns false. `ctx` is the
  // context the query was planned in. Fails as RunQuery fails.
  common::Status Run(const StatementContext& ctx,
                     const std::function<bool(operators::SourceRow&&)>& fn) const;

 private:
  std::unique_ptr<planning::ArmPlan> plan_;
  std::unique_ptr<Union> union_;
  QueryRows shape_;
};

// Plans `select` to stream, or gives null when its rows must be held to be
// described: a column whose type follows its values (an expression the
// plan cannot type, in any arm of a UNION). `select` must outlive the
// stream. Fails as RunQuery fails before reading.
common::Result<std::unique_ptr<QueryStream>> PlanQueryStream(
    const parser::SelectStatement& select, const StatementContext& ctx,
    const operators::SourceResolver& resolve);

// RunQuery over the stored tables and views, as text cells handed to
// `sink` as they are produced, under the columns the plans type before any
// row. A UNION streams arm after arm.
common::Status ExecuteComplexSelect(const parser::SelectStatement& select,
                                    const StatementContext& ctx, RowSink& sink);
// The same, the whole result kept.
common::Result<ResultSet> ExecuteComplexSelect(const parser::SelectStatement& select,
                                               const StatementContext& ctx);

// The result columns of `select` without reading a row (placeholders in
// LIMIT stay unread). Fails as RunQuery fails before reading.
common::Result<std::vector<Column>> DescribeComplexSelect(const parser::SelectStatement& select,
                                                          const StatementContext& ctx);

// The text cell of a typed value (the forms of the single-table path:
// integers in decimal, booleans 1/0, floats in their shortest form).
Value CellText(const storage::persistence::Value& v);
// The same, a number written with at least `scale` decimals (10.5 as 10.50
// for 2) when `scale` is not -1.
Value CellText(const storage::persistence::Value& v, int scale);

}  // namespace brenvik::sql::executor::query
