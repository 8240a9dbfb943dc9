/*
 * Converts each row's expression cells to their announced column types and, in the collecting
 * sink, charges the row's size to the statement before keeping it.
 */
#include "sql/executor/row_sink.h"

#include <fmt/format.h>

#include <utility>

#include "common/error_kind.h"
#include "sql/executor/result_columns.h"

namespace brenvik::sql::executor {

void ConformRow(const std::vector<Column>& columns, const std::vector<ColumnTyping>& typing,
                Row& row) {
  // The walk ends with the shortest of the three lists, so a cell without a typing entry stays as
  // it came.
  for (size_t j = 0; j < row.size() && j < columns.size() && j < typing.size(); ++j) {
    if (typing[j] == ColumnTyping::kConverted) ConformCell(columns[j], row[j]);
  }
}

common::Status CellDoesNotFit(const Column& settled) {
  return common::Status(
      common::ErrorKind::kNotSupportedYet,
      fmt::format("This version doesn't yet support a value that the type of result column "
                  "'{}' cannot carry",
                  settled.name));
}

common::Status CollectingSink::Begin(std::vector<Column> columns,
                                     std::vector<ColumnTyping> typing) {
  columns_ = std::move(columns);
  typing_ = std::move(typing);
  return {};
}

common::Status CollectingSink::Put(Row&& row) {
  ConformRow(columns_, typing_, row);
  // The size is taken after conversion, which may change a cell's text, and charged before the
  // push, so a row that the bound refuses is not kept.
  RETURN_IF_ERROR(held_.Add(RowBytes(row)));
  rows_.push_back(std::move(row));
  return {};
}

common::Status CollectingSink::End() { return {}; }

ResultSet CollectingSink::Take() {
  ResultSet rs;
  rs.columns = std::move(columns_);
  rs.rows = std::move(rows_);
  return rs;
}

size_t RowBytes(const Row& row) {
  size_t n = sizeof(Row) + row.size() * sizeof(Value);
  for (const Value& v : row) {
    // Text of up to 15 bytes is taken to sit inside the string object, which sizeof(Value) has
    // already counted.
    if (v.data.size() > 15) n += v.data.capacity();
  }
  return n;
}

}  // namespace brenvik::sql::executor
