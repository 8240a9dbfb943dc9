#include "sql/executor/operators/complex_join.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/ascii.h"
#include "sql/executor/operators/row_selection.h"
#include "sql/executor/spill/external_sort.h"
#include "sql/executor/spill/row_codec.h"
#include "sql/executor/spill/run_file.h"
#include "sql/expr/value.h"
#include "storage/memory/index.h"
#include "storage/memory/index_key.h"

namespace brenvik::sql::executor::operators {

namespace mem = storage::memory;
namespace pv = storage::persistence;
using planning::ArmPlan;
using planning::JoinPlanStep;
using planning::KeyPair;
using RowSink = std::function<common::Result<bool>(SourceRow&&)>;

namespace {

constexpr size_t kInterruptEvery = 1024;

bool IsNull(const pv::Value& v) { return std::holds_alternative<std::monostate>(v); }
bool IsText(const pv::Value& v) {
  return std::holds_alternative<std::string>(v) || std::holds_alternative<pv::Bytes>(v);
}

// The hash key of one key cell, appended to `key`: equal under the
// evaluator's equality implies equal keys (numbers by their double value,
// texts by their bytes). False when the cell is NULL (it matches nothing)
// or of a kind no key follows.
bool AppendKey(const pv::Value& v, std::string& key) {
  if (IsNull(v)) return false;
  if (const auto* s = std::get_if<std::string>(&v)) {
    auto n = static_cast<uint32_t>(s->size());
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(*s);
    return true;
  }
  if (const auto* b = std::get_if<pv::Bytes>(&v)) {
    auto n = static_cast<uint32_t>(b->data.size());
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(b->data);
    return true;
  }
  expr::Value e = expr::FromStoredValue(v);
  double d = 0;
  switch (e.type()) {
    case expr::ValueType::kInt:
    case expr::ValueType::kBool:
      d = static_cast<double>(e.int_value());
      break;
    case expr::ValueType::kUint:
      d = static_cast<double>(e.uint_value());
      break;
    case expr::ValueType::kFloat:
      d = e.float_value();
      break;
    case expr::ValueType::kDecimal:
      // Equal decimals (1.5 and 1.50) have one nearest double; the ON
      // condition still decides between decimals that share it.
      d = std::strtod(e.string_value().c_str(), nullptr);
      break;
    default:
      return false;
  }
  if (d == 0) d = 0;  // -0.0 and 0.0 are one key
  std::array<char, sizeof d> bytes;
  std::memcpy(bytes.data(), &d, sizeof d);
  key.append(bytes.data(), bytes.size());
  return true;
}

// The partitions a build side past the join's share is cut into: each is
// joined alone, so about 1/kPartitions of the side is in memory at once.
constexpr size_t kPartitionBits = 4;
constexpr size_t kPartitions = size_t{1} << kPartitionBits;

// A build side that passed the join's share, on disk: its rows by the hash
// of their key cells (a row and every row it may match share a partition),
// and the probing rows put aside the same way until the probing source is
// read to its end. Each partition is then joined in memory, a share at a
// time (the probing rows read again for each further share).
struct SpilledSide {
  // Build rows by partition; `build_all` has those whose key no hash
  // follows (or all of them, for a step without keys): they meet every
  // probing row.
  std::array<std::unique_ptr<spill::RunFile>, kPartitions> build;
  std::unique_ptr<spill::RunFile> build_all;
  // Probing rows by partition; `probe_all` has those that must meet every
  // build row (a key whose kinds differ from the build side's).
  std::array<std::unique_ptr<spill::RunFile>, kPartitions> probe;
  std::unique_ptr<spill::RunFile> probe_all;
  // Per key pair, over the whole build side: whether it has texts, numbers.
  std::vector<bool> texts;
  std::vector<bool> numbers;
};

// The rows of one joined side held for lookups: a source's rows after its
// filters (or, for a RIGHT JOIN, the rows of the joins before it), hashed
// by the step's key cells when the step has keys.
struct HeldRows {
  std::vector<SourceRow> rows;
  // What `rows` and the buckets count in the join's hold.
  size_t bytes = 0;
  // Set once the side passed the join's share: `rows` is then empty.
  std::unique_ptr<SpilledSide> spilled;
  // Row numbers by key; rows whose key cells hold a NULL are in no bucket
  // (an equality with NULL is never true).
  std::unordered_map<std::string, std::vector<uint32_t>> by_key;
  // Rows whose key cannot be hashed (a kind no key follows): tried with
  // every probe.
  std::vector<uint32_t> unkeyed;
  // Per key pair: whether the held side has texts, numbers.
  std::vector<bool> texts;
  std::vector<bool> numbers;
  bool hashed = false;
};

// The rows of a RIGHT JOIN's own FROM item joined after other items: in
// memory, or (past the join's share) all of them in a temporary file.
struct ItemRows {
  std::vector<SourceRow> rows;
  std::unique_ptr<spill::RunFile> file;
};

// Which positions of the joined row anything of `plan` reads: its
// conditions, groups, aggregates, outputs, HAVING and ORDER BY.
std::vector<bool> ReadPositions(const ArmPlan& plan) {
  std::vector<bool> read(plan.width, false);
  auto mark = [&](uint32_t pos) {
    if (pos < read.size()) read[pos] = true;
  };
  auto add = [&](const expr::CompiledExpr& e) {
    for (uint32_t pos : e.columns()) mark(pos);
  };
  for (const expr::CompiledExpr& e : plan.conditions) add(e);
  for (const expr::CompiledExpr& e : plan.group_by) add(e);
  for (const planning::Aggregate& a : plan.aggregates) {
    if (a.column.has_value()) mark(*a.column);
    for (const expr::CompiledExpr& e : a.args) add(e);
    for (const planning::ConcatOrder& o : a.concat_order) add(o.expr);
  }
  for (const expr::CompiledExpr& e : plan.outputs) add(e);
  if (plan.having.has_value()) add(*plan.having);
  for (const planning::ArmSortKey& k : plan.order) {
    if (k.own.has_value()) {
      add(*k.own);
    } else {
      mark(k.pos);
    }
  }
  return read;
}

class Joiner {
 public:
  Joiner(const ArmPlan& plan, const StatementContext& ctx, bool held)
      : plan_(plan), ctx_(ctx), held_scans_(held), memory_(ctx.memory, HeldFor::kJoin) {
    held_.resize(plan.joins.steps.size());
    held_ready_.assign(plan.joins.steps.size(), false);
    probe_.resize(plan.joins.steps.size());
    scratch_.assign(plan.width, nullptr);
  }

