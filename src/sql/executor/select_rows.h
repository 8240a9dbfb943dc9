#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/status.h"
#include "sql/executor/result.h"
#include "sql/executor/result_columns.h"
#include "sql/executor/select_plan.h"
#include "sql/expr/eval_context.h"
#include "sql/expr/row_view.h"
#include "sql/expr/value.h"
#include "storage/memory/row.h"

// Internal to SELECT: collects the rows that passed WHERE and applies
// DISTINCT, ORDER BY and LIMIT to them.
namespace brenvik::sql::executor::select_internal {

// Without ORDER BY, rows are projected as they arrive and the collector
// asks for no more once offset+count rows are taken. With ORDER BY, each
// row's sort keys are computed and, under a LIMIT, only the best
// offset+count rows are kept (a bounded heap); the stored rows are
// projected at the end, only for the rows returned. Ties keep arrival
// order. Owned by one statement; not thread-safe.
class RowCollector {
 public:
  // REQUIRES: `plan` and `ctx` outlive the collector.
  RowCollector(const SelectPlan& plan, const expr::EvalContext& ctx);

  // Offers a row that passed WHERE; `view` is that row as the plan's
  // expressions read it (it may point into `source`). Returns false when
  // no further row can change the result. Fails with the first evaluation
  // error of a select item or a sort key.
  common::Result<bool> Offer(storage::memory::Row&& source, expr::RowView view);

  // The result rows, in order. Call once, after the last Offer.
  common::Result<std::vector<Row>> Finish();

  // Per output, the kinds of the values projected into the result so far.
  const std::vector<ResultKind>& kinds() const { return kinds_; }

 private:
  struct Entry {
    std::vector<expr::Value> keys;
    uint64_t seq = 0;
    storage::memory::Row source;  // when !projected
    Row cells;                    // when projected
    bool projected = false;
  };
  struct Worse;

  common::Result<Row> Project(expr::RowView view);
  // True when the projected row was seen before (DISTINCT).
  bool SeenBefore(const Row& cells);
  common::Result<bool> OfferUnordered(expr::RowView view);
  common::Result<bool> OfferOrdered(storage::memory::Row&& source, expr::RowView view);
  bool Less(const Entry& a, const Entry& b) const;

  const SelectPlan& plan_;
  const expr::EvalContext& ctx_;
  std::vector<ResultKind> kinds_;
  std::unordered_set<std::string> seen_;
  uint64_t skipped_ = 0;        // rows skipped for the offset (unordered path)
  std::vector<Row> out_;        // unordered path
  std::vector<Entry> entries_;  // ordered path: a max-heap by Less while bounded
  uint64_t next_seq_ = 0;
  bool bounded_ = false;
  uint64_t keep_ = 0;  // offset + count, when bounded
};

}  // namespace brenvik::sql::executor::select_internal
