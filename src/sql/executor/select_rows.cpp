/*
 * Turns the rows that passed WHERE into the final result, along one of two paths. Without ORDER
 * BY, Offer projects and limits rows as they come and Finish just hands them over. With ORDER BY,
 * Offer stores rows with their sort keys, and Finish sorts them, cuts out the LIMIT window and
 * projects what is left. DISTINCT needs the projected cells, so it makes both paths project in
 * Offer.
 */
#include "sql/executor/select_rows.h"

#include <algorithm>
#include <limits>

namespace brenvik::sql::executor::select_internal {

namespace {

Value CellOf(const expr::Value& v) {
  if (v.is_null()) return Value{"NULL", true};
  return Value{v.ToText(), false};
}

// A byte string that two projected rows share exactly when their cells are
// equal (NULL only equal to NULL).
std::string DistinctKey(const Row& cells) {
  // The length before each text keeps cell borders apart: ("ab", "c") and ("a", "bc") join to the
  // same text but differ in lengths. The leading byte separates NULL from the text "NULL".
  std::string key;
  for (const Value& c : cells) {
    if (c.is_null) {
      key.push_back('\0');
      continue;
    }
    key.push_back('\1');
    uint64_t n = c.data.size();
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(c.data);
  }
  return key;
}

}  // namespace

RowCollector::RowCollector(const SelectPlan& plan, const expr::EvalContext& ctx)
    : plan_(plan), ctx_(ctx), kinds_(plan.outputs.size()) {
  if (plan.count.has_value()) {
    uint64_t max = std::numeric_limits<uint64_t>::max();
    // LIMIT 10 OFFSET 5 keeps 15 rows. A sum past the 64-bit range is held at the maximum, since
    // wrapping round would keep too few.
    keep_ = *plan.count > max - plan.offset ? max : plan.offset + *plan.count;
    bounded_ = !plan.order.empty();
  }
}

common::Result<Row> RowCollector::Project(expr::RowView view) {
  Row cells;
  cells.reserve(plan_.outputs.size());
  for (size_t i = 0; i < plan_.outputs.size(); ++i) {
    ASSIGN_OR_RETURN(expr::Value v, plan_.outputs[i].Eval(view, ctx_));
    if (!plan_.sources[i].has_value()) kinds_[i].Add(v);
    cells.push_back(CellOf(v));
  }
  return cells;
}

// Asking also records the key, so this may be called only once per row.
bool RowCollector::SeenBefore(const Row& cells) { return !seen_.insert(DistinctKey(cells)).second; }

common::Result<bool> RowCollector::Offer(storage::memory::Row&& source, expr::RowView view) {
  if (plan_.order.empty()) return OfferUnordered(view);
  return OfferOrdered(std::move(source), view);
}

common::Result<bool> RowCollector::OfferUnordered(expr::RowView view) {
  // Without DISTINCT, skipped rows are not even projected. With it, the offset counts distinct
  // rows: OFFSET 1 over a, a, b skips the first a, drops the second as a repeat and returns b.
  if (!plan_.distinct && skipped_ < plan_.offset) {
    ++skipped_;
    return true;
  }
  ASSIGN_OR_RETURN(Row cells, Project(view));
  if (plan_.distinct) {
    if (SeenBefore(cells)) return true;
    if (skipped_ < plan_.offset) {
      ++skipped_;
      return true;
    }
  }
  out_.push_back(std::move(cells));
  return !plan_.count.has_value() || out_.size() < *plan_.count;
}

bool RowCollector::Less(const Entry& a, const Entry& b) const {
  for (size_t i = 0; i < plan_.order.size(); ++i) {
    int c = expr::SortCompare(a.keys[i], b.keys[i]);
    if (c != 0) return plan_.order[i].descending ? c > 0 : c < 0;
  }
  // Arrival order settles ties, even under DESC, so a plain sort gives a repeatable order.
  return a.seq < b.seq;
}

common::Result<bool> RowCollector::OfferOrdered(storage::memory::Row&& source, expr::RowView view) {
  Entry e;
  e.seq = next_seq_++;
  e.keys.reserve(plan_.order.size());
  for (const SortKey& k : plan_.order) {
    // Keys are evaluated before `source` is moved, because `view` may point into it.
    ASSIGN_OR_RETURN(expr::Value v, plan_.KeyExpr(k).Eval(view, ctx_));
    e.keys.push_back(std::move(v));
  }
  if (plan_.distinct) {
    ASSIGN_OR_RETURN(e.cells, Project(view));
    if (SeenBefore(e.cells)) return true;
    e.projected = true;
  }
  auto worse = [this](const Entry& a, const Entry& b) { return Less(a, b); };
  if (!bounded_ || entries_.size() < keep_) {
    if (!e.projected) e.source = std::move(source);
    entries_.push_back(std::move(e));
    if (bounded_) std::ranges::push_heap(entries_, worse);
    return true;
  }
  // The heap's front is the worst row kept. For ascending LIMIT 2 over 5, 3, 4, the 4 sorts before
  // the front 5 and replaces it. The keep_ test comes first because an empty heap has no front.
  if (keep_ == 0 || !Less(e, entries_.front())) return true;
  if (!e.projected) e.source = std::move(source);
  std::ranges::pop_heap(entries_, worse);
  entries_.back() = std::move(e);
  std::ranges::push_heap(entries_, worse);
  return true;
}

common::Result<std::vector<Row>> RowCollector::Finish() {
  if (plan_.order.empty()) return std::move(out_);
  std::ranges::sort(entries_, [this](const Entry& a, const Entry& b) { return Less(a, b); });
  std::vector<Row> rows;
  uint64_t end = entries_.size();
  // With offset 5, count 10 and 8 entries, end is 8 and three rows come out. An offset at or past
  // the end gives none, which also keeps the subtraction below from wrapping.
  if (plan_.count.has_value()) end = std::min<uint64_t>(end, keep_);
  if (plan_.offset >= end) return rows;
  rows.reserve(end - plan_.offset);
  expr::Scope const& scope = plan_.scope;
  expr::MapRowBinder binder(scope, plan_.positions);
  for (uint64_t i = plan_.offset; i < end; ++i) {
    Entry& e = entries_[i];
    if (e.projected) {
      rows.push_back(std::move(e.cells));
      continue;
    }
    // The view from Offer is gone by now, so the stored row is bound afresh. Rows before the
    // offset are not projected here.
    ASSIGN_OR_RETURN(Row cells, Project(binder.Bind(e.source)));
    rows.push_back(std::move(cells));
  }
  return rows;
}

}  // namespace brenvik::sql::executor::select_internal
