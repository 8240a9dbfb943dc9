#include "sql/executor/query/select.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sql/executor/operators/select_access.h"
#include "sql/executor/operators/select_rows.h"
#include "sql/executor/planning/select_plan.h"
#include "sql/executor/query/complex_select.h"
#include "sql/executor/query/view_source.h"
#include "sql/executor/result_columns.h"
#include "sql/executor/row_sink.h"
#include "sql/expr/scope.h"

namespace brenvik::sql::executor::query {

using common::Error;
using operators::RowCollector;
using planning::SelectPlan;

namespace {

// The names of the cells the plan's expressions read, by row position
// (empty where none reads): what the table is asked for, so that each row
// comes as the positional row the expressions were compiled against.
std::vector<std::string> ReadColumns(const SelectPlan& plan) {
  std::vector<std::string> columns(plan.scope.width());
  for (uint32_t pos : plan.positions) columns[pos] = plan.scope.column_name(pos);
  return columns;
}

// Whether `e` reads nothing but the row's columns, constants and the
// statement's bound values: no function (a stored one reaches the session,
// a seeded RAND() answers by the order of the rows), no variable, no
// subquery. Such a WHERE may be evaluated over the rows on several threads
// and in any order with the same answer for each row.
bool ReadsOnlyTheRow(const parser::Expr* e) {
  namespace p = parser;
  if (e == nullptr) return true;
  switch (e->kind()) {
    case p::ExprKind::kStringLit:
    case p::ExprKind::kNumberLit:
    case p::ExprKind::kNullLit:
    case p::ExprKind::kBoolLit:
    case p::ExprKind::kParam:
      return true;
    case p::ExprKind::kColumnRef: {
      const auto* ref = e->As<p::ColumnRef>();
      return !ref->name.starts_with("@") &&
             (ref->parts.empty() || !ref->parts.back().starts_with("@"));
    }
    case p::ExprKind::kBinary: {
      const auto* b = e->As<p::BinaryExpr>();
      return ReadsOnlyTheRow(b->left.get()) && ReadsOnlyTheRow(b->right.get()) &&
             ReadsOnlyTheRow(b->escape.get());
    }
    case p::ExprKind::kUnary:
      return ReadsOnlyTheRow(e->As<p::UnaryExpr>()->expr.get());
    case p::ExprKind::kInList: {
      const auto* in = e->As<p::InListExpr>();
      return ReadsOnlyTheRow(in->left.get()) &&
             std::ranges::all_of(in->values,
                                 [](const p::ExprPtr& v) { return ReadsOnlyTheRow(v.get()); });
    }
    case p::ExprKind::kBetween: {
      const auto* b = e->As<p::BetweenExpr>();
      return ReadsOnlyTheRow(b->left.get()) && ReadsOnlyTheRow(b->min.get()) &&
             ReadsOnlyTheRow(b->max.get());
    }
    case p::ExprKind::kIs:
      return ReadsOnlyTheRow(e->As<p::IsExpr>()->left.get());
    default:
      return false;
  }
}

// Feeds every row that passes WHERE to the collector: the rows an index
// finds for the WHERE, else one pass over the table that stops as soon as
// the collector needs no more rows.
common::Status ReadTable(const parser::Expr* where_tree, const SelectPlan& plan,
                         const StatementContext& ctx, RowCollector& out) {
  const std::vector<std::string> columns = ReadColumns(plan);
  common::Status failure;
  // Set by an index read that finds exactly the rows WHERE matches.
  bool exact = false;
  auto visit = [&](std::vector<storage::memory::Value>&& cells, bool committed_copy) -> bool {
    if (common::Status st = ctx.CheckInterrupt(); !st.ok()) {
      failure = std::move(st);
      return false;
    }
    expr::RowView view{std::span<const expr::RowView::Cell>(cells)};
    if (plan.where.has_value() && (!exact || committed_copy)) {
      common::Result<expr::Truth> t = plan.where->EvalTruth(view, ctx.eval);
      if (!t.has_value()) {
        failure = std::move(t).error();
        return false;
      }
      if (*t != expr::Truth::kTrue) return true;
    }
    common::Result<bool> more = out.Offer(std::move(cells), view);
    if (!more.has_value()) {
      failure = std::move(more).error();
      return false;
    }
    return *more;
  };
  ASSIGN_OR_RETURN(bool indexed,
                   operators::ForEachIndexedRow(
                       where_tree, plan.scope, *plan.table, ctx.eval, columns,
                       [&](storage::memory::RowValues&& r) {
                         return visit(std::move(r.values), r.committed_copy);
                       },
                       &exact));
  if (indexed) return failure;
  exact = false;
  auto each = [&](uint64_t, std::vector<storage::memory::Value>&& cells) {
    return visit(std::move(cells), false);
  };
  // Without ORDER BY the rows go to the client as they are read, and a
  // client that reads slowly must not hold up the table's writers: the
  // rows are streamed. A sort sends nothing before the pass ends, so it
  // reads under one hold of the table's lock, which costs less.
  if (plan.order.empty()) {
    RETURN_IF_ERROR(plan.table->StreamRowValues(columns, each));
    return failure;
  }
  // A LIMIT's first rows: chosen by their keys (and the WHERE) on several
  // threads, and only those rows offered. Not inside a routine, whose
  // variables a WHERE may read: its statements read one row at a time.
  if (!plan.where.has_value() || (ctx.eval.locals == nullptr && ReadsOnlyTheRow(where_tree))) {
    std::atomic<bool> interrupted{false};
    auto stopped = [&] {
      if (!ctx.Interrupted()) return false;
      interrupted.store(true, std::memory_order_relaxed);
      return true;
    };
    const expr::CompiledExpr* where = plan.where.has_value() ? &*plan.where : nullptr;
    ASSIGN_OR_RETURN(bool served, out.OfferTopRows(*plan.table, columns, where, stopped, each));
    if (interrupted.load()) return platform::Interrupt::Interrupted();
    if (served) return failure;
  }
  RETURN_IF_ERROR(plan.table->ForEachRowValues(columns, each));
  return failure;
}

// A SELECT without FROM: one row, unless WHERE is not true.
common::Status EvaluateNoFrom(const SelectPlan& plan, const StatementContext& ctx,
                              RowCollector& out) {
  if (plan.where.has_value()) {
    ASSIGN_OR_RETURN(expr::Truth t, plan.where->EvalTruth(expr::RowView(), ctx.eval));
    if (t != expr::Truth::kTrue) return {};
  }
  ASSIGN_OR_RETURN(bool more, out.Offer({}, expr::RowView()));
  (void)more;
  return {};
}

// The result columns: a plain table column with its declared type, an
// expression with the type its declaration gives it.
std::vector<Column> ColumnsOf(const SelectPlan& plan) {
  std::vector<Column> columns;
  columns.reserve(plan.names.size());
  std::shared_ptr<const std::vector<storage::memory::Column>> schema;
  std::vector<storage::memory::IndexDef> indexes;
  std::string table_name;
  if (plan.table != nullptr) {
    schema = plan.table->SharedColumns();
    indexes = plan.table->GetIndexDefs();
    table_name = plan.table->name();
  }
  const size_t schema_size = schema != nullptr ? schema->size() : 0;
  for (size_t i = 0; i < plan.names.size(); ++i) {
    const std::optional<uint32_t>& source = plan.sources[i];
    if (source.has_value() && *source < schema_size) {
      ColumnOrigin origin{plan.table->db_name(), plan.table_alias.empty() ? table_name : plan.table_alias,
                          table_name};
      columns.push_back(TableResultColumn(plan.names[i], (*schema)[*source], indexes, origin));
    } else if (i < plan.typed.size() && plan.typed[i].has_value()) {
      columns.push_back(*plan.typed[i]);
    } else {
      Column text;
      text.name = plan.names[i];
      columns.push_back(std::move(text));
    }
  }
  return columns;
}

// A table column's cells are its type's already; an expression's are
// converted to the type announced for it by the sink (the row collector
// gives most of them that form first, which the sink then keeps).
std::vector<ColumnTyping> TypingOf(const SelectPlan& plan) {
  std::vector<ColumnTyping> typing;
  typing.reserve(plan.sources.size());
  for (const std::optional<uint32_t>& source : plan.sources) {
    typing.push_back(source.has_value() ? ColumnTyping::kFixed : ColumnTyping::kConverted);
  }
  return typing;
}

// Whether the select list's types read the session's state (a variable or a
// placeholder), which may differ at the next execution.
bool TypedBySession(const parser::SelectStatement& select) {
  return std::ranges::any_of(select.columns, [](const parser::SelectExprPtr& item) {
    const auto* aliased = item->As<parser::AliasedExpr>();
    return aliased != nullptr && TypeReadsSession(*aliased->expr);
  });
}

// Whether a plan may be kept for the next execution: it reads a table and
// calls no stored function (whose existence the compilation checked), and
// it was not compiled inside a routine (whose variables it may read).
bool Keepable(const SelectPlan& plan, const StatementContext& ctx) {
  if (plan.table == nullptr || ctx.eval.locals != nullptr) return false;
  auto calls = [](const expr::CompiledExpr& e) { return e.calls_stored_function(); };
  if (std::ranges::any_of(plan.outputs, calls)) return false;
  if (plan.where.has_value() && calls(*plan.where)) return false;
  return std::ranges::none_of(
      plan.order, [&](const planning::SortKey& k) { return k.own.has_value() && calls(*k.own); });
}

}  // namespace

// A plan kept by a prepared statement (plan_cache.h) and what it was made
// for. The LIMIT values are read again at each execution. The table and
// its schema snapshot are only watched (a kept plan holds neither a
// dropped table's rows nor a replaced snapshot's indexes): the plan's
// table is set for the length of one execution.
struct CachedSelect {
  const parser::SelectStatement* statement = nullptr;
  const metadata::Catalog* catalog = nullptr;
  std::string database;  // the current database it was planned in
  std::weak_ptr<storage::memory::Table> table;
  // The schema snapshot the plan was compiled against.
  std::weak_ptr<const std::vector<storage::memory::Column>> schema;
  SelectPlan plan;
  std::vector<Column> columns;  // as ColumnsOf announces them
  bool in_use = false;          // an execution runs it now
};

namespace {

// The kept plan of `select`, with its LIMIT read for this execution, when
// it still fits (see plan_cache.h); null otherwise. Takes the table's
// metadata lock as planning does.
common::Result<CachedSelect*> KeptPlan(const parser::SelectStatement& select,
                                       const StatementContext& ctx) {
  if (ctx.plan_cache == nullptr) return nullptr;
  CachedSelect* kept = ctx.plan_cache->select.get();
  if (kept == nullptr || kept->in_use || kept->statement != &select ||
      kept->catalog != ctx.catalog || kept->database != ctx.database ||
      ctx.eval.locals != nullptr || select.from.size() != 1) {
    return nullptr;
  }
  const auto* name = select.from[0]->As<parser::TableName>();
  if (name == nullptr) return nullptr;
  std::string db(name->Database());
  if (db.empty()) db = ctx.database;
  if (db.empty()) return nullptr;
  RETURN_IF_ERROR(ctx.LockTable(db, name->Table()));
  auto found = ctx.catalog->GetTable(db, name->Table());
  // An expired watch locks to null, which no table found equals.
  if (!found.has_value() || *found == nullptr || *found != kept->table.lock() ||
      (*found)->dropped() || (*found)->SharedColumns() != kept->schema.lock()) {
    return nullptr;
  }
  SelectPlan& plan = kept->plan;
  plan.offset = 0;
  plan.count.reset();
  if (select.limit != nullptr) {
    ASSIGN_OR_RETURN(plan.count, planning::LimitValue(*select.limit->count, ctx, "the row count"));
    if (select.limit->offset != nullptr) {
      ASSIGN_OR_RETURN(plan.offset, planning::LimitValue(*select.limit->offset, ctx, "the offset"));
    }
  }
  plan.table = *found;  // for this execution (InUse lets it go)
  return kept;
}

// Runs a planned SELECT into `sink`.
common::Status RunPlan(const parser::SelectStatement& select, const SelectPlan& plan,
                       std::vector<Column> columns, const StatementContext& ctx, RowSink& sink) {
  RETURN_IF_ERROR(sink.Begin(std::move(columns), TypingOf(plan)));
  if (plan.count.has_value() && *plan.count == 0) return sink.End();
  RowCollector collector(plan, ctx.eval, ctx.memory,
                         [&sink](Row&& row) { return sink.Put(std::move(row)); });
  collector.SetPoll([&ctx] { return ctx.CheckInterrupt(); });
  if (plan.table == nullptr) {
    RETURN_IF_ERROR(EvaluateNoFrom(plan, ctx, collector));
  } else {
    RETURN_IF_ERROR(ReadTable(select.where.get(), plan, ctx, collector));
  }
  RETURN_IF_ERROR(collector.Finish());
  return sink.End();
}

// Marks a kept plan as running for the scope of one execution; after it
// the plan no longer holds its table.
class InUse {
 public:
  explicit InUse(CachedSelect& kept) : kept_(kept) { kept_.in_use = true; }
  ~InUse() {
    kept_.in_use = false;
    kept_.plan.table.reset();
  }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;

