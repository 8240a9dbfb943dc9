#include "sql/executor/query/complex_select.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "common/error_kind.h"
#include "sql/executor/operators/complex_aggregate.h"
#include "sql/executor/operators/complex_join.h"
#include "sql/executor/operators/select_rows.h"
#include "sql/executor/planning/complex_plan.h"
#include "sql/executor/planning/select_plan.h"
#include "sql/executor/query/view_source.h"
#include "sql/executor/result_columns.h"
#include "sql/executor/row_sink.h"
#include "sql/executor/spill/distinct_spill.h"
#include "sql/executor/spill/external_sort.h"
#include "sql/executor/spill/row_codec.h"
#include "sql/executor/statement_memory.h"
#include "sql/executor/statements/value_check.h"
#include "sql/expr/value.h"
#include "types/temporal_text.h"

namespace brenvik::sql::executor::query {

using common::Error;
using common::ErrorKind;
namespace p = parser;
namespace pv = storage::persistence;
using operators::Accumulator;
using operators::AppendRowKey;
using operators::RowSource;
using operators::SourceResolver;
using operators::SourceRow;
using planning::ArmPlan;
using SortKey = planning::ArmSortKey;

namespace {

std::string RowKey(const SourceRow& cells) {
  std::string key;
  for (const pv::Value& c : cells) AppendRowKey(CellText(c), key);
  return key;
}

// Where the result rows of one SELECT go, in order.
using EmitRow = std::function<common::Status(SourceRow&&)>;

// The result rows of one SELECT: DISTINCT, then ORDER BY (each row's keys
// computed once; under a LIMIT only the best offset + count rows are kept,
// in a heap), then LIMIT. Ties keep arrival order. Without ORDER BY each
// row is handed on as it comes (DISTINCT remembers the rows it passed);
// with it the rows are held and handed on by Finish. What the sort and
// DISTINCT hold counts against the statement's memory bound.
class Collector {
 public:
  Collector(const std::vector<SortKey>& order, bool distinct, uint64_t offset,
            std::optional<uint64_t> count, const expr::EvalContext& ctx, StatementMemory* memory,
            EmitRow emit)
      : order_(order),
        distinct_(distinct),
        offset_(offset),
        count_(count),
        ctx_(ctx),
        emit_(std::move(emit)),
        sort_memory_(memory, HeldFor::kSort),
        distinct_memory_(memory, HeldFor::kDistinct) {
    if (count.has_value()) {
      const uint64_t max = std::numeric_limits<uint64_t>::max();
      keep_ = *count > max - offset ? max : offset + *count;
      bounded_ = true;
    }
  }

  // `row` is the row the sort keys read; `cells` the result row. Returns
  // false once no further row can change the result. `seq`, when given,
  // places the row among rows of equal sort keys (a group's first row's
  // place, for groups that reach the sort out of their arrival order);
  // rows given none are placed in arrival order.
  common::Result<bool> Offer(const SourceRow& row, SourceRow cells,
                             std::optional<uint64_t> seq = std::nullopt) {
    const uint64_t arrival = arrivals_++;
    const uint64_t at = seq.value_or(arrival);
    if (distinct_) {
      std::string key = RowKey(cells);
      ASSIGN_OR_RETURN(spill::SeenKeys::Seen seen, seen_.Check(key));
      if (seen == spill::SeenKeys::Seen::kBefore) return true;
      if (seen == spill::SeenKeys::Seen::kUnknown) {
        RETURN_IF_ERROR(PutAside(std::move(key), arrival, at, row, std::move(cells)));
        return true;
      }
    }
    return Pass(row, std::move(cells), at);
  }

  // Hands on a row DISTINCT passed (`at` its place among rows of equal sort
  // keys).
  common::Result<bool> Pass(const SourceRow& row, SourceRow cells, uint64_t at) {
    if (order_.empty()) {
      const uint64_t n = seq_++;
      if (n >= offset_ && (!count_.has_value() || n < keep_)) {
        RETURN_IF_ERROR(emit_(std::move(cells)));
      }
      return !count_.has_value() || seq_ < keep_;
    }
    Entry e;
    e.seq = at;
    ++seq_;
    e.cells = std::move(cells);
    e.keys.reserve(order_.size());
    for (const SortKey& k : order_) {
      if (k.own.has_value()) {
        ASSIGN_OR_RETURN(expr::Value v, k.own->Eval(expr::RowView(row), ctx_));
        e.keys.push_back(std::move(v));
      } else {
        e.keys.push_back(k.pos < row.size() ? expr::FromStoredValue(row[k.pos]) : expr::Value());
      }
    }
    auto less = [this](const Entry& a, const Entry& b) { return Less(a, b); };
    if (!bounded_) {
      RETURN_IF_ERROR(Keep(std::move(e)));
      return true;
    }
    if (entries_.size() < keep_) {
      if (common::Status added = sort_memory_.Add(EntryBytes(e)); !added.ok()) {
        // The best offset + count rows do not fit: every row is sorted on
        // disk from here on and the first of them handed on.
        if (sort_memory_.temp_files() == nullptr) return common::Error(std::move(added));
        bounded_ = false;
        RETURN_IF_ERROR(Keep(std::move(e)));
        return true;
      }
      entries_.push_back(std::move(e));
      std::ranges::push_heap(entries_, less);
      return true;
    }
    if (keep_ == 0 || !Less(e, entries_.front())) return true;
    std::ranges::pop_heap(entries_, less);
    sort_memory_.Remove(EntryBytes(entries_.back()));
    if (common::Status added = sort_memory_.Add(EntryBytes(e)); !added.ok()) {
      if (sort_memory_.temp_files() == nullptr) return common::Error(std::move(added));
      entries_.pop_back();  // past the first offset + count rows
      bounded_ = false;
      RETURN_IF_ERROR(Keep(std::move(e)));
      return true;
    }
    entries_.back() = std::move(e);
    std::ranges::push_heap(entries_, less);
    return true;
  }

  // Asked between rows of a merge from temporary files: a failure (the
  // statement was stopped) ends it.
  void SetPoll(std::function<common::Status()> poll) { poll_ = std::move(poll); }

  // Hands on the rows the sort held (none without ORDER BY).
  common::Status Finish() {
    if (aside_ != nullptr) {
      // The rows DISTINCT put aside: the first of each, in arrival order
      // (or to the sort, which places them by their arrival numbers).
      const common::Status passed =
          aside_->Finish(order_.empty(), [&](Aside&& a) -> common::Result<bool> {
            return Pass(a.row, std::move(a.cells), a.at);
          });
      aside_.reset();
      RETURN_IF_ERROR(passed);
    }
    if (order_.empty()) return {};
    if (sorter_ != nullptr && sorter_->spilled()) {
      uint64_t i = 0;
      common::Status merged =
          sorter_->Merge(std::move(entries_), [&](Entry&& e) -> common::Result<bool> {
            if (i >= keep_) return false;
            if (i++ >= offset_) RETURN_IF_ERROR(emit_(std::move(e.cells)));
            return i < keep_;
          });
      entries_ = std::vector<Entry>();
      sort_memory_.Clear();
      return merged;
    }
    std::ranges::sort(entries_, [this](const Entry& a, const Entry& b) { return Less(a, b); });
    uint64_t end = entries_.size();
    if (count_.has_value()) end = std::min<uint64_t>(end, keep_);
    for (uint64_t i = offset_; i < end; ++i) {
      const size_t bytes = EntryBytes(entries_[i]);
      RETURN_IF_ERROR(emit_(std::move(entries_[i].cells)));
      entries_[i] = Entry();
      sort_memory_.Remove(bytes);
    }
    return {};
  }

 private:
  struct Entry {
    std::vector<expr::Value> keys;
    uint64_t seq = 0;
    SourceRow cells;
  };
  // A row DISTINCT put aside once its share was full: its key, arrival
  // number, place among equal sort keys, the row its sort keys read (with
  // ORDER BY) and its cells.
  struct Aside {
    std::string key;
    uint64_t seq = 0;
    uint64_t at = 0;
    SourceRow row;
    SourceRow cells;
  };

  common::Status PutAside(std::string&& key, uint64_t arrival, uint64_t at, const SourceRow& row,
                          SourceRow&& cells) {
    if (aside_ == nullptr) {
      aside_ = std::make_unique<spill::DeferredDistinct<Aside>>(
          distinct_memory_.temp_files(), distinct_memory_.TableName(),
          spill::DeferredDistinct<Aside>::Codec{
              .encode =
                  [](const Aside& a, std::string& out) {
                    spill::RecordWriter w(out);
                    w.Bytes(a.key);
                    w.U64(a.seq);
                    w.U64(a.at);
                    w.Stored(a.row);
                    w.Stored(a.cells);
                  },
              .decode =
                  [](std::string_view in, Aside& a) {
                    spill::RecordReader r(in);
                    return r.Bytes(a.key) && r.U64(a.seq) && r.U64(a.at) && r.Stored(a.row) &&
                           r.Stored(a.cells) && r.Done();
                  },
              .bytes =
                  [](const Aside& a) {
                    return a.key.capacity() + SourceRowBytes(a.row) + SourceRowBytes(a.cells);
                  }},
          poll_);
    }
    Aside a;
    a.key = std::move(key);
    a.seq = arrival;
    a.at = at;
    if (!order_.empty()) a.row = row;
    a.cells = std::move(cells);
    return aside_->Add(std::move(a));
  }

  static size_t EntryBytes(const Entry& e) {
    return sizeof(Entry) + e.keys.size() * sizeof(expr::Value) + SourceRowBytes(e.cells);
  }