  common::Status Run(const RowSink& sink) {
    if (plan_.sources.empty()) {
      // SELECT without FROM: one empty row.
      SourceRow none;
      for (const expr::CompiledExpr& c : plan_.conditions) {
        ASSIGN_OR_RETURN(expr::Truth t, c.EvalTruth(expr::RowView(none), ctx_.eval));
        if (t != expr::Truth::kTrue) return {};
      }
      ASSIGN_OR_RETURN(bool more, sink(std::move(none)));
      (void)more;
      return {};
    }
    const std::vector<JoinPlanStep>& steps = plan_.joins.steps;
    if (steps.size() == 1) {
      // One source: filter and hand on each row as it is read.
      return ReadSource(steps[0], [&](SourceRow&& row) -> common::Result<bool> {
        ASSIGN_OR_RETURN(bool keep, Holds(steps[0].after, row));
        if (!keep) return true;
        return sink(std::move(row));
      });
    }
    RETURN_IF_ERROR(PrepareInnerSteps());
    auto each = [&](SourceRow& row) -> common::Result<bool> { return sink(SourceRow(row)); };
    ASSIGN_OR_RETURN(bool more, Produce(0, steps.size(), each));
    (void)more;
    return {};
  }

 private:
  // Gets each joined row; may change the row's cells (they are the
  // caller's working row). Returns false to stop.
  using JoinedFn = std::function<common::Result<bool>(SourceRow&)>;

  // Settles how each inner step finds its rows (an index probe or held
  // rows) and reads the held ones, before any source is read. A source is
  // read under its table's shared lock, and every row of it passes through
  // the inner steps: reading another table there would take its lock inside
  // the first one's, in an order another statement may take the other way
  // round. Only index probes still read inside the scan, a few rows each.
  common::Status PrepareInnerSteps() {
    const std::vector<JoinPlanStep>& steps = plan_.joins.steps;
    for (size_t k = 1; k < steps.size(); ++k) {
      if (steps[k].kind == planning::JoinKind::kRight) continue;  // RightJoin reads its own
      probe_[k] = ProbeIndex(k);
      if (probe_[k]->has_value()) continue;
      ASSIGN_OR_RETURN(HeldRows * held, Held(k));
      (void)held;
    }
    return {};
  }

  common::Status Tick() {
    if (++ticks_ % kInterruptEvery == 0) return ctx_.CheckInterrupt();
    return {};
  }

  // Whether every condition of `which` is true over `row`.
  common::Result<bool> Holds(const std::vector<size_t>& which, const SourceRow& row) {
    for (size_t c : which) {
      ASSIGN_OR_RETURN(expr::Truth t, plan_.conditions[c].EvalTruth(expr::RowView(row), ctx_.eval));
      if (t != expr::Truth::kTrue) return false;
    }
    return true;
  }

  // The same over the cells of one source alone (its own positions).
  common::Result<bool> HoldsAlone(const std::vector<size_t>& which, size_t source,
                                  const SourceRow& cells) {
    if (which.empty()) return true;
    const uint32_t first = plan_.offsets[source];
    for (size_t i = 0; i < cells.size(); ++i) scratch_[first + i] = &cells[i];
    // The outcome is kept in plain locals and made a Result only at the
    // end: g++ 12 at -O2 warns falsely about assigning into a Result here.
    common::Status failed = common::Status::OK();
    bool holds = true;
    for (size_t c : which) {
      common::Result<expr::Truth> t = plan_.conditions[c].EvalTruth(
          expr::RowView(std::span<const pv::Value* const>(scratch_)), ctx_.eval);
      if (!t.has_value()) {
        failed = std::move(t).error();
        break;
      }
      if (*t != expr::Truth::kTrue) {
        holds = false;
        break;
      }
    }
    for (size_t i = 0; i < cells.size(); ++i) scratch_[first + i] = nullptr;
    if (!failed.ok()) return common::Error(std::move(failed));
    return holds;
  }

  // The rows of the step's source that pass its filters, each widened to
  // the whole row (the source's cells at its offset): through an index
  // when the WHERE pins one of its columns and the source is never padded
  // with NULLs, else all of them.
  common::Status ReadSource(const JoinPlanStep& step, const RowSink& fn) {
    const size_t s = step.source;
    const RowSource& src = *plan_.sources[s];
    const uint32_t first = plan_.offsets[s];
    common::Status failure;
    auto widen = [&](SourceRow&& cells) -> bool {
      common::Status st = Tick();
      if (st.ok()) {
        cells.resize(src.columns().size());
        common::Result<bool> keep = HoldsAlone(step.filters, s, cells);
        if (!keep.has_value()) {
          st = std::move(keep).error();
        } else if (!*keep) {
          return true;
        } else {
          SourceRow row;
          if (first == 0) {
            row = std::move(cells);
            row.resize(plan_.width);
          } else {
            row.resize(plan_.width);
            for (size_t i = 0; i < cells.size(); ++i) row[first + i] = std::move(cells[i]);
          }
          common::Result<bool> more = fn(std::move(row));
          if (more.has_value()) return *more;
          st = std::move(more).error();
        }
      }
      failure = std::move(st);
      return false;
    };
    const auto* table_source = dynamic_cast<const TableSource*>(&src);
    const uint32_t end = first + static_cast<uint32_t>(src.columns().size());
    ColumnResolver resolve = [&](const parser::ColumnRef& ref) -> std::string {
      if (ref.name.starts_with("@")) return "";
      // In a routine a variable of that name is read in place of the column.
      if (ref.parts.size() <= 1 && ctx_.eval.locals != nullptr &&
          ctx_.eval.locals->Find(ref.name) != nullptr) {
        return "";
      }
      auto pos = plan_.scope.Resolve(ref, "where clause");
      return pos.has_value() && *pos >= first && *pos < end ? plan_.scope.column_name(*pos) : "";
    };
    if (table_source == nullptr && step.where_filters && plan_.where_tree != nullptr) {
      // A view may read its own table by the WHERE's terms on its columns.
      RETURN_IF_ERROR(src.ForEachRowWhere(*plan_.where_tree, resolve, widen));
      return failure;
    }
    if (table_source != nullptr && step.where_filters && plan_.where_tree != nullptr) {
      ASSIGN_OR_RETURN(std::optional<RowChoice> choice,
                       ChooseIndexedRows(*src.table(), plan_.where_tree, resolve, ctx_.eval));
      if (choice.has_value()) {
        RETURN_IF_ERROR(
            ForEachRowOf(*src.table(), choice->row_ids, ReadNames(s, *table_source),
                         [&](mem::RowValues&& r) { return widen(std::move(r.values)); }));
        return failure;
      }
    }
    if (table_source != nullptr) {
      // Cells nothing reads are neither decoded nor copied.
      RETURN_IF_ERROR(
          table_source->ForEachRowOfColumns(ReadNames(s, *table_source), held_scans_, widen));
    } else {
      RETURN_IF_ERROR(src.ForEachRow(widen));
    }
    return failure;
  }