 private:
  CachedSelect& kept_;
};

}  // namespace

common::Status ExecuteSelect(const parser::SelectStatement& select, const StatementContext& ctx,
                             RowSink& sink) {
  if (NeedsComplexPath(select) || ReadsSchemaTable(select, ctx)) {
    return ExecuteComplexSelect(select, ctx, sink);
  }
  ASSIGN_OR_RETURN(CachedSelect * kept, KeptPlan(select, ctx));
  if (kept != nullptr) {
    InUse running(*kept);
    return RunPlan(select, kept->plan, kept->columns, ctx, sink);
  }
  common::Result<SelectPlan> planned = planning::PlanSelect(select, ctx, true);
  // A name that is no table may be a view, which the complex path reads.
  if (!planned.has_value() && planned.error().kind() == common::ErrorKind::kUnknownTable &&
      ReadsView(select, ctx)) {
    return ExecuteComplexSelect(select, ctx, sink);
  }
  ASSIGN_OR_RETURN(SelectPlan plan, std::move(planned));
  std::vector<Column> columns = ColumnsOf(plan);
  if (ctx.plan_cache == nullptr || !Keepable(plan, ctx) || TypedBySession(select)) {
    return RunPlan(select, plan, std::move(columns), ctx, sink);
  }
  // Kept for the next execution; the one kept before is replaced.
  auto made = std::make_shared<CachedSelect>();
  made->statement = &select;
  made->catalog = ctx.catalog;
  made->database = ctx.database;
  made->table = plan.table;
  made->schema = plan.table->SharedColumns();
  made->plan = std::move(plan);
  made->columns = columns;
  ctx.plan_cache->select = made;
  InUse running(*made);
  return RunPlan(select, made->plan, std::move(columns), ctx, sink);
}

common::Result<ResultSet> ExecuteSelect(const parser::SelectStatement& select,
                                        const StatementContext& ctx) {
  CollectingSink sink(ctx.memory);
  RETURN_IF_ERROR(ExecuteSelect(select, ctx, sink));
  return sink.Take();
}

common::Result<std::vector<Column>> DescribeSelectColumns(const parser::SelectStatement& select,
                                                          const StatementContext& ctx) {
  if (NeedsComplexPath(select) || ReadsSchemaTable(select, ctx)) {
    return DescribeComplexSelect(select, ctx);
  }
  common::Result<SelectPlan> planned = planning::PlanSelect(select, ctx, false);
  if (!planned.has_value() && planned.error().kind() == common::ErrorKind::kUnknownTable &&
      ReadsView(select, ctx)) {
    return DescribeComplexSelect(select, ctx);
  }
  ASSIGN_OR_RETURN(SelectPlan plan, std::move(planned));
  return ColumnsOf(plan);
}

common::Result<stored::VariableValue> EvaluateSetValue(const parser::Expr& e,
                                                       const StatementContext& ctx) {
  ASSIGN_OR_RETURN(expr::Value v, expr::EvalExpression(e, ctx.eval));
  return ToVariableValue(v);
}

stored::VariableValue ToVariableValue(const expr::Value& v) {
  stored::VariableValue out;
  switch (v.type()) {
    case expr::ValueType::kNull:
      out.type = stored::VariableType::kNull;
      out.str = "NULL";
      return out;
    case expr::ValueType::kInt:
      out.type = stored::VariableType::kInt;
      out.int_value = v.int_value();
      break;
    case expr::ValueType::kFloat:
      out.type = stored::VariableType::kFloat;
      out.float_value = v.float_value();
      break;
    case expr::ValueType::kBool:
      out.type = stored::VariableType::kBool;
      out.bool_value = v.bool_value();
      break;
    case expr::ValueType::kString:
    case expr::ValueType::kUint:
      out.type = stored::VariableType::kString;
      break;
    case expr::ValueType::kDecimal:
      out.type = stored::VariableType::kDecimal;
      break;
  }
  out.str = v.ToText();
  return out;
}

}  // namespace brenvik::sql::executor::query
