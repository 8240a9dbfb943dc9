#include "sql/executor/query/view_source.h"

#include <fmt/format.h>

#include <charconv>

#include "auth/default_auth_manager.h"
#include "common/ascii.h"
#include "common/error_kind.h"
#include "sql/executor/access/privileges.h"
#include "sql/executor/result_columns.h"
#include "sql/executor/planning/complex_plan.h"
#include "sql/executor/statements/handlers.h"
#include "sql/expr/node.h"
#include "sql/parser/parser.h"
#include "storage/memory/index_key.h"
#include "types/decimal.h"
#include "views/view_registry.h"

namespace brenvik::sql::executor::query {

using common::Error;
using common::ErrorKind;
namespace p = parser;
namespace mem = storage::memory;
using access::CheckPrivileges;
using access::PrivilegeCheck;
using access::ReadsSchemaTables;
using access::RequiredPrivileges;
using operators::MemorySource;
using operators::RowSource;
using operators::SourceRow;
using operators::SourceResolver;
using operators::StoredTableResolver;

namespace {

struct Expansion {
  const StatementContext* ctx = nullptr;
  SourceResolver stored;
  ViewRows rows = ViewRows::kRead;
  int depth = 0;  // views being expanded around this one
  // Pass the body's errors on as they are (CREATE VIEW checking its
  // SELECT) rather than as the view's own.
  bool raw_errors = false;
};

common::Status ViewInvalid(const views::View& v) {
  return common::Status(
      ErrorKind::kViewInvalid,
      fmt::format("View '{}.{}' references invalid table(s) or column(s) or function(s) or "
                  "definer/invoker of view lack rights to use them",
                  v.database, v.name));
}

// Errors of a view's body that mean the view no longer fits its tables.
bool IsDefinitionError(ErrorKind k) {
  switch (k) {
    case ErrorKind::kUnknownTable: case ErrorKind::kUnknownColumn: case ErrorKind::kBadTable:
    case ErrorKind::kAmbiguousColumn: case ErrorKind::kTableAccessDenied:
    case ErrorKind::kUnknownDatabase: case ErrorKind::kParse: case ErrorKind::kUnknownFunction:
      return true;
    default:
      return false;
  }
}

// The SQL type a view column declares when its SELECT computes it and
// planning gave it none (a column typed by its values, a UNION's): the
// type its result column announces; a text of no known length is a
// VARCHAR(255).
void TypeFromResult(const Column& result, mem::Column& c) {
  if (result.type == ColumnType::kVarString) {
    c.type = result.charset == kCharsetBinary ? "VARBINARY" : "VARCHAR";
    c.length = 255;
    return;
  }
  mem::Column declared = DeclaredColumn(result);
  c.type = declared.type;
  c.length = declared.length;
  c.precision = declared.precision;
  c.is_unsigned = declared.is_unsigned;
  // A DECIMAL of unknown precision (a SUM of an expression) takes the largest.
  if (result.type == ColumnType::kNewDecimal && result.length >= 65) c.length = 65;
}

SourceResolver ResolverOf(Expansion x);

// How the cells of a view's column are read back as the column's type.
enum class CellNumbers : uint8_t { kNone, kInteger, kDecimal, kFraction };

CellNumbers NumbersOf(const mem::Column& column) {
  const std::string type = common::ToUpperAscii(column.type);
  if (mem::KeyOrderForType(type) == mem::KeyOrder::kNumber) return CellNumbers::kInteger;
  if (type == "DECIMAL" || type == "NUMERIC") return CellNumbers::kDecimal;
  if (type == "DOUBLE" || type == "FLOAT" || type == "REAL") return CellNumbers::kFraction;
  return CellNumbers::kNone;
}

// A view's column of a numeric type holds numbers, whatever form its
// query wrote them in (SUM of a DECIMAL writes the exact sum's text), so
// that it compares, sorts and groups as its type does: 11.50 above 3.75.
void NumberOfCell(CellNumbers kind, const mem::Column& column, storage::persistence::Value& cell) {
  if (kind == CellNumbers::kNone) return;
  const auto* text = std::get_if<std::string>(&cell);
  if (text == nullptr || text->empty()) return;
  const char* begin = text->data();
  const char* end = begin + text->size();
  switch (kind) {
    case CellNumbers::kInteger: {
      int64_t i = 0;
      if (auto r = std::from_chars(begin, end, i); r.ec == std::errc() && r.ptr == end) {
        cell = i;
        return;
      }
      uint64_t u = 0;
      if (auto r = std::from_chars(begin, end, u); r.ec == std::errc() && r.ptr == end) cell = u;
      return;
    }
    case CellNumbers::kDecimal:
      // Exactly, at the column's scale.
      if (std::optional<types::Decimal> d = types::Decimal::Parse(*text)) {
        cell = storage::persistence::DecimalCell{
            d->Rescaled(static_cast<int>(std::clamp<int64_t>(column.precision, 0, 30))).ToText()};
      }
      return;
    case CellNumbers::kFraction: {
      double d = 0;
      if (auto r = std::from_chars(begin, end, d); r.ec == std::errc() && r.ptr == end) cell = d;
      return;
    }
    case CellNumbers::kNone:
      return;
  }
}

// The columns a view's SELECT gives as the view's own: named by its column
// list, typed by the SELECT (`result` where planning gave no type), and
// without keys.
common::Result<std::vector<mem::Column>> ViewColumns(const views::View& view,
                                                     const QueryRows& shape) {
  if (!view.columns.empty() && view.columns.size() != shape.columns.size()) {
    return Error(ViewInvalid(view));
  }
  std::vector<mem::Column> columns;
  columns.reserve(shape.columns.size());
  for (size_t i = 0; i < shape.columns.size(); ++i) {
    mem::Column c = shape.columns[i];
    if (!view.columns.empty()) c.name = view.columns[i];
    if (c.type.empty() && i < shape.result_columns.size()) {
      TypeFromResult(shape.result_columns[i], c);
    }
    // A view has no keys of its own.
    c.primary_key = c.unique = c.auto_increment = false;
    columns.push_back(std::move(c));
  }
  return columns;
}

// Whether `e` is made only of what gives the same value however often and
// over whichever rows it is computed: columns, constants, operators and
// built-in functions of their arguments alone (no variable, no stored
// function, no reading of the session or the clock, no subquery).
bool Steady(const p::Expr* e) {
  if (e == nullptr) return true;
  switch (e->kind()) {
    case p::ExprKind::kBinary: {
      const auto& b = *e->As<p::BinaryExpr>();
      return Steady(b.left.get()) && Steady(b.right.get()) && Steady(b.escape.get());
    }
    case p::ExprKind::kUnary:
      return Steady(e->As<p::UnaryExpr>()->expr.get());
    case p::ExprKind::kColumnRef:
      return !e->As<p::ColumnRef>()->name.starts_with("@");
    case p::ExprKind::kStringLit: case p::ExprKind::kNumberLit: case p::ExprKind::kNullLit:
    case p::ExprKind::kBoolLit: case p::ExprKind::kStar: case p::ExprKind::kParam:
      return true;
    case p::ExprKind::kFunctionCall: {
      const auto& f = *e->As<p::FunctionCall>();
      const expr::internal::Function* fn = expr::internal::FindFunction(f.name);
      if (fn == nullptr || fn->kind != expr::internal::Function::Kind::kPure) return false;
      for (const auto& a : f.args) {
        if (!Steady(a.get())) return false;
      }
      return f.order_by.empty();
    }
    case p::ExprKind::kInList: {
      const auto& in = *e->As<p::InListExpr>();
      if (!Steady(in.left.get())) return false;
      for (const auto& v : in.values) {
        if (!Steady(v.get())) return false;
      }
      return true;
    }
    case p::ExprKind::kBetween: {
      const auto& b = *e->As<p::BetweenExpr>();
      return Steady(b.left.get()) && Steady(b.min.get()) && Steady(b.max.get());
    }
    case p::ExprKind::kIs:
      return Steady(e->As<p::IsExpr>()->left.get());
    case p::ExprKind::kIn: case p::ExprKind::kDefault:
      return false;
  }
  return false;
}

// A copy of a WHERE term of the outer query in the view's own terms: each
// column reference becomes the source column the view's column reads, as
// `base` names it qualified by its source (so that no variable of a
// routine can stand for it), or null when the term holds anything other
// than such columns, constants, placeholders and operators (a function, a
// variable, a column the view computes or of another source), which stays
// with the outer query alone.
using BaseColumnOf = std::function<std::vector<std::string>(const p::ColumnRef&)>;

p::ExprPtr InViewTerms(const p::Expr& e, const BaseColumnOf& base) {
  switch (e.kind()) {
    case p::ExprKind::kBinary: {
      const auto& b = *e.As<p::BinaryExpr>();
      p::ExprPtr left = InViewTerms(*b.left, base);
      p::ExprPtr right = InViewTerms(*b.right, base);
      p::ExprPtr escape;
      if (b.escape != nullptr) escape = InViewTerms(*b.escape, base);
      if (left == nullptr || right == nullptr || (b.escape != nullptr && escape == nullptr)) {
        return nullptr;
      }
      return std::make_unique<p::BinaryExpr>(b.op, std::move(left), std::move(right),
                                             std::move(escape));
    }
    case p::ExprKind::kUnary: {
      const auto& u = *e.As<p::UnaryExpr>();
      p::ExprPtr inner = InViewTerms(*u.expr, base);
      if (inner == nullptr) return nullptr;
      return std::make_unique<p::UnaryExpr>(u.op, std::move(inner));
    }
    case p::ExprKind::kColumnRef: {
      std::vector<std::string> parts = base(*e.As<p::ColumnRef>());
      if (parts.empty()) return nullptr;
      return std::make_unique<p::ColumnRef>(std::move(parts));
    }
    case p::ExprKind::kStringLit:
      return std::make_unique<p::StringLit>(e.As<p::StringLit>()->value);
    case p::ExprKind::kNumberLit:
      return std::make_unique<p::NumberLit>(e.As<p::NumberLit>()->value);
    case p::ExprKind::kNullLit:
      return std::make_unique<p::NullLit>();
    case p::ExprKind::kBoolLit:
      return std::make_unique<p::BoolLit>(e.As<p::BoolLit>()->value);
    case p::ExprKind::kParam: {
      const auto& param = *e.As<p::ParamExpr>();
      return std::make_unique<p::ParamExpr>(param.index, param.offset);
    }
    case p::ExprKind::kInList: {
      const auto& in = *e.As<p::InListExpr>();
      p::ExprPtr left = InViewTerms(*in.left, base);
      if (left == nullptr) return nullptr;
      std::vector<p::ExprPtr> values;
      for (const auto& v : in.values) {
        values.push_back(InViewTerms(*v, base));
        if (values.back() == nullptr) return nullptr;
      }
      return std::make_unique<p::InListExpr>(std::move(left), std::move(values), in.negated);
    }
    case p::ExprKind::kBetween: {
      const auto& b = *e.As<p::BetweenExpr>();
      p::ExprPtr left = InViewTerms(*b.left, base);
      p::ExprPtr min = InViewTerms(*b.min, base);
      p::ExprPtr max = InViewTerms(*b.max, base);
      if (left == nullptr || min == nullptr || max == nullptr) return nullptr;
      return std::make_unique<p::BetweenExpr>(std::move(left), std::move(min), std::move(max),
                                              b.negated);
    }
    case p::ExprKind::kIs: {
      const auto& is = *e.As<p::IsExpr>();
      p::ExprPtr left = InViewTerms(*is.left, base);
      if (left == nullptr) return nullptr;
      return std::make_unique<p::IsExpr>(std::move(left), is.negated, is.value);
    }
    default:
      return nullptr;
  }
}

// Whether the FROM item `t` is tables joined by ON conditions that give
// the same value however often they are computed (no NATURAL or USING
// join, whose shared columns are not one source's, no derived table).
bool PlainJoins(const p::TableExpr& t) {
  if (t.Is<p::TableName>()) return true;
  const auto* join = t.As<p::JoinExpr>();
  if (join == nullptr || join->natural || !join->using_columns.empty()) return false;
  return Steady(join->on.get()) && PlainJoins(*join->left) && PlainJoins(*join->right);
}

void Conjuncts(const p::Expr& e, std::vector<const p::Expr*>& out) {
  if (const auto* b = e.As<p::BinaryExpr>(); b != nullptr && b->op == p::BinaryOp::kAnd) {
    Conjuncts(*b->left, out);
    Conjuncts(*b->right, out);
    return;
  }
  out.push_back(&e);
}

// A view read through: its SELECT planned once in the view's database with
// the rights Expand checked, its rows produced as the outer query reads
// them, never kept whole. A view that is a projection and filter of its
// sources (no grouping, DISTINCT, LIMIT or computed values that could
// differ by how often they run) is merged: the outer WHERE's terms on the
// view's columns that read source columns as they are join the view's
// WHERE, so the view's tables are read through their indexes by them.
// That is sound for a join too: the view's WHERE, like the outer one,
// tests the joined row, whose column holds what the view's column shows
// (NULL where an outer join pads), and its planner decides which source
// a term may filter early.
class ViewSource final : public RowSource {
 public:
  struct Body {
    views::View view;
    std::unique_ptr<StatementContext> ctx;  // the view's database and rights
    SourceResolver resolve;                 // over `ctx`
    p::StatementPtr parsed;                 // what `stream`'s plan points into
    std::unique_ptr<QueryStream> stream;
  };

