#pragma once

#include <string_view>

#include "common/status.h"
#include "sql/parser/ast.h"

namespace brenvik::sql::parser {

// Parses the text of one SQL statement into its syntax tree.
//
// On success returns the statement's root; the tree owns copies of every
// text it needs, so `sql` may be dropped afterwards. After the statement
// only ";" (one or more) and blanks or comments may follow. On failure
// returns ErrorKind::kParse with the parser's plain message (no position, no
// prefix), for example "expected keyword, got 3", "unsupported statement:
// AND", "expected expression" or "unexpected LIMIT near 'LIMIT 1'". Input of
// any size or shape ends in a tree or an error: nesting of parentheses, NOT,
// unary minus and subqueries is limited to 256 levels and the tree's height
// to kMaxTreeHeight.
//
// Thread-safe: each call has its own lexer and parser.
[[nodiscard]] common::Result<StatementPtr> ParseSQL(std::string_view sql);

// Whether `sql` begins a CREATE PROCEDURE, FUNCTION, TRIGGER or EVENT whose
// compound body (BEGIN ... END, and the IF, CASE, LOOP, WHILE and REPEAT
// blocks inside it) is still open where the text ends: the text is the
// start of such a statement, not a whole one. Quotes, quoted names and
// comments are minded as by ParseSQL. Thread-safe.
bool EndsInsideCompoundBody(std::string_view sql);

// The nesting limit of parentheses, NOT, unary minus, subqueries and
// derived tables.
inline constexpr int kMaxNesting = 256;

}  // namespace brenvik::sql::parser