  // The names a positional read of source `s` (a table) asks for: its
  // columns, with those nothing of the plan reads left empty.
  const std::vector<std::string>& ReadNames(size_t s, const TableSource& table) {
    if (read_names_.empty()) read_names_.resize(plan_.sources.size());
    std::optional<std::vector<std::string>>& names = read_names_[s];
    if (names.has_value()) return *names;
    const std::vector<bool> read = ReadPositions(plan_);
    names.emplace(table.column_names());
    const uint32_t first = plan_.offsets[s];
    for (size_t i = 0; i < names->size(); ++i) {
      if (first + i < read.size() && !read[first + i]) (*names)[i].clear();
    }
    return *names;
  }

  // Hashes `held` by the key cells at `positions` of its rows; returns
  // about how many bytes the buckets hold.
  static size_t Hash(HeldRows& held, const std::vector<uint32_t>& positions) {
    size_t bytes = 0;
    held.hashed = true;
    held.texts.assign(positions.size(), false);
    held.numbers.assign(positions.size(), false);
    std::string key;
    for (size_t r = 0; r < held.rows.size(); ++r) {
      key.clear();
      bool null = false;
      bool unkeyed = false;
      for (size_t k = 0; k < positions.size(); ++k) {
        const pv::Value& v = held.rows[r][positions[k]];
        if (IsNull(v)) {
          null = true;
          break;
        }
        (IsText(v) ? held.texts : held.numbers)[k] = true;
        if (!AppendKey(v, key)) unkeyed = true;
      }
      if (null) continue;
      bytes += sizeof(uint32_t);
      if (unkeyed) {
        held.unkeyed.push_back(static_cast<uint32_t>(r));
      } else {
        auto [bucket, added] = held.by_key.try_emplace(key);
        if (added) bytes += 2 * key.capacity() + 64;
        bucket->second.push_back(static_cast<uint32_t>(r));
      }
    }
    return bytes;
  }

  // The rows of the step's source after its filters, read once and kept
  // (hashed by the step's keys).
  common::Result<HeldRows*> Held(size_t k) {
    HeldRows& held = held_[k];
    if (held_ready_[k]) return &held;
    const JoinPlanStep& step = plan_.joins.steps[k];
    std::vector<uint32_t> positions;
    for (const KeyPair& kp : step.keys) positions.push_back(kp.inner);
    auto hold = [&](SourceRow&& row) -> common::Result<bool> {
      RETURN_IF_ERROR(KeepBuildRow(held, positions, std::move(row)));
      return true;
    };
    RETURN_IF_ERROR(ReadSource(step, hold));
    RETURN_IF_ERROR(FinishBuild(held, positions));
    held_ready_[k] = true;
    return &held;
  }

  // --- A build side past the join's share -------------------------------

  enum class Route : uint8_t {
    kNone,       // a key cell is NULL: the row matches nothing
    kAll,        // no hash follows the key: the row meets every row
    kPartition,  // the row goes to the partition of its key's hash
  };

  static size_t PartitionOf(const std::string& key) {
    const uint64_t h = std::hash<std::string>{}(key) * 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(h >> (64 - kPartitionBits));
  }

  // Where a build row with key cells at `positions` goes; notes the kinds
  // of its cells in `side`.
  Route RouteBuild(SpilledSide& side, const std::vector<uint32_t>& positions,
                   const SourceRow& row, size_t& part) {
    spill_key_.clear();
    bool unkeyed = positions.empty();
    for (size_t k = 0; k < positions.size(); ++k) {
      const pv::Value& v = row[positions[k]];
      if (IsNull(v)) return Route::kNone;
      (IsText(v) ? side.texts : side.numbers)[k] = true;
      if (!AppendKey(v, spill_key_)) unkeyed = true;
    }
    if (unkeyed) return Route::kAll;
    part = PartitionOf(spill_key_);
    return Route::kPartition;
  }

  // Where a probing row goes, as Candidates would find its rows: a key
  // whose kinds differ from the build side's meets every row.
  Route RouteProbe(const SpilledSide& side, const std::vector<KeyPair>& keys, bool outer_side,
                   const SourceRow& row, size_t& part) {
    spill_key_.clear();
    bool all = keys.empty();
    for (size_t k = 0; k < keys.size(); ++k) {
      const pv::Value& v = row[outer_side ? keys[k].outer : keys[k].inner];
      if (IsNull(v)) return Route::kNone;
      if (all) continue;
      const bool text = IsText(v);
      if ((text && side.numbers[k]) || (!text && side.texts[k]) || !AppendKey(v, spill_key_)) {
        all = true;
      }
    }
    if (all) return Route::kAll;
    part = PartitionOf(spill_key_);
    return Route::kPartition;
  }

  common::Status AppendTo(std::unique_ptr<spill::RunFile>& file, const SourceRow& row) {
    if (file == nullptr) {
      // The write buffers of the partitions open at once count in the join's share.
      ASSIGN_OR_RETURN(file, spill::RunFile::Create(memory_.temp_files(), memory_.TableName(), &memory_));
    }
    record_.clear();
    spill::RecordWriter(record_).Stored(row);
    return file->Append(record_);
  }

