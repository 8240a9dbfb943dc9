#pragma once

#include <string>
#include <string_view>

#include "protocol/replies.h"
#include "sql/executor/result.h"

// Result columns between the executor's description and the protocol's
// column definition packet. Stateless.
namespace brenvik::server {

// The definition a client reads for `column`: catalog "def", the column's
// origin, type, length, flags, decimals and character set.
protocol::ColumnDefinition ToDefinition(const sql::executor::Column& column);

// `row` as a client reading results in `cs` receives it: the cells of
// every column of text (protocol::CarriesText) converted from UTF-8.
// Callers convert only when common::EncodesDifferently(cs).
sql::executor::Row RowForClient(const sql::executor::Row& row,
                                const std::vector<sql::executor::Column>& columns,
                                common::ClientCharset cs);

// The executor's description of a definition the session built itself.
sql::executor::Column FromDefinition(const protocol::ColumnDefinition& def);

// The bytes a non-null cell of `column` goes out as, in either protocol:
// a BIT(n) column's cell (its number as decimal digits) as the (n + 7) / 8
// bytes of that number, big endian, as clients read BIT values; every other
// cell as it is. `scratch` may hold the bytes returned.
std::string_view WireCell(const sql::executor::Column& column, std::string_view data,
                          std::string& scratch);

}  // namespace brenvik::server
