#include "server/wire_columns.h"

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

}  // namespace brenvik::server
