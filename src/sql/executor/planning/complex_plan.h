#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "sql/executor/operators/row_source.h"
#include "sql/executor/planning/join_plan.h"
#include "sql/executor/result.h"
#include "sql/executor/statement_context.h"
#include "sql/expr/compiled_expr.h"
#include "sql/expr/scope.h"
#include "sql/parser/ast_select.h"
#include "storage/memory/column.h"

// Internal to the complex SELECT: one SELECT (one arm of a UNION) resolved
// against its sources and compiled once, before any row is read.
//
// Row layout. A joined row holds every source's cells side by side, in FROM
// order: `width` positions (a source that an outer join pads holds NULLs).
// After grouping, a row is the group's first joined row followed by the
// values of the aggregates (one position each); after projection the
// outputs follow:
//
//   [ sources: width ][ aggregates: aggregates.size() ][ outputs ]
//
// The select list is compiled over the first two parts, HAVING and ORDER BY
// over all three (so they may name an alias, a position or an aggregate).
namespace brenvik::sql::executor::planning {

enum class AggKind { kCount, kSum, kAvg, kMin, kMax, kGroupConcat };

// GROUP_CONCAT never yields more bytes than this (the longest value is cut
// at a whole character).
inline constexpr uint64_t kGroupConcatMaxLength = 1048576;

// One item of GROUP_CONCAT(... ORDER BY ...): an expression over the row.
struct ConcatOrder {
  expr::CompiledExpr expr;
  bool descending = false;
};

struct Aggregate {
  AggKind kind = AggKind::kCount;
  bool distinct = false;
  bool star = false;  // COUNT(*)
  // The row position of the argument when it is one plain column.
  std::optional<uint32_t> column;
  // The decimals of the argument when it is a DECIMAL column (SUM and AVG
  // add such values exactly, scaled to integers), else -1.
  int scale = -1;
  // Whether the argument is one DATE, DATETIME, TIMESTAMP or TIME column:
  // SUM and AVG read its values as the numbers their digits spell
  // (2024-01-15 is 20240115, 10:30:00 is 103000).
  bool temporal = false;
  std::vector<expr::CompiledExpr> args;
  std::string separator = ",";
  std::vector<ConcatOrder> concat_order;  // GROUP_CONCAT's ORDER BY
  uint64_t max_length = kGroupConcatMaxLength;
  std::string rendering;  // for messages
};

// One ORDER BY item: an expression over the row, or a row position.
struct ArmSortKey {
  std::optional<expr::CompiledExpr> own;
  uint32_t pos = 0;  // when `own` is empty
  bool descending = false;
};

struct ArmPlan {
  std::vector<std::unique_ptr<operators::RowSource>> sources;  // FROM order; empty without FROM
  std::vector<uint32_t> offsets;                    // each source's first position
  uint32_t width = 0;
  expr::Scope scope;
  const parser::Expr* where_tree = nullptr;
  // The top-level AND terms of WHERE and of every ON (with the equalities
  // NATURAL and USING derive), each compiled alone; `joins` places them.
  std::vector<expr::CompiledExpr> conditions;
  JoinPlan joins;

  bool grouped = false;
  std::vector<expr::CompiledExpr> group_by;
  std::vector<Aggregate> aggregates;

  std::vector<storage::memory::Column> columns;  // the outputs' names and types
  std::vector<expr::CompiledExpr> outputs;
  // For each output: the aggregate it is exactly, if any (its cell is the
  // aggregate's own text, such as AVG's exact decimal; its sort key the
  // aggregate's value).
  std::vector<std::optional<size_t>> output_aggregate;
  // For each output that reads one table column: the source and the
  // column's index in it (for the column's announced type and origin).
  std::vector<std::optional<std::pair<size_t, size_t>>> output_source;
  // For each output: the decimals its numbers show, -1 for none. A DECIMAL
  // column keeps its scale through joins, and so do SUM, MIN and MAX of one;
  // AVG of one shows four more.
  std::vector<int> output_scale;
  // For each output computed by an expression whose type follows from the
  // expression (ExpressionResultColumn): its announced column, the same
  // whether rows are read or only described.
  std::vector<std::optional<Column>> output_typed;

  std::optional<expr::CompiledExpr> having;
  std::vector<ArmSortKey> order;
  bool distinct = false;
  uint64_t offset = 0;
  std::optional<uint64_t> count;

  // Conditions built for NATURAL and USING; the compiled forms own their
  // data, these are kept only while compiling.
  std::vector<std::unique_ptr<parser::Expr>> derived;

  uint32_t aggregate_pos(size_t i) const { return width + static_cast<uint32_t>(i); }
  uint32_t output_pos(size_t j) const {
    return width + static_cast<uint32_t>(aggregates.size() + j);
  }
};

// Plans one SELECT. With `order_and_limit` false the statement's ORDER BY
// and LIMIT are left to the caller (they belong to a whole UNION); with
// `evaluate_limit` false the LIMIT values are not read (placeholders of a
// statement being prepared).
common::Result<ArmPlan> PlanArm(const parser::SelectStatement& s, const StatementContext& ctx,
                                const operators::SourceResolver& resolve, bool order_and_limit,
                                bool evaluate_limit);

// Whether `name` is an aggregate this path computes.
bool IsComputedAggregate(std::string_view name);

}  // namespace brenvik::sql::executor::planning
