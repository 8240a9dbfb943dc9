/*
 * Converts between the executor's result columns and the protocol's column definitions, and
 * prepares cell data for the client. Definitions are copied field by field in both directions,
 * while cells are changed only where the character set or the BIT type calls for it.
 */
#include "server/wire_columns.h"

#include <charconv>
#include <cstdint>

namespace brenvik::server {

protocol::ColumnDefinition ToDefinition(const sql::executor::Column& column) {
  protocol::ColumnDefinition def;
  def.schema = column.schema;
  def.table = column.table;
  def.org_table = column.org_table;
  def.name = column.name;
  def.org_name = column.org_name;
  def.character_set = column.charset;
  def.column_length = column.length;
  def.type = static_cast<uint8_t>(column.type);
  def.flags = column.flags;
  def.decimals = column.decimals;
  return def;
}

// Works on a copy, so the given row stays in UTF-8. NULL cells and columns that carry no text are
// left alone, as are cells beyond the column list.
sql::executor::Row RowForClient(const sql::executor::Row& row,
                                const std::vector<sql::executor::Column>& columns,
                                common::ClientCharset cs) {
  sql::executor::Row out = row;
  for (size_t i = 0; i < out.size() && i < columns.size(); ++i) {
    if (!out[i].is_null && protocol::CarriesText(columns[i].charset)) {
      out[i].data = common::EncodeFromUtf8(cs, out[i].data);
    }
  }
  return out;
}

sql::executor::Column FromDefinition(const protocol::ColumnDefinition& def) {
  sql::executor::Column column;
  column.name = def.name;
  column.type = static_cast<sql::executor::ColumnType>(def.type);
  column.length = def.column_length;
  column.decimals = def.decimals;
  column.flags = def.flags;
  column.charset = def.character_set;
  column.schema = def.schema;
  column.table = def.table;
  column.org_table = def.org_table;
  column.org_name = def.org_name;
  return column;
}

// The result points into data or scratch, so both must stay unchanged while it is used. Data that
// is not wholly a decimal number is returned as it is.
std::string_view WireCell(const sql::executor::Column& column, std::string_view data,
                          std::string& scratch) {
  if (column.type != sql::executor::ColumnType::kBit) return data;
  uint64_t v = 0;
  const char* end = data.data() + data.size();
  auto r = std::from_chars(data.data(), end, v);
  if (r.ec != std::errc() || r.ptr != end) return data;
  const uint32_t bits = column.length == 0 ? 1 : (column.length > 64 ? 64 : column.length);
  const uint32_t bytes = (bits + 7) / 8;
  scratch.clear();
  // Writes the highest byte first: for a length of 10, "513" takes two bytes, 0x02 and 0x01.
  for (uint32_t i = bytes; i > 0; --i) scratch.push_back(static_cast<char>((v >> (8 * (i - 1))) & 0xFF));
  return scratch;
}

}  // namespace brenvik::server
