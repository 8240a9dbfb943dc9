#pragma once

#include <string>
#include <string_view>

namespace brenvik::security {

// Screens a statement's text for shapes typical of injected SQL (UNION ALL
// SELECT with two FROMs, OR/AND with a number equal to a number, SLEEP or
// BENCHMARK with a number, EXTRACTVALUE/UPDATEXML calls, runs of CHAR(n),
// LOAD_FILE/INTO OUTFILE/INTO DUMPFILE, xp_/sp_ calls). True when the text
// is flagged; an empty text never is.
//
// It judges what a statement does, never the data it carries: the contents
// of string literals ('...', "..."), of hexadecimal and bit literals
// (X'...', 0x..., B'...', 0b...) whatever their length, of back-quoted
// names and of comments (-- ..., # ..., /* ... */) are masked out before
// screening, so 'Tom and 5=5', a 16-byte key written 0x..., or a table
// called `sp_log` never flags a statement.
//
// The patterns are compiled once, on first use; thread-safe.
bool CheckForSQLInjection(std::string_view text);

// The text with the contents of literals, back-quoted names and comments
// replaced by blanks (quotes and the 0x / 0b of a literal kept), as
// CheckForSQLInjection screens it.
std::string MaskLiteralsAndComments(std::string_view text);

}  // namespace brenvik::security