  static common::Result<bool> DecodeRow(std::string_view record, SourceRow& row) {
    spill::RecordReader r(record);
    if (!r.Stored(row) || !r.Done()) {
      return common::Error(common::ErrorKind::kCorruption, "temporary file record damaged");
    }
    return true;
  }

  common::Status SpillBuildRow(HeldRows& held, const std::vector<uint32_t>& positions,
                               const SourceRow& row) {
    SpilledSide& side = *held.spilled;
    size_t part = 0;
    switch (RouteBuild(side, positions, row, part)) {
      case Route::kNone:
        return {};
      case Route::kAll:
        return AppendTo(side.build_all, row);
      case Route::kPartition:
        break;
    }
    return AppendTo(side.build[part], row);
  }

  // Moves the rows `held` keeps to its partitions on disk and gives back
  // their room; later rows go there directly.
  common::Status StartSpill(HeldRows& held, const std::vector<uint32_t>& positions) {
    held.spilled = std::make_unique<SpilledSide>();
    held.spilled->texts.assign(positions.size(), false);
    held.spilled->numbers.assign(positions.size(), false);
    held.by_key = {};
    held.unkeyed = {};
    held.hashed = false;
    for (const SourceRow& row : held.rows) RETURN_IF_ERROR(SpillBuildRow(held, positions, row));
    held.rows = {};
    memory_.Remove(held.bytes);
    held.bytes = 0;
    return {};
  }

  // Keeps one build row of `held` (key cells at `positions`): in memory
  // while the join's share takes it, then on disk when temporary files
  // can be made; else fails with the hold's error.
  common::Status KeepBuildRow(HeldRows& held, const std::vector<uint32_t>& positions,
                              SourceRow&& row) {
    if (held.spilled != nullptr) return SpillBuildRow(held, positions, row);
    const size_t bytes = SourceRowBytes(row);
    if (common::Status added = memory_.Add(bytes); !added.ok()) {
      if (memory_.temp_files() == nullptr) return added;
      RETURN_IF_ERROR(StartSpill(held, positions));
      return SpillBuildRow(held, positions, row);
    }
    held.bytes += bytes;
    held.rows.push_back(std::move(row));
    return {};
  }

  // After the last build row: hashes what memory holds by its keys, or
  // moves it to disk too when the buckets pass the share.
  common::Status FinishBuild(HeldRows& held, const std::vector<uint32_t>& positions) {
    if (held.spilled == nullptr && !positions.empty()) {
      const size_t bytes = Hash(held, positions);
      common::Status added = memory_.Add(bytes);
      if (added.ok()) {
        held.bytes += bytes;
        return {};
      }
      if (memory_.temp_files() == nullptr) return added;
      RETURN_IF_ERROR(StartSpill(held, positions));
    }
    if (held.spilled == nullptr) return {};
    for (auto& file : held.spilled->build) {
      if (file != nullptr) RETURN_IF_ERROR(file->Flush());
    }
    if (held.spilled->build_all != nullptr) RETURN_IF_ERROR(held.spilled->build_all->Flush());
    return {};
  }

  // Puts a probing row of a spilled side aside for its partition; false
  // when it matches nothing (the caller pads it now where it must).
  common::Result<bool> QueueProbe(HeldRows& held, const std::vector<KeyPair>& keys,
                                  bool outer_side, const SourceRow& row) {
    SpilledSide& side = *held.spilled;
    size_t part = 0;
    switch (RouteProbe(side, keys, outer_side, row, part)) {
      case Route::kNone:
        return false;
      case Route::kAll:
        RETURN_IF_ERROR(AppendTo(side.probe_all, row));
        return true;
      case Route::kPartition:
        break;
    }
    RETURN_IF_ERROR(AppendTo(side.probe[part], row));
    return true;
  }

  // A probing row and a build row that may match: joins them, sets `hit`
  // when they match. Returns false to stop.
  using PairFn = std::function<common::Result<bool>(SourceRow&, const SourceRow&, bool& hit)>;
  // A probing row that met no build row. Returns false to stop.
  using UnmatchedFn = std::function<common::Result<bool>(SourceRow&)>;

  // Joins each partition of the probing rows put aside with the build
  // rows of its partition (and those every row meets), then the probing
  // rows that meet every build row; the probing rows' files go, the build
  // side's stay for another pass. `unmatched` may be empty (an inner join).
  common::Result<bool> JoinSpilled(HeldRows& held, const std::vector<KeyPair>& keys,
                                   bool outer_side, const std::vector<uint32_t>& positions,
                                   const PairFn& pair, const UnmatchedFn& unmatched) {
    SpilledSide& side = *held.spilled;
    // Every probing row is on disk now: the write buffers go back to the
    // share before the partitions are joined.
    for (auto& file : side.probe) {
      if (file != nullptr) RETURN_IF_ERROR(file->Flush());
    }
    if (side.probe_all != nullptr) RETURN_IF_ERROR(side.probe_all->Flush());
    for (size_t p = 0; p < kPartitions; ++p) {
      if (side.probe[p] == nullptr) continue;
      std::vector<const spill::RunFile*> build;
      if (side.build[p] != nullptr) build.push_back(side.build[p].get());
      if (side.build_all != nullptr) build.push_back(side.build_all.get());
      ASSIGN_OR_RETURN(bool more,
                       JoinFile(*side.probe[p], build, keys, outer_side, positions, pair, unmatched));
      side.probe[p].reset();
      if (!more) return false;
    }
    if (side.probe_all != nullptr) {
      std::vector<const spill::RunFile*> build;
      for (const auto& file : side.build) {
        if (file != nullptr) build.push_back(file.get());
      }
      if (side.build_all != nullptr) build.push_back(side.build_all.get());
      ASSIGN_OR_RETURN(bool more,
                       JoinFile(*side.probe_all, build, keys, outer_side, positions, pair, unmatched));
      side.probe_all.reset();
      if (!more) return false;
    }
    return true;
  }

