#include "sql/executor/complex_join.h"

#include <array>
#include <cstring>
#include <string>
#include <unordered_map>

#include "common/ascii.h"
#include "sql/executor/row_selection.h"
#include "sql/expr/value.h"
#include "storage/memory/index.h"
#include "storage/memory/index_key.h"

namespace brenvik::sql::executor::complex_internal {

namespace mem = storage::memory;
namespace pv = storage::persistence;
using RowSink = std::function<common::Result<bool>(SourceRow&&)>;

namespace {

constexpr size_t kInterruptEvery = 1024;

bool IsNull(const pv::Value& v) { return std::holds_alternative<std::monostate>(v); }
bool IsText(const pv::Value& v) {
  return std::holds_alternative<std::string>(v) || std::holds_alternative<pv::Bytes>(v);
}

// Rows of the query so far, with the cells of the sources not joined yet
// still NULL.
using Rows = std::vector<SourceRow>;

class Joiner {
 public:
  Joiner(const ArmPlan& plan, const StatementContext& ctx) : plan_(plan), ctx_(ctx) {}

  common::Status Run(const RowSink& sink) {
    if (plan_.sources.empty()) {
      // SELECT without FROM: one empty row.
      SourceRow none;
      ASSIGN_OR_RETURN(bool keep, Where(none));
      if (keep) {
        ASSIGN_OR_RETURN(bool more, sink(std::move(none)));
        (void)more;
      }
      return {};
    }
    if (plan_.joins.empty()) {
      // One source: filter and hand on each row as it is read.
      return ReadFirst([&](SourceRow&& row) -> common::Result<bool> {
        ASSIGN_OR_RETURN(bool keep, Where(row));
        if (!keep) return true;
        return sink(std::move(row));
      });
    }
    Rows rows;
    RETURN_IF_ERROR(ReadFirst([&](SourceRow&& row) -> common::Result<bool> {
      rows.push_back(std::move(row));
      return true;
    }));
    for (const JoinStep& step : plan_.joins) {
      ASSIGN_OR_RETURN(rows, Join(std::move(rows), step));
    }
    for (SourceRow& row : rows) {
      ASSIGN_OR_RETURN(bool keep, Where(row));
      if (!keep) continue;
      ASSIGN_OR_RETURN(bool more, sink(std::move(row)));
      if (!more) break;
    }
    return {};
  }

 private:
  common::Status Tick() {
    if (++ticks_ % kInterruptEvery == 0) return ctx_.CheckInterrupt();
    return {};
  }

  common::Result<bool> Where(const SourceRow& row) {
    if (!plan_.where.has_value()) return true;
    ASSIGN_OR_RETURN(expr::Truth t, plan_.where->EvalTruth(expr::RowView(row), ctx_.eval));
    return t == expr::Truth::kTrue;
  }

  common::Result<bool> On(const JoinStep& step, const SourceRow& row) {
    if (!step.on.has_value()) return true;
    ASSIGN_OR_RETURN(expr::Truth t, step.on->EvalTruth(expr::RowView(row), ctx_.eval));
    return t == expr::Truth::kTrue;
  }

  // The first source's rows, widened to the whole row: through an index
  // when the WHERE pins one of its columns, else all of them.
  common::Status ReadFirst(const RowSink& fn) {
    const RowSource& src = *plan_.sources[0];
    common::Status failure;
    auto widen = [&](SourceRow&& cells) -> bool {
      if (common::Status st = Tick(); !st.ok()) {
        failure = std::move(st);
        return false;
      }
      cells.resize(plan_.width);
      common::Result<bool> more = fn(std::move(cells));
      if (!more.has_value()) {
        failure = std::move(more).error();
        return false;
      }
      return *more;
    };
    const auto* table_source = dynamic_cast<const TableSource*>(&src);
    if (table_source != nullptr && plan_.where_tree != nullptr) {
      const uint32_t end = plan_.sources.size() > 1 ? plan_.offsets[1] : plan_.width;
      ColumnResolver resolve = [&](const parser::ColumnRef& ref) -> std::string {
        if (ref.name.starts_with("@")) return "";
        auto pos = plan_.scope.Resolve(ref, "where clause");
        return pos.has_value() && *pos < end ? plan_.scope.column_name(*pos) : "";
      };
      ASSIGN_OR_RETURN(std::optional<RowChoice> choice,
                       ChooseIndexedRows(*src.table(), plan_.where_tree, resolve, ctx_.eval));
      if (choice.has_value()) {
        RETURN_IF_ERROR(ForEachRowOf(*src.table(), choice->row_ids, [&](mem::RowWithID&& r) {
          return widen(table_source->ToSourceRow(std::move(r.row)));
        }));
        return failure;
      }
    }
    RETURN_IF_ERROR(src.ForEachRow(widen));
    return failure;
  }

