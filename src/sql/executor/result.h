#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace brenvik::sql::executor {

// A statement that yields no rows: the counts that go into the OK packet.
struct ExecResult {
  uint64_t affected_rows = 0;
  uint64_t last_insert_id = 0;
};

struct Column {
  std::string name;
};

struct Value {
  std::string data;
  bool is_null = false;
};

using Row = std::vector<Value>;

// A statement that yields rows, as text cells.
struct ResultSet {
  std::vector<Column> columns;
  std::vector<Row> rows;
};

// What one statement yields: rows, counts, or nothing at all.
using Result = std::variant<std::monostate, ExecResult, ResultSet>;

}  // namespace brenvik::sql::executor
