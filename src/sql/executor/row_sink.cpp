#include "sql/executor/row_sink.h"

#include <fmt/format.h>

#include <utility>

#include "common/error_kind.h"
#include "sql/executor/result_columns.h"

namespace brenvik::sql::executor {

std::vector<Column> SettleColumns(const std::vector<Column>& columns,
                                  const std::vector<ColumnTyping>& typing,
                                  std::span<const Row> rows) {
  std::vector<Column> out = columns;
  for (size_t j = 0; j < out.size() && j < typing.size(); ++j) {
    if (typing[j] == ColumnTyping::kFixed) continue;
    ResultKind kind;
    bool floats = false;
    for (const Row& r : rows) {
      if (j >= r.size() || r[j].is_null) continue;
      kind.Add(r[j]);
      if (r[j].kind == CellKind::kFloat) floats = true;
    }
    if (typing[j] == ColumnTyping::kDecimalUnlessFloat && !floats) continue;
    Column c = kind.ToColumn(out[j].name);
    out[j] = std::move(c);
  }
  return out;
}

bool CellFits(const Column& settled, ColumnTyping typing, const Value& cell) {
  if (typing == ColumnTyping::kFixed || cell.is_null || cell.kind == CellKind::kNone) return true;
  switch (settled.type) {
    case ColumnType::kLongLong:
      if (cell.kind == CellKind::kInt) {
        // A column of unsigned values only is announced UNSIGNED.
        return (settled.flags & column_flag::kUnsigned) == 0 || !cell.data.starts_with('-');
      }
      return cell.kind == CellKind::kUint;
    case ColumnType::kDouble:
      return cell.kind != CellKind::kText;
    case ColumnType::kNewDecimal:
      return cell.kind != CellKind::kFloat && cell.kind != CellKind::kText;
    default:
      break;
  }
  if (settled.charset == kCharsetBinary) return true;
  return cell.kind != CellKind::kText || IsValidUtf8(cell.data);
}

common::Status CellDoesNotFit(const Column& settled) {
  return common::Status(
      common::ErrorKind::kNotSupportedYet,
      fmt::format("This version doesn't yet support a result column whose values change kind "
                  "after its first rows were sent (column '{}')",
                  settled.name));
}

common::Status CollectingSink::Begin(std::vector<Column> columns,
                                     std::vector<ColumnTyping> typing) {
  columns_ = std::move(columns);
  typing_ = std::move(typing);
  return {};
}

common::Status CollectingSink::Put(Row&& row) {
  RETURN_IF_ERROR(held_.Add(RowBytes(row)));
  rows_.push_back(std::move(row));
  return {};
}

common::Status CollectingSink::End() { return {}; }

ResultSet CollectingSink::Take() {
  ResultSet rs;
  rs.columns = SettleColumns(columns_, typing_, rows_);
  rs.rows = std::move(rows_);
  return rs;
}

size_t RowBytes(const Row& row) {
  size_t n = sizeof(Row) + row.size() * sizeof(Value);
  for (const Value& v : row) {
    if (v.data.size() > 15) n += v.data.capacity();
  }
  return n;
}

}  // namespace brenvik::sql::executor