  common::Result<Rows> ReadAll(const RowSource& src) {
    Rows out;
    common::Status failure;
    RETURN_IF_ERROR(src.ForEachRow([&](SourceRow&& r) {
      if (common::Status st = Tick(); !st.ok()) {
        failure = std::move(st);
        return false;
      }
      r.resize(src.columns().size());
      out.push_back(std::move(r));
      return true;
    }));
    RETURN_IF_ERROR(failure);
    return out;
  }

  common::Result<Rows> Join(Rows left, const JoinStep& step) {
    const RowSource& src = *plan_.sources[step.source];
    if (!step.keys.empty() && step.kind != JoinKind::kRight) {
      ASSIGN_OR_RETURN(std::optional<Rows> probed, IndexJoin(left, step, src));
      if (probed.has_value()) return std::move(*probed);
    }
    ASSIGN_OR_RETURN(Rows right, ReadAll(src));
    if (!step.keys.empty() &&
        (left.size() > kHashJoinThreshold || right.size() > kHashJoinThreshold) &&
        Hashable(left, right, step)) {
      return HashJoin(left, right, step);
    }
    return NestedLoop(left, right, step);
  }

  // Places the joined source's cells into `row`.
  void Place(SourceRow& row, const JoinStep& step, const SourceRow& cells) const {
    const uint32_t first = plan_.offsets[step.source];
    for (size_t i = 0; i < cells.size(); ++i) row[first + i] = cells[i];
  }
  void Clear(SourceRow& row, const JoinStep& step) const {
    const uint32_t first = plan_.offsets[step.source];
    const size_t n = plan_.sources[step.source]->columns().size();
    for (size_t i = 0; i < n; ++i) row[first + i] = std::monostate{};
  }
  // A row of the joined source alone (the rows so far padded with NULL).
  SourceRow RightOnly(const JoinStep& step, const SourceRow& cells) const {
    SourceRow row(plan_.width);
    Place(row, step, cells);
    return row;
  }

  // Each pair is tried against the ON condition.
  common::Result<Rows> NestedLoop(Rows& left, const Rows& right, const JoinStep& step) {
    Rows out;
    std::vector<bool> right_matched(step.kind == JoinKind::kRight ? right.size() : 0, false);
    for (SourceRow& l : left) {
      bool matched = false;
      for (size_t r = 0; r < right.size(); ++r) {
        RETURN_IF_ERROR(Tick());
        Place(l, step, right[r]);
        ASSIGN_OR_RETURN(bool keep, On(step, l));
        if (!keep) continue;
        matched = true;
        if (step.kind == JoinKind::kRight) right_matched[r] = true;
        out.push_back(l);
      }
      if (!matched && step.kind == JoinKind::kLeft) {
        Clear(l, step);
        out.push_back(std::move(l));
      }
    }
    for (size_t r = 0; r < right_matched.size(); ++r) {
      if (!right_matched[r]) out.push_back(RightOnly(step, right[r]));
    }
    return out;
  }

  // Whether every key pair holds numbers on both sides or texts on both
  // sides (NULLs aside). The evaluator compares a number with a text through
  // the text's number, which no single hash key follows, so such a join
  // takes the nested loop.
  bool Hashable(const Rows& left, const Rows& right, const JoinStep& step) const {
    const uint32_t first = plan_.offsets[step.source];
    for (const KeyPair& k : step.keys) {
      bool numbers = false;
      bool texts = false;
      auto see = [&](const pv::Value& v) {
        if (IsNull(v)) return;
        (IsText(v) ? texts : numbers) = true;
      };
      for (const SourceRow& l : left) see(l[k.left]);
      for (const SourceRow& r : right) see(r[k.right - first]);
      if (numbers && texts) return false;
    }
    return true;
  }

  // The hash key of one side's key cells: equal under the evaluator's
  // equality implies equal keys (numbers by their double value, texts by
  // their bytes). False when a key cell is NULL (it matches nothing).
  static bool AppendKey(const pv::Value& v, std::string& key) {
    if (IsNull(v)) return false;
    if (const auto* s = std::get_if<std::string>(&v)) {
      uint32_t n = static_cast<uint32_t>(s->size());
      key.append(reinterpret_cast<const char*>(&n), sizeof n);
      key.append(*s);
      return true;
    }
    if (const auto* b = std::get_if<pv::Bytes>(&v)) {
      uint32_t n = static_cast<uint32_t>(b->data.size());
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
      default:
        return false;
    }
    if (d == 0) d = 0;  // -0.0 and 0.0 are one key
    std::array<char, sizeof d> bytes;
    std::memcpy(bytes.data(), &d, sizeof d);
    key.append(bytes.data(), bytes.size());
    return true;
  }