  // Holds `e` for an unbounded sort; when the sort's share is full the
  // entries held go to a sorted run on disk first.
  common::Status Keep(Entry&& e) {
    RETURN_IF_ERROR(spill::KeepForRun(sort_memory_, over_share_, EntryBytes(e),
                                      [this] { return SpillEntries(); }));
    entries_.push_back(std::move(e));
    return {};
  }

  common::Status SpillEntries() {
    if (sorter_ == nullptr) {
      sorter_ = std::make_unique<spill::ExternalSort<Entry>>(
          sort_memory_.temp_files(), sort_memory_.TableName(),
          spill::ExternalSort<Entry>::Ops{
              .encode =
                  [](const Entry& e, std::string& out) {
                    spill::RecordWriter w(out);
                    w.U64(e.seq);
                    w.Expr(e.keys);
                    w.Stored(e.cells);
                  },
              .decode =
                  [](std::string_view in, Entry& e) {
                    spill::RecordReader r(in);
                    return r.U64(e.seq) && r.Expr(e.keys) && r.Stored(e.cells) && r.Done();
                  },
              .less = [this](const Entry& a, const Entry& b) { return Less(a, b); },
              .poll = poll_});
    }
    RETURN_IF_ERROR(sorter_->AddRun(entries_));
    sort_memory_.Clear();
    over_share_ = 0;
    return {};
  }

  bool Less(const Entry& a, const Entry& b) const {
    for (size_t i = 0; i < order_.size(); ++i) {
      int c = expr::SortCompare(a.keys[i], b.keys[i]);
      if (c != 0) return order_[i].descending ? c > 0 : c < 0;
    }
    return a.seq < b.seq;
  }

  const std::vector<SortKey>& order_;
  bool distinct_;
  uint64_t offset_;
  std::optional<uint64_t> count_;
  const expr::EvalContext& ctx_;
  EmitRow emit_;
  MemoryHold sort_memory_;
  MemoryHold distinct_memory_;
  uint64_t keep_ = std::numeric_limits<uint64_t>::max();
  bool bounded_ = false;  // a LIMIT keeps the best keep_ rows in a heap
  uint64_t seq_ = 0;       // rows passed
  uint64_t arrivals_ = 0;  // rows offered
  std::vector<Entry> entries_;
  std::unique_ptr<spill::ExternalSort<Entry>> sorter_;  // runs past the share
  std::function<common::Status()> poll_;  // between rows of a merge
  size_t over_share_ = 0;  // bytes of entries_ held past the share
  spill::SeenKeys seen_{distinct_memory_};
  std::unique_ptr<spill::DeferredDistinct<Aside>> aside_;
};

// One group: its first row, the values of the GROUP BY items (for the
// order of the groups) and the aggregates' running state: in `accs`, or
// (the groups of a grouping's rows) one per aggregate from `pooled` on, in
// the runner's pool.
struct Group {
  SourceRow first;
  std::vector<expr::Value> key;
  std::vector<Accumulator> accs;
  Accumulator* pooled = nullptr;
  uint64_t seq = 0;  // its first row's place among the rows grouped
};

// The accumulators of many groups, in chunks that never move: a group's
// take one allocation per few thousand groups instead of one each, lie
// side by side and go in one sweep.
class AccumulatorPool {
 public:
  // One accumulator per aggregate of `aggs`, side by side; the first.
  Accumulator* Make(const std::vector<planning::Aggregate>& aggs) {
    if (aggs.empty()) return nullptr;
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < aggs.size()) {
      // From a few groups' room, doubling: a grouping of few groups takes
      // little.
      groups_per_chunk_ = std::min(kGroupsPerChunk, groups_per_chunk_ * 2);
      chunks_.emplace_back().reserve(groups_per_chunk_ * aggs.size());
    }
    std::vector<Accumulator>& chunk = chunks_.back();
    const size_t at = chunk.size();
    for (const auto& a : aggs) chunk.emplace_back(a);
    return chunk.data() + at;
  }

 private:
  static constexpr size_t kGroupsPerChunk = 4096;
  size_t groups_per_chunk_ = 4;
  std::vector<std::vector<Accumulator>> chunks_;
};

// A row of a group that did not fit the grouping's share, put aside on
// disk with its GROUP BY values and their key; grouped after the last row,
// from runs sorted by those values.
struct AsideRow {
  std::vector<expr::Value> values;
  std::string key;
  uint64_t seq = 0;
  SourceRow row;
};

// The order groups go out in: by their GROUP BY values (SortCompare).
int CompareGroupValues(const std::vector<expr::Value>& a, const std::vector<expr::Value>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int c = expr::SortCompare(a[i], b[i]);
    if (c != 0) return c;
  }
  return 0;
}

// Runs one SELECT of a query: its joined rows, grouped when it groups,
// each result row handed to `emit` in order.
class ArmRunner {
 public:
  ArmRunner(const ArmPlan& plan, const StatementContext& ctx, EmitRow emit)
      : plan_(plan),
        ctx_(ctx),
        collector_(plan.order, plan.distinct, plan.offset, plan.count, ctx.eval, ctx.memory,
                   std::move(emit)),
        group_memory_(ctx.memory, HeldFor::kGroups),
        aggregate_memory_(ctx.memory, HeldFor::kDistinct) {
    collector_.SetPoll([&ctx] { return ctx.CheckInterrupt(); });
  }

  common::Status Run() {
    if (plan_.count.has_value() && *plan_.count == 0) return {};
    std::shared_ptr<const storage::memory::ColumnarBlock> block;
    const bool columnar = ColumnarShortcut();
    // Only the columns the aggregates read (none for COUNT(*)), each once.
    std::vector<std::string> names;
    if (columnar) {
      for (const auto& a : plan_.aggregates) {
        for (uint32_t pos : ArgumentColumns(a)) {
          const std::string& name = plan_.sources[0]->columns()[pos].name;
          if (std::ranges::find(names, name) == names.end()) names.push_back(name);
        }
      }
      // A copy of no column (COUNT(*) alone) is the row count, had at once;
      // one of columns is built when the same rows are aggregated again.
      const storage::memory::Table& table = *plan_.sources[0]->table();
      ASSIGN_OR_RETURN(block, names.empty() ? table.ColumnarCopy(names)
                                            : table.ColumnarCopyOnReuse(names));
    }
    if (block != nullptr) {
      RETURN_IF_ERROR(AggregateColumns(*block));
      RETURN_IF_ERROR(EmitGroups());
    } else if (columnar) {
      RETURN_IF_ERROR(AggregateRowValues(names));
      RETURN_IF_ERROR(EmitGroups());
    } else if (CrossCountShortcut()) {
      RETURN_IF_ERROR(CountCrossProduct());
      RETURN_IF_ERROR(EmitGroups());
    } else if (plan_.grouped) {
      // A grouping sends nothing before its last row: its passes hold.
      RETURN_IF_ERROR(operators::ProduceJoinedRows(
          plan_, ctx_, [this](SourceRow&& row) { return AddToGroup(std::move(row)); }, true));
      RETURN_IF_ERROR(EmitGroups());
    } else {
      RETURN_IF_ERROR(operators::ProduceJoinedRows(
          plan_, ctx_, [this](SourceRow&& row) { return Emit(std::move(row), nullptr); }));
    }
    return collector_.Finish();
  }

  // Runs `plan` and keeps its result rows (counted against the memory
  // bound as `what`).
  static common::Result<std::vector<SourceRow>> Collect(const ArmPlan& plan,
                                                        const StatementContext& ctx,
                                                        MemoryHold& hold) {
    std::vector<SourceRow> rows;
    ArmRunner runner(plan, ctx, [&](SourceRow&& row) -> common::Status {
      RETURN_IF_ERROR(hold.Add(SourceRowBytes(row)));
      rows.push_back(std::move(row));
      return {};
    });
    RETURN_IF_ERROR(runner.Run());
    return rows;
  }

 private:
  // The row positions an aggregate of the columnar paths reads: none for
  // `*`, its column, or each plain column a DISTINCT one lists.
  static std::vector<uint32_t> ArgumentColumns(const planning::Aggregate& a) {
    std::vector<uint32_t> out;
    if (a.star) return out;
    if (!a.distinct) {
      out.push_back(*a.column);
      return out;
    }
    for (const auto& arg : a.args) out.push_back(*arg.plain_column());
    return out;
  }

  // Whole-table aggregates of one stored table without WHERE, GROUP BY or
  // HAVING, each select item one COUNT, SUM, AVG, MIN or MAX of `*` or a
  // column (with DISTINCT, of plain columns): answered from the table's
  // columnar copy.
  bool ColumnarShortcut() const {
    if (!plan_.grouped || !plan_.group_by.empty() || plan_.where_tree != nullptr ||
        plan_.having.has_value() || plan_.sources.size() != 1 ||
        plan_.sources[0]->table() == nullptr) {
      return false;
    }
    for (const auto& a : plan_.output_aggregate) {
      if (!a.has_value()) return false;
    }
    for (const auto& a : plan_.aggregates) {
      if (a.kind == planning::AggKind::kGroupConcat) return false;
      if (a.distinct && !a.star) {
        for (const auto& arg : a.args) {
          if (!arg.plain_column().has_value()) return false;
        }
        continue;
      }
      if (a.distinct || (!a.star && !a.column.has_value())) return false;
    }
    return true;
  }

  // Feeds a DISTINCT aggregate the rows of `cells`' columns at `positions`,
  // `value(column, row)` the cell (null: NULL). The values it remembers
  // count against the bound and spill past it, as in a grouping.
  template <typename CellOf>
  common::Status AddDistinctRows(Accumulator& acc, const std::vector<uint32_t>& positions,
                                 std::vector<const pv::Value*>& cells, size_t row,
                                 CellOf&& value) {
    for (size_t j = 0; j < positions.size(); ++j) cells[positions[j]] = value(j, row);
    common::Status added =
        acc.Add(expr::RowView(std::span<const pv::Value* const>(cells)), ctx_.eval);
    for (uint32_t pos : positions) cells[pos] = nullptr;
    return added;
  }

