#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace brenvik::server {

// Splits the text of one query command into its statements at `delimiter`.
//
// A delimiter counts only in code: never inside a string literal, a quoted
// name or a comment (see sql_scan.h), and it is compared byte for byte,
// letter case significant; an empty delimiter never splits. Returns the
// statements in order, each trimmed of white space and never empty (two
// delimiters in a row, a trailing delimiter or only white space give no
// statement). The views point into `query`. Keeps no state.
std::vector<std::string_view> SplitStatements(std::string_view query, std::string_view delimiter);

// When the trimmed query is a DELIMITER command ("DELIMITER " in any letter
// case, then the new delimiter), returns the new delimiter as written,
// trimmed; an empty result means "keep the delimiter". Otherwise nullopt:
// "DELIMITER" alone is no such command.
std::optional<std::string_view> ParseDelimiterCommand(std::string_view trimmed_query);

// Whether the routing copy of a whole query (MaskForRouting) is the CREATE
// of a procedure, function, trigger, view or event, which is kept whole
// instead of being split at its inner delimiters.
bool IsCreateObject(std::string_view masked_query);

}  // namespace brenvik::server