  common::Result<Rows> HashJoin(Rows& left, const Rows& right, const JoinStep& step) {
    const uint32_t first = plan_.offsets[step.source];
    std::unordered_map<std::string, std::vector<uint32_t>> table;
    table.reserve(right.size());
    std::string key;
    for (size_t r = 0; r < right.size(); ++r) {
      key.clear();
      bool ok = true;
      for (const KeyPair& k : step.keys) ok = ok && AppendKey(right[r][k.right - first], key);
      if (ok) table[key].push_back(static_cast<uint32_t>(r));
    }
    Rows out;
    std::vector<bool> right_matched(step.kind == JoinKind::kRight ? right.size() : 0, false);
    for (SourceRow& l : left) {
      RETURN_IF_ERROR(Tick());
      key.clear();
      bool ok = true;
      for (const KeyPair& k : step.keys) ok = ok && AppendKey(l[k.left], key);
      bool matched = false;
      auto it = ok ? table.find(key) : table.end();
      if (it != table.end()) {
        for (uint32_t r : it->second) {
          Place(l, step, right[r]);
          ASSIGN_OR_RETURN(bool keep, On(step, l));
          if (!keep) continue;
          matched = true;
          if (step.kind == JoinKind::kRight) right_matched[r] = true;
          out.push_back(l);
        }
      }
      if (!matched && step.kind == JoinKind::kLeft) {
        Clear(l, step);
        out.push_back(std::move(l));
      }
    }
    for (size_t r = 0; r < right_matched.size(); ++r) {
      if (!right_matched[r]) out.push_back(RightOnly(step, right[r]));
    }
    return out;
  }

  // The rows of the joined source that an index finds for each row so far,
  // without reading the source first; nullopt when no index fits (none on a
  // key column, values the index would not find exactly, or so many rows
  // so far that one pass over the source is cheaper).
  common::Result<std::optional<Rows>> IndexJoin(Rows& left, const JoinStep& step,
                                                const RowSource& src) {
    const auto* table_source = dynamic_cast<const TableSource*>(&src);
    std::optional<uint64_t> count = src.row_count();
    if (table_source == nullptr || !count.has_value() || left.size() * 8 >= *count) {
      return std::nullopt;
    }
    const uint32_t first = plan_.offsets[step.source];
    const KeyPair* chosen = nullptr;
    std::shared_ptr<const mem::Index> index;
    for (const KeyPair& k : step.keys) {
      const mem::Column& column = src.columns()[k.right - first];
      auto found = src.table()->GetIndex(column.name);
      if (found == nullptr || (found->columns().size() > 1 && found->left_out_rows() != 0)) continue;
      const bool integer = mem::KeyOrderForType(column.type) == mem::KeyOrder::kNumber;
      const std::string type = common::ToUpperAscii(column.type);
      const bool text = type == "CHAR" || type == "VARCHAR" || type == "TEXT" ||
                        type == "TINYTEXT" || type == "MEDIUMTEXT" || type == "LONGTEXT";
      if (!integer && !text) continue;
      // The index finds exactly the rows equal to an integer on an integer
      // column, or to a text on a text column.
      bool fits = true;
      for (const SourceRow& l : left) {
        const expr::Value v = expr::FromStoredValue(l[k.left]);
        if (v.is_null()) continue;
        const bool int_value = v.type() == expr::ValueType::kInt || v.type() == expr::ValueType::kUint;
        if (integer ? !int_value : v.type() != expr::ValueType::kString) {
          fits = false;
          break;
        }
      }
      if (!fits) continue;
      chosen = &k;
      index = std::move(found);
      break;
    }
    if (chosen == nullptr) return std::nullopt;
    Rows out;
    for (SourceRow& l : left) {
      RETURN_IF_ERROR(Tick());
      bool matched = false;
      const expr::Value v = expr::FromStoredValue(l[chosen->left]);
      if (!v.is_null()) {
        const std::array<mem::Value, 1> probe = {expr::ToStoredValue(v)};
        common::Result<std::vector<mem::RowWithID>> found =
            src.table()->LookupByKey(index->name(), probe);
        if (!found.has_value()) {
          if (found.error().kind() == common::ErrorKind::kNotFound) return std::nullopt;  // dropped
          return common::Error(found.error());
        }
        for (mem::RowWithID& r : *found) {
          Place(l, step, table_source->ToSourceRow(std::move(r.row)));
          ASSIGN_OR_RETURN(bool keep, On(step, l));
          if (!keep) continue;
          matched = true;
          out.push_back(l);
        }
      }
      if (!matched && step.kind == JoinKind::kLeft) {
        Clear(l, step);
        out.push_back(l);  // a copy: a dropped index falls back to the other joins
      }
    }
    return out;
  }

  const ArmPlan& plan_;
  const StatementContext& ctx_;
  uint64_t ticks_ = 0;
};

}  // namespace

common::Status ProduceJoinedRows(const ArmPlan& plan, const StatementContext& ctx,
                                 const RowSink& sink) {
  Joiner joiner(plan, ctx);
  return joiner.Run(sink);
}

}  // namespace brenvik::sql::executor::complex_internal
