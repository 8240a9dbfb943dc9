#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brenvik::sql::parser {

// Kinds of token. The numbers are part of the parser's messages ("expected
// keyword, got 3"), so existing values never change; new kinds go at the end.
enum class TokenType : uint8_t {
  kError = 0,  // a byte that starts no token, or a malformed literal
  kEOF = 1,
  kWhitespace = 2,  // never produced
  kIdentifier = 3,  // a word that is not a keyword, or a back-quoted name
  kString = 4,      // a text in single or double quotes
  kNumber = 5,
  kKeyword = 6,
  kComma = 7,
  kSemicolon = 8,
  kLeftParen = 9,
  kRightParen = 10,
  kLeftBracket = 11,
  kRightBracket = 12,
  kLeftBrace = 13,
  kRightBrace = 14,
  kDot = 15,
  kAsterisk = 16,
  kPlus = 17,
  kMinus = 18,
  kSlash = 19,
  kPercent = 20,
  kEquals = 21,
  kNotEquals = 22,  // "!=" or "<>"
  kLessThan = 23,
  kGreaterThan = 24,
  kLessThanOrEqual = 25,
  kGreaterThanOrEqual = 26,
  kAnd = 27,  // "&&"
  kOr = 28,   // "||"
  kNot = 29,  // "!"
  kBitAnd = 30,
  kBitOr = 31,
  kBitXor = 32,
  kBitShiftLeft = 33,
  kBitShiftRight = 34,
  kColon = 35,
  kQuestionMark = 36,
  kNullSafeEquals = 37,  // "<=>"
  kAssign = 38,          // ":="
};

// Why the lexer produced a kError token.
enum class LexError : uint8_t {
  kNone,
  kBadCharacter,         // a byte that starts no token
  kUnterminatedString,   // a quoted text without its closing quote
  kUnterminatedName,     // a back-quoted name without its closing back quote
  kUnterminatedComment,  // "/*" without "*/"
  kMalformedNumber,      // a second point, or a bad hexadecimal literal
};

// One token of a statement. All views point into the statement text or into
// the lexer's own storage, and live as long as the `Lexer` that made them.
struct Token {
  TokenType type = TokenType::kEOF;
  LexError error = LexError::kNone;
  // True for a back-quoted name (type kIdentifier).
  bool back_quoted = false;
  // The token's value: a keyword upper-cased; an identifier as written; a
  // back-quoted name without its quotes; a string's content with escapes
  // applied; a number as written (a hexadecimal literal as "0x" and digits);
  // for an error token the offending byte as a Latin-1 character in UTF-8.
  std::string_view literal;
  // The exact source slice of the token, quotes included.
  std::string_view source;
  // Byte offsets of `source` in the statement text: [begin, end).
  size_t begin = 0;
  size_t end = 0;

  // The spelling of a word as the user wrote it: the source slice for a
  // keyword or plain identifier, the unquoted value for a back-quoted name.
  std::string_view Spelling() const {
    return type == TokenType::kKeyword ? source : literal;
  }
};

}  // namespace brenvik::sql::parser
