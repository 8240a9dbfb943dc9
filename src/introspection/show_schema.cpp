// SHOW DATABASES, SHOW [FULL] TABLES, SHOW TABLE STATUS, SHOW COLUMNS and
// DESCRIBE, SHOW INDEX: what the catalog holds, as the session's account may
// see it.
#include <fmt/format.h>

#include <algorithm>

#include "common/ascii.h"
#include "introspection/schema_tables.h"
#include "introspection/show_answers.h"
#include "common/charset.h"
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

// Labels a column as coming from information_schema.SCHEMATA, so that a client reading the
// result's metadata sees that table as its source. The name is moved into org_name last, after its
// earlier use.
protocol::ColumnDefinition SchemataColumn(std::string name, uint32_t length) {
  protocol::ColumnDefinition c = TextColumn(name, length);
  c.schema = "information_schema";
  c.table = c.org_table = "SCHEMATA";
  c.org_name = std::move(name);
  return c;
}

// Gives the Key cell with PRI ahead of UNI ahead of MUL. Only an index that starts with the column
// counts: a unique index on (a, b) gives "MUL" for a, because a alone may repeat, and nothing for
// b. If a also has a unique index of its own, "UNI" wins.
std::string ColumnKey(const mem::Column& c, const std::vector<mem::IndexDef>& indexes) {
  if (c.primary_key) return "PRI";
  bool unique = c.unique;
  bool multiple = false;
  for (const mem::IndexDef& def : indexes) {
    // The test for an empty column list comes first because front() on an empty vector is
    // undefined.
    if (def.columns.empty() || def.columns.front() != c.name) continue;
    if (def.unique && def.columns.size() == 1) unique = true;
    if (!def.unique || def.columns.size() > 1) multiple = true;
  }
  if (unique) return "UNI";
  return multiple ? "MUL" : "";
}

}  // namespace

ShowResult ShowDatabases(const IntrospectionContext& ctx, const ShowRequest& req) {
  protocol::ResultSet rs;
  rs.columns = {SchemataColumn("SCHEMA_NAME", 64), SchemataColumn("DEFAULT_CHARACTER_SET_NAME", 32),
                SchemataColumn("DEFAULT_COLLATION_NAME", 32)};
  for (const std::string& db : sql::executor::StatementCatalog()->ListDatabases()) {
    // Two separate reasons to leave a database out: the account holds no privilege on it, or it is
    // one that lists don't show. Neither produces an error.
    if (!HoldsAnyPrivilege(ctx, db) || !ShownInDatabaseLists(db)) continue;
    AddRow(rs, {db, std::string(common::kCharsetName), std::string(common::kCollationName)});
  }
  RETURN_IF_ERROR(ApplyShowFilter(rs, req.Filter()));
  return rs;
}

ShowResult ShowTables(const IntrospectionContext& ctx, const ShowRequest& req, bool full) {
  std::optional<ObjectName> from = req.NameAfter({"FROM", "IN"});
  protocol::ResultSet rs;
  // The heading carries the database name, so SHOW TABLES FROM shop answers with "Tables_in_shop".
  // It is set before the database is looked up, so that the answer without a database still has
  // its columns.
  rs.columns.push_back(
      TextColumn("Tables_in_" + (from.has_value() ? from->name : std::string(ctx.database)), 256));
  if (full) rs.columns.push_back(TextColumn("Table_type", 64));
  ASSIGN_OR_RETURN(std::optional<std::string> listed, ListedDatabase(ctx, req));
  // Without a database the result is an empty list with its columns, not an error.
  if (!listed.has_value()) return rs;
  const std::string& db = *listed;
  // Tables and views, by name.
  std::vector<std::pair<std::string, const char*>> names;
  // Only the tables and views the account holds a privilege on.
  for (const std::string& table : sql::executor::StatementCatalog()->ListTables(db)) {
    if (HoldsAnyPrivilege(ctx, db, table)) names.emplace_back(table, "BASE TABLE");
  }
  for (std::string& view : ViewNames(db)) {
    if (HoldsAnyPrivilege(ctx, db, view)) names.emplace_back(std::move(view), "VIEW");
  }
  // Tables and views were collected one group after the other and are merged here into one order
  // by name. The comparison is by bytes, so upper-case ASCII names come before lower-case ones.
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, type] : names) {
    // The number of cells has to match the columns set up above, where Table_type is added only
    // for the FULL form.
    if (full) {
      AddRow(rs, {name, type});
    } else {
      AddRow(rs, {name});
    }
  }
  RETURN_IF_ERROR(ApplyShowFilter(rs, req.Filter()));
  return rs;
}