  // COUNT(*) alone (no DISTINCT, no other output) over an inner or comma
  // join of several sources with no condition at all (no WHERE, no ON):
  // the product of the sources' row counts, without forming the pairs.
  bool CrossCountShortcut() const {
    if (!plan_.grouped || !plan_.group_by.empty() || plan_.where_tree != nullptr ||
        plan_.having.has_value() || plan_.sources.size() < 2 || !plan_.conditions.empty()) {
      return false;
    }
    for (const auto& step : plan_.joins.steps) {
      if (step.kind != planning::JoinKind::kInner) return false;
    }
    for (const auto& a : plan_.output_aggregate) {
      if (!a.has_value()) return false;
    }
    for (const auto& a : plan_.aggregates) {
      if (a.kind != planning::AggKind::kCount || !a.star || a.distinct) return false;
    }
    return true;
  }

  common::Status CountCrossProduct() {
    uint64_t total = 1;
    bool overflow = false;
    for (const auto& source : plan_.sources) {
      uint64_t n = 0;
      uint64_t ticks = 0;
      common::Status failure;
      RETURN_IF_ERROR(source->ForEachRow([&](SourceRow&&) {
        ++n;
        if (++ticks % 4096 == 0) {
          failure = ctx_.CheckInterrupt();
          if (!failure.ok()) return false;
        }
        return true;
      }));
      RETURN_IF_ERROR(failure);
      if (n != 0 && total > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / n) {
        overflow = true;
      }
      total *= n;
    }
    if (overflow) {
      return Error(ErrorKind::kNumericOverflow, "BIGINT value is out of range in 'COUNT(*)'");
    }
    Group g;
    g.first.resize(plan_.width);
    for (const auto& a : plan_.aggregates) {
      g.accs.emplace_back(a).AddStarRows(static_cast<int64_t>(total));
    }
    groups_.push_back(std::move(g));
    return {};
  }

  // The accumulators of the one group, fed column by column.
  common::Status AggregateColumns(const storage::memory::ColumnarBlock& block) {
    Group g;
    g.first.resize(plan_.width);
    std::vector<const pv::Value*> cells(plan_.width, nullptr);
    for (const auto& a : plan_.aggregates) {
      Accumulator& acc = g.accs.emplace_back(a);
      if (a.star) {
        acc.AddStarRows(static_cast<int64_t>(block.num_rows()));
        continue;
      }
      if (a.distinct) {
        Bind(acc);
        const std::vector<uint32_t> positions = ArgumentColumns(a);
        std::vector<const storage::memory::ColumnData*> columns;
        for (uint32_t pos : positions) {
          columns.push_back(block.Find(plan_.sources[0]->columns()[pos].name));
        }
        for (size_t i = 0; i < block.num_rows(); ++i) {
          RETURN_IF_ERROR(AddDistinctRows(acc, positions, cells, i, [&](size_t j, size_t r) {
            const storage::memory::ColumnData* c = columns[j];
            return c == nullptr || c->nulls[r] ? nullptr : &c->values[r];
          }));
          if (i % 4096 == 4095) RETURN_IF_ERROR(ctx_.CheckInterrupt());
        }
        continue;
      }
      const uint32_t pos = *a.column;
      const storage::memory::ColumnData* column =
          block.Find(plan_.sources[0]->columns()[pos].name);
      if (column == nullptr) continue;
      if (acc.TakesIntegers() || acc.TakesDecimals()) {
        // Integer and decimal cells are added as they are, without
        // evaluating the column; a NULL adds nothing; any other cell is
        // evaluated.
        const bool decimals = acc.TakesDecimals();
        for (size_t i = 0; i < column->values.size(); ++i) {
          if (i % 65536 == 65535) RETURN_IF_ERROR(ctx_.CheckInterrupt());
          if (column->nulls[i]) continue;
          const pv::Value& v = column->values[i];
          const auto* d = decimals ? std::get_if<pv::DecimalCell>(&v) : nullptr;
          if (d != nullptr) {
            acc.AddDecimalCell(d->text);
          } else if (decimals) {
            cells[pos] = &v;
            RETURN_IF_ERROR(
                acc.Add(expr::RowView(std::span<const pv::Value* const>(cells)), ctx_.eval));
            cells[pos] = nullptr;
          } else if (const auto* n = std::get_if<int32_t>(&v)) {
            acc.AddInteger(*n);
          } else if (const auto* l = std::get_if<int64_t>(&v)) {
            acc.AddInteger(*l);
          } else {
            cells[pos] = &v;
            RETURN_IF_ERROR(
                acc.Add(expr::RowView(std::span<const pv::Value* const>(cells)), ctx_.eval));
            cells[pos] = nullptr;
          }
        }
        continue;
      }
      for (size_t i = 0; i < column->values.size(); ++i) {
        cells[pos] = column->nulls[i] ? nullptr : &column->values[i];
        RETURN_IF_ERROR(acc.Add(expr::RowView(std::span<const pv::Value* const>(cells)), ctx_.eval));
        if (i % 4096 == 4095) RETURN_IF_ERROR(ctx_.CheckInterrupt());
      }
      cells[pos] = nullptr;
    }
    groups_.push_back(std::move(g));
    return {};
  }

  // The accumulators of the one group, fed row by row with only the
  // columns the aggregates read (`names`, as the columnar path reads them).
  common::Status AggregateRowValues(const std::vector<std::string>& names) {
    Group g;
    g.first.resize(plan_.width);
    // Per aggregate: the place of its column among `names` (none for *);
    // for DISTINCT, its columns' positions and places.
    std::vector<std::optional<size_t>> at;
    std::vector<std::vector<uint32_t>> distinct_positions(plan_.aggregates.size());
    std::vector<std::vector<size_t>> distinct_at(plan_.aggregates.size());
    auto place = [&](uint32_t pos) {
      const std::string& name = plan_.sources[0]->columns()[pos].name;
      return static_cast<size_t>(std::ranges::find(names, name) - names.begin());
    };
    for (size_t i = 0; i < plan_.aggregates.size(); ++i) {
      const auto& a = plan_.aggregates[i];
      Accumulator& acc = g.accs.emplace_back(a);
      if (a.star) {
        at.emplace_back();
        continue;
      }
      if (a.distinct) {
        Bind(acc);
        distinct_positions[i] = ArgumentColumns(a);
        for (uint32_t pos : distinct_positions[i]) distinct_at[i].push_back(place(pos));
        at.emplace_back(0);
        continue;
      }
      at.emplace_back(place(*a.column));
    }
    std::vector<const pv::Value*> cells(plan_.width, nullptr);
    common::Status failure;
    uint64_t rows = 0;
    auto add = [&](uint64_t, std::vector<pv::Value>&& values) -> common::Status {
      if (++rows % 4096 == 0) RETURN_IF_ERROR(ctx_.CheckInterrupt());
      for (size_t i = 0; i < g.accs.size(); ++i) {
        Accumulator& acc = g.accs[i];
        if (!at[i].has_value()) {
          acc.AddStarRows(1);
          continue;
        }
        if (!distinct_at[i].empty()) {
          RETURN_IF_ERROR(AddDistinctRows(
              acc, distinct_positions[i], cells, 0, [&](size_t j, size_t) -> const pv::Value* {
                const pv::Value& v = values[distinct_at[i][j]];
                return std::holds_alternative<std::monostate>(v) ? nullptr : &v;
              }));
          continue;
        }
        const pv::Value& v = values[*at[i]];
        if (std::holds_alternative<std::monostate>(v)) continue;  // NULL adds nothing
        if (acc.TakesDecimals()) {
          if (const auto* d = std::get_if<pv::DecimalCell>(&v)) {
            acc.AddDecimalCell(d->text);
            continue;
          }
        } else if (acc.TakesIntegers()) {
          if (const auto* n = std::get_if<int32_t>(&v)) {
            acc.AddInteger(*n);
            continue;
          }
          if (const auto* l = std::get_if<int64_t>(&v)) {
            acc.AddInteger(*l);
            continue;
          }
        }
        const uint32_t pos = *plan_.aggregates[i].column;
        cells[pos] = &v;
        common::Status added =
            acc.Add(expr::RowView(std::span<const pv::Value* const>(cells)), ctx_.eval);
        cells[pos] = nullptr;
        RETURN_IF_ERROR(added);
      }
      return {};
    };
    RETURN_IF_ERROR(plan_.sources[0]->table()->ForEachRowValues(
        names, [&](uint64_t id, std::vector<pv::Value>&& values) {
          failure = add(id, std::move(values));
          return failure.ok();
        }));
    RETURN_IF_ERROR(failure);
    groups_.push_back(std::move(g));
    return {};
  }

  // Per GROUP BY item: its row position when it reads one plain column.
  // Per aggregate: the position of its column when it may take the column's
  // integers as they are (Accumulator::TakesIntegers).
  void PlanFastPaths() {
    if (fast_planned_) return;
    fast_planned_ = true;
    for (const auto& g : plan_.group_by) group_columns_.push_back(g.plain_column());
    for (const auto& a : plan_.aggregates) {
      const bool integers = Accumulator(a).TakesIntegers();
      integer_columns_.push_back(integers ? a.column : std::nullopt);
      accumulator_bytes_ += Accumulator::HeldBytes(a);
    }
  }

