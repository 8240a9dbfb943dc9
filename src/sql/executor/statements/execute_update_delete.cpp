#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "sql/executor/operators/row_selection.h"
#include "sql/executor/plan_cache.h"
#include "sql/executor/range_locks.h"
#include "sql/executor/statements/cached_write.h"
#include "sql/executor/statements/handlers.h"
#include "sql/executor/statements/parallel_rows.h"
#include "sql/executor/statements/value_check.h"
#include "sql/expr/compiled_expr.h"

// UPDATE and DELETE: candidates chosen through an index when the WHERE
// allows it; WHERE and the SET values evaluated on each row's current
// version under the table's lock (on worker threads for 1000 rows or
// more), and every change written as one batch (Table::BatchUpdate and
// BatchDelete), so a statement applies wholly or not at all, also across a
// crash.
namespace brenvik::sql::executor::statements {

using common::Error;
using common::ErrorKind;
namespace p = parser;
namespace mem = storage::memory;
using operators::ChangeQuery;

namespace {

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
  const uint32_t first = out->scope.AddSource(db, table, "", std::move(names));
  SetTemporalKinds(out->scope, first, schema);
  if (where != nullptr) {
    ASSIGN_OR_RETURN(auto w, expr::CompileExpr(*where, out->scope,
                                               {.clause = "where clause", .context = &ctx.eval}));
    out->where.emplace(std::move(w));
  }
  return out;
}

// Positional cells of `row` in schema order.
std::vector<const mem::Value*> Cells(const std::vector<mem::Column>& schema, const mem::Row& row) {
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
  return t == expr::Truth::kTrue;
}

// Whether `e` reads only the row's columns, constants and the statement's
// bound values: then another transaction can judge its rows by it.
bool RowLocal(const p::Expr* e) {
  if (e == nullptr) return true;
  switch (e->kind()) {
    case p::ExprKind::kStringLit: case p::ExprKind::kNumberLit: case p::ExprKind::kNullLit:
    case p::ExprKind::kBoolLit: case p::ExprKind::kParam:
      return true;
    case p::ExprKind::kColumnRef:
      return !e->As<p::ColumnRef>()->name.starts_with("@");
    case p::ExprKind::kBinary: {
      const auto* b = e->As<p::BinaryExpr>();
      return RowLocal(b->left.get()) && RowLocal(b->right.get()) && RowLocal(b->escape.get());
    }
    case p::ExprKind::kUnary:
      return RowLocal(e->As<p::UnaryExpr>()->expr.get());
    case p::ExprKind::kInList: {
      const auto* in = e->As<p::InListExpr>();
      if (!RowLocal(in->left.get())) return false;
      return std::all_of(in->values.begin(), in->values.end(),
                         [](const p::ExprPtr& v) { return RowLocal(v.get()); });
    }
    case p::ExprKind::kBetween: {
      const auto* b = e->As<p::BetweenExpr>();
      return RowLocal(b->left.get()) && RowLocal(b->min.get()) && RowLocal(b->max.get());
    }
    case p::ExprKind::kIs:
      return RowLocal(e->As<p::IsExpr>()->left.get());
    default:
      return false;  // functions (stored ones too), subqueries
  }
}

// The range a range write read, judged by its WHERE: kept with the
// statement's bound values and time (no callbacks into its session), for
// as long as its transaction holds it.
class WherePredicate final : public RangePredicate {
 public:
  WherePredicate(std::shared_ptr<const Compiled> compiled,
                 std::shared_ptr<const std::vector<mem::Column>> schema,
                 const expr::EvalContext& from)
      : compiled_(std::move(compiled)), schema_(std::move(schema)) {
    ctx_.database = from.database;
    ctx_.params = from.params;
    ctx_.now = from.now;
    ctx_.last_insert_id = from.last_insert_id;
  }
  bool Covers(const mem::Row& row) const override {
    auto hit = Matches(*compiled_, *schema_, row, ctx_);
    return !hit.has_value() || *hit;
  }

