#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/status.h"
#include "sql/executor/complex_plan.h"
#include "sql/expr/eval_context.h"
#include "sql/expr/row_view.h"
#include "sql/expr/value.h"

// Internal to the complex SELECT: the running state of one aggregate over
// one group.
//
//   COUNT(*) counts rows; COUNT(e) the rows where e is not NULL (every
//   argument, for COUNT(DISTINCT a, b)).
//   SUM and AVG of integers add exactly (128 bits): SUM is an integer (ERR
//   1690 beyond 64 bits), AVG the exact quotient as a decimal with four
//   places (its sort value a double). A float or a text among the values
//   makes the sum a double (a text by its number, 0 when it is none).
//   MIN and MAX keep the least / greatest value in SortCompare order.
//   GROUP_CONCAT joins the non-NULL values' texts with the separator.
//   Over no rows (or only NULLs) all but COUNT are NULL. DISTINCT counts
//   each value (tuple of values) once.
namespace brenvik::sql::executor::complex_internal {

__extension__ using Int128 = __int128;
__extension__ using Uint128 = unsigned __int128;

class Accumulator {
 public:
  explicit Accumulator(const Aggregate& agg) : agg_(&agg) {}

  // Adds the row the aggregate's arguments are evaluated over. Fails with
  // the arguments' evaluation errors.
  common::Status Add(expr::RowView row, const expr::EvalContext& ctx);
  // Counts `n` more rows for COUNT(*).
  void AddStarRows(int64_t n) { count_ += n; }

  // The aggregate's value. Fails with kNumericOverflow for a SUM beyond the
  // 64-bit range.
  common::Result<expr::Value> Result() const;

  // The cell text when it differs from the value's own text form: AVG of
  // integers as an exact decimal.
  std::optional<std::string> ExactText() const;

 private:
  void AddNumber(const expr::Value& v);
  bool SeenBefore(std::string key);

  const Aggregate* agg_;
  int64_t count_ = 0;
  Int128 int_sum_ = 0;
  double float_sum_ = 0;
  bool inexact_ = false;  // a float or a text was added
  expr::Value best_;      // MIN / MAX
  std::string concat_;    // GROUP_CONCAT
  std::unique_ptr<std::unordered_set<std::string>> seen_;  // DISTINCT
};

// Appends a key of `v` that two values share exactly when they are the same
// value for grouping and DISTINCT: NULL with NULL, numbers by value (1 and
// 1.0 alike), texts by their bytes.
void AppendGroupKey(const expr::Value& v, std::string& key);

}  // namespace brenvik::sql::executor::complex_internal
