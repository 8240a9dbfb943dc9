#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "sql/parser/token.h"

namespace brenvik::sql::parser {

// Splits the text of one SQL statement into tokens, in one forward pass.
//
// Lexical rules: blanks are space, tab, carriage return and line feed;
// "#" and "-- " comments run to the end of the line and "/* ... */" comments
// are skipped, while the content of "/*! ... */" (after an optional version
// number) is lexed as ordinary text. Words are letters, digits, "_", "$",
// "@" and every byte of 0x80 and above; a word found in the keyword table is
// a keyword, and a word that begins with digits is a name unless it is a
// number (9a and 1e are names). Numbers may have a fraction, a leading point
// (.5) and an exponent; letters right after a number's fraction or exponent
// (1.5a) make a malformed number. 0x1F and X'1F' are hexadecimal literals,
// 0b101 and b'101' bit literals (given as the "0x" literal of their bytes). Strings in single or
// double quotes take backslash escapes and doubled quotes; back-quoted names
// take doubled back quotes only. The lexer never fails: malformed input
// becomes a kError token whose `error` says why.
//
// The lexer borrows `sql`, which must outlive it and every token it returns.
// Owned by one parse; not thread-safe.
class Lexer {
 public:
  explicit Lexer(std::string_view sql) : sql_(sql) {}
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // Returns the next token; kEOF at the end of the text and on every later
  // call.
  Token NextToken();

  std::string_view text() const { return sql_; }

 private:
  char At(size_t i) const { return i < sql_.size() ? sql_[i] : '\0'; }
  bool AtEnd(size_t i) const { return i >= sql_.size(); }
  // Skips blanks and comments. Returns false (and fills `error`) when an
  // unterminated comment runs to the end of the text.
  bool SkipBlanksAndComments(Token& error);
  Token Make(TokenType type, size_t begin, size_t end);
  Token MakeError(LexError why, size_t begin, size_t end);
  Token LexWord(size_t begin);
  Token LexNumber(size_t begin);
  Token LexHexString(size_t begin);
  Token LexBitString(size_t begin);
  Token LexQuoted(size_t begin, char quote);
  Token LexOperator(size_t begin);
  // Keeps `s` alive for the lexer's lifetime and returns a view of it.
  std::string_view Keep(std::string s);

  std::string_view sql_;
  size_t pos_ = 0;
  bool in_exec_comment_ = false;  // inside "/*! ... */"
  // Where the last identifier or keyword token ended (a point right there
  // qualifies a name instead of starting a number).
  size_t name_end_ = std::string_view::npos;
  // Decoded values that differ from their source bytes; a deque keeps the
  // strings' addresses stable as it grows.
  std::deque<std::string> storage_;
};

}  // namespace brenvik::sql::parser
