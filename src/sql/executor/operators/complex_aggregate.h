#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/status.h"
#include "sql/executor/planning/complex_plan.h"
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
//   places (its sort value a double). SUM and AVG of a DECIMAL(p,s) column
//   add its values scaled to integers: SUM shows s decimals, AVG s + 4. A
//   float or a text among the values makes the sum a double (a text by its
//   number, 0 when it is none).
//   MIN and MAX keep the least / greatest value in SortCompare order.
//   GROUP_CONCAT joins the texts of the rows whose arguments are all non-NULL
//   (a row's arguments written one after the other) with the separator, in
//   the order of its ORDER BY items (ties in arrival order), cut to the
//   aggregate's max_length bytes at a whole character.
//   Over no rows (or only NULLs) all but COUNT are NULL. DISTINCT counts
//   each value (tuple of values) once.
namespace brenvik::sql::executor::operators {

__extension__ using Int128 = __int128;
__extension__ using Uint128 = unsigned __int128;

class Accumulator {
 public:
  explicit Accumulator(const planning::Aggregate& agg) : agg_(&agg) {}

  // Adds the row the aggregate's arguments are evaluated over. Fails with
  // the arguments' evaluation errors.
  common::Status Add(expr::RowView row, const expr::EvalContext& ctx);
  // Counts `n` more rows for COUNT(*).
  void AddStarRows(int64_t n) { count_ += n; }
  // Whether AddInteger may stand for Add: COUNT, SUM, AVG, MIN or MAX,
  // without DISTINCT, of one plain column that is no DECIMAL or temporal
  // one.
  bool TakesIntegers() const;
  // As Add for a row whose argument column holds the signed integer `v`
  // (the columnar path, without evaluating the argument). Call only when
  // TakesIntegers().
  void AddInteger(int64_t v);

  // The aggregate's value. Fails with kNumericOverflow for a SUM beyond the
  // 64-bit range.
  common::Result<expr::Value> Result() const;

  // The cell text when it differs from the value's own text form: AVG of
  // integers, SUM and AVG of a DECIMAL column as exact decimals.
  std::optional<std::string> ExactText() const;

 private:
  // One row's text of GROUP_CONCAT with ORDER BY, and its sort keys.
  struct ConcatPart {
    std::vector<expr::Value> keys;
    std::string text;
  };

  void AddNumber(const expr::Value& v);
  common::Status AddConcat(std::span<expr::Value> args, expr::RowView row,
                           const expr::EvalContext& ctx);
  std::string OrderedConcat() const;
  bool SeenBefore(std::string key);
  // The decimals the exact text shows: 4 for AVG of integers, the scale of
  // a DECIMAL argument (plus 4 for AVG).
  int ExactScale() const;
  bool Scaled() const { return agg_->scale >= 0; }

  const planning::Aggregate* agg_;
  int64_t count_ = 0;
  Int128 int_sum_ = 0;
  double float_sum_ = 0;
  bool inexact_ = false;  // a float or a text was added
  expr::Value best_;      // MIN / MAX
  std::string concat_;    // GROUP_CONCAT without ORDER BY
  std::vector<ConcatPart> parts_;  // GROUP_CONCAT with ORDER BY
  std::unique_ptr<std::unordered_set<std::string>> seen_;  // DISTINCT
};

// Appends a key of `v` that two values share exactly when they are the same
// value for grouping and DISTINCT: NULL with NULL, numbers by value (1 and
// 1.0 alike), texts by their bytes.
void AppendGroupKey(const expr::Value& v, std::string& key);

}  // namespace brenvik::sql::executor::operators