ShowResult ShowTableStatus(const IntrospectionContext& ctx, const ShowRequest& req) {
  protocol::ResultSet rs;
  // Keeps the mixed-case label for display and sets the upper-case form as the original name:
  // "Row_format" gets ROW_FORMAT.
  auto upper = [](protocol::ColumnDefinition c) {
    c.org_name = ToUpperAscii(c.name);
    return c;
  };
  using protocol::kTypeDateTime;
  rs.columns = {upper(TextColumn("Name", 64)),
                upper(TextColumn("Engine", 64)),
                upper(NumberColumn("Version", 21)),
                upper(TextColumn("Row_format", 10)),
                upper(NumberColumn("Rows", 21)),
                upper(NumberColumn("Avg_row_length", 21)),
                upper(NumberColumn("Data_length", 21)),
                upper(NumberColumn("Max_data_length", 21)),
                upper(NumberColumn("Index_length", 21)),
                upper(NumberColumn("Data_free", 21)),
                upper(NumberColumn("Auto_increment", 21)),
                upper(NumberColumn("Create_time", 19, kTypeDateTime)),
                upper(NumberColumn("Update_time", 19, kTypeDateTime)),
                upper(NumberColumn("Check_time", 19, kTypeDateTime)),
                upper(TextColumn("Collation", 32)),
                upper(NumberColumn("Checksum", 21)),
                upper(TextColumn("Create_options", 255)),
                upper(TextColumn("Comment", 2048))};
  ASSIGN_OR_RETURN(std::optional<std::string> listed, ListedDatabase(ctx, req));
  // As in ShowTables, no database means the columns and no rows.
  if (!listed.has_value()) return rs;
  const std::string& db = *listed;
  auto catalog = sql::executor::StatementCatalog();
  for (const std::string& name : catalog->ListTables(db)) {
    if (!HoldsAnyPrivilege(ctx, db, name)) continue;
    std::string rows = "0";
    // Starts out as NULL and stays so for a table without an auto-increment column.
    CellText auto_increment;
    // A table that can't be fetched after being listed still gets its row, with 0 rows and a NULL
    // Auto_increment. A failed row count likewise leaves "0" and doesn't end the statement.
    if (auto table = catalog->GetTable(db, name); table.has_value()) {
      if (auto count = (*table)->RowCount(); count.has_value()) rows = std::to_string(*count);
      std::vector<mem::Column> cols = (*table)->GetColumns();
      // NextAutoIncrement is asked only when some column uses it; otherwise the cell would show a
      // number that means nothing for the table.
      if (std::any_of(cols.begin(), cols.end(), [](const auto& c) { return c.auto_increment; })) {
        auto_increment = std::to_string((*table)->NextAutoIncrement());
      }
    }
    // Eighteen cells in the order of the columns above. Only the name, the row count and the
    // auto-increment value depend on the table; the size figures, version and creation time are
    // constants.
    AddRow(rs, {name, "InnoDB", "10", "Dynamic", rows, "0", "0", "0", "0", "0", auto_increment,
                "2024-01-01 00:00:00", std::nullopt, std::nullopt, std::string(common::kCollationName), std::nullopt,
                "", ""});
  }
  // A view has no storage: every column NULL but its name and the comment VIEW.
  for (const std::string& view : ViewNames(db)) {
    if (!HoldsAnyPrivilege(ctx, db, view)) continue;
    // Each cell starts out as NULL, and the row takes its width from the column list, so it stays
    // right when a column is added in the middle. Name has to remain the first column and Comment
    // the last.
    std::vector<CellText> cells(rs.columns.size());
    cells.front() = view;
    cells.back() = "VIEW";
    AddRow(rs, std::move(cells));
  }
  RETURN_IF_ERROR(ApplyShowFilter(rs, req.Filter()));
  return rs;
}

