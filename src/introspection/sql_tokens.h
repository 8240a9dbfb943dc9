#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace brenvik::introspection {

enum class TokenKind : uint8_t {
  kWord,      // a run of letters, digits, "_", "$" and bytes >= 0x80
  kName,      // a back-quoted name; `text` without the quotes
  kString,    // a string literal; `text` with its escapes applied
  kVariable,  // "@name" or "@@[scope.]name", as written
  kSymbol,    // any other single byte of code
};

struct SqlToken {
  TokenKind kind = TokenKind::kSymbol;
  std::string text;

  // A word or a back-quoted name: what may stand for an identifier.
  bool IsIdentifier() const { return kind == TokenKind::kWord || kind == TokenKind::kName; }
  // An unquoted word equal to `keyword` without regard to letter case.
  bool IsKeyword(std::string_view keyword) const;
  bool IsSymbol(char c) const {
    return kind == TokenKind::kSymbol && text.size() == 1 && text[0] == c;
  }
};

// The tokens of one statement for the session's own handlers (USE, KILL,
// the table-maintenance statements, the select short-cuts), which read
// their few words themselves. White space and comments are skipped; the
// contents of executable comments are read as code (see sql_scan.h).
// Fails with kParse "unterminated string" or "unterminated quoted name".
common::Result<std::vector<SqlToken>> TokenizeStatement(std::string_view statement);

// Drops trailing ";" symbols (a statement may end with one).
void DropTrailingSemicolons(std::vector<SqlToken>& tokens);

}  // namespace brenvik::introspection
