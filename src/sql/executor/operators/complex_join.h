#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "common/status.h"
#include "sql/executor/operators/row_source.h"
#include "sql/executor/planning/complex_plan.h"
#include "sql/executor/statement_context.h"

// Internal to the complex SELECT: reading the sources and joining them.
namespace brenvik::sql::executor::operators {

// Above this many rows on either side an equality join hashes; at or below
// it the nested loop evaluates the condition for every pair. Both give the
// same rows (the hash only proposes candidates; the ON condition decides).
inline constexpr size_t kHashJoinThreshold = 50;

// Calls `sink` with every joined row (plan.width cells) that the joins
// produce and that passes the WHERE, until it returns false. The first
// source is read through an index when the WHERE pins one of its columns
// (row_selection.h). Tables are streamed (Table::StreamRowValues), so a
// sink that sends rows to a client that reads slowly holds up no writer;
// with `held` (a sink that sends nothing before the last row, such as a
// grouping) each pass over a table reads under one hold of its lock
// instead, which costs less. Fails with the sources' read errors, the
// first evaluation error of an ON or WHERE condition, or kQueryInterrupted.
common::Status ProduceJoinedRows(const planning::ArmPlan& plan, const StatementContext& ctx,
                                 const std::function<common::Result<bool>(SourceRow&&)>& sink,
                                 bool held = false);

}  // namespace brenvik::sql::executor::operators
