#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/replies.h"
#include "storage/memory/column.h"

// The tables of information_schema as the answers present them: each
// table's name and its columns, in order, with the type and length each
// column definition carries. Constant; thread-safe.
namespace brenvik::introspection {

enum class ColumnType : uint8_t {
  kText,      // VAR_STRING, character set 33
  kLongText,  // BLOB, character set 33
  kInt,       // LONGLONG, character set 63
  kTime,      // VAR_STRING, character set 63
  kTiny,      // TINY, character set 63
  kLong,      // LONG, character set 63
};

struct SchemaColumn {
  std::string_view name;  // the name shown (and matched, without regard to case)
  ColumnType type = ColumnType::kText;
  uint32_t length = 0;
  std::string_view org_name = {};  // empty: the same as `name`
};

struct SchemaTableDef {
  std::string_view name;  // upper case
  std::span<const SchemaColumn> columns;
};

// Every table, in a fixed order.
std::span<const SchemaTableDef> SchemaTables();

// The table called `name` without regard to letter case; null when
// information_schema has no such table.
const SchemaTableDef* FindSchemaTable(std::string_view name);

// The column definition of `column` of `table`: catalog "def", schema
// "information_schema", table and original table the table's name, flags
// and decimals 0.
protocol::ColumnDefinition SchemaColumnDefinition(const SchemaTableDef& table,
                                                  const SchemaColumn& column);

// The columns of `table` as a stored table's schema states them (what
// DESCRIBE, SHOW COLUMNS and SHOW CREATE TABLE show): a text as VARCHAR of
// its length (LONGTEXT when long), an integer as BIGINT (TINYINT, INT), a
// time as DATETIME.
std::vector<storage::memory::Column> SchemaTableColumns(const SchemaTableDef& table);

}  // namespace brenvik::introspection
