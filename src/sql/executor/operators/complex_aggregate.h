#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"
#include "sql/executor/operators/key_set.h"
#include "sql/executor/planning/complex_plan.h"
#include "sql/executor/spill/distinct_spill.h"
#include "sql/executor/spill/external_sort.h"
#include "sql/executor/statement_memory.h"
#include "sql/expr/eval_context.h"
#include "sql/expr/row_view.h"
#include "sql/expr/value.h"
#include "types/decimal.h"

// Internal to the complex SELECT: the running state of one aggregate over
// one group.
//
//   COUNT(*) counts rows; COUNT(e) the rows where e is not NULL (every
//   argument, for COUNT(DISTINCT a, b)).
//   SUM and AVG of integers add exactly (128 bits): SUM is an integer (ERR
//   1690 beyond 64 bits), AVG the exact quotient as a decimal with four
//   places. SUM and AVG of exact decimals (a DECIMAL(p,s) column, decimal
//   arithmetic) add exactly: SUM is a decimal of the largest scale added
//   (s), AVG the quotient with 4 more decimals (at most 30), rounded half
//   away from zero; ERR 1690 beyond 65 digits. A float or a text among the
//   values makes the sum a double (a text by its number, 0 when it is
//   none).
//   MIN and MAX keep the least / greatest value in SortCompare order.
//   GROUP_CONCAT joins the texts of the rows whose arguments are all non-NULL
//   (a row's arguments written one after the other) with the separator, in
//   the order of its ORDER BY items (ties in arrival order), cut to the
//   aggregate's max_length bytes at a whole character.
//   Over no rows (or only NULLs) all but COUNT are NULL. DISTINCT counts
//   each value (tuple of values) once.
//
// Bound to a MemoryHold, the values DISTINCT remembers and GROUP_CONCAT's
// ordered parts count against it; past it DISTINCT's further values (not
// among those remembered) and the parts go to temporary files, taken in by
// Finish: the values not seen before in arrival order, the parts merged
// in their order.
namespace brenvik::sql::executor::operators {

__extension__ using Int128 = __int128;
__extension__ using Uint128 = unsigned __int128;

class Accumulator {
 public:
  explicit Accumulator(const planning::Aggregate& agg)
      : agg_(&agg), sum_scale_(agg.scale > 0 ? agg.scale : 0) {}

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
  // Whether AddDecimalCell may stand for Add: SUM or AVG, without
  // DISTINCT, of one plain DECIMAL column.
  bool TakesDecimals() const;
  // As Add for a row whose argument column holds the canonical decimal
  // text `canonical` (the columnar path). Call only when TakesDecimals().
  void AddDecimalCell(std::string_view canonical) {
    ++count_;
    AddDecimal(canonical);
  }

  // Counts what the aggregate holds against `hold` and spills past it;
  // `poll` (may be null) is asked between rows of a merge. REQUIRES:
  // `hold` outlives the accumulator; call before the first Add.
  void Bind(MemoryHold* hold, const std::function<common::Status()>* poll);
  // Takes in what was put on disk. Call once after the last Add and before
  // Result. Fails with the temporary files' errors or those of the values.
  common::Status Finish();

  // The aggregate's value. Fails with kNumericOverflow for a SUM beyond the
  // 64-bit range.
  common::Result<expr::Value> Result() const;

  // The bytes an accumulator of `agg` may hold before its values grow
  // (DISTINCT's values and GROUP_CONCAT's text are counted as they come):
  // itself and the parts made on demand its kind may need.
  static size_t HeldBytes(const planning::Aggregate& agg);

 private:
  // One row's text of GROUP_CONCAT with ORDER BY, and its sort keys.
  struct ConcatPart {
    std::vector<expr::Value> keys;
    std::string text;
  };
  // A DISTINCT value put aside: its key, arrival number, the arguments and
  // GROUP_CONCAT's ORDER BY values.
  struct DistinctItem {
    std::string key;
    uint64_t seq = 0;
    std::vector<expr::Value> args;
    std::vector<expr::Value> keys;
  };
  // What the accumulator took from its hold, given back when it goes
  // (moved with it). It takes a chunk at a time and spends it, so that a
  // value costs the bound's bookkeeping only now and then.
  struct Held {
    static constexpr size_t kChunk = 16 * 1024;
    Held() = default;
    Held(Held&& o) noexcept
        : hold(o.hold), bytes(std::exchange(o.bytes, 0)), credit(std::exchange(o.credit, 0)) {}
    Held& operator=(Held&& o) noexcept {
      if (this != &o) {
        Give();
        hold = o.hold;
        bytes = std::exchange(o.bytes, 0);
        credit = std::exchange(o.credit, 0);
      }
      return *this;
    }
    ~Held() { Give(); }
    // Counts `n` more bytes held; fails with the hold's error past it.
    common::Status Take(size_t n) {
      if (credit >= n) {
        credit -= n;
        return {};
      }
      if (hold->Add(kChunk + n).ok()) {
        bytes += kChunk + n;
        credit += kChunk;
        return {};
      }
      RETURN_IF_ERROR(hold->Add(n));
      bytes += n;
      return {};
    }
    void Give() {
      if (hold != nullptr) hold->Remove(bytes);
      bytes = 0;
      credit = 0;
    }
    MemoryHold* hold = nullptr;
    size_t bytes = 0;   // taken from the hold
    size_t credit = 0;  // of those, not spent yet
  };
  // The files of a bound accumulator past its share.
  struct Spill {
    std::function<common::Status()> poll;
    std::unique_ptr<spill::DeferredDistinct<DistinctItem>> distinct;
    std::unique_ptr<spill::ExternalSort<ConcatPart>> parts;
    uint64_t arrivals = 0;
    bool distinct_full = false;
    size_t parts_over = 0;  // bytes of parts_ held past the share
  };

