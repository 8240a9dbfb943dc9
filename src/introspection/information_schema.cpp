// SELECTs on the tables of information_schema: the table's rows are built
// here from the catalog, as far as the session's account may see, and the
// statement's own select list, WHERE, DISTINCT, ORDER BY and LIMIT are then
// applied by the executor over those rows.
#include "introspection/information_schema.h"

#include <fmt/format.h>

#include <algorithm>

#include "auth/default_auth_manager.h"
#include "common/ascii.h"
#include "introspection/answer_common.h"
#include "introspection/information_schema_rows.h"
#include "introspection/schema_tables.h"
#include "sql/executor/operators/row_source.h"
#include "sql/executor/query/complex_select.h"
#include "sql/parser/ast_expr.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;
namespace ast = sql::parser;

namespace {

bool IsSchemaName(std::string_view db) {
  return common::EqualsIgnoreCase(db, "information_schema");
}

// Whether table expression `t` reads information_schema anywhere, joins
// and derived tables included.
bool TableExprReads(const ast::TableExpr& t, std::string_view current_db) {
  if (const auto* name = t.As<ast::TableName>()) {
    std::string_view db = name->Database();
    return IsSchemaName(db.empty() ? current_db : db);
  }
  if (const auto* join = t.As<ast::JoinExpr>()) {
    return TableExprReads(*join->left, current_db) || TableExprReads(*join->right, current_db);
  }
  if (const auto* sub = t.As<ast::SubqueryExpr>()) {
    return sub->select != nullptr && ReadsInformationSchema(*sub->select, current_db);
  }
  return false;
}

// The column definitions of the answer's columns: a column of the table
// read keeps its definition (renamed to its label), a count is an integer,
// anything else is text.
std::vector<protocol::ColumnDefinition> OutputColumns(
    const ast::SelectStatement& select, const SchemaTableDef& def,
    const std::vector<sql::executor::Column>& labels) {
  std::vector<protocol::ColumnDefinition> out;
  auto column_of = [&](std::string_view name) -> const SchemaColumn* {
    for (const SchemaColumn& c : def.columns) {
      if (common::EqualsIgnoreCase(c.name, name)) return &c;
    }
    return nullptr;
  };
  for (const auto& item : select.columns) {
    if (item->Is<ast::StarExpr>()) {
      for (const SchemaColumn& c : def.columns) out.push_back(SchemaColumnDefinition(def, c));
      continue;
    }
    const auto& aliased = *item->As<ast::AliasedExpr>();
    protocol::ColumnDefinition c;
    const auto* ref = aliased.expr->As<ast::ColumnRef>();
    const SchemaColumn* column =
        ref != nullptr && !ref->parts.empty() ? column_of(ref->parts.back()) : nullptr;
    if (column != nullptr) {
      c = SchemaColumnDefinition(def, *column);
    } else if (const auto* call = aliased.expr->As<ast::FunctionCall>();
               call != nullptr && common::EqualsIgnoreCase(call->name, "COUNT")) {
      c = NumberColumn("", 21);
    } else {
      c = TextColumn("", 256);
    }
    out.push_back(std::move(c));
  }
  if (out.size() != labels.size()) {
    out.clear();
    for (size_t i = 0; i < labels.size(); ++i) out.push_back(TextColumn("", 256));
  }
  for (size_t i = 0; i < labels.size(); ++i) out[i].name = labels[i].name;
  return out;
}

// The labels of the select list, as the executor names its columns.
std::vector<sql::executor::Column> Labels(const ast::SelectStatement& select,
                                          const SchemaTableDef& def) {
  std::vector<sql::executor::Column> out;
  auto add = [&out](std::string name) {
    sql::executor::Column c;
    c.name = std::move(name);
    out.push_back(std::move(c));
  };
  for (const auto& item : select.columns) {
    if (item->Is<ast::StarExpr>()) {
      for (const SchemaColumn& c : def.columns) add(std::string(c.name));
      continue;
    }
    const auto& aliased = *item->As<ast::AliasedExpr>();
    const auto* ref = aliased.expr->As<ast::ColumnRef>();
    if (!aliased.alias.empty()) {
      add(aliased.alias);
    } else if (ref != nullptr && !ref->parts.empty()) {
      add(ref->parts.back());
    } else {
      add(aliased.expr->String());
    }
  }
  return out;
}

// Whether the select list holds only "*" and names of the table's columns
// (so that no row gives no row, whatever the other clauses hold).
bool NamesOnlyColumns(const ast::SelectStatement& select, const SchemaTableDef& def) {
  for (const auto& item : select.columns) {
    if (item->Is<ast::StarExpr>()) continue;
    const auto* ref = item->As<ast::AliasedExpr>()->expr->As<ast::ColumnRef>();
    if (ref == nullptr || ref->parts.empty()) return false;
    bool known = std::ranges::any_of(def.columns, [&](const SchemaColumn& c) {
      return common::EqualsIgnoreCase(c.name, ref->parts.back());
    });
    if (!known) return false;
  }
  return true;
}

common::Status UnknownSchemaTable(std::string_view name) {
  return common::Status(ErrorKind::kUnknownSchemaTable,
                        fmt::format("Unknown table '{}' in information_schema", name));
}

// The rows of `def` as a FROM source: integer columns declared BIGINT,
// the others VARCHAR, each row's cells in column order.
std::unique_ptr<sql::executor::operators::RowSource> SchemaSource(const SchemaTableDef& def,
                                                       std::string alias,
                                                       std::vector<storage::memory::Row> rows) {
  std::vector<storage::memory::Column> columns;
  for (const SchemaColumn& c : def.columns) {
    storage::memory::Column column;
    column.name = std::string(c.name);
    bool integer = c.type == ColumnType::kInt || c.type == ColumnType::kTiny ||
                   c.type == ColumnType::kLong;
    column.type = integer ? "BIGINT" : (c.type == ColumnType::kLongText ? "LONGTEXT" : "VARCHAR");
    column.length = integer ? 0 : c.length;
    columns.push_back(std::move(column));
  }
  std::vector<sql::executor::operators::SourceRow> cells;
  cells.reserve(rows.size());
  for (storage::memory::Row& row : rows) {
    sql::executor::operators::SourceRow out(def.columns.size());
    for (size_t i = 0; i < def.columns.size(); ++i) {
      auto it = row.find(def.columns[i].name);
      if (it != row.end()) out[i] = std::move(it->second);
    }
    cells.push_back(std::move(out));
  }
  return std::make_unique<sql::executor::operators::MemorySource>("information_schema",
                                                       std::string(def.name), std::move(alias),
                                                       std::move(columns), std::move(cells));
}

// The wire definition of a result column: a column of an
// information_schema table keeps that table's definition (under its
// label); any other column as the executor describes it.
protocol::ColumnDefinition WireColumn(const sql::executor::Column& c) {
  if (IsSchemaName(c.schema)) {
    if (const SchemaTableDef* def = FindSchemaTable(c.org_table)) {
      for (const SchemaColumn& column : def->columns) {
        if (!common::EqualsIgnoreCase(column.name, c.org_name)) continue;
        protocol::ColumnDefinition out = SchemaColumnDefinition(*def, column);
        out.name = c.name;
        return out;
      }
    }
  }
  protocol::ColumnDefinition out;
  out.schema = c.schema;
  out.table = c.table;
  out.org_table = c.org_table;
  out.name = c.name;
  out.org_name = c.org_name;
  out.character_set = c.charset;
  out.column_length = c.length;
  out.type = static_cast<uint8_t>(c.type);
  out.flags = c.flags;
  out.decimals = c.decimals;
  return out;
}

}  // namespace