namespace {

// The table a SHOW COLUMNS/INDEX names: `db.t`, `t FROM db` or `t` in the
// current database.
common::Result<std::shared_ptr<mem::Table>> TableOfShow(const IntrospectionContext& ctx,
                                                        const ShowRequest& req,
                                                        std::optional<ObjectName> name,
                                                        const char* missing_message) {
  // The caller supplies the message because each statement expects its name in a different place.
  if (!name.has_value()) return Error(ErrorKind::kParse, missing_message);
  // The database comes from the first of three sources: the name itself, a second FROM or IN, the
  // session. SHOW INDEX FROM t FROM shop looks in shop, while SHOW INDEX FROM shop.t never gets as
  // far as the second source.
  if (name->db.empty()) {
    std::optional<ObjectName> second = req.SecondNameAfter({"FROM", "IN"});
    name->db = second.has_value() ? second->name : std::string(ctx.database);
  }
  return FindTable(ctx, name->db, name->name);
}

}  // namespace

// Tries three sources in turn: the built-in information_schema definitions, a stored table, then a
// view. Each gives the same kind of rows, one per column, and ends with the statement's filters.
ShowResult ShowColumns(const IntrospectionContext& ctx, const ShowRequest& req) {
  std::optional<ObjectName> name = req.header() == "DESCRIBE" ? req.NameAfterHeader()
                                                              : req.NameAfter({"FROM", "IN"});
  // A table of information_schema shows its own columns, not those of the
  // catalog's bookkeeping copy.
  if (name.has_value()) {
    std::string db = name->db;
    // DESCRIBE has no FROM clause, so its database can only come from the name or the session.
    if (db.empty() && req.header() != "DESCRIBE") {
      std::optional<ObjectName> second = req.SecondNameAfter({"FROM", "IN"});
      if (second.has_value()) db = second->name;
    }
    if (db.empty()) db = std::string(ctx.database);
    if (common::EqualsIgnoreCase(db, "information_schema")) {
      const SchemaTableDef* def = FindSchemaTable(name->name);
      // Returned at once, so an unknown information_schema table is never looked up in the catalog
      // or among the views.
      if (def == nullptr) {
        return Error(ErrorKind::kUnknownTable,
                     fmt::format("Table 'information_schema.{}' doesn't exist", name->name));
      }
      protocol::ResultSet rs;
      for (const char* label : {"Field", "Type", "Null", "Key", "Default", "Extra"}) {
        rs.columns.push_back(TextColumn(label, 256));
      }
      for (const mem::Column& c : SchemaTableColumns(*def)) {
        // These columns are always reported as nullable, with no key, default or extra, whatever
        // their definition holds.
        AddRow(rs, {c.name, TypeText(c), "YES", "", std::nullopt, ""});
      }
      RETURN_IF_ERROR(ApplyShowFilter(rs, req.Filter()));
      return rs;
    }
  }
  // The result is kept instead of returning its error straight away, because "unknown table" may
  // just mean that the name belongs to a view.
  common::Result<std::shared_ptr<mem::Table>> found =
      TableOfShow(ctx, req, name, "Parse error: expected a table name");
  // Other errors skip the view lookup and are returned below. The name is certain to be set inside
  // this block, since a missing one fails with kParse.
  if (!found.has_value() && found.error().kind() == ErrorKind::kUnknownTable) {
    // TableOfShow received its own copy of the name, so the database it worked out isn't visible
    // here and has to be found again by the same order of sources.
    std::string db = name->db;
    if (db.empty()) {
      std::optional<ObjectName> second = req.SecondNameAfter({"FROM", "IN"});
      db = second.has_value() ? second->name : std::string(ctx.database);
    }
    if (views::ViewRegistry::Ptr view = FindView(db, name->name)) {
      ASSIGN_OR_RETURN(protocol::ResultSet rs, ViewColumns(ctx, *view));
      RETURN_IF_ERROR(ApplyShowFilter(rs, req.Filter()));
      return rs;
    }
  }
  // When no view matched either, this returns the original error from the table lookup.
  ASSIGN_OR_RETURN(std::shared_ptr<mem::Table> table, std::move(found));
  protocol::ResultSet rs;
  for (const char* label : {"Field", "Type", "Null", "Key", "Default", "Extra"}) {
    rs.columns.push_back(TextColumn(label, 256));
  }
  // Fetched once, ahead of the loop, as ColumnKey goes through the whole list for each column.
  std::vector<mem::IndexDef> indexes = table->GetIndexDefs();
  for (const mem::Column& c : table->GetColumns()) {
    AddRow(rs, {c.name, TypeText(c), c.not_null ? "NO" : "YES", ColumnKey(c, indexes),
                DefaultText(c), ExtraText(c)});
  }
  RETURN_IF_ERROR(ApplyShowFilter(rs, req.Filter()));
  return rs;
}

