#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Where a SELECT's joins are planned: the order the FROM sources are joined
// in, which conditions filter a source's rows before it is joined, which
// equalities find the matching rows of a source (the join keys), and where
// every other condition is checked.
//
// The planner sees each condition as the set of sources it reads (the
// executor compiles the conditions and tells which row positions each one
// reads). The joined row keeps its layout whatever the order: each source's
// cells stay at that source's offset, so the order changes only the work,
// never the rows.
//
// Rules that keep the rows independent of the plan:
//  - The order changes only when every join is inner (comma joins, JOIN,
//    CROSS JOIN); with an outer join the sources are joined in FROM order.
//  - A condition of WHERE, or of an inner join's ON, runs as soon as every
//    source it reads is joined, but never before a RIGHT JOIN that pads one
//    of those sources (a RIGHT JOIN pads the sources before it in its own
//    comma-separated FROM item).
//    When it reads one source alone and that source is never padded with
//    NULLs, it filters the source's rows before the join.
//  - An outer join's ON decides which pairs match: its terms that read
//    only the source joined in filter that source's rows; the others are
//    checked for each pair. WHERE terms that read a source an outer join
//    pads run after that join.
namespace brenvik::sql::executor::planning {

enum class JoinKind { kInner, kLeft, kRight };

// One FROM source as the planner sees it.
struct SourceInfo {
  uint32_t first = 0;   // its first row position
  uint32_t width = 0;   // its number of columns
  // Its number of rows, when known without reading them.
  std::optional<uint64_t> rows;
  // How the FROM clause joins it to the sources before it (ignored for the
  // first source).
  JoinKind kind = JoinKind::kInner;
  // The comma-separated FROM item it belongs to (`FROM a, b RIGHT JOIN c`:
  // a is of item 0, b and c of item 1). A RIGHT JOIN pads only the sources
  // of its own item.
  size_t item = 0;
  // For each column (by index in the source): whether its values are
  // unique, so an equality with a constant finds at most one row.
  std::vector<bool> unique;
};

// One condition: a top-level AND term of WHERE or of an ON.
struct ConditionInfo {
  // The FROM item whose ON (or NATURAL / USING) it belongs to, or nullopt
  // for a term of WHERE.
  std::optional<size_t> on_of;
  // The row positions it reads, ascending.
  std::vector<uint32_t> reads;
  // When it is `x = y` of two column reads: their positions.
  std::optional<std::pair<uint32_t, uint32_t>> equality;
  // When it is `x = constant` of one column read: the column's position.
  std::optional<uint32_t> pinned;
};

// An equality used to find the rows of the source being joined: `outer`
// is a position of a source joined earlier, `inner` one of this source.
struct KeyPair {
  uint32_t outer = 0;
  uint32_t inner = 0;
};

struct JoinPlanStep {
  size_t source = 0;
  // How this source joins the sources of the steps before it (the first
  // step: kInner, it is read alone).
  JoinKind kind = JoinKind::kInner;
  // Conditions (indexes into the conditions given) that filter this
  // source's rows before the join: they read this source alone.
  std::vector<size_t> filters;
  // Whether the WHERE may choose this source's rows through an index (the
  // source is never padded with NULLs, so a WHERE term over it alone holds
  // for every row that reaches the result).
  bool where_filters = false;
  // Equalities with earlier sources that find this source's matching rows.
  std::vector<KeyPair> keys;
  // For an outer join: the conditions that decide whether a pair matches
  // (an unmatched row is padded with NULLs).
  std::vector<size_t> match;
  // Conditions checked on the joined row once this step's source is in it
  // (after the padding of an outer join).
  std::vector<size_t> after;
  // The planner's estimate of the rows the steps up to this one produce.
  double estimate = 0;
  // The first step of this source's FROM item (FROM order is kept when an
  // outer join is there, so an item's steps follow each other).
  size_t item_first = 0;
};

struct JoinPlan {
  std::vector<JoinPlanStep> steps;  // in the order the sources are joined
};

// Plans the joins of `sources` (FROM order; at least one) under
// `conditions`. Every condition is placed exactly once (as a filter, a
// match condition or an after condition; one that reads no source runs
// with the first step's, or with the outer join's whose ON it belongs
// to); the key pairs are taken from equalities that are also checked
// where they are placed.
JoinPlan PlanJoins(const std::vector<SourceInfo>& sources,
                   const std::vector<ConditionInfo>& conditions);

}  // namespace brenvik::sql::executor::planning
