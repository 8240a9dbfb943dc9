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
  for (const auto& item : select.columns) {
    if (item->Is<ast::StarExpr>()) {
      for (const SchemaColumn& c : def.columns) out.push_back({std::string(c.name)});
      continue;
    }
    const auto& aliased = *item->As<ast::AliasedExpr>();
    const auto* ref = aliased.expr->As<ast::ColumnRef>();
    if (!aliased.alias.empty()) {
      out.push_back({aliased.alias});
    } else if (ref != nullptr && !ref->parts.empty()) {
      out.push_back({ref->parts.back()});
    } else {
      out.push_back({aliased.expr->String()});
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

}  // namespace

bool ReadsInformationSchema(const ast::SelectStatement& select, std::string_view current_db) {
  for (const auto& t : select.from) {
    if (TableExprReads(*t, current_db)) return true;
  }
  for (const auto& u : select.unions) {
    if (u.select != nullptr && ReadsInformationSchema(*u.select, current_db)) return true;
  }
  return false;
}

common::Result<protocol::ResultSet> AnswerInformationSchema(const IntrospectionContext& ctx,
                                                            const ast::SelectStatement& select) {
  // Only one table of information_schema, read on its own, is answered
  // here; every other form needs joins or subqueries over the built rows.
  const ast::TableName* name =
      select.from.size() == 1 ? select.from[0]->As<ast::TableName>() : nullptr;
  if (name == nullptr || !select.unions.empty()) {
    return Error(ErrorKind::kNotSupportedYet,
                 "This version doesn't yet support 'joins, unions and derived tables over "
                 "INFORMATION_SCHEMA tables'");
  }
  const SchemaTableDef* def = FindSchemaTable(name->Table());
  if (def == nullptr) {
    return Error(ErrorKind::kUnknownSchemaTable,
                 fmt::format("Unknown table '{}' in information_schema", name->Table()));
  }
  if (ctx.executor == nullptr) return Error(ErrorKind::kInternal, "no executor for the answer");
  sql::executor::InMemoryTable rows;
  rows.db = "information_schema";
  rows.name = std::string(def->name);
  for (const SchemaColumn& c : def->columns) rows.columns.emplace_back(c.name);
  ASSIGN_OR_RETURN(rows.rows, BuildSchemaRows(ctx, *def));
  sql::executor::ResultSet result;
  if (rows.rows.empty() && (!select.group_by.empty() || NamesOnlyColumns(select, *def))) {
    // No row forms no group and passes no WHERE: whatever the grouped
    // select list, HAVING or WHERE say (subqueries included), the answer is
    // its columns and no row.
    result.columns = Labels(select, *def);
  } else {
    ASSIGN_OR_RETURN(result, ctx.executor->SelectOver(select, rows));
  }
  protocol::ResultSet rs;
  rs.columns = OutputColumns(select, *def, result.columns);
  rs.rows.reserve(result.rows.size());
  for (auto& row : result.rows) {
    std::vector<protocol::Value> cells;
    cells.reserve(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
      cells.push_back({rs.columns[i].type, std::move(row[i].data), row[i].is_null});
    }
    rs.rows.push_back(std::move(cells));
  }
  return rs;
}

}  // namespace brenvik::introspection