// Gives one row per column of each key: a key on (a, b) yields two rows that share Key_name, with
// Seq_in_index 1 and 2.
ShowResult ShowIndexes(const IntrospectionContext& ctx, const ShowRequest& req) {
  std::optional<ObjectName> name = req.NameAfter({"FROM", "IN"});
  ASSIGN_OR_RETURN(std::shared_ptr<mem::Table> table,
                   TableOfShow(ctx, req, name, "Parse error: expected FROM and a table name"));
  protocol::ResultSet rs;
  rs.columns = {TextColumn("Table", 256),      NumberColumn("Non_unique", 1, protocol::kTypeTiny),
                TextColumn("Key_name", 256),   NumberColumn("Seq_in_index", 3),
                TextColumn("Column_name", 256), TextColumn("Collation", 1),
                NumberColumn("Cardinality", 21), NumberColumn("Sub_part", 3),
                TextColumn("Packed", 10),      TextColumn("Null", 3),
                TextColumn("Index_type", 16),  TextColumn("Comment", 256),
                TextColumn("Index_comment", 2048)};
  std::vector<mem::Column> columns = table->GetColumns();
  // Answers from the column list copied above. A key column whose name isn't in that list counts
  // as not nullable.
  auto nullable = [&](const std::string& col) {
    for (const mem::Column& c : columns) {
      if (c.name == col) return !c.not_null;
    }
    return false;
  };
  for (const mem::IndexDef& def : TableKeys(*table)) {
    for (size_t i = 0; i < def.columns.size(); ++i) {
      // Non_unique is the reverse of the index's flag, so a unique key shows "0". Sub_part is NULL
      // when the whole column is indexed and otherwise holds the prefix length; a length of 0
      // stands for "no prefix". Cardinality is a constant, not an estimate.
      AddRow(rs, {std::string(table->name()), def.unique ? "0" : "1", def.name,
                  std::to_string(i + 1), def.columns[i], def.IsDescending(i) ? "D" : "A", "0",
                  def.PrefixLength(i) != 0 ? std::optional(std::to_string(def.PrefixLength(i)))
                                           : std::nullopt,
                  std::nullopt,
                  nullable(def.columns[i]) ? "YES" : "", "BTREE", "", ""});
    }
  }
  RETURN_IF_ERROR(ApplyShowFilter(rs, req.Filter()));
  return rs;
}

}  // namespace brenvik::introspection
