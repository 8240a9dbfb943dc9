/*
 * Describes the tables of information_schema: the columns and rows of SCHEMATA, the one ID column
 * the other tables share, and which row keys name the database and object in each bookkeeping
 * table. The lists are constants with static storage, so the spans and references handed out stay
 * valid for the whole run.
 */
#include "metadata/system_tables.h"
#include "common/charset.h"

#include <array>

namespace brenvik::metadata {
namespace {

using storage::memory::Column;
using storage::memory::Row;
using storage::memory::Value;

// The size must be changed along with the list: a missing entry would leave an empty name at the
// end, and an extra one does not compile.
constexpr std::array<std::string_view, 47> kIdTables = {
    "TABLES",
    "COLUMNS",
    "STATISTICS",
    "KEY_COLUMN_USAGE",
    "ROUTINES",
    "PARAMETERS",
    "VIEWS",
    "TRIGGERS",
    "PARTITIONS",
    "REFERENTIAL_CONSTRAINTS",
    "CHECK_CONSTRAINTS",
    "TABLE_CONSTRAINTS",
    "COLUMN_PRIVILEGES",
    "TABLE_PRIVILEGES",
    "USER_PRIVILEGES",
    "SCHEMA_PRIVILEGES",
    "EVENTS",
    "FILES",
    "PROFILING",
    "OPTIMIZER_TRACE",
    "ENGINES",
    "COLLATIONS",
    "CHARACTER_SETS",
    "PROCESSLIST",
    "GLOBAL_STATUS",
    "GLOBAL_VARIABLES",
    "SESSION_STATUS",
    "SESSION_VARIABLES",
    "INNODB_LOCKS",
    "INNODB_LOCK_WAITS",
    "INNODB_TRX",
    "INNODB_CMP",
    "INNODB_CMP_PER_INDEX",
    "INNODB_BUFFER_PAGE",
    "INNODB_BUFFER_PAGE_LRU",
    "INNODB_BUFFER_POOL_STATS",
    "INNODB_METRICS",
    "INNODB_SYS_TABLES",
    "INNODB_SYS_COLUMNS",
    "INNODB_SYS_INDEXES",
    "INNODB_SYS_FIELDS",
    "INNODB_SYS_FOREIGN",
    "INNODB_SYS_FOREIGN_COLS",
    "INNODB_SYS_TABLESPACES",
    "INNODB_SYS_TABLESTATS",
    "INNODB_SYS_VIRTUAL",
    "INNODB_SYS_DATAFILES",
};

// The order differs from that of the enum: kViews has the value 2 but stands at index 4. Entries
// must therefore be found by id through InfoOf, not by using the enum value as an index.
constexpr std::array<BookTableInfo, kBookTableCount> kBookTables = {{
    {BookTable::kTables, "TABLES", "TABLE_SCHEMA", "TABLE_NAME"},
    {BookTable::kColumns, "COLUMNS", "TABLE_SCHEMA", "TABLE_NAME"},
    {BookTable::kRoutines, "ROUTINES", "ROUTINE_SCHEMA", "ROUTINE_NAME"},
    {BookTable::kParameters, "PARAMETERS", "SPECIFIC_SCHEMA", "SPECIFIC_NAME"},
    {BookTable::kViews, "VIEWS", "TABLE_SCHEMA", "TABLE_NAME"},
    {BookTable::kTriggers, "TRIGGERS", "TRIGGER_SCHEMA", "TRIGGER_NAME"},
}};

Column Varchar(std::string name, int64_t length, bool not_null) {
  Column c;
  c.name = std::move(name);
  c.type = "varchar";
  c.length = length;
  c.not_null = not_null;
  return c;
}

}  // namespace

std::vector<Column> SchemataColumns() {
  return {Varchar("CATALOG_NAME", 512, true), Varchar("SCHEMA_NAME", 64, true),
          Varchar("DEFAULT_CHARACTER_SET_NAME", 32, true),
          Varchar("DEFAULT_COLLATION_NAME", 32, true), Varchar("SQL_PATH", 512, false)};
}

std::vector<Column> IdColumns() {
  Column id;
  id.name = "ID";
  id.type = "bigint";
  return {id};
}

std::span<const std::string_view> IdTableNames() { return kIdTables; }

// The keys must match the names in SchemataColumns. Only SCHEMA_NAME varies between databases;
// SQL_PATH, the one column not marked not_null, gets a default Value.
Row SchemataRow(std::string_view name) {
  return Row{{"CATALOG_NAME", Value(std::string("def"))},
             {"SCHEMA_NAME", Value(std::string(name))},
             {"DEFAULT_CHARACTER_SET_NAME", Value(std::string(common::kCharsetName))},
             {"DEFAULT_COLLATION_NAME", Value(std::string(common::kCollationName))},
             {"SQL_PATH", Value()}};
}

std::span<const BookTableInfo> BookTables() { return kBookTables; }

const BookTableInfo& InfoOf(BookTable table) {
  for (const BookTableInfo& info : kBookTables) {
    if (info.id == table) return info;
  }
  // Every enumerator has an entry above, so this is reached only for a value outside the enum.
  return kBookTables[0];
}

}  // namespace brenvik::metadata