  // About what one build row costs in memory with its bucket entry.
  static size_t BuildRowBytes(const SourceRow& row, const std::vector<uint32_t>& positions) {
    size_t bytes = SourceRowBytes(row);
    if (positions.empty()) return bytes;
    bytes += sizeof(uint32_t) + 64;
    for (uint32_t pos : positions) {
      const pv::Value& v = row[pos];
      if (const auto* s = std::get_if<std::string>(&v)) {
        bytes += 2 * (s->size() + sizeof(uint32_t));
      } else if (const auto* b = std::get_if<pv::Bytes>(&v)) {
        bytes += 2 * (b->data.size() + sizeof(uint32_t));
      } else {
        bytes += 2 * sizeof(double);
      }
    }
    return bytes;
  }

  // Joins every probing row of `probe` with the rows of `build`: the build
  // rows are read a share at a time (at least kRunFloorBytes) and hashed,
  // and the probing rows read again for each share. A probing row that
  // matched in no share goes to `unmatched` at the end. The bit per probing
  // row that remembers it counts in the join's share; when the share has
  // no room for the bits of every probing row, the probing rows are taken
  // a segment at a time, each with kRunFloorBytes of bits and every share
  // of the build rows.
  common::Result<bool> JoinFile(spill::RunFile& probe, const std::vector<const spill::RunFile*>& build,
                                const std::vector<KeyPair>& keys, bool outer_side,
                                const std::vector<uint32_t>& positions, const PairFn& pair,
                                const UnmatchedFn& unmatched) {
    RETURN_IF_ERROR(probe.Flush());
    const uint64_t total = probe.records();
    if (total == 0) return true;
    // Given back however the join of the file ends.
    struct Counted {
      MemoryHold& hold;
      size_t bytes = 0;
      ~Counted() { hold.Remove(bytes); }
    } flags_counted{memory_};
    uint64_t segment = total;
    if (unmatched) {
      const auto all_bytes = static_cast<size_t>((total + 63) / 64 * 8);
      if (memory_.Add(all_bytes).ok()) {
        flags_counted.bytes = all_bytes;
      } else {
        segment = std::min<uint64_t>(total, uint64_t{spill::kRunFloorBytes} * 8);
        const auto segment_bytes = static_cast<size_t>((segment + 63) / 64 * 8);
        if (memory_.Add(segment_bytes).ok()) flags_counted.bytes = segment_bytes;
      }
    }
    std::vector<bool> matched;
    SourceRow probe_row;
    for (uint64_t first = 0; first < total; first += segment) {
      const uint64_t last = std::min(total, first + segment);
      if (unmatched) matched.assign(static_cast<size_t>(last - first), false);
      size_t next_file = 0;
      std::unique_ptr<spill::RunReader> reader;
      bool build_left = !build.empty();
      while (build_left) {
        HeldRows chunk;
        // Given back however the chunk ends; a failure ends the join, whose
        // hold gives back everything.
        Counted counted{memory_};
        // A chunk takes at most half of what the share has left when it
        // starts (what the joined rows go to, a grouping or a sort, needs
        // the rest), and at least kRunFloorBytes past it.
        const uint64_t chunk_room = memory_.room() / 2;
        size_t over = 0;
        while (over <= spill::kRunFloorBytes) {
          if (reader == nullptr) {
            if (next_file == build.size()) {
              build_left = false;
              break;
            }
            reader = std::make_unique<spill::RunReader>(*build[next_file++]);
          }
          ASSIGN_OR_RETURN(std::optional<std::string_view> record, reader->Next());
          if (!record.has_value()) {
            reader.reset();
            continue;
          }
          RETURN_IF_ERROR(Tick());
          SourceRow row;
          ASSIGN_OR_RETURN(bool decoded, DecodeRow(*record, row));
          (void)decoded;
          const size_t bytes = BuildRowBytes(row, positions);
          chunk.rows.push_back(std::move(row));
          if (counted.bytes + bytes <= chunk_room && memory_.Add(bytes).ok()) {
            counted.bytes += bytes;
          } else {
            over += bytes;
          }
        }
        if (chunk.rows.empty()) break;
        if (!positions.empty()) (void)Hash(chunk, positions);
        spill::RunReader probes(probe);
        for (uint64_t i = 0; i < last; ++i) {
          ASSIGN_OR_RETURN(std::optional<std::string_view> record, probes.Next());
          if (!record.has_value()) break;
          if (i < first) continue;  // an earlier segment's
          RETURN_IF_ERROR(Tick());
          ASSIGN_OR_RETURN(bool decoded, DecodeRow(*record, probe_row));
          (void)decoded;
          bool hit = false;
          ASSIGN_OR_RETURN(bool more,
                           Candidates(chunk, keys, outer_side, probe_row, [&](uint32_t r) {
                             return pair(probe_row, chunk.rows[r], hit);
                           }));
          if (hit && unmatched) matched[static_cast<size_t>(i - first)] = true;
          if (!more) return false;
        }
      }
      if (!unmatched) continue;
      spill::RunReader probes(probe);
      for (uint64_t i = 0; i < last; ++i) {
        ASSIGN_OR_RETURN(std::optional<std::string_view> record, probes.Next());
        if (!record.has_value()) break;
        if (i < first || matched[static_cast<size_t>(i - first)]) continue;
        RETURN_IF_ERROR(Tick());
        ASSIGN_OR_RETURN(bool decoded, DecodeRow(*record, probe_row));
        (void)decoded;
        ASSIGN_OR_RETURN(bool more, unmatched(probe_row));
        if (!more) return false;
      }
    }
    return true;
  }

  // Joins the probing rows the spilled inner steps of [begin, end) put
  // aside, step by step: a step's joined rows go on to the next steps,
  // which may put them aside in turn. Call once the rows of the steps
  // before `begin` have all been produced.
  common::Result<bool> FinishSpills(size_t begin, size_t end, const JoinedFn& fn) {
    const std::vector<JoinPlanStep>& steps = plan_.joins.steps;
    for (size_t k = begin; k < end; ++k) {
      const JoinPlanStep& step = steps[k];
      if (step.kind == planning::JoinKind::kRight || held_[k].spilled == nullptr) continue;
      std::vector<uint32_t> positions;
      for (const KeyPair& kp : step.keys) positions.push_back(kp.inner);
      auto pair = [&](SourceRow& row, const SourceRow& build, bool& hit) -> common::Result<bool> {
        RETURN_IF_ERROR(Tick());
        Place(row, step.source, build);
        ASSIGN_OR_RETURN(bool match, Holds(step.match, row));
        if (!match) return true;
        hit = true;
        ASSIGN_OR_RETURN(bool keep, Holds(step.after, row));
        if (!keep) return true;
        return Extend(k + 1, end, row, fn);
      };
      UnmatchedFn unmatched;
      if (step.kind == planning::JoinKind::kLeft) {
        unmatched = [&](SourceRow& row) -> common::Result<bool> {
          Clear(row, step.source);
          ASSIGN_OR_RETURN(bool keep, Holds(step.after, row));
          if (!keep) return true;
          return Extend(k + 1, end, row, fn);
        };
      }
      ASSIGN_OR_RETURN(bool more, JoinSpilled(held_[k], step.keys, true, positions, pair, unmatched));
      if (!more) return false;
    }
    return true;
  }

