#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/ascii.h"
#include "sql/executor/query/complex_select.h"
#include "sql/executor/query/view_source.h"
#include "sql/executor/plan_cache.h"
#include "sql/executor/range_locks.h"
#include "sql/executor/statements/cached_write.h"
#include "sql/executor/statements/handlers.h"
#include "sql/executor/statements/parallel_rows.h"
#include "sql/executor/statements/value_check.h"
#include "sql/expr/compiled_expr.h"

// INSERT and REPLACE: values evaluated with the evaluator, checked and
// coerced to their columns (on worker threads from 1000 value rows on when
// no value calls a function), written through the batch path (INSERT: one
// BatchInsertFilling, all or nothing) or row by row after removing conflicting
// rows (REPLACE).
namespace brenvik::sql::executor::statements {

using common::Error;
using common::ErrorKind;
namespace p = parser;
namespace mem = storage::memory;
using operators::SourceRow;
using query::QueryResolver;
using query::QueryRows;
using query::RunQuery;

namespace {

// The target columns in value order: the named ones, or all of them.
common::Result<std::vector<const mem::Column*>> TargetColumns(
    const std::vector<mem::Column>& schema, const std::vector<std::string>& names) {
  std::vector<const mem::Column*> out;
  if (names.empty()) {
    for (const auto& c : schema) out.push_back(&c);
    return out;
  }
  for (const std::string& n : names) {
    auto it = std::find_if(schema.begin(), schema.end(),
                           [&](const mem::Column& c) { return common::EqualsIgnoreCase(c.name, n); });
    if (it == schema.end()) {
      return Error(ErrorKind::kUnknownColumn, fmt::format("Unknown column '{}' in 'field list'", n));
    }
    out.push_back(&*it);
  }
  return out;
}

// Whether a stored value is the integer 0 (of any width or signedness).
bool IsZero(const mem::Value& v) {
  return std::visit(
      [](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_integral_v<X> && !std::is_same_v<X, bool>) {
          return x == 0;
        } else {
          return false;
        }
      },
      v);
}

// An INSERT's or REPLACE's compiled form: the target columns and, for a
// statement of value rows kept by its prepared statement
// (cached_write.h), each value compiled once. A literal keeps its value;
// every other value is evaluated at each execution as EvalExpression
// would (the same compilation, kept).
struct InsertForm final : CachedWrite {
  struct Item {
    bool is_default = false;  // DEFAULT: the table fills it
    std::optional<expr::Value> literal;
    std::optional<expr::CompiledExpr> compiled;
  };
  std::vector<const mem::Column*> targets;
  const mem::Column* auto_increment = nullptr;
  // Whether a column defaults to the statement's time.
  bool takes_now = false;
  // Whether the value rows may be built on worker threads (no value calls
  // a function).
  bool parallel = false;
  // Parallel to the statement's value rows; empty when the values are
  // evaluated from the statement's tree.
  std::vector<std::vector<Item>> rows;
};

// The value of `e` as BuildRow takes it for column `c`.
common::Result<expr::Value> ValueOf(const StatementContext& ctx, const mem::Column& c,
                                    const p::Expr& e) {
  ASSIGN_OR_RETURN(expr::Value v, expr::EvalExpression(e, ctx.eval));
  if (auto bytes = BinaryLiteralBytes(c, e, ctx.client_charset)) {
    v = expr::Value::String(std::move(*bytes));
  }
  return v;
}

// Compiles the value rows of `values` into `form`; false (with `form`
// left without rows) when a value does not compile, calls a stored
// function or there are too many to keep: those are evaluated from the
// tree at each execution, as a statement that is not prepared is.
bool CompileValues(const StatementContext& ctx, InsertForm& form,
                   const std::vector<std::string>& columns,
                   const std::vector<p::ValueRow>& values) {
  // A prepared statement of many rows keeps their tree only.
  constexpr size_t kMaxKeptValues = 4096;
  size_t count = 0;
  for (const p::ValueRow& row : values) count += row.size();
  if (count > kMaxKeptValues) return false;
  const std::vector<const mem::Column*> no_targets;
  std::vector<std::vector<InsertForm::Item>> rows;
  rows.reserve(values.size());
  for (const p::ValueRow& row : values) {
    const bool all_defaults = columns.empty() && row.empty();
    const std::vector<const mem::Column*>& targets = all_defaults ? no_targets : form.targets;
    std::vector<InsertForm::Item> items(row.size());
    // A row of the wrong length fails when it is built, before any of its
    // values is read.
    if (row.size() != targets.size()) {
      rows.push_back(std::move(items));
      continue;
    }
    for (size_t i = 0; i < row.size(); ++i) {
      const p::Expr& e = *row[i];
      InsertForm::Item& item = items[i];
      switch (e.kind()) {
        case p::ExprKind::kDefault:
          item.is_default = true;
          continue;
        case p::ExprKind::kNumberLit:
        case p::ExprKind::kStringLit:
        case p::ExprKind::kBoolLit:
        case p::ExprKind::kNullLit: {
          // A literal's value depends on nothing but its text (and the
          // client's character set, part of the cache's key).
          common::Result<expr::Value> v = ValueOf(ctx, *targets[i], e);
          if (!v.has_value()) return false;
          item.literal = std::move(*v);
          continue;
        }
        default:
          break;
      }
      expr::Scope none;
      common::Result<expr::CompiledExpr> compiled =
          expr::CompileExpr(e, none, {.clause = "field list", .context = &ctx.eval});
      if (!compiled.has_value() || compiled->calls_stored_function()) return false;
      item.compiled.emplace(std::move(*compiled));
    }
    rows.push_back(std::move(items));
  }
  form.rows = std::move(rows);
  return true;
}

// The stored row of row `index` (counted from 0) of `count` values for
// `targets`: value_at(i, scratch) gives the i-th value (kept elsewhere, or
// made in *scratch), or null for DEFAULT, which the table fills.
template <typename ValueAt>
common::Result<mem::Row> BuildStoredRow(const std::vector<const mem::Column*>& targets,
                                        size_t count, uint64_t index, const ColumnPlace& place,
                                        ValueAt&& value_at) {
  if (count != targets.size()) {
    return Error(ErrorKind::kWrongValueCount,
                 fmt::format("Column count doesn't match value count at row {}", index + 1));
  }
  mem::Row row;
  expr::Value scratch;
  for (size_t i = 0; i < count; ++i) {
    const mem::Column& c = *targets[i];
    ASSIGN_OR_RETURN(const expr::Value* v, value_at(i, &scratch));
    if (v == nullptr) continue;
    ASSIGN_OR_RETURN(mem::Value stored, CheckColumnValue(c, *v, index + 1, false, &place));
    // NULL or 0 in an auto-increment column asks for the next value, as
    // clients (sysbench's inserts among them) expect.
    if (c.auto_increment && (KindOf(stored) == mem::ValueKind::kNull || IsZero(stored))) continue;
    row[c.name] = std::move(stored);
  }
  return row;
}

// BuildRow from the compiled value row `items`.
common::Result<mem::Row> BuildCompiledRow(const StatementContext& ctx,
                                          const std::vector<const mem::Column*>& targets,
                                          const std::vector<InsertForm::Item>& items,
                                          uint64_t index, const ColumnPlace& place) {
  return BuildStoredRow(
      targets, items.size(), index, place,
      [&](size_t i, expr::Value* scratch) -> common::Result<const expr::Value*> {
        const InsertForm::Item& item = items[i];
        if (item.is_default) return nullptr;
        if (item.literal.has_value()) return &*item.literal;
        ASSIGN_OR_RETURN(*scratch, item.compiled->Eval(expr::RowView(), ctx.eval));
        return scratch;
      });
}

// Builds the stored row of value row `index` (counted from 0).
common::Result<mem::Row> BuildRow(const StatementContext& ctx,
                                  const std::vector<const mem::Column*>& targets,
                                  const p::ValueRow& values, uint64_t index,
                                  const ColumnPlace& place) {
  return BuildStoredRow(
      targets, values.size(), index, place,
      [&](size_t i, expr::Value* scratch) -> common::Result<const expr::Value*> {
        if (values[i]->Is<p::DefaultExpr>()) return nullptr;
        ASSIGN_OR_RETURN(*scratch, ValueOf(ctx, *targets[i], *values[i]));
        return scratch;
      });
}

// Builds the stored row of query row `index` (counted from 0).
common::Result<mem::Row> BuildQueryRow(const std::vector<const mem::Column*>& targets,
                                       const SourceRow& cells, uint64_t index,
                                       const ColumnPlace& place) {
  return BuildStoredRow(
      targets, cells.size(), index, place,
      [&](size_t i, expr::Value* scratch) -> common::Result<const expr::Value*> {
        *scratch = expr::FromStoredValue(cells[i]);
        return scratch;
      });
}

// Fills the columns a row leaves out: the default (`now`, the statement's
// time, for a CURRENT_TIMESTAMP default), or an error for a
// NOT NULL column without one (auto-increment columns are the table's).
common::Status FillMissing(const std::vector<mem::Column>& schema, mem::Row& row,
                           uint64_t index, const std::string& now) {
  for (const mem::Column& c : schema) {
    if (row.contains(c.name) || c.auto_increment) continue;
    if (c.default_now) {
      row[c.name] = TimeForColumn(now, c);
    } else if (KindOf(c.default_value) != mem::ValueKind::kNull) {
      row[c.name] = c.default_value;
    } else if (c.not_null) {
      return common::Status(ErrorKind::kNoDefaultValue,
                            fmt::format("Field '{}' doesn't have a default value", c.name));
    }
  }
  (void)index;
  return common::Status::OK();
}

const mem::Column* AutoIncrementColumn(const std::vector<mem::Column>& schema) {
  for (const auto& c : schema) {
    if (c.auto_increment) return &c;
  }
  return nullptr;
}

uint64_t AsId(const mem::Value& v) {
  return std::visit(
      [](const auto& x) -> uint64_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_integral_v<T>) {
          return static_cast<uint64_t>(x);
        } else {
          return 0;
        }
      },
      v);
}