  ViewSource(std::string alias, std::vector<mem::Column> columns, Body body)
      : RowSource(body.view.database, body.view.name, std::move(alias), std::move(columns)),
        body_(std::move(body)) {
    for (const mem::Column& c : this->columns()) numbers_.push_back(NumbersOf(c));
    FindBaseColumns();
  }

  common::Status ForEachRow(const std::function<bool(SourceRow&&)>& fn) const override {
    return Stream(*body_.stream, fn);
  }

  common::Status ForEachRowWhere(const p::Expr& where,
                                 const std::function<std::string(const p::ColumnRef&)>& column_of,
                                 const std::function<bool(SourceRow&&)>& fn) const override {
    if (base_.empty()) return ForEachRow(fn);
    if (narrowed_for_ != &where) {
      // A source may be read more than once in a statement: the narrowed
      // plan is made once per WHERE.
      narrowed_for_ = &where;
      narrowed_.reset();
      narrowed_parsed_.reset();
      Narrow(where, column_of);
    }
    return Stream(narrowed_ != nullptr ? *narrowed_ : *body_.stream, fn);
  }

 private:
  common::Status Stream(const QueryStream& stream,
                        const std::function<bool(SourceRow&&)>& fn) const {
    const size_t width = columns().size();
    return stream.Run(*body_.ctx, [&](SourceRow&& row) {
      row.resize(width);
      for (size_t i = 0; i < width; ++i) NumberOfCell(numbers_[i], columns()[i], row[i]);
      return fn(std::move(row));
    });
  }

