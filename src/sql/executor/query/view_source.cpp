#include "sql/executor/query/view_source.h"

#include <fmt/format.h>

#include <charconv>

#include "auth/default_auth_manager.h"
#include "common/ascii.h"
#include "common/error_kind.h"
#include "sql/executor/access/privileges.h"
#include "sql/executor/result_columns.h"
#include "sql/executor/statements/handlers.h"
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

// A view's column of a numeric type holds numbers, whatever form its
// query wrote them in (SUM of a DECIMAL writes the exact sum's text), so
// that it compares, sorts and groups as its type does: 11.50 above 3.75.
void NumbersOfColumn(const mem::Column& column, size_t at, std::vector<SourceRow>& rows) {
  const std::string type = common::ToUpperAscii(column.type);
  const bool integer = mem::KeyOrderForType(type) == mem::KeyOrder::kNumber;
  const bool decimal = type == "DECIMAL" || type == "NUMERIC";
  const bool fraction = type == "DOUBLE" || type == "FLOAT" || type == "REAL";
  if (!integer && !decimal && !fraction) return;
  for (SourceRow& row : rows) {
    if (at >= row.size()) continue;
    const auto* text = std::get_if<std::string>(&row[at]);
    if (text == nullptr || text->empty()) continue;
    const char* begin = text->data();
    const char* end = begin + text->size();
    if (integer) {
      int64_t i = 0;
      if (auto r = std::from_chars(begin, end, i); r.ec == std::errc() && r.ptr == end) {
        row[at] = i;
        continue;
      }
      uint64_t u = 0;
      if (auto r = std::from_chars(begin, end, u); r.ec == std::errc() && r.ptr == end) row[at] = u;
      continue;
    }
    if (decimal) {
      // Exactly, at the column's scale.
      if (std::optional<types::Decimal> d = types::Decimal::Parse(*text)) {
        row[at] = storage::persistence::DecimalCell{
            d->Rescaled(static_cast<int>(std::clamp<int64_t>(column.precision, 0, 30))).ToText()};
      }
      continue;
    }
    double d = 0;
    if (auto r = std::from_chars(begin, end, d); r.ec == std::errc() && r.ptr == end) row[at] = d;
  }
}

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
  Expansion nested{&inner, x.stored, x.rows, x.depth + 1, false};
  const SourceResolver resolve = ResolverOf(nested);
  common::Result<QueryRows> rows = x.rows == ViewRows::kRead ? RunQuery(select, inner, resolve)
                                                              : DescribeQuery(select, inner, resolve);
  if (!rows.has_value()) {
    if (!x.raw_errors && IsDefinitionError(rows.error().kind())) return Error(ViewInvalid(view));
    return Error(std::move(rows).error());
  }
  if (!view.columns.empty() && view.columns.size() != rows->columns.size()) {
    return Error(ViewInvalid(view));
  }
  std::vector<mem::Column> columns;
  columns.reserve(rows->columns.size());
  for (size_t i = 0; i < rows->columns.size(); ++i) {
    mem::Column c = rows->columns[i];
    if (!view.columns.empty()) c.name = view.columns[i];
    if (c.type.empty() && i < rows->result_columns.size()) TypeFromResult(rows->result_columns[i], c);
    // A view has no keys of its own.
    c.primary_key = c.unique = c.auto_increment = false;
    columns.push_back(std::move(c));
  }
  for (size_t i = 0; i < columns.size(); ++i) NumbersOfColumn(columns[i], i, rows->rows);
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