  // The group key of `row` from its integer cells alone, when every GROUP
  // BY item is a plain column holding one (the key AppendGroupKey makes of
  // their values); false otherwise, with key_ to be made from the values.
  bool IntegerGroupKey(const SourceRow& row) {
    for (const std::optional<uint32_t>& pos : group_columns_) {
      if (!pos.has_value() || *pos >= row.size()) return false;
      const pv::Value& cell = row[*pos];
      if (const auto* n = std::get_if<int32_t>(&cell)) {
        operators::AppendGroupKey(expr::Value::Int(*n), key_);
      } else if (const auto* l = std::get_if<int64_t>(&cell)) {
        operators::AppendGroupKey(expr::Value::Int(*l), key_);
      } else {
        return false;
      }
    }
    return true;
  }

  common::Result<bool> AddToGroup(SourceRow&& row) {
    PlanFastPaths();
    key_.clear();
    // The GROUP BY values are kept only by a new group: a row of a group
    // already seen leaves them in key_values_ for the next row. A key of
    // integer cells is made without them; a new group evaluates them then.
    std::vector<expr::Value>& values = key_values_;
    values.clear();
    const bool integer_key = IntegerGroupKey(row);
    if (!integer_key) key_.clear();
    auto evaluate = [&](bool keys) -> common::Status {
      for (const auto& g : plan_.group_by) {
        ASSIGN_OR_RETURN(expr::Value v, g.Eval(expr::RowView(row), ctx_.eval));
        if (keys) operators::AppendGroupKey(v, key_);
        values.push_back(std::move(v));
      }
      return {};
    };
    if (!integer_key) RETURN_IF_ERROR(evaluate(true));
    const uint64_t seq = rows_grouped_++;
    const operators::KeyMap::Spot spot = index_.Find(key_);
    const bool added = !spot.found;
    size_t at = added ? groups_.size() : static_cast<size_t>(index_.value(spot));
    if (added && integer_key) RETURN_IF_ERROR(evaluate(false));
    if (added) {
      bool aside = aside_ != nullptr;
      if (!aside) {
        // A group holds its key, its first row and its accumulators.
        common::Status held = group_memory_.Add(2 * key_.capacity() + 64 + SourceRowBytes(row) +
                                                accumulator_bytes_);
        if (!held.ok() && group_memory_.temp_files() == nullptr) {
          return common::Error(std::move(held));
        }
        aside = !held.ok();
      }
      if (aside) {
        // A new group past the share: its rows are grouped from disk.
        RETURN_IF_ERROR(PutAside(std::move(values), seq, std::move(row)));
        values = std::vector<expr::Value>();
        return true;
      }
      // Far fewer than 2^32 groups fit any memory (each holds its row).
      index_.Insert(spot, key_, static_cast<uint32_t>(groups_.size()));
      at = groups_.size();
      Group g;
      g.seq = seq;
      g.key = std::move(values);
      values = std::vector<expr::Value>();
      g.pooled = pool_.Make(plan_.aggregates);
      for (Accumulator& acc : AccumulatorsOf(g)) Bind(acc);
      groups_.push_back(std::move(g));
    }
    Group& g = groups_[at];
    const std::span<Accumulator> accs = AccumulatorsOf(g);
    for (size_t i = 0; i < accs.size(); ++i) {
      Accumulator& acc = accs[i];
      if (const std::optional<uint32_t>& pos = integer_columns_[i];
          pos.has_value() && *pos < row.size()) {
        const pv::Value& cell = row[*pos];
        if (const auto* n = std::get_if<int32_t>(&cell)) {
          acc.AddInteger(*n);
          continue;
        }
        if (const auto* l = std::get_if<int64_t>(&cell)) {
          acc.AddInteger(*l);
          continue;
        }
      }
      if (plan_.aggregates[i].star && !plan_.aggregates[i].distinct) {
        acc.AddStarRows(1);  // COUNT(*): no argument to look at
        continue;
      }
      RETURN_IF_ERROR(acc.Add(expr::RowView(row), ctx_.eval));
    }
    if (added) g.first = std::move(row);
    return true;
  }

  // Puts a row of a group not held aside (REQUIRES: temporary files can be
  // made). Fails with the files' errors.
  common::Status PutAside(std::vector<expr::Value>&& values, uint64_t seq, SourceRow&& row) {
    if (aside_ == nullptr) {
      aside_ = std::make_unique<spill::ExternalSort<AsideRow>>(
          group_memory_.temp_files(), group_memory_.TableName(),
          spill::ExternalSort<AsideRow>::Ops{
              .encode =
                  [](const AsideRow& a, std::string& out) {
                    spill::RecordWriter w(out);
                    w.U64(a.seq);
                    w.Bytes(a.key);
                    w.Expr(a.values);
                    w.Stored(a.row);
                  },
              .decode =
                  [](std::string_view in, AsideRow& a) {
                    spill::RecordReader r(in);
                    return r.U64(a.seq) && r.Bytes(a.key) && r.Expr(a.values) &&
                           r.Stored(a.row) && r.Done();
                  },
              .less =
                  [](const AsideRow& a, const AsideRow& b) {
                    const int c = CompareGroupValues(a.values, b.values);
                    if (c != 0) return c < 0;
                    if (a.key != b.key) return a.key < b.key;
                    return a.seq < b.seq;
                  },
              .poll = [this] { return ctx_.CheckInterrupt(); }});
    }
    AsideRow a;
    a.values = std::move(values);
    a.key = key_;
    a.seq = seq;
    a.row = std::move(row);
    aside_bytes_ += SourceRowBytes(a.row) + 2 * a.key.size() + 64 +
                    a.values.size() * sizeof(expr::Value);
    aside_rows_.push_back(std::move(a));
    if (aside_bytes_ >= spill::kRunFloorBytes) {
      RETURN_IF_ERROR(aside_->AddRun(aside_rows_));
      aside_bytes_ = 0;
    }
    return {};
  }

  // Counts what an aggregate holds (DISTINCT's values, GROUP_CONCAT's
  // parts) against the statement's bound; past it they spill.
  void Bind(Accumulator& acc) { acc.Bind(&aggregate_memory_, &poll_); }

  std::span<Accumulator> AccumulatorsOf(Group& g) const {
    if (g.pooled != nullptr) return {g.pooled, plan_.aggregates.size()};
    return g.accs;
  }

  // The result row of group `g`, handed to the collector.
  common::Result<bool> EmitGroup(Group& g) {
    RETURN_IF_ERROR(ctx_.CheckInterrupt());
    SourceRow row = std::move(g.first);
    row.resize(plan_.width);
    for (Accumulator& acc : AccumulatorsOf(g)) {
      RETURN_IF_ERROR(acc.Finish());
      ASSIGN_OR_RETURN(expr::Value v, acc.Result());
      row.push_back(expr::ToStoredValue(v));
    }
    return Emit(std::move(row), &g);
  }

  // The groups held and the groups of the rows put aside, merged in the
  // order of their GROUP BY values; each aside group is formed from its
  // sorted rows and handed on before the next is begun.
  common::Status EmitSpilledGroups() {
    std::ranges::stable_sort(groups_, [](const Group& a, const Group& b) {
      return CompareGroupValues(a.key, b.key) < 0;
    });
    size_t next = 0;  // the next held group
    bool more = true;
    std::optional<Group> current;
    std::string current_key;
    auto flush = [&]() -> common::Status {
      if (!current.has_value()) return {};
      while (more && next < groups_.size() &&
             CompareGroupValues(groups_[next].key, current->key) < 0) {
        ASSIGN_OR_RETURN(more, EmitGroup(groups_[next++]));
      }
      if (more) {
        ASSIGN_OR_RETURN(more, EmitGroup(*current));
      }
      current.reset();
      return {};
    };
    std::vector<AsideRow> rest = std::move(aside_rows_);
    aside_rows_.clear();
    const common::Status merged =
        aside_->Merge(std::move(rest), [&](AsideRow&& a) -> common::Result<bool> {
          if (current.has_value() && a.key != current_key) {
            if (common::Status st = flush(); !st.ok()) return common::Error(std::move(st));
          }
          if (!more) return false;
          if (!current.has_value()) {
            current.emplace();
            current->key = std::move(a.values);
            current->seq = a.seq;
            current->accs.reserve(plan_.aggregates.size());
            for (const auto& agg : plan_.aggregates) Bind(current->accs.emplace_back(agg));
            current_key = std::move(a.key);
          }
          for (Accumulator& acc : current->accs) {
            if (common::Status st = acc.Add(expr::RowView(a.row), ctx_.eval); !st.ok()) {
              return common::Error(std::move(st));
            }
          }
          if (current->first.empty()) current->first = std::move(a.row);
          return true;
        });
    RETURN_IF_ERROR(merged);
    RETURN_IF_ERROR(flush());
    while (more && next < groups_.size()) {
      ASSIGN_OR_RETURN(more, EmitGroup(groups_[next++]));
    }
    return {};
  }