  // Which of the view's columns read one column of a source as it is:
  // those an outer WHERE may be handed down by. None unless the view
  // merges.
  void FindBaseColumns() {
    if (body_.stream->plan() == nullptr) return;  // a UNION
    const planning::ArmPlan& plan = *body_.stream->plan();
    const auto* select = body_.parsed->As<p::SelectStatement>();
    if (plan.sources.empty() || plan.grouped || !plan.aggregates.empty() || plan.distinct ||
        plan.count.has_value() || plan.offset != 0 || plan.having.has_value() ||
        !Steady(select->where.get())) {
      return;
    }
    for (const auto& from : select->from) {
      if (!PlainJoins(*from)) return;
    }
    for (const auto& item : select->columns) {
      const auto* aliased = item->As<p::AliasedExpr>();
      if (aliased != nullptr && !Steady(aliased->expr.get())) return;
    }
    std::vector<std::vector<std::string>> base(columns().size());
    bool any = false;
    for (size_t j = 0; j < base.size() && j < plan.output_source.size(); ++j) {
      const auto& src = plan.output_source[j];
      if (!src.has_value() || src->first >= plan.sources.size()) continue;
      const RowSource& source = *plan.sources[src->first];
      base[j] = {source.visible_name(), source.columns()[src->second].name};
      any = true;
    }
    if (any) base_ = std::move(base);
  }