common::Result<std::unique_ptr<sql::executor::operators::RowSource>> SchemaTableSource(
    const IntrospectionContext& ctx, const ast::TableName& name) {
  const SchemaTableDef* def = FindSchemaTable(name.Table());
  if (def == nullptr) return Error(UnknownSchemaTable(name.Table()));
  ASSIGN_OR_RETURN(std::vector<storage::memory::Row> rows, BuildSchemaRows(ctx, *def));
  return SchemaSource(*def, name.alias, std::move(rows));
}

bool ReadsInformationSchema(const ast::SelectStatement& select, std::string_view current_db) {
  for (const auto& t : select.from) {
    if (TableExprReads(*t, current_db)) return true;
  }
  for (const auto& u : select.unions) {
    if (u.select != nullptr && ReadsInformationSchema(*u.select, current_db)) return true;
  }
  return false;
}

common::Result<protocol::ResultSet> AnswerInformationSchema(
    const IntrospectionContext& ctx, const ast::SelectStatement& select,
    std::span<const sql::executor::ParamValue> params) {
  if (ctx.executor == nullptr) return Error(ErrorKind::kInternal, "no executor for the answer");
  // The stored tables the statement also reads (joined, in a union arm or a
  // subquery) are checked first, whatever the answer's shape.
  RETURN_IF_ERROR(ctx.executor->CheckAccess(select));
  // One table of information_schema read on its own, without rows: no row
  // passes WHERE or forms a group, whatever those clauses hold (subqueries
  // included), so the answer is the columns alone.
  const ast::TableName* single =
      select.from.size() == 1 && select.unions.empty() ? select.from[0]->As<ast::TableName>()
                                                       : nullptr;
  if (single != nullptr &&
      IsSchemaName(single->Database().empty() ? ctx.database : single->Database())) {
    const SchemaTableDef* def = FindSchemaTable(single->Table());
    if (def == nullptr) return Error(UnknownSchemaTable(single->Table()));
    ASSIGN_OR_RETURN(std::vector<storage::memory::Row> rows, BuildSchemaRows(ctx, *def));
    if (rows.empty() && (!select.group_by.empty() || NamesOnlyColumns(select, *def))) {
      protocol::ResultSet rs;
      rs.columns = OutputColumns(select, *def, Labels(select, *def));
      return rs;
    }
  }
  auto resolver = [&ctx](sql::executor::operators::SourceResolver stored) -> sql::executor::operators::SourceResolver {
    return [&ctx, stored = std::move(stored)](const ast::TableName& name,
                                               const std::string& current_db)
               -> common::Result<std::unique_ptr<sql::executor::operators::RowSource>> {
      std::string_view db = name.Database().empty() ? std::string_view(current_db)
                                                    : name.Database();
      if (!IsSchemaName(db)) return stored(name, current_db);
      const SchemaTableDef* def = FindSchemaTable(name.Table());
      if (def == nullptr) return Error(UnknownSchemaTable(name.Table()));
      ASSIGN_OR_RETURN(std::vector<storage::memory::Row> rows, BuildSchemaRows(ctx, *def));
      return SchemaSource(*def, name.alias, std::move(rows));
    };
  };
  ASSIGN_OR_RETURN(sql::executor::query::QueryRows result, ctx.executor->RunQueryWith(select, resolver, params));
  protocol::ResultSet rs;
  rs.columns.reserve(result.result_columns.size());
  for (const sql::executor::Column& c : result.result_columns) rs.columns.push_back(WireColumn(c));
  rs.rows.reserve(result.rows.size());
  for (const auto& row : result.rows) {
    std::vector<protocol::Value> cells;
    cells.reserve(rs.columns.size());
    for (size_t i = 0; i < rs.columns.size(); ++i) {
      const int scale = i < result.scales.size() ? result.scales[i] : -1;
      sql::executor::Value v = i < row.size() ? sql::executor::query::CellText(row[i], scale)
                                              : sql::executor::Value{"", true};
      cells.push_back({rs.columns[i].type, std::move(v.data), v.is_null});
    }
    rs.rows.push_back(std::move(cells));
  }
  return rs;
}

}  // namespace brenvik::introspection