// REPLACE: deletes the rows that share a primary or unique key with `row`;
// returns how many it deleted. The rows are chosen with the delete, under
// the table's lock (Table::RowQuery), so a row another transaction holds
// is waited for and what its commit leaves is deleted.
common::Result<uint64_t> DeleteConflicts(mem::Table& table, const mem::Row& row,
                                         storage::txn::Transaction* tx) {
  uint64_t deleted = 0;
  for (const mem::IndexDef& def : table.GetIndexDefs()) {
    if (!def.unique && def.name != mem::kPrimaryIndexName) continue;
    std::vector<mem::Value> key;
    for (const std::string& col : def.columns) {
      auto it = row.find(col);
      if (it == row.end()) break;
      key.push_back(it->second);
    }
    if (key.size() != def.columns.size()) continue;
    mem::Table::RowQuery query;
    query.index_name = def.name;
    query.keys.push_back(std::move(key));
    // The rows the index holds under the key are current versions with
    // that key: each goes.
    auto all = [](std::span<const mem::RowWithID> current) -> common::Result<std::vector<uint8_t>> {
      return std::vector<uint8_t>(current.size(), 1);
    };
    ASSIGN_OR_RETURN(uint64_t gone, table.BatchDelete(query, all, tx));
    deleted += gone;
  }
  return deleted;
}

