#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/memory/column.h"
#include "storage/memory/row.h"

// The tables of the information_schema database: SCHEMATA (the list of
// databases) and the tables with the single column ID, six of which hold the
// bookkeeping rows of tables, columns, views, triggers, routines and
// routine parameters.
namespace brenvik::metadata {

inline constexpr std::string_view kSchemataTable = "SCHEMATA";
inline constexpr std::string_view kSchemaNameKey = "SCHEMA_NAME";

// The five columns of SCHEMATA.
std::vector<storage::memory::Column> SchemataColumns();
// The single column ID (bigint, null allowed) of every other table.
std::vector<storage::memory::Column> IdColumns();
// The names of the tables besides SCHEMATA, in creation order.
std::span<const std::string_view> IdTableNames();

// The SCHEMATA row of database `name` (letter case kept).
storage::memory::Row SchemataRow(std::string_view name);

// The six tables that hold bookkeeping rows, and the keys that name a
// row's database and object.
enum class BookTable { kTables, kColumns, kViews, kTriggers, kRoutines, kParameters };
inline constexpr size_t kBookTableCount = 6;

struct BookTableInfo {
  BookTable id;
  std::string_view table;       // the information_schema table
  std::string_view schema_key;  // the row key holding the database name
  std::string_view name_key;    // the row key holding the object name
};

// In the order a database's rows are removed.
std::span<const BookTableInfo> BookTables();
const BookTableInfo& InfoOf(BookTable table);

}  // namespace brenvik::metadata