 private:
  std::shared_ptr<const Compiled> compiled_;
  std::shared_ptr<const std::vector<mem::Column>> schema_;
  expr::EvalContext ctx_;
};

// A write through a table scan, or by a WHERE another transaction cannot
// judge: it holds the whole table.
class WholeTable final : public RangePredicate {
 public:
  bool Covers(const mem::Row&) const override { return true; }
};

// Whether the change is a point write by one unique key (every key column
// given by equality).
bool PointWrite(const mem::Table& table, const mem::Table::RowQuery& query) {
  if (query.range || query.keys.size() != 1 || query.index_name.empty()) return false;
  std::shared_ptr<const mem::Index> index = table.GetIndexByName(query.index_name);
  return index != nullptr && index->is_unique() &&
         query.keys.front().size() >= index->columns().size();
}

// The range the change reads is held until its transaction ends, before it
// reads a row. A point write holds nothing while it changes its row
// (another transaction cannot insert that key meanwhile). One that changed
// nothing, maybe finding no row, then holds its key as a range
// (`point_too`) and runs again, which is safe as it changed nothing: else a
// row inserted under that key and committed first would be changed by a
// replay in commit order but not here. Returns whether a range is held.
bool HoldRange(const StatementContext& ctx, const mem::Table& table,
               const mem::Table::RowQuery& query, const std::shared_ptr<const Compiled>& compiled,
               const std::shared_ptr<const std::vector<mem::Column>>& schema, const p::Expr* where,
               bool point_too) {
  if (ctx.session_tx == nullptr) return false;
  if (!point_too && PointWrite(table, query)) return false;
  std::shared_ptr<const RangePredicate> range;
  if (where != nullptr && RowLocal(where)) {
    range = std::make_shared<WherePredicate>(compiled, schema, ctx.eval);
  } else {
    range = std::make_shared<WholeTable>();
  }
  DefaultRangeLocks().Add(*ctx.session_tx, &table, std::move(range));
  return true;
}

// An UPDATE's or DELETE's compiled form: the table's columns, the WHERE,
// and for an UPDATE the SET assignments and the ON UPDATE columns they
// leave out. Kept by a prepared statement (cached_write.h); the rows are
// chosen anew at each execution.
struct ChangeForm final : CachedWrite {
  struct Assignment {
    const mem::Column* column;
    std::optional<expr::CompiledExpr> value;  // none: DEFAULT
  };
  std::shared_ptr<const Compiled> compiled;
  std::vector<Assignment> sets;
  // Whether a column takes the statement's time (SET c = DEFAULT of a
  // CURRENT_TIMESTAMP column, an ON UPDATE CURRENT_TIMESTAMP column).
  bool takes_now = false;
  std::vector<const mem::Column*> touched_on_update;
  // Whether it calls a stored function (whose existence the compilation
  // checked): then it is not kept.
  bool calls_stored_function = false;
};

common::Result<std::shared_ptr<ChangeForm>> CompileChange(const StatementContext& ctx,
                                                          const std::shared_ptr<mem::Table>& table,
                                                          std::string db, std::string name,
                                                          const p::Expr* where) {
  auto form = std::make_shared<ChangeForm>();
  StartCachedWrite(*form, table, std::move(db), std::move(name));
  ASSIGN_OR_RETURN(form->compiled, CompileWhere(ctx, *form->columns, form->db, form->name, where));
  form->calls_stored_function =
      form->compiled->where.has_value() && form->compiled->where->calls_stored_function();
  return form;
}

common::Result<std::shared_ptr<ChangeForm>> CompileUpdate(StatementContext& ctx,
                                                          const p::UpdateStatement& s,
                                                          std::shared_ptr<mem::Table>* table) {
  std::string db, name;
  ASSIGN_OR_RETURN(*table, ResolveWriteTarget(ctx, s.table->name, "UPDATE", &db, &name));
  ASSIGN_OR_RETURN(std::shared_ptr<ChangeForm> form,
                   CompileChange(ctx, *table, std::move(db), std::move(name), s.where.get()));
  const std::vector<mem::Column>& schema = *form->columns;
  for (const p::SetClause& sc : s.set) {
    auto it = std::find_if(schema.begin(), schema.end(), [&](const mem::Column& c) {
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
    ChangeForm::Assignment a{&*it, std::nullopt};
    if (!sc.value->Is<p::DefaultExpr>()) {
      // A latin1 client's string for a binary column: the bytes it sent.
      std::optional<p::StringLit> bytes;
      if (auto sent = BinaryLiteralBytes(*it, *sc.value, ctx.client_charset)) {
        bytes.emplace(std::move(*sent));
      }
      const p::Expr& source = bytes ? static_cast<const p::Expr&>(*bytes) : *sc.value;
      ASSIGN_OR_RETURN(auto v, expr::CompileExpr(source, form->compiled->scope,
                                                 {.clause = "field list", .context = &ctx.eval}));
      form->calls_stored_function = form->calls_stored_function || v.calls_stored_function();
      a.value.emplace(std::move(v));
    }
    form->sets.push_back(std::move(a));
  }
  // Rendered at each execution only when a column takes it (the local-time
  // conversion costs more than most point updates).
  form->takes_now = std::any_of(schema.begin(), schema.end(), [](const mem::Column& c) {
    return c.default_now || c.on_update_now;
  });
  for (const mem::Column& c : schema) {
    if (!c.on_update_now) continue;
    bool assigned = std::any_of(form->sets.begin(), form->sets.end(),
                                [&](const ChangeForm::Assignment& a) { return a.column == &c; });
    if (!assigned) form->touched_on_update.push_back(&c);
  }
  return form;
}

common::Result<std::shared_ptr<ChangeForm>> CompileDelete(StatementContext& ctx,
                                                          const p::DeleteStatement& s,
                                                          std::shared_ptr<mem::Table>* table) {
  std::string db, name;
  ASSIGN_OR_RETURN(*table, ResolveWriteTarget(ctx, s.table->name, "DELETE", &db, &name));
  return CompileChange(ctx, *table, std::move(db), std::move(name), s.where.get());
}

// The form of statement `s` and its table: the one its prepared statement
// kept when it still fits, else compiled now (and kept when it may be).
template <typename S>
common::Result<std::shared_ptr<ChangeForm>> FormOf(
    StatementContext& ctx, const S& s, std::shared_ptr<mem::Table>* table,
    common::Result<std::shared_ptr<ChangeForm>> (*compile)(StatementContext&, const S&,
                                                           std::shared_ptr<mem::Table>*)) {
  ASSIGN_OR_RETURN(ChangeForm * kept, FindCached<ChangeForm>(ctx, &s, table));
  if (kept != nullptr) return std::static_pointer_cast<ChangeForm>(ctx.plan_cache->write);
  ASSIGN_OR_RETURN(std::shared_ptr<ChangeForm> form, compile(ctx, s, table));
  if (!form->calls_stored_function) KeepCachedWrite(ctx, &s, form);
  return form;
}

HandlerResult RunUpdate(StatementContext& ctx, const p::UpdateStatement& s,
                        const std::shared_ptr<mem::Table>& table, const ChangeForm& form) {
  const ColumnPlace place{table->db_name(), table->name()};
  const std::vector<mem::Column>& schema = *form.columns;
  const std::shared_ptr<const Compiled>& compiled = form.compiled;
  const std::vector<ChangeForm::Assignment>& sets = form.sets;
  const std::vector<const mem::Column*>& touched_on_update = form.touched_on_update;
  // The statement's time, for SET c = DEFAULT of a CURRENT_TIMESTAMP column
  // and for the ON UPDATE CURRENT_TIMESTAMP columns SET leaves out.
  const std::string now = form.takes_now ? CurrentTimeText(ctx.eval, 6) : std::string();
  // The table chooses the rows with the change, under its lock, and
  // chooses again after waiting for another transaction that held one of
  // them (which may have replaced it). WHERE and SET run on each row's
  // current version under that lock, on workers for many rows; the changes
  // go in as one batch.
  const mem::Table::RowQuery query = ChangeQuery(*table, s.where.get(), form.name, "", ctx.eval);
  // The rows the WHERE matched in the last choice (a choice made again
  // after a wait counts anew).
  std::atomic<uint64_t> matched{0};
  const bool held = HoldRange(ctx, *table, query, compiled, form.columns, s.where.get(), false);
  // A row moved into a range another transaction holds waits for it: the
  // rows' new versions are judged once written (kept only while a range
  // is held on the table). Asked at each choice of the rows, under the
  // table's claim, rather than once at the start: a range taken while this
  // statement waited for a row is taken before its writer chooses rows
  // under that claim, so either this choice sees it or that writer finds
  // the moved rows locked and waits for this transaction.
  bool judge_moves = false;
  std::vector<std::optional<mem::Row>> moved;
  auto decide = [&](std::span<const mem::RowWithID> current)
      -> common::Result<std::vector<std::optional<mem::Row>>> {
    std::vector<std::optional<mem::Row>> out(current.size());
    judge_moves = ctx.session_tx != nullptr && DefaultRangeLocks().AnyOn(table.get());
    moved.clear();
    if (judge_moves) moved.assign(current.size(), std::nullopt);
    matched.store(0, std::memory_order_relaxed);
    common::Status prepared =
        ForEachRowInChunks(current.size(), true, [&](size_t i) -> common::Status {
          RETURN_IF_ERROR(ctx.CheckInterrupt());
          const mem::Row& row = current[i].row;
          ASSIGN_OR_RETURN(bool hit, Matches(*compiled, schema, row, ctx.eval));
          if (!hit) return common::Status::OK();
          matched.fetch_add(1, std::memory_order_relaxed);
          auto cells = Cells(schema, row);
          mem::Row updates;
          bool changed = false;
          for (const ChangeForm::Assignment& a : sets) {
            mem::Value stored =
                a.column->default_now ? mem::Value(TimeForColumn(now, *a.column))
                                      : a.column->default_value;
            if (a.value.has_value()) {
              ASSIGN_OR_RETURN(expr::Value v,
                               a.value->Eval(expr::RowView(std::span(cells)), ctx.eval));
              if (v.is_null() && a.column->not_null) {
                // Only an INSERT takes NULL as the ask for the next
                // auto-increment value; here it would leave the key NULL.
                return Error(ErrorKind::kBadNull,
                             fmt::format("Column '{}' cannot be null", a.column->name));
              }
              ASSIGN_OR_RETURN(stored, CheckColumnValue(*a.column, v, i + 1, false, &place));
            }
            auto old = row.find(a.column->name);
            mem::Value before = old == row.end() ? mem::Value() : old->second;
            changed = changed || before != stored;
            updates[a.column->name] = std::move(stored);
          }
          // A row that changes takes the time in its ON UPDATE columns.
          if (changed) {
            for (const mem::Column* c : touched_on_update) {
              updates[c->name] = TimeForColumn(now, *c);
            }
          }
          if (changed && judge_moves) {
            mem::Row image = row;
            for (const auto& [column, value] : updates) image[column] = value;
            moved[i] = std::move(image);
          }
          if (changed) out[i] = std::move(updates);
          return common::Status::OK();
        });
    RETURN_IF_ERROR(prepared);
    return out;
  };
  ExecResult result;
  ASSIGN_OR_RETURN(result.affected_rows, table->BatchUpdate(query, decide, ctx.session_tx));
  if (!held && result.affected_rows == 0 &&
      HoldRange(ctx, *table, query, compiled, form.columns, s.where.get(), true)) {
    // A point write that changed nothing (it may have found no row): again,
    // now with its key held.
    ASSIGN_OR_RETURN(result.affected_rows, table->BatchUpdate(query, decide, ctx.session_tx));
  }
  if (judge_moves) {
    std::vector<mem::Row> images;
    for (std::optional<mem::Row>& m : moved) {
      if (m.has_value()) images.push_back(std::move(*m));
    }
    RETURN_IF_ERROR(DefaultRangeLocks().WaitUntilFree(*ctx.session_tx, table.get(), images));
  }
  result.matched_rows = matched.load(std::memory_order_relaxed);
  result.info = RowsMatchedInfo(*result.matched_rows, result.affected_rows);
  return Result(result);
}

HandlerResult RunDelete(StatementContext& ctx, const p::DeleteStatement& s,
                        const std::shared_ptr<mem::Table>& table, const ChangeForm& form) {
  const std::vector<mem::Column>& schema = *form.columns;
  const std::shared_ptr<const Compiled>& compiled = form.compiled;
  // Rows chosen with the change, as UPDATE's. The WHERE is checked again
  // on each row's current version under the table's lock, so a row changed
  // since it was chosen is judged as it is.
  const mem::Table::RowQuery query = ChangeQuery(*table, s.where.get(), form.name, "", ctx.eval);
  const bool held = HoldRange(ctx, *table, query, compiled, form.columns, s.where.get(), false);
  auto decide =
      [&](std::span<const mem::RowWithID> current) -> common::Result<std::vector<uint8_t>> {
    std::vector<uint8_t> remove(current.size(), 0);
    common::Status prepared =
        ForEachRowInChunks(current.size(), true, [&](size_t i) -> common::Status {
          RETURN_IF_ERROR(ctx.CheckInterrupt());
          ASSIGN_OR_RETURN(bool hit, Matches(*compiled, schema, current[i].row, ctx.eval));
          remove[i] = hit ? 1 : 0;
          return common::Status::OK();
        });
    RETURN_IF_ERROR(prepared);
    return remove;
  };
  ExecResult result;
  ASSIGN_OR_RETURN(result.affected_rows, table->BatchDelete(query, decide, ctx.session_tx));
  if (!held && result.affected_rows == 0 &&
      HoldRange(ctx, *table, query, compiled, form.columns, s.where.get(), true)) {
    // As UPDATE's point write that changed nothing.
    ASSIGN_OR_RETURN(result.affected_rows, table->BatchDelete(query, decide, ctx.session_tx));
  }
  return Result(result);
}

}  // namespace

HandlerResult ExecuteUpdate(StatementContext& ctx, const p::UpdateStatement& s) {
  std::shared_ptr<mem::Table> table;
  ASSIGN_OR_RETURN(std::shared_ptr<ChangeForm> form, FormOf(ctx, s, &table, &CompileUpdate));
  CachedWriteInUse running(*form);
  return RunUpdate(ctx, s, table, *form);
}

HandlerResult ExecuteDelete(StatementContext& ctx, const p::DeleteStatement& s) {
  std::shared_ptr<mem::Table> table;
  ASSIGN_OR_RETURN(std::shared_ptr<ChangeForm> form, FormOf(ctx, s, &table, &CompileDelete));
  CachedWriteInUse running(*form);
  return RunDelete(ctx, s, table, *form);
}

}  // namespace brenvik::sql::executor::statements