// REPLACE of one row: deletes its conflicts, then inserts it. Another
// transaction may take one of its keys in between (the insert then waits
// for it and finds the key taken once it commits): the conflicts are
// deleted again, a bounded number of times.
common::Result<uint64_t> ReplaceRow(mem::Table& table, mem::Row& row, storage::txn::Transaction* tx,
                                    uint64_t* affected) {
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    mem::Row filled = row;
    ASSIGN_OR_RETURN(uint64_t deleted, DeleteConflicts(table, filled, tx));
    *affected += deleted;
    common::Result<uint64_t> id = table.Insert(filled, tx);
    if (id.has_value() || id.error().kind() != common::ErrorKind::kDuplicateEntry ||
        attempt == kAttempts) {
      if (id.has_value()) {
        row = std::move(filled);
        *affected += 1;
      }
      return id;
    }
  }
}

// Whether `e` calls a function (or holds a subquery) anywhere. Such
// values may reach session state (stored functions go through the
// session's executor), so they are evaluated on the statement's thread.
bool CallsFunction(const p::Expr& e) {
  using K = p::ExprKind;
  switch (e.kind()) {
    case K::kBinary: {
      const auto& b = *e.As<p::BinaryExpr>();
      return CallsFunction(*b.left) || CallsFunction(*b.right) ||
             (b.escape != nullptr && CallsFunction(*b.escape));
    }
    case K::kUnary:
      return CallsFunction(*e.As<p::UnaryExpr>()->expr);
    case K::kInList: {
      const auto& in = *e.As<p::InListExpr>();
      if (CallsFunction(*in.left)) return true;
      return std::any_of(in.values.begin(), in.values.end(),
                         [](const p::ExprPtr& v) { return CallsFunction(*v); });
    }
    case K::kBetween: {
      const auto& b = *e.As<p::BetweenExpr>();
      return CallsFunction(*b.left) || CallsFunction(*b.min) || CallsFunction(*b.max);
    }
    case K::kIs:
      return CallsFunction(*e.As<p::IsExpr>()->left);
    case K::kColumnRef: case K::kStringLit: case K::kNumberLit: case K::kNullLit:
    case K::kBoolLit: case K::kStar: case K::kParam: case K::kDefault:
      return false;
    case K::kFunctionCall: case K::kIn:
      return true;
  }
  return true;
}

