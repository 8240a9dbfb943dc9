/*
 * Changes or removes the rows of one table that satisfy a WHERE condition, and counts those
 * affected. Both handlers resolve the table, copy its columns, compile the condition once, and ask
 * ChooseRows for candidate row ids. Each candidate is then tested again with Matches, since being
 * chosen does not prove that the condition holds. Compiled expressions read a row by column
 * position, so the schema copy fixes the order used for both compiling and evaluating.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "sql/executor/handlers.h"
#include "sql/executor/row_selection.h"
#include "sql/executor/value_check.h"
#include "sql/expr/compiled_expr.h"

// UPDATE and DELETE: candidates chosen through an index when the WHERE
// allows it; WHERE and the SET values evaluated on each row's current
// version under the table's lock (the callback form of Update).
namespace brenvik::sql::executor {

using common::Error;
using common::ErrorKind;
namespace p = parser;
namespace mem = storage::memory;

namespace {

// The scope is kept beside the condition because ExecuteUpdate compiles its SET values against it
// too. An empty `where` means the statement has none.
struct Compiled {
  expr::Scope scope;
  std::optional<expr::CompiledExpr> where;
};

common::Result<std::unique_ptr<Compiled>> CompileWhere(const StatementContext& ctx,
                                                       const std::vector<mem::Column>& schema,
                                                       const std::string& db,
                                                       const std::string& table,
                                                       const p::Expr* where) {
  auto out = std::make_unique<Compiled>();
  std::vector<std::string> names;
  for (const auto& c : schema) names.push_back(c.name);
  // Names go in schema order, the same order in which Cells lays out a row's values; the two must
  // stay in step.
  out->scope.AddSource(db, table, "", std::move(names));
  if (where != nullptr) {
    ASSIGN_OR_RETURN(auto w, expr::CompileExpr(*where, out->scope,
                                               {.clause = "where clause", .context = &ctx.eval}));
    out->where.emplace(std::move(w));
  }
  return out;
}

// Positional cells of `row` in schema order.
std::vector<const mem::Value*> Cells(const std::vector<mem::Column>& schema, const mem::Row& row) {
  // nullptr stands for SQL NULL, whether the column is absent from the row or stored as kNull. The
  // other pointers point into `row`, which must outlive the result.
  std::vector<const mem::Value*> cells(schema.size(), nullptr);
  for (size_t i = 0; i < schema.size(); ++i) {
    auto it = row.find(schema[i].name);
    if (it != row.end() && KindOf(it->second) != mem::ValueKind::kNull) cells[i] = &it->second;
  }
  return cells;
}

common::Result<bool> Matches(const Compiled& c, const std::vector<mem::Column>& schema,
                             const mem::Row& row, const expr::EvalContext& ctx) {
  if (!c.where.has_value()) return true;
  auto cells = Cells(schema, row);
  ASSIGN_OR_RETURN(expr::Truth t, c.where->EvalTruth(expr::RowView(std::span(cells)), ctx));
  // A condition that evaluates to NULL is not kTrue, so such a row is left alone just like a false
  // one.
  return t == expr::Truth::kTrue;
}

}  // namespace

HandlerResult ExecuteUpdate(StatementContext& ctx, const p::UpdateStatement& s) {
  std::string db, name;
  ASSIGN_OR_RETURN(auto table, ResolveTable(ctx, s.table->name, &db, &name));
  const std::vector<mem::Column> schema = table->GetColumns();
  ASSIGN_OR_RETURN(auto compiled, CompileWhere(ctx, schema, db, name, s.where.get()));
  struct Assignment {
    const mem::Column* column;
    std::optional<expr::CompiledExpr> value;  // none: DEFAULT
  };
  std::vector<Assignment> sets;
  for (const p::SetClause& sc : s.set) {
    auto it = std::find_if(schema.begin(), schema.end(), [&](const mem::Column& c) {
      // The lengths are compared first because std::equal reads as many characters from the second
      // name as the first one has.
      return c.name.size() == sc.column.size() &&
             std::equal(c.name.begin(), c.name.end(), sc.column.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
             });
    });
    if (it == schema.end()) {
      return Error(ErrorKind::kUnknownColumn,
                   fmt::format("Unknown column '{}' in 'field list'", sc.column));
    }
    // Points into `schema`, which therefore has to stay unmodified while `sets` is in use.
    Assignment a{&*it, std::nullopt};
    if (!sc.value->Is<p::DefaultExpr>()) {
      ASSIGN_OR_RETURN(auto v, expr::CompileExpr(*sc.value, compiled->scope,
                                                 {.clause = "field list", .context = &ctx.eval}));
      a.value.emplace(std::move(v));
    }
    sets.push_back(std::move(a));
  }
  ASSIGN_OR_RETURN(RowChoice choice, ChooseRows(*table, s.where.get(), name, "", ctx.eval));
  ExecResult result;
  uint64_t row_number = 0;
  for (uint64_t id : choice.row_ids) {
    // Ending here, or on a later error, leaves the rows already updated as they are; undoing them
    // is the caller's task.
    RETURN_IF_ERROR(ctx.CheckInterrupt());
    ++row_number;
    bool changed_row = false;
    // Returns only the assigned columns, or an empty optional when the row no longer matches or
    // would not change.
    auto fn = [&](const mem::Row& current) -> common::Result<std::optional<mem::Row>> {
      ASSIGN_OR_RETURN(bool hit, Matches(*compiled, schema, current, ctx.eval));
      if (!hit) return std::optional<mem::Row>();
      auto cells = Cells(schema, current);
      mem::Row updates;
      bool changed = false;
      for (const Assignment& a : sets) {
        mem::Value stored = a.column->default_value;
        if (a.value.has_value()) {
          // Reads the row as it was before any assignment: with a = 1, SET a = a + 1, b = a stores
          // a = 2 and b = 1.
          ASSIGN_OR_RETURN(expr::Value v, a.value->Eval(expr::RowView(std::span(cells)), ctx.eval));
          ASSIGN_OR_RETURN(stored, CheckColumnValue(*a.column, v, row_number, false));
        }
        auto old = current.find(a.column->name);
        mem::Value before = old == current.end() ? mem::Value() : old->second;
        // Compared after CheckColumnValue, so in the form that would be stored. SET a = 5 on a row
        // already holding 5 leaves `changed` false, and the row is not counted.
        changed = changed || before != stored;
        updates[a.column->name] = std::move(stored);
      }
      if (!changed) return std::optional<mem::Row>();
      changed_row = true;
      return std::optional<mem::Row>(std::move(updates));
    };
    ASSIGN_OR_RETURN(bool updated, table->Update(id, fn, ctx.session_tx));
    result.affected_rows += updated && changed_row ? 1 : 0;
  }
  return Result(result);
}

HandlerResult ExecuteDelete(StatementContext& ctx, const p::DeleteStatement& s) {
  std::string db, name;
  ASSIGN_OR_RETURN(auto table, ResolveTable(ctx, s.table->name, &db, &name));
  const std::vector<mem::Column> schema = table->GetColumns();
  ASSIGN_OR_RETURN(auto compiled, CompileWhere(ctx, schema, db, name, s.where.get()));
  ASSIGN_OR_RETURN(RowChoice choice, ChooseRows(*table, s.where.get(), name, "", ctx.eval));
  ExecResult result;
  for (uint64_t id : choice.row_ids) {
    RETURN_IF_ERROR(ctx.CheckInterrupt());
    ASSIGN_OR_RETURN(auto row, table->ScanByRowID(id));
    // A candidate id may have no row by the time it is read; it is skipped without an error.
    if (!row.has_value()) continue;
    ASSIGN_OR_RETURN(bool hit, Matches(*compiled, schema, *row, ctx.eval));
    if (!hit) continue;
    ASSIGN_OR_RETURN(bool gone, table->Delete(id, ctx.session_tx));
    // Counts a row only when Delete reports that it removed one.
    result.affected_rows += gone ? 1 : 0;
  }
  return Result(result);
}

}  // namespace brenvik::sql::executor
