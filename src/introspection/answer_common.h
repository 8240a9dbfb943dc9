#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "protocol/replies.h"
#include "sql/parser/ast_expr.h"

// The building blocks every introspection answer shares: column
// definitions of the usual kinds, rows of text cells, and the LIKE and WHERE
// filters of the SHOW statements. Stateless; thread-safe.
namespace brenvik::introspection {

// A text column (VAR_STRING, the server's collation) of `length`.
protocol::ColumnDefinition TextColumn(std::string name, uint32_t length);
// A long text column (BLOB, the server's collation, length 65535).
protocol::ColumnDefinition LongTextColumn(std::string name);
// A numeric or time column: `type` LONGLONG, LONG, TINY or DATETIME,
// character set 63.
protocol::ColumnDefinition NumberColumn(std::string name, uint32_t length,
                                        uint8_t type = protocol::kTypeLongLong);
// A text column of time values (VAR_STRING, character set 63, length 20).
protocol::ColumnDefinition TimeTextColumn(std::string name);

// A row cell: the text, or NULL for nullopt.
using CellText = std::optional<std::string>;

// Appends one row; each cell takes the type of its column.
// REQUIRES: cells.size() == rs.columns.size().
void AddRow(protocol::ResultSet& rs, std::vector<CellText> cells);

// How a SHOW narrows its rows.
struct ShowFilter {
  // LIKE 'pattern': matched against the first column of each row, with "\"
  // as the escape character.
  std::optional<std::string> like;
  // Whether LIKE ignores ASCII letter case (variable names do).
  bool like_ignores_case = false;
  // WHERE expr: evaluated over each row, its columns named by the answer's
  // column labels. Borrowed; null when none.
  const sql::parser::Expr* where = nullptr;
};

// Keeps the rows of `rs` that pass `filter`. Fails with the WHERE
// condition's compile or evaluation error (an unknown column, a bad value).
common::Status ApplyShowFilter(protocol::ResultSet& rs, const ShowFilter& filter);

// Whether the whole of `text` matches the LIKE `pattern` ("%" any run, "_"
// one character, "\" escapes the next character).
bool MatchesLike(std::string_view pattern, std::string_view text, bool ignore_case);

}  // namespace brenvik::introspection
