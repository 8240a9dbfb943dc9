// SHOW CREATE TABLE and SHOW CREATE DATABASE: statements that make the
// object again when they are run.
#include <fmt/format.h>

#include "common/charset.h"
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

bool IsNumericType(std::string_view t) {
  for (std::string_view n : {"tinyint", "smallint", "mediumint", "int", "bigint", "decimal",
                             "float", "double", "bit", "year"}) {
    if (t == n) return true;
  }
  return false;
}

// The default as a literal that evaluates back to a value of the same
// kind: numbers bare, texts quoted, byte strings in hexadecimal.
std::string DefaultLiteral(const mem::Column& c) {
  const mem::Value& v = c.default_value;
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "1" : "0";
  if (const auto* text = std::get_if<std::string>(&v)) {
    return IsNumericType(CanonicalTypeName(c)) ? *text : QuoteString(*text);
  }
  if (CanonicalTypeName(c) == "decimal") return DefaultText(c).value_or("NULL");
  if (const auto* bytes = std::get_if<storage::persistence::Bytes>(&v)) {
    std::string out = "X'";
    for (uint8_t byte : bytes->data) out += fmt::format("{:02X}", byte);
    return out + "'";
  }
  return mem::ValueText(v);
}

// A column as the reference writes it: type, NULL or NOT NULL (NULL only
// for a nullable TIMESTAMP, which would otherwise read as NOT NULL),
// DEFAULT (DEFAULT NULL for a nullable column without one), ON UPDATE,
// AUTO_INCREMENT.
std::string ColumnLine(const mem::Column& c) {
  std::string line = "  " + QuoteName(c.name) + " " + TypeText(c);
  if (c.not_null) {
    line += " NOT NULL";
  } else if (CanonicalTypeName(c) == "timestamp") {
    line += " NULL";
  }
  if (c.default_now) {
    line += " DEFAULT " + CurrentTimeText(c);
  } else if (!std::holds_alternative<std::monostate>(c.default_value)) {
    line += " DEFAULT " + DefaultLiteral(c);
  } else if (!c.not_null && !c.auto_increment) {
    line += " DEFAULT NULL";
  }
  if (c.on_update_now) line += " ON UPDATE " + CurrentTimeText(c);
  if (c.auto_increment) line += " AUTO_INCREMENT";
  return line;
}

// "(`a`,`b` DESC)": the parts in key order, a descending one marked.
std::string KeyColumns(const std::vector<std::string>& columns,
                       const std::vector<bool>& descending = {},
                       const std::vector<uint32_t>& prefix_lengths = {}) {
  std::string out = "(";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    out += QuoteName(columns[i]);
    if (i < prefix_lengths.size() && prefix_lengths[i] != 0) {
      out += fmt::format("({})", prefix_lengths[i]);
    }
    if (i < descending.size() && descending[i]) out += " DESC";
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
    std::vector<bool> descending;
    for (const mem::Column& c : primary) {
      names.push_back(c.name);
      descending.push_back(c.primary_key_desc);
    }
    items.push_back("  PRIMARY KEY " + KeyColumns(names, descending));
  }
  std::vector<mem::IndexDef> indexes = table->GetIndexDefs();
  for (const mem::IndexDef& def : indexes) {
    if (def.name == mem::kPrimaryIndexName) continue;
    items.push_back(fmt::format("  {}KEY {} {}", def.unique ? "UNIQUE " : "", QuoteName(def.name),
                                KeyColumns(def.columns, def.descending, def.prefix_lengths)));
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
  text += fmt::format(" DEFAULT CHARSET={} COLLATE={}", common::kCharsetName, common::kCollationName);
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
  // With IF NOT EXISTS the text keeps it, so that a dump made of it loads
  // over a database that is already there.
  AddRow(rs, {shown, "CREATE DATABASE " +
                         std::string(req.HasIfNotExists() ? "/*!32312 IF NOT EXISTS*/ " : "") +
                         QuoteName(shown) +
                         fmt::format(" /*!40100 DEFAULT CHARACTER SET {} COLLATE {} */",
                                     common::kCharsetName, common::kCollationName)});
  return rs;
}

}  // namespace brenvik::introspection