bool AnyFunctionCall(const std::vector<p::ValueRow>& values) {
  for (const p::ValueRow& row : values) {
    for (const p::ExprPtr& v : row) {
      if (CallsFunction(*v)) return true;
    }
  }
  return false;
}

}  // namespace

HandlerResult ExecuteInsert(StatementContext& ctx, const p::TableName& name,
                            const std::vector<std::string>& columns,
                            const std::vector<p::ValueRow>& values, bool replace,
                            const p::SelectStatement* select) {
  // A prepared statement's value rows keep their compiled form (the
  // statement node's value rows are its key).
  std::shared_ptr<mem::Table> table;
  std::shared_ptr<InsertForm> form;
  if (select == nullptr) {
    ASSIGN_OR_RETURN(InsertForm * kept, FindCached<InsertForm>(ctx, &values, &table));
    if (kept != nullptr) form = std::static_pointer_cast<InsertForm>(ctx.plan_cache->write);
  }
  if (form == nullptr) {
    std::string qualified = name.Database().empty()
                                ? std::string(name.Table())
                                : std::string(name.Database()) + "." + std::string(name.Table());
    std::string db, table_name;
    ASSIGN_OR_RETURN(table,
                     ResolveWriteTarget(ctx, name.name.empty() ? qualified : name.name,
                                        replace ? "REPLACE" : "INSERT", &db, &table_name));
    form = std::make_shared<InsertForm>();
    StartCachedWrite(*form, table, std::move(db), std::move(table_name));
    ASSIGN_OR_RETURN(form->targets, TargetColumns(*form->columns, columns));
    form->auto_increment = AutoIncrementColumn(*form->columns);
    form->takes_now = std::any_of(form->columns->begin(), form->columns->end(),
                                  [](const mem::Column& c) { return c.default_now; });
    form->parallel = !AnyFunctionCall(values);
    if (select == nullptr && MayKeepWrite(ctx) && CompileValues(ctx, *form, columns, values)) {
      KeepCachedWrite(ctx, &values, form);
    }
  }
  CachedWriteInUse running(*form);
  const std::vector<mem::Column>& schema = *form->columns;
  const std::vector<const mem::Column*>& targets = form->targets;
  const mem::Column* ai = form->auto_increment;
  // The statement's time, rendered only for a table with a CURRENT_TIMESTAMP
  // default (the local-time conversion costs more than most inserts).
  const std::string now = form->takes_now ? CurrentTimeText(ctx.eval, 6) : std::string();
  const ColumnPlace place{table->db_name(), table->name()};

  // Row i of the statement becomes rows[i] whichever worker builds it, so
  // row ids and auto-increment values follow the statement's order; the
  // first bad value (by row) fails the whole statement.
  std::vector<mem::Row> rows(values.size());
  // The selected rows count against the statement's memory bound until
  // the rows built from them are inserted.
  std::shared_ptr<MemoryHold> selected_memory;
  if (select != nullptr) {
    ASSIGN_OR_RETURN(QueryRows selected, RunQuery(*select, ctx, QueryResolver(ctx)));
    selected_memory = selected.hold;
    rows.resize(selected.rows.size());
    for (size_t i = 0; i < selected.rows.size(); ++i) {
      RETURN_IF_ERROR(ctx.CheckInterrupt());
      ASSIGN_OR_RETURN(rows[i], BuildQueryRow(targets, selected.rows[i], i, place));
      RETURN_IF_ERROR(FillMissing(schema, rows[i], i, now));
      // The built row takes the selected one's place (and its count, kept
      // until the rows are in): the statement never holds both forms whole.
      selected.rows[i] = SourceRow();
    }
    if (rows.empty()) return Result(ExecResult{.info = RecordsInfo(0, 0)});
  }
  // Without a column list, an empty value row "()" is a row of defaults.
  const std::vector<const mem::Column*> no_targets;
  common::Status prepared = ForEachRowInChunks(
      values.size(), form->parallel, [&](size_t i) -> common::Status {
        RETURN_IF_ERROR(ctx.CheckInterrupt());
        const bool all_defaults = columns.empty() && values[i].empty();
        const std::vector<const mem::Column*>& row_targets = all_defaults ? no_targets : targets;
        ASSIGN_OR_RETURN(mem::Row row,
                         form->rows.empty()
                             ? BuildRow(ctx, row_targets, values[i], i, place)
                             : BuildCompiledRow(ctx, row_targets, form->rows[i], i, place));
        RETURN_IF_ERROR(FillMissing(schema, row, i, now));
        rows[i] = std::move(row);
        return common::Status::OK();
      });
  RETURN_IF_ERROR(prepared);

  ExecResult result;
  // The first row whose auto-increment value the table generates.
  std::optional<size_t> first_generated;
  for (size_t i = 0; ai != nullptr && i < rows.size() && !first_generated; ++i) {
    if (!rows[i].contains(ai->name)) first_generated = i;
  }
  std::optional<uint64_t>& forced =
      ctx.forced_insert_id.has_value() || ctx.unit_forced_insert_id == nullptr
          ? ctx.forced_insert_id
          : *ctx.unit_forced_insert_id;
  if (first_generated.has_value() && forced.has_value()) {
    // SET INSERT_ID (a replay of the log): the first row whose value the
    // table would generate takes the forced value, and the rows after it
    // what the table's counter gave them where the statement first ran:
    // the next value, or past a value given in between that was at or
    // above it (as the table moves its counter). The table's counter moves
    // past them as past any given value.
    uint64_t next = *forced;
    forced.reset();
    for (size_t i = *first_generated; i < rows.size(); ++i) {
      if (auto given = rows[i].find(ai->name); given != rows[i].end()) {
        const std::optional<int64_t> v = mem::AutoIncrementValue(given->second);
        if (v.has_value() && *v >= 0 && static_cast<uint64_t>(*v) >= next && *v < INT64_MAX) {
          next = static_cast<uint64_t>(*v) + 1;
        }
        continue;
      }
      if (next > static_cast<uint64_t>(INT64_MAX)) {
        return common::Error(common::ErrorKind::kOutOfRange,
                             fmt::format("auto-increment value of column {} out of range",
                                         ai->name));
      }
      rows[i].emplace(ai->name, mem::Value(static_cast<int64_t>(next++)));
    }
  }
  // A row put into a range another transaction's range write holds waits
  // for that transaction to end: judged before the rows go in and, with
  // their generated values, once they are in.
  const bool judge = ctx.session_tx != nullptr && DefaultRangeLocks().AnyOn(table.get());
  if (judge) RETURN_IF_ERROR(DefaultRangeLocks().WaitUntilFree(*ctx.session_tx, table.get(), rows));
  std::vector<uint64_t> ids;
  if (replace) {
    for (mem::Row& row : rows) {
      RETURN_IF_ERROR(ctx.CheckInterrupt());
      ASSIGN_OR_RETURN(uint64_t id,
                       ReplaceRow(*table, row, ctx.session_tx, &result.affected_rows));
      ids.push_back(id);
    }
  } else {
    ASSIGN_OR_RETURN(ids, table->BatchInsertFilling(rows, ctx.session_tx));
    result.affected_rows = ids.size();
  }
  if (ctx.session_tx != nullptr && (judge || DefaultRangeLocks().AnyOn(table.get()))) {
    std::vector<mem::Row> stored_rows;
    for (uint64_t id : ids) {
      ASSIGN_OR_RETURN(auto stored, table->ScanByRowID(id));
      if (stored.has_value()) stored_rows.push_back(std::move(*stored));
    }
    RETURN_IF_ERROR(
        DefaultRangeLocks().WaitUntilFree(*ctx.session_tx, table.get(), stored_rows));
  }
  // A statement of several rows or of a SELECT tells how many it took and
  // how many replaced a row (each replacing row counts its deletions).
  if (select != nullptr || rows.size() > 1) {
    result.info = RecordsInfo(rows.size(), result.affected_rows - ids.size());
  }
  if (first_generated.has_value()) {
    ASSIGN_OR_RETURN(auto stored, table->ScanByRowID(ids[*first_generated]));
    if (stored.has_value()) {
      auto it = stored->find(ai->name);
      if (it != stored->end()) result.last_insert_id = AsId(it->second);
    }
  }
  return Result(result);
}

}  // namespace brenvik::sql::executor::statements
