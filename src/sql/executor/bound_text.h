#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sql/executor/param_value.h"
#include "sql/executor/statement_context.h"

namespace brenvik::sql::executor {

// The text of a statement with its bound values in place of its "?"
// placeholders, for the binary log: `rendered` is the statement as its
// tree renders it, `params` the values in placeholder order. Each "?"
// outside a string literal or quoted name becomes the SQL literal of its
// value (NULL, a number, a quoted and escaped text, X'..' for bytes); a
// placeholder without a value stays "?". The values never reach the text
// that runs: execution binds them as typed values.
std::string SubstituteParams(std::string_view rendered, std::span<const ParamValue> params);

// The text the binary log records for the statement of `ctx`: the form a
// handler set (ctx.binlog_text), else its rendering with its bound values
// in place (SubstituteParams), made here, once per logged statement.
std::string BinlogText(const StatementContext& ctx);

}  // namespace brenvik::sql::executor
