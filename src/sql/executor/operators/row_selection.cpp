#include "sql/executor/operators/row_selection.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "common/ascii.h"
#include "sql/executor/operators/row_terms.h"
#include "sql/expr/compiled_expr.h"
#include "sql/expr/datum.h"
#include "sql/expr/temporal_compare.h"
#include "sql/expr/value.h"

namespace brenvik::sql::executor::operators {

namespace p = parser;
namespace mem = storage::memory;

namespace {

enum class ColumnKind { kOther, kInteger, kText, kTemporal };

ColumnKind KindOfColumn(const mem::Column& column) {
  static constexpr std::array<std::string_view, 6> kTexts = {"CHAR",     "VARCHAR",    "TEXT",
                                                             "TINYTEXT", "MEDIUMTEXT", "LONGTEXT"};
  if (mem::KeyOrderForType(column.type) == mem::KeyOrder::kNumber) return ColumnKind::kInteger;
  // DATE, DATETIME and TIMESTAMP keep fixed-width canonical texts, which
  // order as the points in time do (a TIME's sign and hours do not).
  const expr::TemporalKind temporal = expr::TemporalKindOfType(column.type);
  if (temporal != expr::TemporalKind::kNone && temporal != expr::TemporalKind::kTime) {
    return ColumnKind::kTemporal;
  }
  const bool text = std::ranges::any_of(
      kTexts, [&](std::string_view t) { return common::EqualsIgnoreCase(t, column.type); });
  return text ? ColumnKind::kText : ColumnKind::kOther;
}

// Whether an index keyed in `order` finds exactly what the SQL comparison
// of a `kind` column with `v` (not null) matches. Equality needs only equal
// text forms, which either order keeps; a range needs the order of the
// comparison (numbers by value, texts by bytes).
bool Comparable(ColumnKind kind, mem::KeyOrder order, const expr::Value& v, bool range) {
  const bool integer = v.type() == expr::ValueType::kInt || v.type() == expr::ValueType::kUint;
  if (kind == ColumnKind::kInteger) {
    return integer && (!range || order == mem::KeyOrder::kNumber);
  }
  if (kind == ColumnKind::kText) {
    return v.type() == expr::ValueType::kString && (!range || order == mem::KeyOrder::kText);
  }
  // A temporal column's constant is first made the column's own text
  // (ColumnTerm), which the index finds whatever its order for equality.
  if (kind == ColumnKind::kTemporal) return !range || order == mem::KeyOrder::kText;
  return false;
}

// An index usable for a column: its first column is that column and it
// orders that column as the column's kind needs.
struct Usable {
  const mem::IndexDef* def = nullptr;  // into the caller's list
  mem::KeyOrder order = mem::KeyOrder::kText;
};

std::vector<Usable> IndexesOn(const mem::Table& table, const std::vector<mem::IndexDef>& defs,
                              std::string_view column) {
  std::vector<Usable> out;
  // One-column unique indexes first: an equality there finds at most a row.
  // Each group keeps the order of `defs`.
  auto single_unique = [](const mem::IndexDef& def) {
    return (def.unique || def.name == mem::kPrimaryIndexName) && def.columns.size() == 1;
  };
  for (const bool unique_pass : {true, false}) {
    for (const mem::IndexDef& def : defs) {
      if (single_unique(def) != unique_pass) continue;
      if (def.columns.empty() || !common::EqualsIgnoreCase(def.columns.front(), column)) continue;
      auto index = table.GetIndexByName(def.name);
      // A composite index misses the rows whose later key columns are null.
      if (index == nullptr || index->left_out_rows() != 0) continue;
      out.push_back({&def, index->orders().front()});
    }
  }
  return out;
}

// A planned read: which index, and the equality values or the range.
struct Plan {
  int rank = 3;  // 0 unique equality, 1 other equality, 2 range; lower is better
  std::string index_name;
  std::vector<expr::Value> keys;  // equality
  std::optional<Bound> lower, upper;
};

bool AllComparable(ColumnKind kind, mem::KeyOrder order, const std::vector<expr::Value>& vs) {
  return std::ranges::all_of(
      vs, [&](const expr::Value& v) { return v.is_null() || Comparable(kind, order, v, false); });
}

// A temporal column's constant as the column keeps its values (the zero
// value when it is no date and time, as the comparison reads it). The text
// drops what the column cannot hold (a DATE's time, extra fraction digits),
// so a bound becomes inclusive: the rows found are a superset, which the
// WHERE then narrows.
expr::Value ColumnText(const expr::Value& v, const mem::Column& column) {
  if (v.is_null()) return v;
  std::optional<std::string> text =
      expr::TemporalColumnText(expr::DatumOf(v), expr::TemporalKindOfType(column.type),
                               static_cast<int>(std::clamp<int64_t>(column.length, 0, 6)));
  return text ? expr::Value::String(std::move(*text)) : expr::Value();
}

Term ColumnTerm(const Term& term, const mem::Column& column) {
  Term out = term;
  for (expr::Value& v : out.values) v = ColumnText(v, column);
  for (std::optional<Bound>* b : {&out.lower, &out.upper}) {
    if (!b->has_value()) continue;
    (*b)->value = ColumnText((*b)->value, column);
    (*b)->inclusive = true;
  }
  return out;
}

void ConsiderTerm(const Term& given, const mem::Table& table,
                  const std::vector<mem::Column>& columns, const std::vector<mem::IndexDef>& defs,
                  Plan& best) {
  auto column = std::ranges::find_if(
      columns, [&](const mem::Column& c) { return common::EqualsIgnoreCase(c.name, given.column); });
  if (column == columns.end()) return;
  const ColumnKind kind = KindOfColumn(*column);
  if (kind == ColumnKind::kOther) return;
  const Term term = kind == ColumnKind::kTemporal ? ColumnTerm(given, *column) : given;
  for (const Usable& u : IndexesOn(table, defs, term.column)) {
    if (term.equality) {
      if (!AllComparable(kind, u.order, term.values)) continue;
      const int rank =
          (u.def->unique || u.def->name == mem::kPrimaryIndexName) && u.def->columns.size() == 1
              ? 0
              : 1;
      if (rank >= best.rank) return;
      best = Plan{rank, u.def->name, term.values, std::nullopt, std::nullopt};
      return;
    }
    bool comparable = true;
    for (const auto* b : {&term.lower, &term.upper}) {
      const std::optional<Bound>& bound = *b;
      if (bound && !bound->value.is_null() && !Comparable(kind, u.order, bound->value, true)) {
        comparable = false;
      }
    }
    if (!comparable) continue;
    if (best.rank <= 2) return;
    best = Plan{2, u.def->name, {}, term.lower, term.upper};
    return;
  }
}

mem::Table::KeyBound Stored(const Bound& b) { return {expr::ToStoredValue(b.value), b.inclusive}; }

common::Result<std::vector<uint64_t>> Read(mem::Table& table, const Plan& plan) {
  if (plan.rank == 2) {
    std::optional<mem::Table::KeyBound> lower, upper;
    if (plan.lower) lower = Stored(*plan.lower);
    if (plan.upper) upper = Stored(*plan.upper);
    return table.LookupRange(plan.index_name, lower, upper);
  }
  std::vector<uint64_t> ids;
  for (const expr::Value& v : plan.keys) {
    if (v.is_null()) continue;  // = NULL matches nothing
    mem::Value key = expr::ToStoredValue(v);
    ASSIGN_OR_RETURN(auto found, table.LookupPrefix(plan.index_name, std::span(&key, 1)));
    ids.insert(ids.end(), found.begin(), found.end());
  }
  return ids;
}

// The column `e` names when it is a column of this table, else empty.
std::string ColumnOf(const p::ColumnRef& ref, const std::string& table, const std::string& alias) {
  if (ref.parts.empty() || ref.parts.size() > 2) return "";
  if (ref.parts.size() == 2 && !common::EqualsIgnoreCase(ref.parts[0], table) &&
      !(!alias.empty() && common::EqualsIgnoreCase(ref.parts[0], alias))) {
    return "";
  }
  if (!ref.parts.back().empty() && ref.parts.back()[0] == '@') return "";
  return ref.parts.back();
}

// The index definitions of the table whose schema snapshot is `columns`
// (Table::SharedColumns: any change of the table's columns or indexes
// publishes a new one). The definitions of the last few snapshots planned
// on this thread are kept, so a statement run again does not copy them
// each time; a snapshot no longer alive is never matched.
std::shared_ptr<const std::vector<mem::IndexDef>> IndexDefsOf(
    const mem::Table& table, const std::shared_ptr<const std::vector<mem::Column>>& columns) {
  struct Kept {
    std::weak_ptr<const std::vector<mem::Column>> schema;
    std::shared_ptr<const std::vector<mem::IndexDef>> defs;
  };
  constexpr size_t kKept = 4;
  thread_local std::array<Kept, kKept> kept;
  thread_local size_t next = 0;
  for (const Kept& k : kept) {
    if (k.defs != nullptr && k.schema.lock() == columns) return k.defs;
  }
  auto defs = std::make_shared<const std::vector<mem::IndexDef>>(table.GetIndexDefs());
  // The definitions belong to the snapshot read before them or to a later
  // one; keyed by the earlier, they may be newer than it, never older: a
  // table whose definition changes in between publishes another snapshot,
  // which the next plan reads afresh.
  kept[next] = Kept{columns, defs};
  next = (next + 1) % kKept;
  return defs;
}

// The best index read for `where`, or nullopt when none applies.
std::optional<Plan> PlanIndexed(const mem::Table& table, const p::Expr* where,
                                const ColumnResolver& resolve, const expr::EvalContext& ctx) {
  if (where == nullptr) return std::nullopt;
  std::vector<Term> terms = CollectTerms(*where, resolve, ctx);
  if (terms.empty()) return std::nullopt;
  const std::shared_ptr<const std::vector<mem::Column>> columns = table.SharedColumns();
  const std::shared_ptr<const std::vector<mem::IndexDef>> defs = IndexDefsOf(table, columns);
  Plan best;
  for (const Term& term : terms) ConsiderTerm(term, table, *columns, *defs, best);
  if (best.rank == 3) return std::nullopt;
  return best;
}

// A literal or a placeholder: a constant evaluated once that the WHERE
// would evaluate to the same value on every row (no function, no variable).
bool PlainConstant(const p::Expr& e) {
  return e.As<p::NumberLit>() != nullptr || e.As<p::ParamExpr>() != nullptr;
}

// An integer below 2^53 in magnitude: a number key holds it exactly, so
// it orders against every key as the integers do (a larger key may share
// its double with a neighbour, never with this value).
bool IntegerValue(const expr::Value& v) {
  constexpr uint64_t kExact = uint64_t{1} << 53;
  if (v.type() == expr::ValueType::kInt) {
    const int64_t i = v.int_value();
    return i > -static_cast<int64_t>(kExact) && i < static_cast<int64_t>(kExact);
  }
  return v.type() == expr::ValueType::kUint && v.uint_value() < kExact;
}

// See `exact` at ForEachIndexedRow. The WHERE is one comparison, so its
// only term is the one the plan reads by; integer values made the term
// Comparable only on an integer column, where the index finds exactly the
// rows the comparison matches.
bool ReadsExactly(const p::Expr& where, const Plan& plan) {
  if (const auto* between = where.As<p::BetweenExpr>()) {
    if (between->negated || between->left->As<p::ColumnRef>() == nullptr ||
        !PlainConstant(*between->min) || !PlainConstant(*between->max)) {
      return false;
    }
    return plan.rank == 2 && plan.lower.has_value() && plan.upper.has_value() &&
           plan.lower->inclusive && plan.upper->inclusive && IntegerValue(plan.lower->value) &&
           IntegerValue(plan.upper->value);
  }
  if (const auto* b = where.As<p::BinaryExpr>()) {
    if (b->op != p::BinaryOp::kEquals) return false;
    const bool column_left = b->left->As<p::ColumnRef>() != nullptr;
    const p::Expr& other = column_left ? *b->right : *b->left;
    if (!column_left && b->right->As<p::ColumnRef>() == nullptr) return false;
    if (!PlainConstant(other)) return false;
    return plan.rank != 2 && plan.keys.size() == 1 && IntegerValue(plan.keys.front());
  }
  return false;
}

}  // namespace

common::Result<std::optional<RowChoice>> ChooseIndexedRows(mem::Table& table, const p::Expr* where,
                                                           const ColumnResolver& resolve,
                                                           const expr::EvalContext& ctx) {
  std::optional<Plan> plan = PlanIndexed(table, where, resolve, ctx);
  if (!plan.has_value()) return std::nullopt;
  const Plan& best = *plan;
  ASSIGN_OR_RETURN(std::vector<uint64_t> ids, Read(table, best));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return RowChoice{false, best.index_name, std::move(ids)};
}

common::Result<bool> ForEachIndexedRow(mem::Table& table, const p::Expr* where,
                                       const ColumnResolver& resolve, const expr::EvalContext& ctx,
                                       std::span<const std::string> columns,
                                       const std::function<bool(mem::RowValues&&)>& fn,
                                       bool* exact) {
  if (exact != nullptr) *exact = false;
  std::optional<Plan> plan = PlanIndexed(table, where, resolve, ctx);
  if (!plan.has_value()) return false;
  if (exact != nullptr) *exact = ReadsExactly(*where, *plan);
  if (plan->rank != 2) {
    std::vector<std::vector<mem::Value>> keys;
    for (const expr::Value& v : plan->keys) {
      if (v.is_null()) continue;  // = NULL matches nothing
      keys.push_back({expr::ToStoredValue(v)});
    }
    ASSIGN_OR_RETURN(std::vector<mem::RowValues> rows,
                     table.ReadValuesByPrefixes(plan->index_name, keys, columns));
    for (mem::RowValues& r : rows) {
      if (!fn(std::move(r))) break;
    }
    return true;
  }
  // The lookup and the reads are separate holds of the table's lock: a
  // commit between them may leave a row found by its old key.
  std::optional<uint64_t> found_at;
  if (exact != nullptr && *exact) found_at = table.KeyStamp();
  ASSIGN_OR_RETURN(std::vector<uint64_t> ids, Read(table, *plan));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  RETURN_IF_ERROR(ForEachRowOf(table, ids, columns, fn, found_at));
  return true;
}

common::Status ForEachRowOf(mem::Table& table, std::span<const uint64_t> row_ids,
                            std::span<const std::string> columns,
                            const std::function<bool(mem::RowValues&&)>& fn,
                            std::optional<uint64_t> found_at) {
  // Small enough that a chunk holds the lock briefly and that the chunk's
  // row list stays a small allocation (a large one makes the allocator
  // sweep the blocks freed by the rows before), large enough that a range
  // read takes the lock a few times rather than once per row.
  constexpr size_t kChunk = 24;
  // One chunk's rows at a time, read into the cells of the chunk before
  // (what fn left in them keeps its room).
  std::vector<mem::RowValues> rows;
  for (size_t start = 0; start < row_ids.size(); start += kChunk) {
    ASSIGN_OR_RETURN(
        const size_t n,
        table.ScanValuesByRowIDsInto(
            row_ids.subspan(start, std::min(kChunk, row_ids.size() - start)), columns, rows));
    if (found_at && table.KeyStamp() != *found_at) {
      for (size_t i = 0; i < n; ++i) rows[i].committed_copy = true;
    }
    for (size_t i = 0; i < n; ++i) {
      if (!fn(std::move(rows[i]))) return {};
    }
  }
  return {};
}

mem::Table::RowQuery ChangeQuery(const mem::Table& table, const p::Expr* where,
                                 const std::string& table_name, const std::string& alias,
                                 const expr::EvalContext& ctx) {
  auto resolve = [&](const p::ColumnRef& ref) { return ColumnOf(ref, table_name, alias); };
  mem::Table::RowQuery query;
  std::optional<Plan> plan = PlanIndexed(table, where, resolve, ctx);
  if (!plan.has_value()) return query;  // every row
  query.index_name = plan->index_name;
  if (plan->rank == 2) {
    query.range = true;
    if (plan->lower) query.lower = Stored(*plan->lower);
    if (plan->upper) query.upper = Stored(*plan->upper);
    return query;
  }
  for (const expr::Value& v : plan->keys) {
    if (v.is_null()) continue;  // = NULL matches nothing
    query.keys.push_back({expr::ToStoredValue(v)});
  }
  return query;
}

common::Result<RowChoice> ChooseRows(mem::Table& table, const p::Expr* where,
                                     const std::string& table_name, const std::string& alias,
                                     const expr::EvalContext& ctx) {
  auto resolve = [&](const p::ColumnRef& ref) { return ColumnOf(ref, table_name, alias); };
  ASSIGN_OR_RETURN(std::optional<RowChoice> indexed, ChooseIndexedRows(table, where, resolve, ctx));
  if (indexed.has_value()) return std::move(*indexed);
  RowChoice choice;
  RETURN_IF_ERROR(table.ForEachRow([&](mem::RowWithID&& r) {
    choice.row_ids.push_back(r.row_id);
    return true;
  }));
  std::sort(choice.row_ids.begin(), choice.row_ids.end());
  return choice;
}

}  // namespace brenvik::sql::executor::operators
