/*
 * Turns one statement into words, names, strings, variables and symbols. TokenizeStatement lets
 * SqlWalker find where literals and comments end, decodes quoted pieces with Unquote, and measures
 * code tokens with CodeTokenEnd, since the walker hands out code one byte at a time. The first
 * unterminated literal or name ends the work with an error, and no tokens are returned.
 */
#include "introspection/sql_tokens.h"

#include "introspection/sql_scan.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;

// A back-quoted `use` is a kName and so never matches a keyword.
bool SqlToken::IsKeyword(std::string_view keyword) const {
  return kind == TokenKind::kWord && EqualsNoCase(text, keyword);
}

namespace {

bool IsWordByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u == '$' || u >= 0x80;
}

char Unescape(char c) {
  switch (c) {
    case '0':
      return '\0';
    case 'b':
      return '\b';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'Z':
      return '\x1A';
    default:
      return c;
  }
}

// The value of a complete quoted piece (quotes included in `raw`).
std::string Unquote(std::string_view raw, bool backslash_escapes) {
  char quote = raw.front();
  // Needs both quotes present: with a one-byte `raw` the length would wrap around, so the caller
  // rules out unterminated pieces first.
  std::string_view body = raw.substr(1, raw.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (backslash_escapes && c == '\\' && i + 1 < body.size()) {
      char next = body[++i];
      // \% and \_ keep their backslash: they matter only to LIKE.
      if (next == '%' || next == '_') out.push_back('\\');
      // Unescape returns % and _ unchanged, so a\_b stays four bytes while a\nb becomes three.
      out.push_back(Unescape(next));
    } else if (c == quote && i + 1 < body.size() && body[i + 1] == quote) {
      out.push_back(quote);
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The end of a code token that begins at `pos`.
size_t CodeTokenEnd(std::string_view text, size_t pos, TokenKind& kind) {
  size_t i = pos;
  if (text[i] == '@') {
    kind = TokenKind::kVariable;
    ++i;
    // A dot joins a token only in a variable: @@global.x is one token, but db.t is three.
    if (i < text.size() && text[i] == '@') ++i;
    while (i < text.size() && (IsWordByte(text[i]) || text[i] == '.')) ++i;
    return i;
  }
  if (IsWordByte(text[i])) {
    kind = TokenKind::kWord;
    while (i < text.size() && IsWordByte(text[i])) ++i;
    return i;
  }
  kind = TokenKind::kSymbol;
  return i + 1;
}

}  // namespace

common::Result<std::vector<SqlToken>> TokenizeStatement(std::string_view statement) {
  std::vector<SqlToken> tokens;
  SqlWalker walker(statement);
  while (!walker.AtEnd()) {
    Piece piece = walker.Peek();
    std::string_view raw = statement.substr(piece.begin, piece.end - piece.begin);
    switch (piece.kind) {
      case PieceKind::kComment:
      case PieceKind::kCommentMarker:
        walker.Skip(piece);
        continue;
      case PieceKind::kString:
        if (!piece.terminated) return Error(ErrorKind::kParse, "unterminated string");
        tokens.push_back({TokenKind::kString, Unquote(raw, true)});
        walker.Skip(piece);
        continue;
      case PieceKind::kQuotedName:
        if (!piece.terminated) return Error(ErrorKind::kParse, "unterminated quoted name");
        tokens.push_back({TokenKind::kName, Unquote(raw, false)});
        walker.Skip(piece);
        continue;
      case PieceKind::kCode:
        break;
    }
    if (IsSpace(statement[piece.begin])) {
      walker.Skip(piece);
      continue;
    }
    TokenKind kind;
    size_t end = CodeTokenEnd(statement, piece.begin, kind);
    // A code token never swallows the start of a literal or comment: the
    // bytes it covers are all word bytes, "@", "." or one symbol.
    tokens.push_back({kind, std::string(statement.substr(piece.begin, end - piece.begin))});
    // The piece covers one byte but the token may cover more. Jumping is enough because no marker
    // lies inside a token to change the walker's state.
    walker.JumpTo(end);
  }
  return tokens;
}

// A statement of nothing but semicolons ends up as an empty vector; semicolons before other tokens
// stay.
void DropTrailingSemicolons(std::vector<SqlToken>& tokens) {
  while (!tokens.empty() && tokens.back().IsSymbol(';')) tokens.pop_back();
}

}  // namespace brenvik::introspection
