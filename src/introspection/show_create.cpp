// SHOW CREATE TABLE and SHOW CREATE DATABASE: statements that make the
// object again when they are run.
#include <fmt/format.h>

#include "common/ascii.h"
#include "introspection/schema_tables.h"
#include "introspection/show_answers.h"
#include "introspection/show_schema_util.h"
#include "introspection/show_views.h"
#include "introspection/sql_scan.h"
#include "sql/executor/catalog_access.h"
#include "storage/memory/value_text.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;
namespace mem = storage::memory;

namespace {

std::string QuoteString(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'' || ch == '\\') out += ch;
    out += ch;
  }
  out += '\'';
  return out;
}

// The default as a literal that evaluates back to a value of the same
// kind: numbers bare, texts quoted, byte strings in hexadecimal.
std::string DefaultLiteral(const mem::Value& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "TRUE" : "FALSE";
  if (const auto* text = std::get_if<std::string>(&v)) return QuoteString(*text);
  if (const auto* bytes = std::get_if<storage::persistence::Bytes>(&v)) {
    std::string out = "X'";
    for (uint8_t byte : bytes->data) out += fmt::format("{:02X}", byte);
    return out + "'";
  }
  return mem::ValueText(v);
}

std::string ColumnLine(const mem::Column& c) {
  std::string line = "  " + QuoteName(c.name) + " " + TypeText(c);
  if (c.not_null) line += " NOT NULL";
  if (c.auto_increment) line += " AUTO_INCREMENT";
  if (!std::holds_alternative<std::monostate>(c.default_value)) {
    line += " DEFAULT " + DefaultLiteral(c.default_value);
  }
  return line;
}

std::string KeyColumns(const std::vector<std::string>& columns) {
  std::string out = "(";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    out += QuoteName(columns[i]);
  }
  return out + ")";
}

}  // namespace

ShowResult ShowCreateTable(const IntrospectionContext& ctx, const ShowRequest& req) {
  std::optional<ObjectName> name = req.NameAfterHeader();
  if (!name.has_value()) return Error(ErrorKind::kParse, "Parse error: expected a table name");
  std::string db = !name->db.empty() ? name->db : std::string(ctx.database);
  if (db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  // A table of information_schema is built for each reader: shown as the
  // temporary table it reads as.
  if (common::EqualsIgnoreCase(db, "information_schema")) {
    const SchemaTableDef* def = FindSchemaTable(name->name);
    if (def == nullptr) {
      return Error(ErrorKind::kUnknownTable,
                   fmt::format("Table 'information_schema.{}' doesn't exist", name->name));
    }
    std::string text = "CREATE TEMPORARY TABLE " + QuoteName(def->name) + " (\n";
    const std::vector<mem::Column> columns = SchemaTableColumns(*def);
    for (size_t i = 0; i < columns.size(); ++i) {
      text += ColumnLine(columns[i]);
      text += i + 1 < columns.size() ? ",\n" : "\n";
    }
    text += ") ENGINE=MEMORY DEFAULT CHARSET=utf8";
    protocol::ResultSet rs;
    rs.columns = {TextColumn("Table", 256), LongTextColumn("Create Table")};
    AddRow(rs, {std::string(def->name), std::move(text)});
    return rs;
  }
  if (views::ViewRegistry::Ptr view = FindView(db, name->name);
      view != nullptr && !sql::executor::StatementCatalog()->GetTable(db, name->name).has_value()) {
    return CreateViewAnswer(ctx, *view);
  }
  ASSIGN_OR_RETURN(std::shared_ptr<mem::Table> table, FindTable(ctx, db, name->name));
  std::vector<std::string> items;
  for (const mem::Column& c : table->GetColumns()) items.push_back(ColumnLine(c));
  std::vector<mem::Column> primary = table->GetPrimaryKey();
  if (!primary.empty()) {
    std::vector<std::string> names;
    for (const mem::Column& c : primary) names.push_back(c.name);
    items.push_back("  PRIMARY KEY " + KeyColumns(names));
  }
  std::vector<mem::IndexDef> indexes = table->GetIndexDefs();
  for (const mem::IndexDef& def : indexes) {
    if (def.name == mem::kPrimaryIndexName) continue;
    items.push_back(fmt::format("  {}KEY {} {}", def.unique ? "UNIQUE " : "", QuoteName(def.name),
                                KeyColumns(def.columns)));
  }
  // A column marked unique whose key is not among the indexes (a table made
  // before column-level UNIQUE built one) still reads back as unique.
  for (const mem::Column& c : table->GetColumns()) {
    if (!c.unique || c.primary_key) continue;
    bool covered = false;
    for (const mem::IndexDef& def : indexes) {
      covered = covered || (def.unique && def.columns == std::vector<std::string>{c.name});
    }
    if (!covered) {
      items.push_back(fmt::format("  UNIQUE KEY {} {}", QuoteName(c.name), KeyColumns({c.name})));
    }
  }
  std::string text = "CREATE TABLE " + QuoteName(name->name) + " (\n";
  for (size_t i = 0; i < items.size(); ++i) {
    text += items[i];
    if (i + 1 < items.size()) text += ',';
    text += '\n';
  }
  text += ") ENGINE=InnoDB";
  // The next auto-increment value, so that a dump restored from this text
  // never hands out an id again.
  if (int64_t next = table->NextAutoIncrement(); next > 1) {
    text += fmt::format(" AUTO_INCREMENT={}", next);
  }
  text += " DEFAULT CHARSET=utf8";
  protocol::ResultSet rs;
  rs.columns = {TextColumn("Table", 256), LongTextColumn("Create Table")};
  AddRow(rs, {name->name, std::move(text)});
  return rs;
}

ShowResult ShowCreateDatabase(const IntrospectionContext& ctx, const ShowRequest& req) {
  std::optional<ObjectName> name = req.NameAfterHeader();
  if (!name.has_value() || !name->db.empty()) {
    return Error(ErrorKind::kParse, "Parse error: expected a database name");
  }
  auto catalog = sql::executor::StatementCatalog();
  if (catalog->GetDatabase(name->name) == nullptr) return Error(UnknownDatabase(name->name));
  RETURN_IF_ERROR(CheckDatabaseAccess(ctx, name->name));
  std::string shown = catalog->DatabaseName(name->name).value_or(name->name);
  protocol::ResultSet rs;
  rs.columns = {TextColumn("Database", 256), LongTextColumn("Create Database")};
  AddRow(rs, {shown, "CREATE DATABASE " + QuoteName(shown) +
                         " /*!40100 DEFAULT CHARACTER SET utf8 */"});
  return rs;
}

}  // namespace brenvik::introspection