  // Calls fn with the number of each held row that may match `row` on the
  // step's keys (`outer_side`: the key cells of `row` are at the pairs'
  // outer positions, else their inner ones): the rows of its key when the
  // key's kinds agree with the held rows', else every row (a number
  // compared with a text follows the text's number, which no hash key
  // follows).
  template <typename Fn>
  common::Result<bool> Candidates(const HeldRows& held, const std::vector<KeyPair>& keys,
                                  bool outer_side, const SourceRow& row, Fn&& fn) {
    if (held.hashed) {
      key_.clear();
      bool all_rows = false;
      for (size_t k = 0; k < keys.size(); ++k) {
        const pv::Value& v = row[outer_side ? keys[k].outer : keys[k].inner];
        if (IsNull(v)) return true;  // matches nothing
        const bool text = IsText(v);
        if ((text && held.numbers[k]) || (!text && held.texts[k]) || !AppendKey(v, key_)) {
          all_rows = true;
          break;
        }
      }
      if (!all_rows) {
        // fn may reuse key_ through a deeper step: look up first.
        auto it = held.by_key.find(key_);
        if (it != held.by_key.end()) {
          for (uint32_t r : it->second) {
            ASSIGN_OR_RETURN(bool more, fn(r));
            if (!more) return false;
          }
        }
        for (uint32_t r : held.unkeyed) {
          ASSIGN_OR_RETURN(bool more, fn(r));
          if (!more) return false;
        }
        return true;
      }
    }
    for (uint32_t r = 0; r < held.rows.size(); ++r) {
      ASSIGN_OR_RETURN(bool more, fn(r));
      if (!more) return false;
    }
    return true;
  }

  void Place(SourceRow& row, size_t source, const SourceRow& from) const {
    const uint32_t first = plan_.offsets[source];
    const size_t n = plan_.sources[source]->columns().size();
    for (size_t i = first; i < first + n; ++i) row[i] = from[i];
  }
  void Clear(SourceRow& row, size_t source) const {
    const uint32_t first = plan_.offsets[source];
    const size_t n = plan_.sources[source]->columns().size();
    for (size_t i = first; i < first + n; ++i) row[i] = std::monostate{};
  }

  // Whether the step may find its source's rows through an index per row
  // so far instead of reading the source: a stored table much larger than
  // the rows expected so far, with an index on a key column that finds
  // exactly equal values.
  std::optional<std::pair<size_t, std::shared_ptr<const mem::Index>>> ProbeIndex(size_t k) {
    const JoinPlanStep& step = plan_.joins.steps[k];
    if (step.keys.empty() || step.kind == planning::JoinKind::kRight) return std::nullopt;
    const RowSource& src = *plan_.sources[step.source];
    if (dynamic_cast<const TableSource*>(&src) == nullptr) return std::nullopt;
    std::optional<uint64_t> count = src.row_count();
    const double outer = plan_.joins.steps[k - 1].estimate;
    if (!count.has_value() || outer * 8 >= static_cast<double>(*count)) return std::nullopt;
    const uint32_t first = plan_.offsets[step.source];
    for (size_t i = 0; i < step.keys.size(); ++i) {
      const mem::Column& column = src.columns()[step.keys[i].inner - first];
      auto found = src.table()->GetIndex(column.name);
      if (found == nullptr || (found->columns().size() > 1 && found->left_out_rows() != 0)) continue;
      return std::pair{i, std::move(found)};
    }
    return std::nullopt;
  }

  // Whether `v` finds exactly its equal rows in an index over `column`: an
  // integer on an integer column, a text on a text column.
  static bool IndexFinds(const mem::Column& column, const expr::Value& v) {
    if (mem::KeyOrderForType(column.type) == mem::KeyOrder::kNumber) {
      return v.type() == expr::ValueType::kInt || v.type() == expr::ValueType::kUint;
    }
    const std::string type = common::ToUpperAscii(column.type);
    const bool text = type == "CHAR" || type == "VARCHAR" || type == "TEXT" || type == "TINYTEXT" ||
                      type == "MEDIUMTEXT" || type == "LONGTEXT";
    return text && v.type() == expr::ValueType::kString;
  }

