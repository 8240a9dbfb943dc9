/*
 * Cuts a query text into statements and recognizes the two kinds of query that need other
 * handling: a DELIMITER command and the CREATE of a stored object. Splitting walks the text piece
 * by piece, so the scanner decides what is code. The results are views, so the query text must
 * outlive them.
 */
#include "server/statement_splitter.h"

#include <re2/re2.h>

#include "introspection/sql_scan.h"

namespace brenvik::server {

using introspection::EqualsNoCase;
using introspection::Piece;
using introspection::PieceKind;
using introspection::SqlWalker;
using introspection::StartsWithNoCase;
using introspection::ToUpperAscii;
using introspection::TrimSpace;

std::vector<std::string_view> SplitStatements(std::string_view query, std::string_view delimiter) {
  std::vector<std::string_view> statements;
  auto add = [&](size_t begin, size_t end) {
    std::string_view s = TrimSpace(query.substr(begin, end - begin));
    if (!s.empty()) statements.push_back(s);
  };
  size_t start = 0;
  SqlWalker walker(query);
  while (!walker.AtEnd()) {
    Piece piece = walker.Peek();
    if (piece.kind == PieceKind::kCode && !delimiter.empty() &&
        query.substr(piece.begin).starts_with(delimiter)) {
      add(start, piece.begin);
      start = piece.begin + delimiter.size();
      // The walker jumps over the whole delimiter, so with "$$" the second sign is not read as the
      // start of the next statement.
      walker.JumpTo(start);
      continue;
    }
    walker.Skip(piece);
  }
  // The last statement needs no delimiter; if only white space is left, add drops it.
  add(start, query.size());
  return statements;
}

std::optional<std::string_view> ParseDelimiterCommand(std::string_view trimmed_query) {
  constexpr std::string_view kWord = "DELIMITER ";
  if (!StartsWithNoCase(trimmed_query, kWord)) return std::nullopt;
  return TrimSpace(trimmed_query.substr(kWord.size()));
}

bool IsCreateObject(std::string_view masked_query) {
  // DEFINER = account may come before the object's word (a dump writes
  // it there); the account's quotes are blanks in the routing copy.
  static const RE2 kCreateObject(
      R"(^\s*CREATE\s+(OR\s+REPLACE\s+)?(DEFINER\s*=\s*[^\s@]*\s*(@\s*\S*)?\s+)?)"
      R"((PROCEDURE|FUNCTION|TRIGGER|VIEW|EVENT))");
  return RE2::PartialMatch(masked_query, kCreateObject);
}

}  // namespace brenvik::server