  common::Status EmitGroups() {
    if (aside_ != nullptr) return EmitSpilledGroups();
    if (groups_.empty() && plan_.group_by.empty()) {
      // Aggregates without GROUP BY answer one row, also over no rows.
      Group g;
      g.first.resize(plan_.width);
      for (const auto& a : plan_.aggregates) g.accs.emplace_back(a);
      groups_.push_back(std::move(g));
    }
    if (plan_.order.empty() && !plan_.group_by.empty()) {
      // Groups come out in the order of their GROUP BY values (equal ones
      // in the order they were formed). Their numbers are sorted, not the
      // groups, which are large to move; by one integer key as plain
      // numbers.
      std::vector<uint32_t> order(groups_.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
      const bool integers = std::ranges::all_of(groups_, [](const Group& g) {
        return g.key.size() == 1 && g.key[0].type() == expr::ValueType::kInt;
      });
      if (integers) {
        std::vector<std::pair<int64_t, uint32_t>> keyed(groups_.size());
        for (size_t i = 0; i < keyed.size(); ++i) {
          keyed[i] = {groups_[i].key[0].int_value(), static_cast<uint32_t>(i)};
        }
        std::ranges::sort(keyed);
        for (size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
      } else {
        std::ranges::sort(order, [this](uint32_t x, uint32_t y) {
          const Group& a = groups_[x];
          const Group& b = groups_[y];
          for (size_t i = 0; i < a.key.size(); ++i) {
            int c = expr::SortCompare(a.key[i], b.key[i]);
            if (c != 0) return c < 0;
          }
          return x < y;
        });
      }
      for (uint32_t i : order) {
        ASSIGN_OR_RETURN(bool more, EmitGroup(groups_[i]));
        if (!more) break;
      }
      return {};
    }
    for (Group& g : groups_) {
      ASSIGN_OR_RETURN(bool more, EmitGroup(g));
      if (!more) break;
    }
    return {};
  }

  // Projects a row (a joined row, or a grouped row with the aggregates
  // after it), applies HAVING and hands it to the collector.
  common::Result<bool> Emit(SourceRow&& row, const Group* group) {
    const size_t base = row.size();
    row.reserve(base + plan_.outputs.size());
    SourceRow cells;
    cells.reserve(plan_.outputs.size());
    for (size_t j = 0; j < plan_.outputs.size(); ++j) {
      ASSIGN_OR_RETURN(expr::Value v, plan_.outputs[j].Eval(expr::RowView(row), ctx_.eval));
      cells.push_back(expr::ToStoredValue(v));
    }
    const bool needs_outputs = plan_.having.has_value() || !plan_.order.empty();
    if (needs_outputs) row.insert(row.end(), cells.begin(), cells.end());
    if (plan_.having.has_value()) {
      ASSIGN_OR_RETURN(expr::Truth t, plan_.having->EvalTruth(expr::RowView(row), ctx_.eval));
      if (t != expr::Truth::kTrue) return true;
    }
    // Groups put aside reach the sort out of their first rows' order.
    std::optional<uint64_t> seq;
    if (group != nullptr && aside_ != nullptr) seq = group->seq;
    return collector_.Offer(row, std::move(cells), seq);
  }

  const ArmPlan& plan_;
  const StatementContext& ctx_;
  Collector collector_;
  MemoryHold group_memory_;
  // What the aggregates of the groups hold; before groups_, which go first.
  MemoryHold aggregate_memory_;
  std::function<common::Status()> poll_ = [this] { return ctx_.CheckInterrupt(); };
  std::string key_;
  std::vector<expr::Value> key_values_;
  bool fast_planned_ = false;
  std::vector<std::optional<uint32_t>> group_columns_;    // by GROUP BY item
  std::vector<std::optional<uint32_t>> integer_columns_;  // by aggregate
  size_t accumulator_bytes_ = 0;  // a group's accumulators hold at first
  operators::KeyMap index_;  // groups_ by key
  AccumulatorPool pool_;     // the accumulators of groups_
  std::vector<Group> groups_;
  uint64_t rows_grouped_ = 0;
  // The rows of the groups that did not fit, once one did not: sorted runs
  // on disk and the run being formed.
  std::unique_ptr<spill::ExternalSort<AsideRow>> aside_;
  std::vector<AsideRow> aside_rows_;
  size_t aside_bytes_ = 0;
};

// ORDER BY and LIMIT over the rows of a whole UNION: positions and the
// first SELECT's column names.
struct UnionOrder {
  std::vector<SortKey> order;
  uint64_t offset = 0;
  std::optional<uint64_t> count;
};

common::Result<UnionOrder> PlanUnionOrder(const p::SelectStatement& s,
                                          const std::vector<storage::memory::Column>& columns,
                                          const StatementContext& ctx) {
  expr::Scope scope;
  std::vector<std::string> names;
  for (const auto& c : columns) names.push_back(c.name);
  const uint32_t first = scope.AddSource("", "", "", std::move(names));
  statements::SetTemporalKinds(scope, first, columns);
  UnionOrder out;
  for (const auto& o : s.order_by) {
    SortKey key;
    key.descending = o.direction == p::OrderDirection::kDescending;
    bool position = false;
    if (const auto* num = o.expr->As<p::NumberLit>()) {
      uint64_t n = 0;
      const std::string& t = num->value;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      if (ec == std::errc() && end == t.data() + t.size()) {
        if (n == 0 || n > columns.size()) {
          return Error(ErrorKind::kUnknownColumn,
                       fmt::format("Unknown column '{}' in 'order clause'", t));
        }
        key.pos = static_cast<uint32_t>(n - 1);
        position = true;
      }
    }
    if (!position) {
      ASSIGN_OR_RETURN(auto e, expr::CompileExpr(*o.expr, scope,
                                                 {.clause = "order clause", .context = &ctx.eval}));
      key.own.emplace(std::move(e));
    }
    out.order.push_back(std::move(key));
  }
  if (s.limit != nullptr) {
    ASSIGN_OR_RETURN(out.count, planning::LimitValue(*s.limit->count, ctx, "the row count"));
    if (s.limit->offset != nullptr) {
      ASSIGN_OR_RETURN(out.offset,
                       planning::LimitValue(*s.limit->offset, ctx, "the offset"));
    }
  }
  return out;
}

// The row a UNION's ORDER BY reads for result row `r`: `numeric` tells the
// columns whose cells sort as numbers (a DECIMAL's exact text by its value).
SourceRow UnionSortRow(const SourceRow& r, const std::vector<bool>& numeric) {
  SourceRow keys = r;
  for (size_t j = 0; j < keys.size() && j < numeric.size(); ++j) {
    if (!numeric[j]) continue;
    if (const auto* text = std::get_if<std::string>(&keys[j])) {
      keys[j] = std::strtod(text->c_str(), nullptr);
    }
  }
  return keys;
}

std::vector<Column> ResultColumnsOf(const ArmPlan& plan, const std::vector<SourceRow>* rows);

// The exact decimal of a cell with `scale` decimals, or nullopt when it is
// no number.
std::optional<pv::Value> DecimalCellAt(const pv::Value& cell, int scale) {
  const expr::Value v = expr::FromStoredValue(cell);
  std::optional<types::Decimal> d;
  if (v.type() == expr::ValueType::kFloat) {
    d = types::Decimal::FromDouble(v.float_value(), scale);
  } else if (v.type() == expr::ValueType::kString) {
    d = types::Decimal::Parse(v.string_value());
  } else {
    d = expr::DecimalOf(v);
  }
  if (!d) return std::nullopt;
  return pv::DecimalCell{d->Rescaled(scale).ToText()};
}

// One cell of a UNION arm in the form its column takes once the arms'
// types are aggregated: the arm's own text in a text column, an exact
// decimal of the column's scale in a DECIMAL column, a double in a DOUBLE
// one, a temporal column's text of its type.
pv::Value UnionCell(pv::Value cell, UnionClass kind, int arm_scale, int scale,
                    ColumnType type = ColumnType::kVarString, int fraction = 0) {
  if (std::holds_alternative<std::monostate>(cell)) return cell;
  switch (kind) {
    case UnionClass::kTemporal: {
      // A DATE arm's cell in a DATETIME(6) column is that type's text too
      // (2024-01-15 00:00:00.000000), so cells compare and read alike.
      const auto* text = std::get_if<std::string>(&cell);
      if (text == nullptr) return cell;
      std::optional<std::string> canonical;
      if (type == ColumnType::kDateTime || type == ColumnType::kTimestamp) {
        canonical = types::CanonicalDateTime(*text, fraction);
      } else if (type == ColumnType::kTime) {
        canonical = types::CanonicalTime(*text, fraction);
      }
      if (canonical.has_value()) return std::move(*canonical);
      // A text that is no such value (a variable set to one part-way) is
      // NULL, as a conversion to the type gives it.
      if (!types::CanonicalDateTime(*text, 6).has_value() && !types::CanonicalTime(*text, 6)) {
        return std::monostate{};
      }
      return cell;
    }
    case UnionClass::kInteger: {
      // A text in an integer column (a variable set to one part-way) reads
      // as its number.
      const auto* text = std::get_if<std::string>(&cell);
      if (text == nullptr) return cell;
      Column integer;
      integer.type = ColumnType::kLongLong;
      Value converted{*text, false, CellKind::kText};
      ConformCell(integer, converted);
      return static_cast<int64_t>(std::strtoll(converted.data.c_str(), nullptr, 10));
    }
    case UnionClass::kText:
      return CellText(cell, arm_scale).data;
    case UnionClass::kDecimal:
      if (std::optional<pv::Value> d = DecimalCellAt(cell, std::clamp(scale, 0, 30))) return *d;
        if (std::get_if<std::string>(&cell) != nullptr) {
        Column exact;
        exact.type = ColumnType::kNewDecimal;
        exact.decimals = static_cast<uint8_t>(std::clamp(scale, 0, 30));
        Value converted{*std::get_if<std::string>(&cell), false, CellKind::kText};
        ConformCell(exact, converted);
        return pv::DecimalCell{std::move(converted.data)};
      }
      return CellText(cell, scale).data;
    case UnionClass::kFloat:
      if (const auto* text = std::get_if<std::string>(&cell)) return std::strtod(text->c_str(), nullptr);
      return cell;
    default:
      return cell;
  }
}

// Whether output `j` of `plan` holds only NULLs of no type of its own (a
// NULL literal): it takes the other arms' type.
bool NullOnly(const ArmPlan& plan, const std::vector<SourceRow>& rows, size_t j) {
  if (plan.output_source[j].has_value() || plan.output_aggregate[j].has_value()) return false;
  if (j < plan.output_typed.size() && plan.output_typed[j].has_value()) {
    return plan.output_typed[j]->type == ColumnType::kNull;
  }
  for (const SourceRow& r : rows) {
    if (j < r.size() && !std::holds_alternative<std::monostate>(r[j])) return false;
  }
  return true;
}

// One SELECT of a UNION: its plan, whether it joins the arms before it
// with ALL, and its result rows when the union holds them.
struct UnionArm {
  ArmPlan plan;
  std::vector<SourceRow> rows;
  bool all = true;
};

// Plans every arm of A UNION [ALL] B ... before any row is read.
common::Result<std::vector<UnionArm>> PlanUnion(const p::SelectStatement& s,
                                                const StatementContext& ctx,
                                                const SourceResolver& resolve,
                                                bool evaluate_limit = true) {
  std::vector<UnionArm> arms;
  arms.reserve(s.unions.size() + 1);
  ASSIGN_OR_RETURN(ArmPlan first, planning::PlanArm(s, ctx, resolve, false, evaluate_limit));
  arms.push_back({std::move(first), {}, true});
  for (const p::UnionClause& u : s.unions) {
    ASSIGN_OR_RETURN(ArmPlan arm,
                     planning::PlanArm(*u.select, ctx, resolve, false, evaluate_limit));
    if (arm.columns.size() != arms[0].plan.columns.size()) {
      return Error(ErrorKind::kUnionColumnCount,
                   "The used SELECT statements have a different number of columns");
    }
    arms.push_back({std::move(arm), {}, u.all});
  }
  return arms;
}

std::optional<Column> AggregateColumnOf(const ArmPlan& plan, size_t agg, const std::string& name);

// Whether output `j` of `plan` is announced by the plan alone: a table
// column, an expression (typed when planned), COUNT, or an aggregate typed
// by a DECIMAL or by its argument column.
bool TypedByPlan(const ArmPlan& plan, size_t j) {
  if (plan.output_source[j].has_value()) return true;
  if (j < plan.output_typed.size() && plan.output_typed[j].has_value()) return true;
  const std::optional<size_t>& agg = plan.output_aggregate[j];
  if (!agg.has_value()) return false;
  if (plan.output_scale[j] >= 0) return true;
  if (plan.aggregates[*agg].kind == planning::AggKind::kCount) return true;
  return AggregateColumnOf(plan, *agg, plan.columns[j].name).has_value();
}

// Whether every column of every arm is TypedByPlan: then the union's
// columns are known before a row is read, and its rows stream.
bool UnionTypedByPlans(const std::vector<UnionArm>& arms) {
  for (const UnionArm& arm : arms) {
    for (size_t j = 0; j < arm.plan.columns.size(); ++j) {
      if (!TypedByPlan(arm.plan, j)) return false;
    }
  }
  return true;
}

// Runs every arm and keeps its rows (counted as `held`).
common::Status HoldUnionArms(std::vector<UnionArm>& arms, const StatementContext& ctx,
                             MemoryHold& held) {
  for (UnionArm& arm : arms) {
    ASSIGN_OR_RETURN(arm.rows, ArmRunner::Collect(arm.plan, ctx, held));
  }
  return {};
}

// The columns of a union, aggregated over every arm (over the arms' held
// rows for the columns whose type follows their values), and the form each
// column's cells take.
struct UnionShape {
  std::vector<Column> columns;
  std::vector<UnionClass> kinds;
  std::vector<int> scales;
  // The columns whose cells sort as numbers.
  std::vector<bool> numeric;
  // Each column's type and fraction digits (temporal columns' cells take
  // that type's form).
  std::vector<ColumnType> types;
  std::vector<int> fractions;
};

UnionShape ShapeOfUnion(const std::vector<UnionArm>& arms) {
  const size_t width = arms[0].plan.columns.size();
  UnionShape shape;
  std::vector<Column>& columns = shape.columns;
  columns = ResultColumnsOf(arms[0].plan, &arms[0].rows);
  std::vector<bool> typed(width, false);
  for (size_t j = 0; j < width; ++j) {
    if (!NullOnly(arms[0].plan, arms[0].rows, j)) {
      typed[j] = true;
      continue;
    }
    columns[j].type = ColumnType::kNull;
  }
  for (size_t i = 1; i < arms.size(); ++i) {
    std::vector<Column> own = ResultColumnsOf(arms[i].plan, &arms[i].rows);
    for (size_t j = 0; j < width; ++j) {
      const bool null = NullOnly(arms[i].plan, arms[i].rows, j);
      columns[j] = MergeUnionColumn(columns[j], own[j], null);
      typed[j] = typed[j] || !null;
    }
  }
  shape.kinds.resize(width);
  shape.scales.assign(width, -1);
  shape.numeric.assign(width, false);
  for (size_t j = 0; j < width; ++j) {
    if (!typed[j]) {  // NULLs only: a text column
      Column text;
      text.name = columns[j].name;
      columns[j] = std::move(text);
    }
    const UnionClass kind = UnionClassOf(columns[j]);
    shape.kinds[j] = kind;
    shape.types.push_back(columns[j].type);
    shape.fractions.push_back(kind == UnionClass::kTemporal ? columns[j].decimals : 0);
    if (kind == UnionClass::kDecimal) shape.scales[j] = columns[j].decimals;
    shape.numeric[j] =
        kind == UnionClass::kInteger || kind == UnionClass::kDecimal || kind == UnionClass::kFloat;
  }
  return shape;
}

// A union column keeps its first arm's table-column type only where every
// arm agrees with it: a computed column's type is the union's, and so is a
// table column's that the other arms widen (a DATE beside a DATETIME(6)).
// A cleared type makes readers take the union's result column.
void ClearWidenedTypes(const std::vector<UnionArm>& arms, const UnionShape& shape, QueryRows& out) {
  const std::vector<Column> first = ResultColumnsOf(arms[0].plan, nullptr);
  for (size_t j = 0; j < out.columns.size(); ++j) {
    const bool widened = first[j].type != shape.columns[j].type ||
                         first[j].decimals != shape.columns[j].decimals ||
                         first[j].charset != shape.columns[j].charset;
    if (!arms[0].plan.output_source[j].has_value() || widened) out.columns[j].type.clear();
  }
}

// A UNION's columns before any row is read, as its rows will be announced:
// every arm planned, their types aggregated (an arm whose type follows its
// values counts as having none).
common::Result<QueryRows> DescribeUnion(const p::SelectStatement& s, const StatementContext& ctx,
                                        const SourceResolver& resolve) {
  ASSIGN_OR_RETURN(std::vector<UnionArm> arms, PlanUnion(s, ctx, resolve, false));
  UnionShape shape = ShapeOfUnion(arms);
  QueryRows out;
  out.columns = arms[0].plan.columns;
  for (size_t j = 0; j < out.columns.size() && j < shape.columns.size(); ++j) {
    storage::memory::Column declared = DeclaredColumn(shape.columns[j]);
    declared.name = out.columns[j].name;
    out.columns[j] = std::move(declared);
  }
  out.result_columns = std::move(shape.columns);
  return out;
}

// The rows of A UNION [ALL] B ..., arm after arm, each cell in its union
// column's form, handed to `emit`. The arms up to the last one joined
// without ALL are one distinct set: a row goes out the first time its
// cells are seen, and only the keys of the rows passed are remembered
// (counted as the union's). The arms after it go out as they come. The
// union's ORDER BY holds its rows (counted as a sort); a LIMIT alone keeps
// none. With `held` null each arm runs as its rows go out; otherwise the
// arms' rows were held (HoldUnionArms) and each is given back once it went.
common::Status CombineUnion(std::vector<UnionArm>& arms, const UnionShape& shape,
                            MemoryHold* held, const p::SelectStatement& s,
                            const StatementContext& ctx, const EmitRow& emit) {
  const size_t width = arms[0].plan.columns.size();
  size_t distinct_end = 0;  // the arms before it are one distinct set
  for (size_t i = 1; i < arms.size(); ++i) {
    if (!arms[i].all) distinct_end = i + 1;
  }
  ASSIGN_OR_RETURN(UnionOrder order, PlanUnionOrder(s, arms[0].plan.columns, ctx));
  const bool ordered = !s.order_by.empty() || s.limit != nullptr;
  Collector collector(order.order, false, order.offset, order.count, ctx.eval, ctx.memory, emit);
  collector.SetPoll([&ctx] { return ctx.CheckInterrupt(); });
  MemoryHold seen_memory(ctx.memory, HeldFor::kUnion);
  // The distinct set's keys; past its share the rows not known to be
  // repeats are put aside and the first of each handed on after the last
  // distinct arm, in arrival order (which also places them in the sort).
  spill::SeenKeys seen(seen_memory);
  struct Aside {
    std::string key;
    uint64_t seq = 0;
    SourceRow row;
  };
  std::unique_ptr<spill::DeferredDistinct<Aside>> aside;
  uint64_t arrivals = 0;
  bool more = true;
  auto pass = [&](SourceRow&& r, uint64_t at) -> common::Status {
    if (!ordered) return emit(std::move(r));
    SourceRow keys = UnionSortRow(r, shape.numeric);
    ASSIGN_OR_RETURN(more, collector.Offer(keys, std::move(r), at));
    return {};
  };
  auto pass_aside = [&]() -> common::Status {
    if (aside == nullptr) return {};
    const common::Status passed =
        aside->Finish(true, [&](Aside&& a) -> common::Result<bool> {
          if (common::Status st = pass(std::move(a.row), a.seq); !st.ok()) {
            return common::Error(std::move(st));
          }
          return more;
        });
    aside.reset();
    return passed;
  };
  for (size_t i = 0; i < arms.size() && more; ++i) {
    const bool distinct = i < distinct_end;
    const int* arm_scales = arms[i].plan.output_scale.data();
    if (i == distinct_end) RETURN_IF_ERROR(pass_aside());
    if (!more) break;
    auto take = [&](SourceRow&& r) -> common::Status {
      if (!more) return {};
      for (size_t j = 0; j < width && j < r.size(); ++j) {
        r[j] = UnionCell(std::move(r[j]), shape.kinds[j], arm_scales[j], shape.scales[j],
                         shape.types[j], shape.fractions[j]);
      }
      const uint64_t at = arrivals++;
      if (distinct) {
        std::string key = RowKey(r);
        ASSIGN_OR_RETURN(spill::SeenKeys::Seen known, seen.Check(key));
        if (known == spill::SeenKeys::Seen::kBefore) return {};
        if (known == spill::SeenKeys::Seen::kUnknown) {
          if (aside == nullptr) {
            aside = std::make_unique<spill::DeferredDistinct<Aside>>(
                seen_memory.temp_files(), seen_memory.TableName(),
                spill::DeferredDistinct<Aside>::Codec{
                    .encode =
                        [](const Aside& a, std::string& out) {
                          spill::RecordWriter w(out);
                          w.Bytes(a.key);
                          w.U64(a.seq);
                          w.Stored(a.row);
                        },
                    .decode =
                        [](std::string_view in, Aside& a) {
                          spill::RecordReader rd(in);
                          return rd.Bytes(a.key) && rd.U64(a.seq) && rd.Stored(a.row) &&
                                 rd.Done();
                        },
                    .bytes =
                        [](const Aside& a) { return a.key.capacity() + SourceRowBytes(a.row); }},
                [&ctx] { return ctx.CheckInterrupt(); });
          }
          return aside->Add(Aside{std::move(key), at, std::move(r)});
        }
      }
      return pass(std::move(r), at);
    };
    if (held == nullptr) {
      ArmRunner runner(arms[i].plan, ctx, take);
      RETURN_IF_ERROR(runner.Run());
      continue;
    }
    for (SourceRow& r : arms[i].rows) {
      const size_t bytes = SourceRowBytes(r);
      RETURN_IF_ERROR(take(std::move(r)));
      r = SourceRow();
      held->Remove(bytes);
    }
    arms[i].rows = std::vector<SourceRow>();
  }
  if (more) RETURN_IF_ERROR(pass_aside());
  return collector.Finish();
}

// The rows of A UNION [ALL] B ... kept whole (counted as the union's). The
// columns' types are aggregated over every arm; when they follow the
// values of some arm's rows (an expression), every arm's rows are held
// first.
common::Result<QueryRows> RunUnion(const p::SelectStatement& s, const StatementContext& ctx,
                                   const SourceResolver& resolve) {
  ASSIGN_OR_RETURN(std::vector<UnionArm> arms, PlanUnion(s, ctx, resolve));
  MemoryHold held(ctx.memory, HeldFor::kUnion);
  const bool streams = UnionTypedByPlans(arms);
  if (!streams) RETURN_IF_ERROR(HoldUnionArms(arms, ctx, held));
  UnionShape shape = ShapeOfUnion(arms);
  const size_t width = arms[0].plan.columns.size();
  QueryRows out;
  out.columns = arms[0].plan.columns;
  ClearWidenedTypes(arms, shape, out);
  out.hold = std::make_shared<MemoryHold>(ctx.memory, HeldFor::kUnion);
  auto keep = [&out](SourceRow&& r) -> common::Status {
    RETURN_IF_ERROR(out.hold->Add(SourceRowBytes(r)));
    out.rows.push_back(std::move(r));
    return {};
  };
  RETURN_IF_ERROR(CombineUnion(arms, shape, streams ? nullptr : &held, s, ctx, keep));
  out.result_columns = std::move(shape.columns);
  out.scales.assign(width, -1);  // the cells are in their final form
  return out;
}

// The table column an aggregate's argument is, when it is one.
const storage::memory::Column* ArgumentColumn(const ArmPlan& plan, const planning::Aggregate& agg) {
  if (!agg.column.has_value()) return nullptr;
  for (size_t i = plan.sources.size(); i-- > 0;) {
    if (*agg.column < plan.offsets[i]) continue;
    return &plan.sources[i]->columns()[*agg.column - plan.offsets[i]];
  }
  return nullptr;
}

// The precision p of an aggregate's DECIMAL(p,s) column argument.
int64_t ArgumentPrecision(const ArmPlan& plan, const planning::Aggregate& agg) {
  if (!agg.column.has_value()) return 10;
  for (size_t i = plan.sources.size(); i-- > 0;) {
    if (*agg.column < plan.offsets[i]) continue;
    const storage::memory::Column& c = plan.sources[i]->columns()[*agg.column - plan.offsets[i]];
    return c.length > 0 ? std::min<int64_t>(c.length, 65) : 10;
  }
  return 10;
}

// The column of an output that is SUM, AVG, MIN or MAX of one table
// column, as its argument's type gives it (the same read or described).
std::optional<Column> AggregateColumnOf(const ArmPlan& plan, size_t agg, const std::string& name) {
  using planning::AggKind;
  const planning::Aggregate& a = plan.aggregates[agg];
  const storage::memory::Column* argument = ArgumentColumn(plan, a);
  if (argument == nullptr) return std::nullopt;
  switch (a.kind) {
    case AggKind::kSum: return AggregateResultColumn(name, "SUM", *argument);
    case AggKind::kAvg: return AggregateResultColumn(name, "AVG", *argument);
    case AggKind::kMin: return AggregateResultColumn(name, "MIN", *argument);
    case AggKind::kMax: return AggregateResultColumn(name, "MAX", *argument);
    default: return std::nullopt;
  }
}

// The protocol columns of `plan`'s outputs, known before any row is read
// (the rows, when given, are never looked at: no type follows a value).
std::vector<Column> ResultColumnsOf(const ArmPlan& plan, const std::vector<SourceRow>* /*rows*/) {
  using planning::AggKind;
  std::vector<Column> out;
  for (size_t j = 0; j < plan.columns.size(); ++j) {
    const std::string& name = plan.columns[j].name;
    if (const auto& src = plan.output_source[j]) {
      const RowSource& source = *plan.sources[src->first];
      std::vector<storage::memory::IndexDef> indexes;
      if (source.table() != nullptr) indexes = source.table()->GetIndexDefs();
      ColumnOrigin origin{source.database(), source.visible_name(), source.name()};
      out.push_back(TableResultColumn(name, source.columns()[src->second], indexes, origin));
      continue;
    }
    if (j < plan.output_typed.size() && plan.output_typed[j].has_value()) {
      out.push_back(*plan.output_typed[j]);
      continue;
    }
    Column c;
    c.name = name;
    if (!plan.output_aggregate[j].has_value() && plan.output_scale[j] >= 0) {
      // A decimal literal: a DECIMAL of its digits.
      const int scale = plan.output_scale[j];
      c.type = ColumnType::kNewDecimal;
      c.decimals = static_cast<uint8_t>(scale);
      c.length = static_cast<uint32_t>(std::max<size_t>(name.size(), 1) + (scale > 0 ? 1 : 2));
      c.charset = kCharsetBinary;
      c.flags = column_flag::kNum | column_flag::kBinary;
    }
    if (const auto& agg = plan.output_aggregate[j]) {
      const AggKind k = plan.aggregates[*agg].kind;
      const int scale = plan.output_scale[j];
      std::optional<Column> temporal;
      if (plan.aggregates[*agg].temporal) temporal = AggregateColumnOf(plan, *agg, name);
      if (temporal.has_value()) {
        // Of a DATE, DATETIME, TIMESTAMP or TIME column: MIN and MAX are of
        // its type, SUM and AVG a DECIMAL of the number its values read as.
        c = std::move(*temporal);
      } else if (scale >= 0) {
        // SUM, AVG, MIN and MAX of a DECIMAL(p,s) column: a DECIMAL too, of
        // p + 22 digits for SUM, p + 4 for AVG and p for MIN and MAX.
        const int64_t digits = ArgumentPrecision(plan, plan.aggregates[*agg]) +
                               (k == AggKind::kSum ? 22 : (k == AggKind::kAvg ? 4 : 0));
        c.type = ColumnType::kNewDecimal;
        c.decimals = static_cast<uint8_t>(scale);
        c.length = static_cast<uint32_t>(std::min<int64_t>(digits, 65) + (scale > 0 ? 2 : 1));
        c.charset = kCharsetBinary;
        c.flags = column_flag::kNum | column_flag::kBinary;
      } else if (k == AggKind::kCount) {
        c.type = ColumnType::kLongLong;
        c.length = 21;
        c.charset = kCharsetBinary;
        c.flags = column_flag::kNum | column_flag::kBinary;
      } else if (std::optional<Column> typed = AggregateColumnOf(plan, *agg, name)) {
        c = std::move(*typed);
      } else if (k == AggKind::kSum || k == AggKind::kAvg) {
        c.type = ColumnType::kNewDecimal;
        c.decimals = k == AggKind::kAvg ? 4 : 0;
        c.length = 65;
        c.charset = kCharsetBinary;
        c.flags = column_flag::kNum | column_flag::kBinary;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

bool HasAggregate(const p::SelectStatement& s) {
  for (const auto& item : s.columns) {
    const auto* a = item->As<p::AliasedExpr>();
    if (a != nullptr && planning::ContainsAggregate(*a->expr)) return true;
  }
  for (const auto& o : s.order_by) {
    if (planning::ContainsAggregate(*o.expr)) return true;
  }
  return s.having != nullptr;
}

}  // namespace

namespace {

// The kind of value a typed cell holds, as the evaluator reads it.
CellKind CellKindOf(const pv::Value& v) {
  if (std::holds_alternative<std::string>(v) || std::holds_alternative<pv::Bytes>(v)) {
    return CellKind::kText;
  }
  switch (expr::FromStoredValue(v).type()) {
    case expr::ValueType::kInt:
    case expr::ValueType::kBool:
      return CellKind::kInt;
    case expr::ValueType::kUint:
      return CellKind::kUint;
    case expr::ValueType::kFloat:
      return CellKind::kFloat;
    case expr::ValueType::kString:
      return CellKind::kText;
    case expr::ValueType::kDecimal:
      return CellKind::kDecimal;
    case expr::ValueType::kNull:
      break;
  }
  return CellKind::kNone;
}

}  // namespace

Value CellText(const pv::Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return Value{"NULL", true};
  Value out;
  expr::AppendStoredText(v, out.data);
  out.kind = CellKindOf(v);
  return out;
}

Value CellText(const pv::Value& v, int scale) {
  if (scale < 0) return CellText(v);
  const expr::Value e = expr::FromStoredValue(v);
  double number = 0;
  switch (e.type()) {
    case expr::ValueType::kFloat:
      number = e.float_value();
      break;
    case expr::ValueType::kInt:
      number = static_cast<double>(e.int_value());
      break;
    case expr::ValueType::kUint:
      number = static_cast<double>(e.uint_value());
      break;
    default:
      return CellText(v);  // NULL, or an exact text already written
  }
  return Value{expr::Value::Scaled(number, scale).ToText(), false, CellKindOf(v)};
}

bool NeedsComplexPath(const p::SelectStatement& s) {
  if (!s.unions.empty() || !s.group_by.empty() || s.from.size() > 1) return true;
  if (!s.from.empty() && s.from[0]->Is<p::JoinExpr>()) return true;
  return HasAggregate(s);
}

common::Result<QueryRows> RunQuery(const p::SelectStatement& s, const StatementContext& ctx,
                                   const SourceResolver& resolve) {
  if (!s.unions.empty()) return RunUnion(s, ctx, resolve);
  ASSIGN_OR_RETURN(ArmPlan plan, planning::PlanArm(s, ctx, resolve, true, true));
  QueryRows out;
  out.columns = plan.columns;
  out.hold = std::make_shared<MemoryHold>(ctx.memory, HeldFor::kRows);
  ASSIGN_OR_RETURN(out.rows, ArmRunner::Collect(plan, ctx, *out.hold));
  out.result_columns = ResultColumnsOf(plan, &out.rows);
  out.scales = plan.output_scale;
  return out;
}

struct QueryStream::Union {
  std::vector<UnionArm> arms;
  UnionShape shape;
  const p::SelectStatement* select = nullptr;
};

QueryStream::QueryStream(std::unique_ptr<ArmPlan> plan, QueryRows shape)
    : plan_(std::move(plan)), shape_(std::move(shape)) {}

QueryStream::QueryStream(std::unique_ptr<Union> arms, QueryRows shape)
    : union_(std::move(arms)), shape_(std::move(shape)) {}

QueryStream::~QueryStream() = default;

common::Status QueryStream::Run(const StatementContext& ctx,
                                const std::function<bool(SourceRow&&)>& fn) const {
  // The runners hand rows on through a Status: a reader that wants no
  // more rows ends the run with a failure of its own, not passed on.
  bool stopped = false;
  EmitRow emit = [&](SourceRow&& row) -> common::Status {
    if (stopped || fn(std::move(row))) return {};
    stopped = true;
    return common::Status(ErrorKind::kQueryInterrupted, "the reader has its rows");
  };
  common::Status st;
  if (union_ != nullptr) {
    // Streamed arms are only read (CombineUnion changes held arms alone).
    st = CombineUnion(union_->arms, union_->shape, nullptr, *union_->select, ctx, emit);
  } else {
    ArmRunner runner(*plan_, ctx, emit);
    st = runner.Run();
  }
  if (stopped) return {};
  return st;
}

common::Result<std::unique_ptr<QueryStream>> PlanQueryStream(const p::SelectStatement& s,
                                                             const StatementContext& ctx,
                                                             const SourceResolver& resolve) {
  if (!s.unions.empty()) {
    auto arms = std::make_unique<QueryStream::Union>();
    ASSIGN_OR_RETURN(arms->arms, PlanUnion(s, ctx, resolve));
    if (!UnionTypedByPlans(arms->arms)) return std::unique_ptr<QueryStream>();
    arms->shape = ShapeOfUnion(arms->arms);
    arms->select = &s;
    const std::vector<UnionArm>& planned = arms->arms;
    QueryRows shape;
    shape.columns = planned[0].plan.columns;
    ClearWidenedTypes(planned, arms->shape, shape);
    shape.result_columns = arms->shape.columns;
    shape.scales.assign(shape.columns.size(), -1);  // the cells are in their final form
    return std::make_unique<QueryStream>(std::move(arms), std::move(shape));
  }
  auto plan = std::make_unique<ArmPlan>();
  ASSIGN_OR_RETURN(*plan, planning::PlanArm(s, ctx, resolve, true, true));
  for (size_t j = 0; j < plan->columns.size(); ++j) {
    if (!TypedByPlan(*plan, j)) return std::unique_ptr<QueryStream>();
  }
  QueryRows shape;
  shape.columns = plan->columns;
  shape.result_columns = ResultColumnsOf(*plan, nullptr);
  shape.scales = plan->output_scale;
  return std::make_unique<QueryStream>(std::move(plan), std::move(shape));
}

common::Result<QueryRows> DescribeQuery(const p::SelectStatement& s, const StatementContext& ctx,
                                        const SourceResolver& resolve) {
  if (!s.unions.empty()) return DescribeUnion(s, ctx, resolve);
  ASSIGN_OR_RETURN(ArmPlan plan, planning::PlanArm(s, ctx, resolve, s.unions.empty(), false));
  QueryRows out;
  out.columns = plan.columns;
  out.result_columns = ResultColumnsOf(plan, nullptr);
  return out;
}

namespace {

// The result row of typed cells `r` as text cells (`scales` per column).
Row TextRow(const SourceRow& r, const std::vector<int>& scales) {
  Row cells;
  cells.reserve(r.size());
  for (size_t j = 0; j < r.size(); ++j) {
    cells.push_back(CellText(r[j], j < scales.size() ? scales[j] : -1));
  }
  return cells;
}

// How each output's cells come: a table column's in its type's form, every
// other output's converted to the type announced for it.
std::vector<ColumnTyping> TypingOf(const ArmPlan& plan) {
  std::vector<ColumnTyping> typing;
  for (size_t j = 0; j < plan.columns.size(); ++j) {
    typing.push_back(plan.output_source[j].has_value() ? ColumnTyping::kFixed
                                                       : ColumnTyping::kConverted);
  }
  return typing;
}

}  // namespace

common::Status ExecuteComplexSelect(const p::SelectStatement& s, const StatementContext& ctx,
                                    RowSink& sink) {
  const SourceResolver resolve = QueryResolver(ctx);
  if (!s.unions.empty()) {
    // A UNION streams arm after arm: its arms' plans type every column
    // (the hold below is only for an output the plans leave untyped).
    ASSIGN_OR_RETURN(std::vector<UnionArm> arms, PlanUnion(s, ctx, resolve));
    MemoryHold held(ctx.memory, HeldFor::kUnion);
    const bool streams = UnionTypedByPlans(arms);
    if (!streams) RETURN_IF_ERROR(HoldUnionArms(arms, ctx, held));
    UnionShape shape = ShapeOfUnion(arms);
    const size_t width = shape.columns.size();
    // The cells are in their union column's form; the sink still gives
    // each its column's wire form (a text in a number's column its number).
    RETURN_IF_ERROR(sink.Begin(std::move(shape.columns),
                               std::vector<ColumnTyping>(width, ColumnTyping::kConverted)));
    const std::vector<int> scales(width, -1);  // the cells are in their final form
    RETURN_IF_ERROR(CombineUnion(arms, shape, streams ? nullptr : &held, s, ctx,
                                 [&](SourceRow&& r) { return sink.Put(TextRow(r, scales)); }));
    return sink.End();
  }
  ASSIGN_OR_RETURN(ArmPlan plan, planning::PlanArm(s, ctx, resolve, true, true));
  RETURN_IF_ERROR(sink.Begin(ResultColumnsOf(plan, nullptr), TypingOf(plan)));
  ArmRunner runner(plan, ctx, [&](SourceRow&& row) -> common::Status {
    return sink.Put(TextRow(row, plan.output_scale));
  });
  RETURN_IF_ERROR(runner.Run());
  return sink.End();
}

common::Result<ResultSet> ExecuteComplexSelect(const p::SelectStatement& s,
                                               const StatementContext& ctx) {
  CollectingSink sink(ctx.memory);
  RETURN_IF_ERROR(ExecuteComplexSelect(s, ctx, sink));
  return sink.Take();
}

common::Result<std::vector<Column>> DescribeComplexSelect(const p::SelectStatement& s,
                                                          const StatementContext& ctx) {
  ASSIGN_OR_RETURN(QueryRows rows, DescribeQuery(s, ctx, QueryResolver(ctx, ViewRows::kDescribe)));
  return std::move(rows.result_columns);
}

}  // namespace brenvik::sql::executor::query
