/*
 * Turns a WHERE into a list of candidate row ids. CollectProbes gathers the equality and IN terms
 * that compare a column with constants, and ChooseRows tries them from left to right against the
 * unique indexes, taking the first that can be used and listing all rows otherwise. One term is
 * enough because AND terms must all hold: rows it rules out cannot match the whole condition.
 */
#include "sql/executor/row_selection.h"

#include "common/ascii.h"

#include <algorithm>
#include <cctype>

#include "sql/expr/compiled_expr.h"

namespace brenvik::sql::executor {

namespace p = parser;
namespace mem = storage::memory;

namespace {

// The column `e` names when it is a column of this table, else empty.
std::string ColumnOf(const p::Expr& e, const std::string& table, const std::string& alias) {
  const auto* ref = e.As<p::ColumnRef>();
  if (ref == nullptr || ref->parts.empty() || ref->parts.size() > 2) return "";
  if (ref->parts.size() == 2 && !common::EqualsIgnoreCase(ref->parts[0], table) &&
      !(alias.size() > 0 && common::EqualsIgnoreCase(ref->parts[0], alias))) {
    return "";
  }
  // A leading @ marks a variable, which no index can answer for.
  if (!ref->parts.back().empty() && ref->parts.back()[0] == '@') return "";
  return ref->parts.back();
}

// A probe: a column compared with constant expressions.
struct Probe {
  std::string column;
  // Borrowed from the WHERE tree, which must outlive the probe. An equality gives one value, an IN
  // list one for each member.
  std::vector<const p::Expr*> values;
};

bool IsConstant(const p::Expr& e) {
  static const expr::Scope kEmpty;
  auto compiled = expr::CompileExpr(e, kEmpty);
  return compiled.has_value();  // no column reads: compiles against no source
}

// Descends through AND only. From a = 1 AND (b = 2 OR c = 3) it keeps just the probe on a, since a
// row may match without b = 2.
void CollectProbes(const p::Expr& e, const std::string& table, const std::string& alias,
                   std::vector<Probe>& out) {
  if (const auto* b = e.As<p::BinaryExpr>()) {
    if (b->op == p::BinaryOp::kAnd) {
      CollectProbes(*b->left, table, alias, out);
      CollectProbes(*b->right, table, alias, out);
      return;
    }
    if (b->op != p::BinaryOp::kEquals) return;
    std::string col = ColumnOf(*b->left, table, alias);
    const p::Expr* other = b->right.get();
    // The column may stand on the right, as in 5 = id.
    if (col.empty()) {
      col = ColumnOf(*b->right, table, alias);
      other = b->left.get();
    }
    if (!col.empty() && IsConstant(*other)) out.push_back({col, {other}});
    return;
  }
  if (const auto* in = e.As<p::InListExpr>()) {
    if (in->negated) return;
    std::string col = ColumnOf(*in->left, table, alias);
    if (col.empty()) return;
    Probe probe{col, {}};
    for (const auto& v : in->values) {
      // One member that reads a column discards the whole list: in id IN (1, x), lookups for 1
      // alone would miss rows where id equals x.
      if (!IsConstant(*v)) return;
      probe.values.push_back(v.get());
    }
    out.push_back(std::move(probe));
  }
}

}  // namespace

common::Result<RowChoice> ChooseRows(mem::Table& table, const p::Expr* where,
                                     const std::string& table_name, const std::string& alias,
                                     const expr::EvalContext& ctx) {
  RowChoice choice;
  if (where != nullptr) {
    std::vector<Probe> probes;
    CollectProbes(*where, table_name, alias, probes);
    for (const Probe& probe : probes) {
      for (const mem::IndexDef& def : table.GetIndexDefs()) {
        bool unique = def.unique || def.name == mem::kPrimaryIndexName;
        if (!unique || def.columns.size() != 1 || !common::EqualsIgnoreCase(def.columns[0], probe.column)) {
          continue;
        }
        std::vector<uint64_t> ids;
        bool usable = true;
        for (const p::Expr* v : probe.values) {
          auto value = expr::EvalExpression(*v, ctx);
          // A constant that fails to evaluate fails again in the WHERE
          // itself; let the full scan report it.
          if (!value.has_value()) {
            usable = false;
            break;
          }
          // Equality with NULL is never true, so a NULL adds no candidates; if all values are
          // NULL, the result is an empty list, not a full scan.
          if (value->is_null()) continue;
          // Index keys are text forms: probe with the value's text.
          mem::Value key = expr::ToStoredValue(*value);
          ASSIGN_OR_RETURN(auto rows, table.LookupByKey(def.name, std::span(&key, 1)));
          for (const auto& r : rows) ids.push_back(r.row_id);
        }
        if (!usable) continue;
        // Sorted first, because std::unique drops only neighbouring repeats: ids 7, 2, 7 from IN
        // (3, 1, 3) become 2, 7.
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        choice.full_scan = false;
        choice.index_name = def.name;
        choice.row_ids = std::move(ids);
        return choice;
      }
    }
  }
  // Reached without a WHERE or when no probe could be used; full_scan keeps its initial true.
  RETURN_IF_ERROR(table.ForEachRow([&](mem::RowWithID&& r) {
    choice.row_ids.push_back(r.row_id);
    return true;
  }));
  std::sort(choice.row_ids.begin(), choice.row_ids.end());
  return choice;
}

}  // namespace brenvik::sql::executor
