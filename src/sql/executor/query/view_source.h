#pragma once

#include <string>

#include "common/status.h"
#include "sql/executor/operators/row_source.h"
#include "sql/executor/query/complex_select.h"
#include "sql/executor/statement_context.h"
#include "views/view.h"

// Views in FROM. A view is read as a derived table: its SELECT runs (in the
// view's database, with the rights of its definer or, for SQL SECURITY
// INVOKER, of the session) and its rows become a source of the outer
// query, named by the view's column list, so the outer select list, WHERE,
// GROUP BY, ORDER BY and LIMIT apply to them and the view joins with tables
// and other views. The view's text is parsed each time it is read.
//
// Its rows stream into the outer query as they are produced, never kept
// whole, unless its columns are typed by their values (an expression
// planning cannot type): then they are held, counted against the
// statement's bound. A view that projects and filters its sources (tables
// or such views, joined by ON conditions; no grouping, DISTINCT, LIMIT,
// variables, or functions that are not functions of their arguments
// alone) is merged: the outer WHERE's terms on its columns that read a
// column as it is join the view's own WHERE, so its tables are read
// through their indexes by them.
namespace brenvik::sql::executor::query {

// Whether reading a view also reads its rows (a statement that runs) or
// only describes its columns (a statement being prepared or described).
enum class ViewRows { kRead, kDescribe };

// The resolver of a query's FROM names: `stored` first (the stored tables,
// or whatever the caller serves), then the views of the view registry.
// Fails as `stored` fails for names that are no view, and for a view with:
//   kViewInvalid (1356)  when its tables or columns are gone or its
//     definer (invoker) lacks SELECT on them;
//   kNoSuchDefiner (1449)  when its definer account is gone;
//   kViewRecursive (1462)  when views nest deeper than the statement depth
//     bound (a view that reaches itself);
//   the errors of running its SELECT (interrupts, evaluation errors).
// `ctx` must outlive every use of the resolver.
operators::SourceResolver ViewAwareResolver(const StatementContext& ctx,
                                            operators::SourceResolver stored, ViewRows rows);

// ViewAwareResolver over the stored tables of the statement's catalog, and
// over the session's tables of information_schema (ctx.schema_tables) when
// it has them.
operators::SourceResolver QueryResolver(const StatementContext& ctx,
                                        ViewRows rows = ViewRows::kRead);

// Whether `name` is of information_schema (qualified so, or unqualified
// while it is `current_db`), letter case ignored.
bool ReadsSchemaDatabase(const parser::TableName& name, std::string_view current_db);
// Whether the single FROM name of `select` is a table of information_schema
// that the session builds (ctx.schema_tables): such a SELECT takes the
// complex path.
bool ReadsSchemaTable(const parser::SelectStatement& select, const StatementContext& ctx);

// Whether the single FROM name of `select` (if it has exactly one) is a
// view rather than a table: such a SELECT takes the complex path. The
// single-table path asks only once it found no table of that name.
bool ReadsView(const parser::SelectStatement& select, const StatementContext& ctx);

// The columns of `view` as a SELECT reads them (names from its column
// list, types from its SELECT), without reading a row, as `ctx`'s account
// sees them. Fails as the resolver fails; with `raw_errors` the errors of
// the SELECT itself (1146, 1054 ...) pass unchanged rather than as 1356.
common::Result<std::vector<storage::memory::Column>> DescribeView(const views::View& view,
                                                                  const StatementContext& ctx,
                                                                  bool raw_errors = false);

}  // namespace brenvik::sql::executor::query
