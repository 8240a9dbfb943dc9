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

// The executor's description of a definition the session built itself.
sql::executor::Column FromDefinition(const protocol::ColumnDefinition& def);

// The bytes a non-null cell of `column` goes out as, in either protocol:
// a BIT(n) column's cell (its number as decimal digits) as the (n + 7) / 8
// bytes of that number, big endian, as clients read BIT values; every other
// cell as it is. `scratch` may hold the bytes returned.
std::string_view WireCell(const sql::executor::Column& column, std::string_view data,
                          std::string& scratch);

}  // namespace brenvik::server
