#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/charset.h"

namespace brenvik::sql::executor {

// A statement that yields no rows: the counts that go into the OK packet.
struct ExecResult {
  uint64_t affected_rows = 0;
  uint64_t last_insert_id = 0;
  // An UPDATE's rows that its WHERE matched, changed or not: the affected
  // rows a client that asked for found rows (CLIENT_FOUND_ROWS) is told.
  std::optional<uint64_t> matched_rows = std::nullopt;
  // The OK packet's info text, which clients show and parse: "Records: 3
  // Duplicates: 0  Warnings: 0" (a multi-row INSERT or REPLACE, INSERT ...
  // SELECT, ALTER TABLE), "Rows matched: 1  Changed: 0  Warnings: 0"
  // (UPDATE); empty for the others.
  std::string info = {};
};

// The info texts of ExecResult (no statement here makes warnings).
inline std::string RecordsInfo(uint64_t records, uint64_t duplicates) {
  return "Records: " + std::to_string(records) + "  Duplicates: " + std::to_string(duplicates) +
         "  Warnings: 0";
}
inline std::string RowsMatchedInfo(uint64_t matched, uint64_t changed) {
  return "Rows matched: " + std::to_string(matched) + "  Changed: " + std::to_string(changed) +
         "  Warnings: 0";
}

// The column types of the client/server protocol, by their published codes:
// what a result column is announced as, and so what a client library turns
// its cells into.
enum class ColumnType : uint8_t {
  kTiny = 1,
  kShort = 2,
  kLong = 3,
  kFloat = 4,
  kDouble = 5,
  kNull = 6,
  kTimestamp = 7,
  kLongLong = 8,
  kInt24 = 9,
  kDate = 10,
  kTime = 11,
  kDateTime = 12,
  kYear = 13,
  kBit = 16,
  kJson = 245,
  kNewDecimal = 246,
  kBlob = 252,
  kVarString = 253,
  kString = 254,
};

// Column flags of the protocol (published values).
namespace column_flag {
inline constexpr uint16_t kNotNull = 1, kPrimaryKey = 2, kUniqueKey = 4, kMultipleKey = 8,
                          kBlob = 16, kUnsigned = 32, kZerofill = 64, kBinary = 128, kEnum = 256,
                          kAutoIncrement = 512, kTimestamp = 1024, kSet = 2048, kNum = 32768;
}  // namespace column_flag

// Character sets a column is announced with: the text one of the server, or
// "binary", which tells a client that the cells are bytes, not text.
inline constexpr uint16_t kCharsetText = common::kCollationId;      // utf8mb4_bin
inline constexpr uint16_t kCharsetBinary = common::kBinaryCollationId;  // binary

// One result column as a client is told of it. A column read from a table
// carries its declared type, flags and origin (schema, table as written or
// its alias, org_table, org_name); an expression's column carries the kind
// of its result and no origin.
struct Column {
  std::string name;
  ColumnType type = ColumnType::kVarString;
  uint32_t length = 256;  // display length
  uint8_t decimals = 0;
  uint16_t flags = 0;
  uint16_t charset = kCharsetText;
  std::string schema;
  std::string table;
  std::string org_table;
  std::string org_name;
};

// What kind of value a cell's text was written from, which spares the
// conversion to its column's type (ConformCell) for a cell of that type
// already; kNone when the cell's maker did not say.
enum class CellKind : uint8_t { kNone, kInt, kUint, kFloat, kText, kDecimal };

struct Value {
  std::string data;
  bool is_null = false;
  CellKind kind = CellKind::kNone;
};

using Row = std::vector<Value>;

// A statement that yields rows, as text cells.
struct ResultSet {
  std::vector<Column> columns;
  std::vector<Row> rows;
};

// A SELECT whose rows went to the executor's row sink as they were
// produced (Executor::SetRowSink): nothing is left to hand back.
struct StreamedRows {};

// What one statement yields: rows, counts, or nothing at all.
using Result = std::variant<std::monostate, ExecResult, ResultSet, StreamedRows>;

}  // namespace brenvik::sql::executor
