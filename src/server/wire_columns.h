#pragma once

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

}  // namespace brenvik::server
