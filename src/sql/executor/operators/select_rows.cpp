/*
 * Takes the rows a SELECT offers, applies DISTINCT, ORDER BY, offset and count, and hands
 * projected rows to the emit callback. Without an order, a row is projected and emitted as it
 * arrives. With one, rows become entries, held in a heap of the best offset+count or in a list
 * that can spill to disk as runs, and Finish emits them. Rows that DISTINCT cannot decide at once
 * are put aside and settled in Finish as well, so Finish must follow the last offered row. Arrival
 * numbers from next_seq_ break ties between equal keys.
 */
#include "sql/executor/operators/select_rows.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "sql/executor/result_columns.h"
#include "sql/executor/row_sink.h"
#include "sql/executor/spill/row_codec.h"

namespace brenvik::sql::executor::operators {

using planning::SelectPlan;
using planning::SortKey;

namespace {

// The kind of the result cell of a non-null value of type `type`.
CellKind KindOf(expr::ValueType type) {
  // Booleans share the integer kind, and a type without a case here becomes text. ProjectInto
  // handles null before it asks.
  switch (type) {
    case expr::ValueType::kInt:
    case expr::ValueType::kBool:
      return CellKind::kInt;
    case expr::ValueType::kUint:
      return CellKind::kUint;
    case expr::ValueType::kFloat:
      return CellKind::kFloat;
    case expr::ValueType::kDecimal:
      return CellKind::kDecimal;
    default:
      return CellKind::kText;
  }
}

// About how many bytes a stored row's cells hold.
size_t SourceBytes(const std::vector<storage::memory::Value>& cells) {
  size_t n = cells.capacity() * sizeof(storage::memory::Value);
  for (const storage::memory::Value& value : cells) {
    // A text of up to 15 bytes counts only as its Value; a longer one adds the capacity of its
    // buffer.
    if (const auto* s = std::get_if<std::string>(&value); s != nullptr && s->size() > 15) {
      n += s->capacity();
    }
  }
  return n;
}

// A byte string that two projected rows share exactly when their cells are
// equal (NULL only equal to NULL).
std::string DistinctKey(const Row& cells) {
  std::string key;
  for (const Value& c : cells) AppendRowKey(c, key);
  return key;
}

}  // namespace

// The marker byte keeps a NULL apart from the text "NULL", which ProjectInto also stores in a NULL
// cell's data. The length before the data keeps cell borders apart: ("ab", "c") and ("a", "bc")
// would otherwise give the same key.
void AppendRowKey(const Value& cell, std::string& key) {
  if (cell.is_null) {
    key.push_back('\0');
    return;
  }
  key.push_back('\1');
  uint64_t n = cell.data.size();
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
  key.append(cell.data);
}

RowCollector::RowCollector(const SelectPlan& plan, const expr::EvalContext& ctx,
                           StatementMemory* memory, Emit emit)
    : plan_(plan),
      ctx_(ctx),
      emit_(std::move(emit)),
      sort_memory_(memory, HeldFor::kSort),
      distinct_memory_(memory, HeldFor::kDistinct) {
  if (plan.count.has_value()) {
    uint64_t max = std::numeric_limits<uint64_t>::max();
    // With offset 5 and count 10 the first 15 sorted rows matter. A sum past the 64-bit range is
    // held at the maximum instead of wrapping to a small number, which would drop wanted rows.
    keep_ = *plan.count > max - plan.offset ? max : plan.offset + *plan.count;
    bounded_ = !plan.order.empty();
  }
  key_columns_.reserve(plan.order.size());
  for (const SortKey& k : plan.order) {
    // A key that is a plain column is compared inside the stored row; any other key has no
    // position here and is evaluated into the entry's `keys`.
    key_columns_.push_back(plan.KeyExpr(k).plain_column());
    keys_read_source_ = keys_read_source_ || key_columns_.back().has_value();
  }
  // This is true for an empty order too, but it is read only where an order exists.
  all_keys_in_place_ =
      std::ranges::all_of(key_columns_, [](const auto& c) { return c.has_value(); });
}

common::Result<Row> RowCollector::Project(expr::RowView view) {
  Row cells;
  RETURN_IF_ERROR(ProjectInto(view, cells));
  return cells;
}

common::Status RowCollector::ProjectInto(expr::RowView view, Row& cells) {
  cells.resize(plan_.outputs.size());
  for (size_t i = 0; i < plan_.outputs.size(); ++i) {
    Value& cell = cells[i];
    // The cell may still hold the previous row's text, as scratch_ is reused.
    cell.data.clear();
    ASSIGN_OR_RETURN(expr::ValueType type, plan_.outputs[i].EvalText(view, ctx_, cell.data));
    if (type == expr::ValueType::kNull) {
      cell.data = "NULL";
      cell.is_null = true;
      cell.kind = CellKind::kNone;
    } else {
      cell.is_null = false;
      cell.kind = KindOf(type);
      if (i < plan_.typed.size() && plan_.typed[i].has_value()) ConformCell(*plan_.typed[i], cell);
    }
  }
  return {};
}

// True tells the caller not to pass the row on now: either an equal row came before, or the key
// set could not decide and the row was put aside. In the second case `*e` has been moved from, and
// Finish brings the row back if it turns out to be the first of its kind.
common::Result<bool> RowCollector::SeenBefore(const Row& cells, Entry* e) {
  std::string key = DistinctKey(cells);
  ASSIGN_OR_RETURN(spill::SeenKeys::Seen seen, seen_.Check(key));
  if (seen == spill::SeenKeys::Seen::kBefore) return true;
  if (seen == spill::SeenKeys::Seen::kNew) return false;
  // The unordered path comes with an entry that has only its arrival number, so the cells are
  // copied in. The ordered path has projected already, and there `cells` refers to e->cells
  // itself.
  if (!e->projected) {
    e->cells = cells;
    e->projected = true;
  }
  RETURN_IF_ERROR(PutAside(std::move(key), std::move(*e)));
  return true;
}

common::Status RowCollector::PutAside(std::string&& key, Entry&& e) {
  if (aside_ == nullptr) {
    aside_ = std::make_unique<spill::DeferredDistinct<Aside>>(
        distinct_memory_.temp_files(), distinct_memory_.TableName(),
        spill::DeferredDistinct<Aside>::Codec{
            .encode =
                [](const Aside& a, std::string& out) {
                  spill::RecordWriter w(out);
                  w.Bytes(a.key);
                  EncodeEntry(a.entry, out);
                },
            .decode =
                [](std::string_view in, Aside& a) {
                  spill::RecordReader r(in);
                  uint64_t n = 0;
                  // Testing n against the whole record first keeps head + n below from overflowing
                  // on a damaged length.
                  if (!r.Length(n) || n > in.size()) return false;
                  // The bytes the length itself took. If that is 1 and n is 5, the key is bytes 1
                  // to 5 and the entry starts at byte 6.
                  const size_t head = in.size() - r.left();
                  if (head + n > in.size()) return false;
                  a.key.assign(in.substr(head, static_cast<size_t>(n)));
                  if (!DecodeEntry(in.substr(head + static_cast<size_t>(n)), a.entry)) return false;
                  // The record has no arrival number of its own beside the key; it is restored
                  // from the entry.
                  a.seq = a.entry.seq;
                  return true;
                },
            .bytes = [](const Aside& a) { return a.key.capacity() + EntryBytes(a.entry); }},
        poll_);
  }
  Aside a;
  a.key = std::move(key);
  a.seq = e.seq;
  a.entry = std::move(e);
  return aside_->Add(std::move(a));
}

size_t RowCollector::EntryBytes(const Entry& e) {
  size_t n = sizeof(Entry) + e.keys.size() * sizeof(expr::Value) + SourceBytes(e.source);
  if (e.projected) n += RowBytes(e.cells);
  return n;
}

// False means no further row is needed. With an order the result is true unless an error occurs,
// because a later row may still sort first.
common::Result<bool> RowCollector::Offer(std::vector<storage::memory::Value>&& source,
                                         expr::RowView view) {
  if (plan_.order.empty()) return OfferUnordered(view);
  return OfferOrdered(std::move(source), view);
}

common::Result<bool> RowCollector::OfferUnordered(expr::RowView view) {
  // Without DISTINCT, a row within the offset is dropped before the cost of projecting it. With
  // DISTINCT the offset counts distinct rows, so PassUnordered does the skipping: for a, a, b and
  // offset 1, the first a is skipped, the second is a repeat, and b is emitted.
  if (!plan_.distinct && skipped_ < plan_.offset) {
    ++skipped_;
    return true;
  }
  // The row handed on is built in `scratch_`, whose cells keep their room
  // for the next row unless the sink took them.
  RETURN_IF_ERROR(ProjectInto(view, scratch_));
  if (plan_.distinct) {
    Entry e;
    e.seq = next_seq_++;
    ASSIGN_OR_RETURN(bool seen, SeenBefore(scratch_, &e));
    if (seen) return true;
  }
  return PassUnordered(std::move(scratch_));
}

common::Result<bool> RowCollector::PassUnordered(Row&& cells) {
  if (plan_.distinct && skipped_ < plan_.offset) {
    ++skipped_;
    return true;
  }
  RETURN_IF_ERROR(emit_(std::move(cells)));
  ++emitted_;
  // With a count of 3, the third emitted row gives false, so the caller can stop reading without
  // offering a fourth.
  return !plan_.count.has_value() || emitted_ < *plan_.count;
}

namespace {

// The cell at `pos` of a stored row (NULL past its end).
const storage::memory::Value& CellAt(const std::vector<storage::memory::Value>& cells,
                                     uint32_t pos) {
  static const storage::memory::Value kNull;
  return pos < cells.size() ? cells[pos] : kNull;
}

// expr::SortCompare of two stored cells, two texts compared at once by
// their bytes (as SortCompare compares them).
int CompareCells(const storage::memory::Value& a, const storage::memory::Value& b) {
  const auto* ta = std::get_if<std::string>(&a);
  const auto* tb = std::get_if<std::string>(&b);
  if (ta != nullptr && tb != nullptr) {
    // Reduced to -1, 0 or 1, so that negating the result for a descending key cannot overflow.
    const int c = ta->compare(*tb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return expr::SortCompare(a, b);
}

}  // namespace

// The arrival number makes this a total order: rows with equal keys leave in the order they came,
// even through a sort that is not stable. `descending` turns only the keys around, so of two rows
// with key 5 the earlier one is first either way.
bool RowCollector::Less(const Entry& a, const Entry& b) const {
  for (size_t i = 0; i < plan_.order.size(); ++i) {
    const std::optional<uint32_t>& column = key_columns_[i];
    int c = column.has_value() ? CompareCells(CellAt(a.source, *column), CellAt(b.source, *column))
                               : expr::SortCompare(a.keys[i], b.keys[i]);
    if (c != 0) return plan_.order[i].descending ? c > 0 : c < 0;
  }
  return a.seq < b.seq;
}

namespace {

// The most rows a top-N reads on several threads: past it the bounded
// heap of the one-thread pass (which spills past the share) keeps them.
constexpr uint64_t kMostTopRows = 1000;
// What the key cells of such a pass may hold at most.
constexpr uint64_t kTopKeyBytes = uint64_t{4} << 20;

}  // namespace

common::Result<bool> RowCollector::OfferTopRows(const storage::memory::Table& table,
                                                std::span<const std::string> columns,
                                                const expr::CompiledExpr* where,
                                                const std::function<bool()>& stopped,
                                                const storage::memory::Table::ValuesFn& offer) {
  // The table picks the top rows over all its rows, which fits only a collector that has taken
  // none yet. False here means nothing was offered, and the caller has to offer the rows itself.
  if (!bounded_ || plan_.distinct || !all_keys_in_place_ || keep_ == 0 || keep_ > kMostTopRows ||
      !entries_.empty() || next_seq_ != 0) {
    return false;
  }
  // The pass's keys are counted as one share taken for its length; a
  // statement that cannot spare it reads the rows one by one.
  const uint64_t share = std::min<uint64_t>(kTopKeyBytes, sort_memory_.room());
  // Less than 256 KiB of room (a sixteenth of 4 MiB) or a refused share is no error; it only rules
  // this pass out.
  if (share < kTopKeyBytes / 16 || !sort_memory_.Add(share).ok()) return false;
  storage::memory::Table::TopOrder order;
  order.keep = static_cast<size_t>(keep_);
  for (const std::optional<uint32_t>& column : key_columns_) order.keys.push_back(*column);
  order.compare = [this](std::span<const storage::memory::Value> a,
                         std::span<const storage::memory::Value> b) {
    // The spans hold the key cells alone, in the order of order.keys, so index i belongs to
    // plan_.order[i] and is not a column position.
    for (size_t i = 0; i < a.size(); ++i) {
      const int c = CompareCells(a[i], b[i]);
      if (c != 0) return plan_.order[i].descending ? -c : c;
    }
    return 0;
  };
  if (where != nullptr) {
    // The filter's cells come in the order of where->columns(), the layout its evaluation is given
    // below.
    order.filter_columns.assign(where->columns().begin(), where->columns().end());
    order.filter = [this,
                    where](std::span<const storage::memory::Value> cells) -> common::Result<bool> {
      ASSIGN_OR_RETURN(
          expr::Truth t,
          where->EvalTruth(expr::RowView(std::span<const expr::RowView::Cell>(cells)), ctx_));
      // A condition that is unknown, such as a comparison with NULL, drops the row just as a false
      // one does.
      return t == expr::Truth::kTrue;
    };
  }
  order.stopped = stopped;
  order.max_bytes = static_cast<size_t>(share);
  common::Result<bool> served = table.ForEachTopRowValues(columns, order, offer);
  // Given back before `served` is looked at, so a failed read does not leave the share counted.
  sort_memory_.Remove(share);
  return served;
}

common::Result<bool> RowCollector::OfferOrdered(std::vector<storage::memory::Value>&& source,
                                                expr::RowView view) {
  Entry e;
  e.seq = next_seq_++;
  // Keys all compared in place need no values of their own.
  if (!all_keys_in_place_) e.keys.resize(plan_.order.size());
  for (size_t i = 0; i < plan_.order.size(); ++i) {
    if (key_columns_[i].has_value()) continue;
    ASSIGN_OR_RETURN(e.keys[i], plan_.KeyExpr(plan_.order[i]).Eval(view, ctx_));
  }
  // The keys compared in place read the cells from the entry.
  if (keys_read_source_) e.source = std::move(source);
  if (plan_.distinct) {
    // Moving the vector above kept its cells at the same address, so a view over them can still be
    // read.
    ASSIGN_OR_RETURN(e.cells, Project(view));
    e.projected = true;
    const Row& cells = e.cells;
    ASSIGN_OR_RETURN(bool seen, SeenBefore(cells, &e));
    if (seen) return true;
  }
  RETURN_IF_ERROR(PlaceEntry(std::move(e), &source));
  return true;
}

common::Status RowCollector::PlaceEntry(Entry&& e, std::vector<storage::memory::Value>* source) {
  // Takes the stored cells only for an entry about to be kept, and before its bytes are counted.
  // Finish projects from these cells, so a projected entry does not need them. `source` is null
  // for rows that were put aside, which are projected already.
  auto take_source = [&] {
    if (source != nullptr && !e.projected && !keys_read_source_) e.source = std::move(*source);
  };
  // With Less as the heap's order, the front is the worst row kept. Keeping 2 rows with ascending
  // keys 3 and 1, the front is 3: an offered 2 replaces it, an offered 4 is dropped.
  auto worse = [this](const Entry& a, const Entry& b) { return Less(a, b); };
  if (!bounded_) {
    take_source();
    return Keep(std::move(e));
  }
  if (entries_.size() < keep_) {
    take_source();
    const common::Status added = sort_memory_.Add(EntryBytes(e));
    if (!added.ok()) {
      // The best offset+count rows do not fit: from here on every row is
      // sorted on disk and the first of them handed on.
      if (sort_memory_.temp_files() == nullptr) return added;
      bounded_ = false;
      return Keep(std::move(e));
    }
    entries_.push_back(std::move(e));
    std::ranges::push_heap(entries_, worse);
    return {};
  }
  // The test for 0 must come first, since the heap is then empty and has no front. A row that ties
  // with the front arrived later, so it is not Less and is dropped.
  if (keep_ == 0 || !Less(e, entries_.front())) return {};
  take_source();
  std::ranges::pop_heap(entries_, worse);
  sort_memory_.Remove(EntryBytes(entries_.back()));
  const common::Status added = sort_memory_.Add(EntryBytes(e));
  if (!added.ok()) {
    if (sort_memory_.temp_files() == nullptr) return added;
    // The entry popped is past the first offset+count rows: dropped.
    entries_.pop_back();
    // Each row dropped so far had at least keep_ better ones, so the full sort that starts here
    // still finds the right first rows.
    bounded_ = false;
    return Keep(std::move(e));
  }
  entries_.back() = std::move(e);
  std::ranges::push_heap(entries_, worse);
  return {};
}

common::Status RowCollector::Keep(Entry&& e) {
  RETURN_IF_ERROR(spill::KeepForRun(sort_memory_, over_share_, EntryBytes(e),
                                    [this] { return SpillEntries(); }));
  // Pushed only after the call above, so a run written by its callback holds just the earlier
  // entries.
  entries_.push_back(std::move(e));
  return {};
}

common::Status RowCollector::SpillEntries() {
  // Made at the first spill, so a result that fits in memory never sets it up. Its comparison
  // captures `this`, so the collector must stay at its address while the sorter lives.
  if (sorter_ == nullptr) {
    sorter_ = std::make_unique<spill::ExternalSort<Entry>>(
        sort_memory_.temp_files(), sort_memory_.TableName(),
        spill::ExternalSort<Entry>::Ops{
            .encode = &EncodeEntry,
            .decode = &DecodeEntry,
            .less = [this](const Entry& a, const Entry& b) { return Less(a, b); },
            .poll = poll_});
  }
  RETURN_IF_ERROR(sorter_->AddRun(entries_));
  sort_memory_.Clear();
  over_share_ = 0;
  return {};
}

// DecodeEntry reads the fields in exactly this order, and the rows DISTINCT puts aside use the
// same form, so a change here must be made there too.
void RowCollector::EncodeEntry(const Entry& e, std::string& out) {
  spill::RecordWriter w(out);
  w.U64(e.seq);
  w.Expr(e.keys);
  w.Stored(e.source);
  w.Length(e.projected ? 1 : 0);
  if (e.projected) w.Cells(e.cells);
}

bool RowCollector::DecodeEntry(std::string_view in, Entry& e) {
  spill::RecordReader r(in);
  uint64_t projected = 0;
  if (!r.U64(e.seq) || !r.Expr(e.keys) || !r.Stored(e.source) || !r.Length(projected)) {
    return false;
  }
  e.projected = projected != 0;
  if (e.projected && !r.Cells(e.cells)) return false;
  return r.Done();
}

common::Status RowCollector::FinishSpilled(uint64_t end) {
  uint64_t i = 0;
  common::Status merged = sorter_->Merge(
      std::move(entries_), [&](Entry&& e) -> common::Result<bool> {
        // Covers an `end` of 0, where not even the first row may go out.
        if (i >= end) return false;
        // With offset 2 and count 3, `end` is 5: positions 0 and 1 are passed over, 2 to 4 are
        // emitted, and after position 4 `i` is 5, which ends the merge.
        if (i++ < plan_.offset) return true;
        if (e.projected) {
          RETURN_IF_ERROR(emit_(std::move(e.cells)));
        } else {
          RETURN_IF_ERROR(ProjectInto(
              expr::RowView(std::span<const expr::RowView::Cell>(e.source)), scratch_));
          RETURN_IF_ERROR(emit_(std::move(scratch_)));
        }
        return i < end;
      });
  // Releases the entries and their share before the status is returned, whether or not the merge
  // succeeded.
  entries_ = std::vector<Entry>();
  sort_memory_.Clear();
  return merged;
}

common::Status RowCollector::Finish() {
  // This must come before the choice between memory and disk below, because placing these rows can
  // itself cause a spill.
  if (aside_ != nullptr) {
    // The rows DISTINCT put aside: the first of each, in arrival order
    // (or to the sort, which places them by their arrival numbers).
    const bool ordered = !plan_.order.empty();
    const common::Status passed = aside_->Finish(!ordered, [&](Aside&& a) -> common::Result<bool> {
      if (!ordered) return PassUnordered(std::move(a.entry.cells));
      if (common::Status st = PlaceEntry(std::move(a.entry), nullptr); !st.ok()) {
        return common::Error(std::move(st));
      }
      return true;
    });
    aside_.reset();
    RETURN_IF_ERROR(passed);
  }
  if (plan_.order.empty()) return {};
  if (sorter_ != nullptr && sorter_->spilled()) {
    uint64_t end = std::numeric_limits<uint64_t>::max();
    // keep_ is still offset+count even if the heap was given up and bounded_ turned false.
    if (plan_.count.has_value()) end = keep_;
    return FinishSpilled(end);
  }
  // The entries stay where they are; their places are sorted.
  std::vector<size_t> order(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, [this](size_t a, size_t b) { return Less(entries_[a], entries_[b]); });
  uint64_t end = entries_.size();
  // Fewer rows than offset+count may have come. When the offset is past the last entry, as with
  // offset 5 and 3 entries, the loop does not run.
  if (plan_.count.has_value()) end = std::min<uint64_t>(end, keep_);
  for (uint64_t i = plan_.offset; i < end; ++i) {
    Entry& e = entries_[order[i]];
    if (e.projected) {
      RETURN_IF_ERROR(emit_(std::move(e.cells)));
    } else {
      RETURN_IF_ERROR(
          ProjectInto(expr::RowView(std::span<const expr::RowView::Cell>(e.source)), scratch_));
      RETURN_IF_ERROR(emit_(std::move(scratch_)));
    }
    // What was handed on is held no longer.
    sort_memory_.Remove(EntryBytes(e));
    e = Entry();
  }
  return {};
}

}  // namespace brenvik::sql::executor::operators