  // Plans the view again with the outer WHERE's terms that it can take
  // joined to its own WHERE; leaves `narrowed_` null when none can go (or
  // the plan fails: the view's own plan then serves, the outer WHERE
  // deciding alone).
  void Narrow(const p::Expr& where,
              const std::function<std::string(const p::ColumnRef&)>& column_of) const {
    BaseColumnOf base = [&](const p::ColumnRef& ref) -> std::vector<std::string> {
      const std::string name = column_of(ref);
      if (name.empty()) return {};
      for (size_t j = 0; j < columns().size(); ++j) {
        if (common::EqualsIgnoreCase(columns()[j].name, name)) return base_[j];
      }
      return {};
    };
    std::vector<const p::Expr*> terms;
    Conjuncts(where, terms);
    p::ExprPtr pushed;
    for (const p::Expr* t : terms) {
      p::ExprPtr own = InViewTerms(*t, base);
      if (own == nullptr) continue;
      pushed = pushed == nullptr ? std::move(own)
                                 : std::make_unique<p::BinaryExpr>(
                                       p::BinaryOp::kAnd, std::move(pushed), std::move(own));
    }
    if (pushed == nullptr) return;
    common::Result<p::StatementPtr> parsed = p::ParseSQL(body_.view.definition);
    if (!parsed.has_value() || !(*parsed)->Is<p::SelectStatement>()) return;
    auto& select = static_cast<p::SelectStatement&>(**parsed);
    select.where = select.where == nullptr
                       ? std::move(pushed)
                       : std::make_unique<p::BinaryExpr>(p::BinaryOp::kAnd,
                                                         std::move(select.where),
                                                         std::move(pushed));
    select.ComputeHeight();
    common::Result<std::unique_ptr<QueryStream>> stream =
        PlanQueryStream(select, *body_.ctx, body_.resolve);
    if (!stream.has_value() || *stream == nullptr ||
        (*stream)->shape().columns.size() != columns().size()) {
      return;
    }
    narrowed_parsed_ = std::move(*parsed);
    narrowed_ = std::move(*stream);
  }

