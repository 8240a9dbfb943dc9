#pragma once

#include <string>
#include <string_view>

namespace brenvik::security {

// Screens a statement's text for shapes typical of injected SQL (UNION ALL
// SELECT with two FROMs, OR/AND with a number equal to a number, SLEEP or
// BENCHMARK with a number, EXTRACTVALUE/UPDATEXML calls, long 0x hex
// numbers, runs of CHAR(n), LOAD_FILE/INTO OUTFILE/INTO DUMPFILE, xp_/sp_
// calls). True when the text is flagged; an empty text never is.
//
// String literals ('...', "...") and comments (-- ..., # ..., /* ... */)
// are masked out before screening, so data inside a literal (such as
// 'Tom and 5=5' or a long hex text) never flags a statement. Back-quoted
// names are screened as written.
//
// The patterns are compiled once, on first use; thread-safe.
bool CheckForSQLInjection(std::string_view text);

// The text with the contents of string literals and comments replaced by
// blanks (quotes kept), as CheckForSQLInjection screens it.
std::string MaskLiteralsAndComments(std::string_view text);

}  // namespace brenvik::security