  // The rows of steps [begin, end) (the cells of the other steps' sources
  // NULL), with every condition placed on those steps.
  common::Result<bool> Produce(size_t begin, size_t end, const JoinedFn& fn) {
    const std::vector<JoinPlanStep>& steps = plan_.joins.steps;
    size_t right = 0;
    for (size_t k = end; k-- > begin + 1;) {
      if (steps[k].kind == planning::JoinKind::kRight) {
        right = k;
        break;
      }
    }
    if (right == 0) {
      bool more = true;
      auto each = [&](SourceRow&& row) -> common::Result<bool> {
        ASSIGN_OR_RETURN(bool keep, Holds(steps[begin].after, row));
        if (!keep) return true;
        ASSIGN_OR_RETURN(more, Extend(begin + 1, end, row, fn));
        return more;
      };
      RETURN_IF_ERROR(ReadSource(steps[begin], each));
      if (!more) return false;
      return FinishSpills(begin + 1, end, fn);
    }
    const size_t first = std::max(begin, steps[right].item_first);
    if (first == begin) return RightJoin(right, end, true, fn);
    // FROM a, b RIGHT JOIN c: the RIGHT JOIN's own item is joined alone and
    // held, then each row of the items before it meets each of its rows.
    // Past the join's share the item's rows go to a temporary file, and the
    // rows before are taken a share at a time, each share meeting every row
    // of the file (so the rows come in another order).
    ItemRows item;
    // Given back however the join ends.
    struct Counted {
      MemoryHold& hold;
      size_t bytes = 0;
      ~Counted() { hold.Remove(bytes); }
    } item_counted{memory_};
    auto hold = [&](SourceRow& row) -> common::Result<bool> {
      RETURN_IF_ERROR(Tick());
      if (item.file != nullptr) {
        RETURN_IF_ERROR(AppendTo(item.file, row));
        return true;
      }
      const size_t bytes = SourceRowBytes(row);
      if (common::Status added = memory_.Add(bytes); !added.ok()) {
        if (memory_.temp_files() == nullptr) return common::Error(std::move(added));
        for (const SourceRow& kept : item.rows) RETURN_IF_ERROR(AppendTo(item.file, kept));
        RETURN_IF_ERROR(AppendTo(item.file, row));
        item.rows = {};
        memory_.Remove(item_counted.bytes);
        item_counted.bytes = 0;
        return true;
      }
      item_counted.bytes += bytes;
      item.rows.push_back(row);
      return true;
    };
    ASSIGN_OR_RETURN(bool unused, RightJoin(right, right + 1, false, hold));
    (void)unused;
    if (item.file != nullptr) RETURN_IF_ERROR(item.file->Flush());
    std::vector<size_t> item_sources;
    for (size_t k = first; k <= right; ++k) item_sources.push_back(steps[k].source);
    auto meet = [&](SourceRow& row, const SourceRow& other) -> common::Result<bool> {
      RETURN_IF_ERROR(Tick());
      for (size_t s : item_sources) Place(row, s, other);
      ASSIGN_OR_RETURN(bool keep, Holds(steps[right].after, row));
      if (!keep) return true;
      return Extend(right + 1, end, row, fn);
    };
    if (item.file == nullptr) {
      auto each = [&](SourceRow& row) -> common::Result<bool> {
        for (const SourceRow& other : item.rows) {
          ASSIGN_OR_RETURN(bool more, meet(row, other));
          if (!more) return false;
        }
        return true;
      };
      ASSIGN_OR_RETURN(bool more, Produce(begin, first, each));
      if (!more) return false;
      return FinishSpills(right + 1, end, fn);
    }
    // A block of the rows before, then every row of the file against each
    // of them. The block takes at most half of what the share has left when
    // it starts (what it joins into, a grouping or a sort, needs the rest),
    // and at least kRunFloorBytes past it.
    std::vector<SourceRow> block;
    Counted block_counted{memory_};
    size_t over = 0;
    uint64_t block_room = 0;
    SourceRow other;
    auto flush = [&]() -> common::Result<bool> {
      spill::RunReader reader(*item.file);
      bool more = true;
      while (more) {
        ASSIGN_OR_RETURN(std::optional<std::string_view> record, reader.Next());
        if (!record.has_value()) break;
        ASSIGN_OR_RETURN(bool decoded, DecodeRow(*record, other));
        (void)decoded;
        for (SourceRow& row : block) {
          ASSIGN_OR_RETURN(more, meet(row, other));
          if (!more) break;
        }
      }
      block.clear();
      memory_.Remove(block_counted.bytes);
      block_counted.bytes = 0;
      over = 0;
      return more;
    };
    auto each = [&](SourceRow& row) -> common::Result<bool> {
      const size_t bytes = SourceRowBytes(row);
      if (block.empty()) block_room = memory_.room() / 2;
      block.push_back(row);
      if (block_counted.bytes + bytes <= block_room && memory_.Add(bytes).ok()) {
        block_counted.bytes += bytes;
      } else {
        over += bytes;
      }
      if (over <= spill::kRunFloorBytes) return true;
      return flush();
    };
    ASSIGN_OR_RETURN(bool more, Produce(begin, first, each));
    if (!more) return false;
    if (!block.empty()) {
      ASSIGN_OR_RETURN(more, flush());
      if (!more) return false;
    }
    return FinishSpills(right + 1, end, fn);
  }

  // A RIGHT JOIN at step `k`: the rows of the steps of its FROM item before
  // it are held (hashed by its keys) and each row of its source looks up
  // its matches, or comes once padded with NULLs when it has none. With
  // `after` false the step's after conditions are left to the caller.
  common::Result<bool> RightJoin(size_t k, size_t end, bool after, const JoinedFn& fn) {
    const JoinPlanStep& step = plan_.joins.steps[k];
    HeldRows& held = held_[k];
    memory_.Remove(held.bytes);
    held = HeldRows();
    std::vector<uint32_t> positions;
    for (const KeyPair& kp : step.keys) positions.push_back(kp.outer);
    auto hold = [&](SourceRow& row) -> common::Result<bool> {
      RETURN_IF_ERROR(KeepBuildRow(held, positions, SourceRow(row)));
      return true;
    };
    ASSIGN_OR_RETURN(bool unused, Produce(step.item_first, k, hold));
    (void)unused;
    static const std::vector<size_t> kNone;
    const std::vector<size_t>& checks = after ? step.after : kNone;
    RETURN_IF_ERROR(FinishBuild(held, positions));
    bool more = true;
    auto each = [&](SourceRow&& own) -> common::Result<bool> {
      if (held.spilled != nullptr) {
        ASSIGN_OR_RETURN(bool queued, QueueProbe(held, step.keys, false, own));
        if (queued) return true;
        // Matches nothing: padded now.
        ASSIGN_OR_RETURN(bool keep, Holds(checks, own));
        if (!keep) return true;
        ASSIGN_OR_RETURN(more, Extend(k + 1, end, own, fn));
        return more;
      }
      bool matched = false;
      SourceRow row;
      auto pair = [&](uint32_t r) -> common::Result<bool> {
        RETURN_IF_ERROR(Tick());
        row = held.rows[r];
        Place(row, step.source, own);
        ASSIGN_OR_RETURN(bool match, Holds(step.match, row));
        if (!match) return true;
        matched = true;
        ASSIGN_OR_RETURN(bool keep, Holds(checks, row));
        if (!keep) return true;
        return Extend(k + 1, end, row, fn);
      };
      ASSIGN_OR_RETURN(bool go, Candidates(held, step.keys, false, own, pair));
      if (!go) return more = false;
      if (matched) return true;
      ASSIGN_OR_RETURN(bool keep, Holds(checks, own));
      if (!keep) return true;
      ASSIGN_OR_RETURN(more, Extend(k + 1, end, own, fn));
      return more;
    };
    RETURN_IF_ERROR(ReadSource(step, each));
    if (more && held.spilled != nullptr) {
      auto pair = [&](SourceRow& own, const SourceRow& build, bool& hit) -> common::Result<bool> {
        RETURN_IF_ERROR(Tick());
        SourceRow row = build;
        Place(row, step.source, own);
        ASSIGN_OR_RETURN(bool match, Holds(step.match, row));
        if (!match) return true;
        hit = true;
        ASSIGN_OR_RETURN(bool keep, Holds(checks, row));
        if (!keep) return true;
        return Extend(k + 1, end, row, fn);
      };
      auto unmatched = [&](SourceRow& own) -> common::Result<bool> {
        ASSIGN_OR_RETURN(bool keep, Holds(checks, own));
        if (!keep) return true;
        return Extend(k + 1, end, own, fn);
      };
      ASSIGN_OR_RETURN(more, JoinSpilled(held, step.keys, false, positions, pair, unmatched));
    }
    if (!more) return false;
    return FinishSpills(k + 1, end, fn);
  }

