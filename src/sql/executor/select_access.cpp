/*
 * Finds candidate rows for a WHERE by unique key instead of by a scan. The WHERE is first broken
 * into probes, each a column with the expressions it is compared to. The first probe that has a
 * single-column unique index and constants of the column's kind is looked up, and the other terms
 * are left to the caller's WHERE. Nullopt means no probe could be used, while an empty list means
 * the keys matched no row.
 */
#include "sql/executor/select_access.h"

#include "common/ascii.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "sql/expr/compiled_expr.h"

namespace brenvik::sql::executor::select_internal {

namespace mem = storage::memory;

namespace {

enum class KeyKind { kOther, kInteger, kText };

// The whole name must match, ignoring case: "int" gives kInteger, but "VARCHAR(20)" gives kOther,
// and that rules the index out.
KeyKind KindOfType(std::string_view type) {
  static constexpr std::array<std::string_view, 7> kInts = {
      "INT", "INTEGER", "BIGINT", "SMALLINT", "TINYINT", "MEDIUMINT", "SERIAL"};
  static constexpr std::array<std::string_view, 6> kTexts = {"CHAR",     "VARCHAR",    "TEXT",
                                                             "TINYTEXT", "MEDIUMTEXT", "LONGTEXT"};
  std::string t = common::ToUpperAscii(type);
  if (std::ranges::find(kInts, t) != kInts.end()) return KeyKind::kInteger;
  if (std::ranges::find(kTexts, t) != kTexts.end()) return KeyKind::kText;
  return KeyKind::kOther;
}

// A column compared with constant expressions.
struct Probe {
  std::string column;
  std::vector<const parser::Expr*> values;
};

// The table column `e` names, or empty.
std::string ColumnOf(const parser::Expr& e, const expr::Scope& scope) {
  const auto* ref = e.As<parser::ColumnRef>();
  if (ref == nullptr || ref->name.starts_with("@")) return "";
  // A name that fails to resolve only means there is no probe here; the error is dropped.
  auto pos = scope.Resolve(*ref, "where clause");
  return pos.has_value() ? scope.column_name(*pos) : "";
}

// Only AND is descended into, because every row of the result must satisfy both of its sides.
// Under OR a row may match through the other side, so a probe from one side would lose rows. For
// `id = 3 AND (a = 1 OR a = 2)` the sole probe is id with 3.
void CollectProbes(const parser::Expr& e, const expr::Scope& scope, std::vector<Probe>& out) {
  if (const auto* b = e.As<parser::BinaryExpr>()) {
    if (b->op == parser::BinaryOp::kAnd) {
      CollectProbes(*b->left, scope, out);
      CollectProbes(*b->right, scope, out);
      return;
    }
    if (b->op != parser::BinaryOp::kEquals) return;
    std::string col = ColumnOf(*b->left, scope);
    const parser::Expr* other = b->right.get();
    // The column may stand on the right, as in `5 = id`.
    if (col.empty()) {
      col = ColumnOf(*b->right, scope);
      other = b->left.get();
    }
    if (!col.empty()) out.push_back({col, {other}});
    return;
  }
  if (const auto* in = e.As<parser::InListExpr>(); in != nullptr && !in->negated) {
    std::string col = ColumnOf(*in->left, scope);
    if (col.empty()) return;
    Probe probe{col, {}};
    for (const auto& v : in->values) probe.values.push_back(v.get());
    out.push_back(std::move(probe));
  }
}

// The single-column primary or unique index over `column`, or null.
const mem::IndexDef* UniqueIndexOn(const std::vector<mem::IndexDef>& defs,
                                   std::string_view column) {
  for (const auto& def : defs) {
    // An index over several columns is passed over, since a probe supplies a value for just one.
    // The pointer returned points into `defs`, which must stay alive while it is used.
    bool unique = def.unique || def.name == mem::kPrimaryIndexName;
    if (unique && def.columns.size() == 1 && def.columns[0] == column) return &def;
  }
  return nullptr;
}

// The stored keys to probe for `probe`, or nullopt when a value is not a
// constant of the column's kind (then the index cannot stand in for the
// comparison).
std::optional<std::vector<mem::Value>> ProbeKeys(const Probe& probe, KeyKind kind,
                                                 const expr::EvalContext& ctx) {
  std::vector<mem::Value> keys;
  // One unsuitable value gives up the whole probe, because looking up only the others would miss
  // rows. On an integer column, IN (1, NULL, 3) gives keys 1 and 3, while IN (1, '2') gives
  // nullopt. If every value is NULL the key list is empty, which is still a usable answer.
  for (const parser::Expr* e : probe.values) {
    auto v = expr::EvalExpression(*e, ctx);
    if (!v.has_value()) return std::nullopt;  // not a constant, or left to the WHERE to report
    if (v->is_null()) continue;               // = NULL matches nothing
    bool integer = v->type() == expr::ValueType::kInt || v->type() == expr::ValueType::kUint;
    bool text = v->type() == expr::ValueType::kString;
    if (!(kind == KeyKind::kInteger && integer) && !(kind == KeyKind::kText && text)) {
      return std::nullopt;
    }
    keys.push_back(expr::ToStoredValue(*v));
  }
  return keys;
}

}  // namespace

common::Result<std::optional<std::vector<mem::RowWithID>>> IndexedRows(
    const parser::Expr* where, const expr::Scope& scope, mem::Table& table,
    const expr::EvalContext& ctx) {
  if (where == nullptr) return std::nullopt;
  std::vector<Probe> probes;
  CollectProbes(*where, scope, probes);
  if (probes.empty()) return std::nullopt;
  const std::vector<mem::IndexDef> defs = table.GetIndexDefs();
  for (const Probe& probe : probes) {
    const mem::IndexDef* def = UniqueIndexOn(defs, probe.column);
    if (def == nullptr) continue;
    auto column = table.GetColumn(probe.column);
    if (!column.has_value()) continue;
    auto keys = ProbeKeys(probe, KindOfType(column->type), ctx);
    if (!keys.has_value()) continue;
    std::vector<mem::RowWithID> rows;
    for (const mem::Value& key : *keys) {
      // A failed lookup fails the call; it does not fall back to a scan.
      ASSIGN_OR_RETURN(auto found, table.LookupByKey(def->name, std::span(&key, 1)));
      for (auto& r : found) rows.push_back(std::move(r));
    }
    auto by_id = [](const mem::RowWithID& a, const mem::RowWithID& b) {
      return a.row_id < b.row_id;
    };
    // IN (7, 3, 7) finds the row of key 7 twice. Sorting by row id puts the copies side by side,
    // which std::unique needs in order to drop them.
    std::ranges::sort(rows, by_id);
    auto same = [](const mem::RowWithID& a, const mem::RowWithID& b) {
      return a.row_id == b.row_id;
    };
    rows.erase(std::unique(rows.begin(), rows.end(), same), rows.end());
    return rows;
  }
  return std::nullopt;
}

}  // namespace brenvik::sql::executor::select_internal