  // A DISTINCT row whose key waits to be looked up (see pending_).
  struct Pending {
    std::string key;
    uint64_t hash = 0;
    std::vector<expr::Value> args;
    std::vector<expr::Value> keys;
  };
  // Rows a key waits in pending_ before it is looked up, and the keys
  // remembered from which the set is large enough to miss the cache.
  static constexpr size_t kLookAhead = 16;
  static constexpr size_t kPendingFrom = 8192;

  // The part of Add after DISTINCT: counts the row and adds its values.
  common::Status Apply(std::span<expr::Value> args, std::vector<expr::Value>&& keys);
  // Whether the argument key (of KeySet::HashOf `hash`) was seen; puts the
  // values aside past the share.
  common::Result<bool> DistinctSeen(std::string&& key, uint64_t hash, std::span<expr::Value> args,
                                    std::vector<expr::Value>& keys);
  // DISTINCT's part of Add for a bound accumulator: the row's key looked up
  // now, or queued in pending_ once the set is large.
  common::Status AddDistinct(std::string&& key, std::span<expr::Value> args,
                             std::vector<expr::Value>&& keys);
  // Looks up the oldest row of pending_ and applies it when it is new.
  common::Status LookUpOldest();
  common::Status KeepPart(ConcatPart&& part);
  static bool PartLess(const std::vector<planning::ConcatOrder>& items, const ConcatPart& a,
                       const ConcatPart& b);

  void AddNumber(const expr::Value& v);
  void AddDecimal(std::string_view canonical);
  // Raises the exact sum's scale to `scale` decimals.
  void RaiseScale(int scale);
  // The exact sum: int_sum_ and wide_sum_ together, at sum_scale_.
  types::Decimal ExactSum() const;
  common::Status AddConcat(std::span<expr::Value> args, std::vector<expr::Value>&& keys);
  std::string OrderedConcat() const;
  bool SeenBefore(std::string key);
  bool Scaled() const { return agg_->scale >= 0; }

  // Kept apart, made when first needed: what only DISTINCT and
  // GROUP_CONCAT hold, so that the many groups of a grouping by COUNT, SUM
  // and the like stay small.
  struct PendingRing;
  struct Extra {
    std::string concat;  // GROUP_CONCAT without ORDER BY
    // GROUP_CONCAT without ORDER BY past its share: its text went into
    // parts (in arrival order) and what follows goes there too, so that it
    // spills as the ordered parts do; parts_text counts their bytes.
    bool concat_parts = false;
    size_t parts_text = 0;
    std::vector<ConcatPart> parts;  // GROUP_CONCAT with ORDER BY
    std::unique_ptr<KeySet> seen;   // DISTINCT
    std::unique_ptr<PendingRing> pending;
    Held held;
    std::unique_ptr<Spill> spill;  // when bound
    bool parts_merged = false;     // concat holds the merged parts
  };
  // A ring of the last rows of a bound DISTINCT over a large set: each
  // key's slot is fetched when its row arrives and looked up kLookAhead
  // rows later, in arrival order, so that the cache misses of neighbouring
  // rows overlap instead of each stalling the row. Emptied by Finish.
  struct PendingRing {
    std::array<Pending, kLookAhead> rows;
    size_t first = 0;
    size_t count = 0;
  };

  Extra& extra() {
    if (extra_ == nullptr) extra_ = std::make_unique<Extra>();
    return *extra_;
  }
  Spill* spill() const { return extra_ == nullptr ? nullptr : extra_->spill.get(); }
  void KeepBest(expr::Value&& v);
  types::DecimalUnits& Wide();

  const planning::Aggregate* agg_;
  int64_t count_ = 0;
  // The exact sum in units of 10^-sum_scale_: int_sum_ while it stays
  // small, with *wide_sum_ (made when needed) taking what would pass 2^120.
  Int128 int_sum_ = 0;
  double float_sum_ = 0;
  int sum_scale_ = 0;
  bool decimals_ = false;  // an exact decimal was added
  bool inexact_ = false;   // a float or a text was added
  std::unique_ptr<types::DecimalUnits> wide_sum_;
  std::unique_ptr<expr::Value> best_;  // MIN / MAX, once a value came
  std::unique_ptr<Extra> extra_;
};

// Appends a key of `v` that two values share exactly when they are the same
// value for grouping and DISTINCT: NULL with NULL, numbers by value (1 and
// 1.0 alike), texts by their bytes.
void AppendGroupKey(const expr::Value& v, std::string& key);

}  // namespace brenvik::sql::executor::operators