  // Joins the sources of steps [k, end) to `row` (the steps before are in
  // it) and calls fn with each complete row.
  common::Result<bool> Extend(size_t k, size_t end, SourceRow& row, const JoinedFn& fn) {
    if (k == end) return fn(row);
    RETURN_IF_ERROR(Tick());
    const JoinPlanStep& step = plan_.joins.steps[k];
    bool matched = false;
    auto try_pair = [&]() -> common::Result<bool> {
      ASSIGN_OR_RETURN(bool match, Holds(step.match, row));
      if (!match) return true;
      matched = true;
      ASSIGN_OR_RETURN(bool keep, Holds(step.after, row));
      if (!keep) return true;
      return Extend(k + 1, end, row, fn);
    };
    if (!probe_[k].has_value()) probe_[k] = ProbeIndex(k);
    bool probed = false;
    if (probe_[k]->has_value()) {
      const auto& [which, index] = **probe_[k];
      const KeyPair& kp = step.keys[which];
      const RowSource& src = *plan_.sources[step.source];
      const auto* table_source = static_cast<const TableSource*>(&src);
      const uint32_t first = plan_.offsets[step.source];
      const expr::Value v = expr::FromStoredValue(row[kp.outer]);
      if (v.is_null()) {
        probed = true;
      } else if (IndexFinds(src.columns()[kp.inner - first], v)) {
        const std::array<mem::Value, 1> key = {expr::ToStoredValue(v)};
        common::Result<std::vector<mem::RowWithID>> found = src.table()->LookupByKey(index->name(), key);
        if (found.has_value()) {
          probed = true;
          for (mem::RowWithID& r : *found) {
            SourceRow cells = table_source->ToSourceRow(std::move(r.row));
            cells.resize(src.columns().size());
            ASSIGN_OR_RETURN(bool pass, HoldsAlone(step.filters, step.source, cells));
            if (!pass) continue;
            for (size_t i = 0; i < cells.size(); ++i) row[first + i] = std::move(cells[i]);
            ASSIGN_OR_RETURN(bool more, try_pair());
            if (!more) return false;
          }
        } else if (found.error().kind() != common::ErrorKind::kNotFound) {
          return common::Error(found.error());
        }
        // A dropped index: the held rows answer instead.
      }
    }
    if (!probed) {
      ASSIGN_OR_RETURN(HeldRows * held, Held(k));
      if (held->spilled != nullptr) {
        // Joined once the rows before are all produced (FinishSpills); the
        // cells of the sources not joined yet are not kept.
        SourceRow aside = row;
        for (size_t j = k; j < plan_.joins.steps.size(); ++j) {
          Clear(aside, plan_.joins.steps[j].source);
        }
        ASSIGN_OR_RETURN(bool queued, QueueProbe(*held, step.keys, true, aside));
        if (queued) return true;
      }
    }
    if (!probed && held_[k].spilled == nullptr) {
      HeldRows* held = &held_[k];
      auto pair = [&](uint32_t r) -> common::Result<bool> {
        RETURN_IF_ERROR(Tick());
        Place(row, step.source, held->rows[r]);
        return try_pair();
      };
      ASSIGN_OR_RETURN(bool more, Candidates(*held, step.keys, true, row, pair));
      if (!more) return false;
    }
    if (!matched && step.kind == planning::JoinKind::kLeft) {
      Clear(row, step.source);
      ASSIGN_OR_RETURN(bool keep, Holds(step.after, row));
      if (keep) {
        ASSIGN_OR_RETURN(bool more, Extend(k + 1, end, row, fn));
        if (!more) return false;
      }
    }
    return true;
  }

  const ArmPlan& plan_;
  const StatementContext& ctx_;
  const bool held_scans_;
  // The rows held for lookups, against the statement's memory bound.
  MemoryHold memory_;
  uint64_t ticks_ = 0;
  std::vector<HeldRows> held_;  // per step
  std::vector<bool> held_ready_;
  // Per step: the index it probes, once decided.
  std::vector<std::optional<std::optional<std::pair<size_t, std::shared_ptr<const mem::Index>>>>>
      probe_;
  std::vector<const pv::Value*> scratch_;  // the positions of one source alone
  // By source: the names a positional read of its table asks for, empty
  // where nothing reads the cell (left out of the read, so it is NULL).
  std::vector<std::optional<std::vector<std::string>>> read_names_;
  std::string key_;
  std::string spill_key_;  // a spilled side's key, for its partition
  std::string record_;     // a row being written to a temporary file
};

}  // namespace

common::Status ProduceJoinedRows(const ArmPlan& plan, const StatementContext& ctx,
                                 const RowSink& sink, bool held) {
  Joiner joiner(plan, ctx, held);
  return joiner.Run(sink);
}

}  // namespace brenvik::sql::executor::operators