  Body body_;
  std::vector<CellNumbers> numbers_;
  // Per view column: the source column it reads as it is, qualified by
  // the source's name (empty for a computed one); empty when the view does
  // not merge.
  std::vector<std::vector<std::string>> base_;
  mutable const p::Expr* narrowed_for_ = nullptr;
  mutable p::StatementPtr narrowed_parsed_;
  mutable std::unique_ptr<QueryStream> narrowed_;
};

common::Result<std::unique_ptr<RowSource>> Expand(const Expansion& x, const views::View& view,
                                                  const std::string& alias) {
  if (x.depth >= kMaxStatementDepth) {
    return Error(ErrorKind::kViewRecursive,
                 fmt::format("`{}`.`{}` contains view recursion", view.database, view.name));
  }
  common::Result<p::StatementPtr> parsed = p::ParseSQL(view.definition);
  if (!parsed.has_value() || !(*parsed)->Is<p::SelectStatement>()) return Error(ViewInvalid(view));
  const auto& select = *(*parsed)->As<p::SelectStatement>();
  const StatementContext& ctx = *x.ctx;
  // The tables of the body are read with the definer's rights (the
  // default) or the session's (SQL SECURITY INVOKER).
  std::string user = ctx.user;
  std::string host = ctx.host;
  if (view.security_type != "INVOKER") {
    user = view.definer_user;
    host = view.definer_host;
    ASSIGN_OR_RETURN(auth::AuthManager * accounts, auth::DefaultAuthManager());
    if (!accounts->FindUser(user, host).has_value()) {
      return Error(ErrorKind::kNoSuchDefiner,
                   fmt::format("The user specified as a definer ('{}'@'{}') does not exist", user,
                               host));
    }
  }
  const std::vector<PrivilegeCheck> reads = RequiredPrivileges(select, view.database);
  // INFORMATION_SCHEMA rows are built per reader by the session's answers;
  // the catalog's own copies of them must never reach a view.
  if (common::EqualsIgnoreCase(view.database, "information_schema")) {
    return Error(Unsupported("views in INFORMATION_SCHEMA"));
  }
  if (ReadsSchemaTables(select, view.database)) {
    return Error(Unsupported("views over INFORMATION_SCHEMA tables"));
  }
  if (!CheckPrivileges(user, host, reads).ok()) return Error(ViewInvalid(view));
  StatementContext inner = ctx;
  inner.database = view.database;
  inner.eval.database = view.database;
  // A view's body names its own columns, never the variables of a routine
  // that reads it.
  inner.eval.locals = nullptr;
  Expansion nested{&inner, x.stored, x.rows, x.depth + 1, false};
  const SourceResolver resolve = ResolverOf(nested);
  auto definition_error = [&](common::Status e) -> common::Unexpected {
    if (!x.raw_errors && IsDefinitionError(e.kind())) return Error(ViewInvalid(view));
    return Error(std::move(e));
  };
  if (x.rows == ViewRows::kRead) {
    // Streamed when its plan types its columns; otherwise (a UNION, a
    // column typed by its values) held whole, counted against the bound.
    auto body_ctx = std::make_unique<StatementContext>(inner);
    const SourceResolver body_resolve = ResolverOf(Expansion{body_ctx.get(), x.stored, x.rows,
                                                             x.depth + 1, false});
    common::Result<std::unique_ptr<QueryStream>> stream =
        PlanQueryStream(select, *body_ctx, body_resolve);
    if (!stream.has_value()) return definition_error(std::move(stream).error());
    if (*stream != nullptr) {
      ASSIGN_OR_RETURN(std::vector<mem::Column> columns, ViewColumns(view, (*stream)->shape()));
      ViewSource::Body body{view, std::move(body_ctx), body_resolve, std::move(*parsed),
                            std::move(*stream)};
      return std::unique_ptr<RowSource>(
          std::make_unique<ViewSource>(alias, std::move(columns), std::move(body)));
    }
  }
  common::Result<QueryRows> rows = x.rows == ViewRows::kRead ? RunQuery(select, inner, resolve)
                                                              : DescribeQuery(select, inner, resolve);
  if (!rows.has_value()) return definition_error(std::move(rows).error());
  ASSIGN_OR_RETURN(std::vector<mem::Column> columns, ViewColumns(view, *rows));
  for (SourceRow& row : rows->rows) {
    for (size_t i = 0; i < columns.size() && i < row.size(); ++i) {
      NumberOfCell(NumbersOf(columns[i]), columns[i], row[i]);
    }
  }
  return std::unique_ptr<RowSource>(std::make_unique<MemorySource>(
      view.database, view.name, alias, std::move(columns), std::move(rows->rows),
      std::move(rows->hold)));
}

common::Result<std::unique_ptr<RowSource>> Resolve(const Expansion& x, const p::TableName& name,
                                                   const std::string& current_db) {
  common::Result<std::unique_ptr<RowSource>> found = x.stored(name, current_db);
  if (found.has_value() || found.error().kind() != ErrorKind::kUnknownTable) return found;
  const std::string db = name.Database().empty() ? current_db : std::string(name.Database());
  views::ViewRegistry::Ptr view = views::DefaultViewRegistry().Get(db, name.Table());
  if (view == nullptr) return found;
  return Expand(x, *view, name.alias);
}

SourceResolver ResolverOf(Expansion x) {
  return [x = std::move(x)](const p::TableName& name, const std::string& current_db) {
    return Resolve(x, name, current_db);
  };
}

}  // namespace

SourceResolver ViewAwareResolver(const StatementContext& ctx, SourceResolver stored, ViewRows rows) {
  return ResolverOf(Expansion{&ctx, std::move(stored), rows, 0, false});
}

SourceResolver QueryResolver(const StatementContext& ctx, ViewRows rows) {
  SourceResolver stored = StoredTableResolver(ctx.catalog, &ctx);
  if (ctx.schema_tables != nullptr) {
    stored = [schema = ctx.schema_tables, stored = std::move(stored)](
                 const p::TableName& name,
                 const std::string& current_db) -> common::Result<std::unique_ptr<RowSource>> {
      if (ReadsSchemaDatabase(name, current_db)) return (*schema)(name, current_db);
      return stored(name, current_db);
    };
  }
  return ViewAwareResolver(ctx, std::move(stored), rows);
}

bool ReadsSchemaDatabase(const p::TableName& name, std::string_view current_db) {
  return common::EqualsIgnoreCase(name.Database().empty() ? current_db : name.Database(),
                                  "information_schema");
}

bool ReadsSchemaTable(const p::SelectStatement& select, const StatementContext& ctx) {
  if (ctx.schema_tables == nullptr || select.from.size() != 1) return false;
  const auto* name = select.from[0]->As<p::TableName>();
  return name != nullptr && ReadsSchemaDatabase(*name, ctx.database);
}

bool ReadsView(const p::SelectStatement& select, const StatementContext& ctx) {
  if (select.from.size() != 1) return false;
  const auto* name = select.from[0]->As<p::TableName>();
  if (name == nullptr) return false;
  const std::string db = name->Database().empty() ? ctx.database : std::string(name->Database());
  if (db.empty() || ctx.catalog == nullptr) return false;
  if (ctx.catalog->GetTable(db, name->Table()).has_value()) return false;
  return views::DefaultViewRegistry().Get(db, name->Table()) != nullptr;
}

common::Result<std::vector<mem::Column>> DescribeView(const views::View& view,
                                                      const StatementContext& ctx,
                                                      bool raw_errors) {
  Expansion x{&ctx, StoredTableResolver(ctx.catalog, &ctx), ViewRows::kDescribe, 0, raw_errors};
  ASSIGN_OR_RETURN(std::unique_ptr<RowSource> source, Expand(x, view, ""));
  return source->columns();
}

}  // namespace brenvik::sql::executor::query
