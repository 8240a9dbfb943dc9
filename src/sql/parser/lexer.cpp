/*
 * Cuts an SQL string into tokens, one for each NextToken call, reading forward from pos_. Blanks
 * and comments are skipped first, then the first byte or two select the routine that finds where
 * the token ends. Tokens are built by Make, which also moves pos_ past them, so those routines
 * only peek ahead until they call it. A token's literal is a view: into the input where the text
 * can be used as it stands, into storage_ where it had to be decoded, or into the keyword table.
 * Failures come back as kError tokens.
 */
#include "sql/parser/lexer.h"

#include "common/server_version.h"

#include "sql/parser/keywords.h"

namespace brenvik::sql::parser {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsWordStart(char c) {
  // char may be signed, in which case bytes from 0x80 up are negative; the cast makes the range
  // test below work for them.
  auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c == '@' ||
         u >= 0x80;
}
bool IsWordByte(char c) { return IsWordStart(c) || IsDigit(c); }

// The bits of a b'0101' or 0b0101 literal as a "0x" literal of whole bytes
// (leading zero bits fill the first byte), so both forms share one path.
std::string BitsToHex(std::string_view bits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  // The first group takes the bits left over from a multiple of four, and later groups take four
  // each. For 10101 the remainder is 1, so the groups are 1 and 0101 and the result is 0x15. For
  // 101 there is a single group, 5, and the extra zero makes it 0x05.
  size_t first = bits.size() % 4;
  unsigned nibble = 0;
  size_t nibbles = (bits.size() + 3) / 4;
  if (nibbles % 2 != 0) out.push_back('0');
  for (size_t i = 0; i < bits.size(); ++i) {
    nibble = nibble << 1 | static_cast<unsigned>(bits[i] - '0');
    if ((i + 1) % 4 == first % 4) {
      out.push_back(kDigits[nibble]);
      nibble = 0;
    }
  }
  if (out.size() == 2) out += "00";
  return out;
}

// The byte as a Latin-1 character encoded in UTF-8.
std::string Latin1ToUtf8(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u < 0x80) return std::string(1, c);
  std::string out;
  // Two bytes suffice for values up to 0xFF: 0xE9 becomes 0xC3 0xA9.
  out.push_back(static_cast<char>(0xC0 | (u >> 6)));
  out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  return out;
}

}  // namespace

std::string_view Lexer::Keep(std::string s) {
  // Tokens keep views of the stored strings, so storage_ has to outlive them and must not relocate
  // earlier elements as it grows; a short string may hold its characters inside the object itself.
  storage_.push_back(std::move(s));
  return storage_.back();
}

Token Lexer::Make(TokenType type, size_t begin, size_t end) {
  Token t;
  t.type = type;
  t.begin = begin;
  t.end = end;
  t.source = sql_.substr(begin, end - begin);
  t.literal = t.source;
  pos_ = end;
  // Remembers where a name ended so that NextToken can tell a qualifying point from a decimal one.
  // Keywords count too, because LexWord calls this with kIdentifier before it looks the word up.
  if (type == TokenType::kIdentifier) name_end_ = end;
  return t;
}

Token Lexer::MakeError(LexError why, size_t begin, size_t end) {
  Token t = Make(TokenType::kError, begin, end);
  t.error = why;
  // Stands for the offending byte in readable form. The malformed-number callers replace it with
  // the whole source text.
  t.literal = Keep(Latin1ToUtf8(At(begin)));
  return t;
}

// Repeats until something other than a blank or comment is found, and returns false with `error`
// filled when a comment is not closed. A double minus opens a comment only before a blank or the
// end of input, so 5--3 stays two minus signs.
bool Lexer::SkipBlanksAndComments(Token& error) {
  for (;;) {
    char c = At(pos_);
    if (AtEnd(pos_)) {
      // An executable comment must be closed, as any other comment.
      if (!in_exec_comment_) return true;
      error = MakeError(LexError::kUnterminatedComment, pos_, sql_.size());
      return false;
    }
    if (IsBlank(c)) {
      ++pos_;
    } else if (c == '#' ||
               (c == '-' && At(pos_ + 1) == '-' && (AtEnd(pos_ + 2) || IsBlank(At(pos_ + 2))))) {
      while (!AtEnd(pos_) && At(pos_) != '\n') ++pos_;
    } else if (common::ExecutableComment exec = common::ReadExecutableComment(sql_.substr(pos_));
               c == '/' && exec.runs) {
      // Executable comment for this version: drop the markers and the
      // version number, read the code inside. One for a later version is
      // an ordinary comment (below).
      pos_ += exec.marker;
      // Kept in a member because the closing marker is normally met in a later call, after the
      // tokens inside have been returned.
      in_exec_comment_ = true;
    } else if (c == '/' && At(pos_ + 1) == '*') {
      size_t close = sql_.find("*/", pos_ + 2);
      if (close == std::string_view::npos) {
        error = MakeError(LexError::kUnterminatedComment, pos_, sql_.size());
        return false;
      }
      pos_ = close + 2;
    } else if (in_exec_comment_ && c == '*' && At(pos_ + 1) == '/') {
      // Checked ahead of each token, so the closing marker is not lexed as a multiplication and a
      // division. Outside an executable comment those two bytes are ordinary operators.
      pos_ += 2;
      in_exec_comment_ = false;
    } else {
      return true;
    }
  }
}

Token Lexer::NextToken() {
  Token error;
  if (!SkipBlanksAndComments(error)) return error;
  size_t begin = pos_;
  if (AtEnd(begin)) return Make(TokenType::kEOF, sql_.size(), sql_.size());
  char c = At(begin);
  // Both prefix tests come before the word test, since x and b also start words: x'41' would
  // otherwise become the name x followed by a string.
  if ((c == 'x' || c == 'X') && At(begin + 1) == '\'') return LexHexString(begin);
  if ((c == 'b' || c == 'B') && At(begin + 1) == '\'') return LexBitString(begin);
  if (IsWordStart(c)) return LexWord(begin);
  // A point right after a name qualifies it (t.9a is column 9a of t).
  const bool qualifies = c == '.' && name_end_ == begin;
  // A leading point starts a number when a digit follows and no name touches it: "t .5" holds the
  // number .5, while "t.5" gives a name, a point and the number 5.
  if (IsDigit(c) || (c == '.' && !qualifies && IsDigit(At(begin + 1)))) return LexNumber(begin);
  if (c == '\'' || c == '"' || c == '`') return LexQuoted(begin, c);
  return LexOperator(begin);
}

Token Lexer::LexWord(size_t begin) {
  size_t end = begin;
  while (!AtEnd(end) && IsWordByte(At(end))) ++end;
  Token t = Make(TokenType::kIdentifier, begin, end);
  if (const KeywordInfo* k = FindKeyword(t.source)) {
    t.type = TokenType::kKeyword;
    // The literal is the table's upper-case spelling, so "select" and "Select" both give SELECT,
    // while source keeps what was written.
    t.literal = k->word;
  }
  return t;
}

Token Lexer::LexNumber(size_t begin) {
  // A word that begins with digits is a name unless it is all digits or a
  // literal: 0x41 (hexadecimal), 0b101 (bits) or 1e5 (an exponent). So 9a,
  // 1e, 0x and 0xZZ are names, as is 0X41 (the prefixes are lower case).
  if (IsDigit(At(begin))) {
    size_t word_end = begin;
    while (!AtEnd(word_end) && IsWordByte(At(word_end))) ++word_end;
    std::string_view word = sql_.substr(begin, word_end - begin);
    auto all_of = [](std::string_view s, bool (*pred)(char)) {
      for (char c : s) {
        if (!pred(c)) return false;
      }
      return !s.empty();
    };
    if (word.size() > 2 && word[0] == '0' && word[1] == 'x' && all_of(word.substr(2), IsHexDigit)) {
      return Make(TokenType::kNumber, begin, word_end);
    }
    if (word.size() > 2 && word[0] == '0' && word[1] == 'b' &&
        all_of(word.substr(2), [](char c) { return c == '0' || c == '1'; })) {
      Token t = Make(TokenType::kNumber, begin, word_end);
      t.literal = Keep(BitsToHex(word.substr(2)));
      return t;
    }
    if (!all_of(word, IsDigit)) {
      // The loop stops inside the word because the test above has shown that it holds a byte other
      // than a digit.
      size_t digits = 0;
      while (IsDigit(word[digits])) ++digits;
      // A sign is not a word byte, so the word of 1e+5 is just 1e and the sign and digit have to
      // be looked up after it. In 1e5 the digit lies within the word.
      const bool exponent = (word[digits] == 'e' || word[digits] == 'E') &&
                            (digits + 1 == word.size() ? (At(word_end) == '+' || At(word_end) == '-') &&
                                                             IsDigit(At(word_end + 1))
                                                       : IsDigit(word[digits + 1]));
      if (!exponent) return Make(TokenType::kIdentifier, begin, word_end);
    }
  }
  size_t i = begin;
  while (IsDigit(At(i))) ++i;
  if (At(i) == '.') {
    ++i;
    while (IsDigit(At(i))) ++i;
  }
  char e = At(i);
  if ((e == 'e' || e == 'E') &&
      (IsDigit(At(i + 1)) || ((At(i + 1) == '+' || At(i + 1) == '-') && IsDigit(At(i + 2))))) {
    // Steps over the e and the sign or first digit after it; the loop takes the remaining digits.
    i += 2;
    while (IsDigit(At(i))) ++i;
  }
  if (At(i) == '.' || IsWordByte(At(i))) {
    // A second point (1.2.3), or letters right after a fraction or an
    // exponent (1.5a, 1e5x): no number, and no number followed by an alias.
    size_t end = i + 1;
    while (IsWordByte(At(end)) || At(end) == '.') ++end;
    Token t = MakeError(LexError::kMalformedNumber, begin, end);
    t.literal = t.source;
    return t;
  }
  return Make(TokenType::kNumber, begin, i);
}

Token Lexer::LexHexString(size_t begin) {
  size_t i = begin + 2;
  while (IsHexDigit(At(i))) ++i;
  // Two digits make one byte, so an odd count is malformed: x'4142' becomes 0x4142, x'414' is an
  // error. The error token runs through the next quote, or to the end of input, so that lexing
  // resumes after the literal.
  if (At(i) != '\'' || (i - begin - 2) % 2 != 0) {
    size_t end = i;
    while (!AtEnd(end) && At(end) != '\'') ++end;
    end = AtEnd(end) ? end : end + 1;
    Token t = MakeError(LexError::kMalformedNumber, begin, end);
    t.literal = t.source;
    return t;
  }
  Token t = Make(TokenType::kNumber, begin, i + 1);
  std::string_view digits = sql_.substr(begin + 2, i - begin - 2);
  if (digits.empty()) {
    // With no digits there is no number to write, so x'' becomes an empty string token.
    t.type = TokenType::kString;
    t.literal = std::string_view();
  } else {
    t.literal = Keep("0x" + std::string(digits));
  }
  return t;
}

Token Lexer::LexBitString(size_t begin) {
  size_t i = begin + 2;
  while (At(i) == '0' || At(i) == '1') ++i;
  // Any count of bits is accepted, unlike hexadecimal digits, because BitsToHex pads to whole
  // bytes. Another character before the closing quote is an error.
  if (At(i) != '\'') {
    size_t end = i;
    while (!AtEnd(end) && At(end) != '\'') ++end;
    end = AtEnd(end) ? end : end + 1;
    Token t = MakeError(LexError::kMalformedNumber, begin, end);
    t.literal = t.source;
    return t;
  }
  Token t = Make(TokenType::kNumber, begin, i + 1);
  std::string_view bits = sql_.substr(begin + 2, i - begin - 2);
  if (bits.empty()) {
    t.type = TokenType::kString;
    t.literal = std::string_view();
  } else {
    t.literal = Keep(BitsToHex(bits));
  }
  return t;
}

Token Lexer::LexQuoted(size_t begin, char quote) {
  const bool name = quote == '`';
  size_t i = begin + 1;
  size_t content = i;
  // Filled only once an escape or a doubled quote is met; until then the literal can be a slice of
  // the input. From the first change on, every further byte has to be appended: 'it''s' copies
  // "it", adds one quote, then adds "s".
  std::string decoded;
  bool changed = false;
  for (;;) {
    if (AtEnd(i)) {
      Token t = MakeError(name ? LexError::kUnterminatedName : LexError::kUnterminatedString,
                          begin, sql_.size());
      return t;
    }
    char c = At(i);
    if (c == quote) {
      // A quote ends the token unless another follows at once, so '' is empty and '''' holds one
      // quote.
      if (At(i + 1) != quote) break;
      if (!changed) decoded.assign(sql_.substr(content, i - content)), changed = true;
      decoded.push_back(quote);
      i += 2;
      continue;
    }
    // Taking two bytes at once keeps an escaped quote from ending the string. Back-quoted names
    // have no escapes, so there a backslash is an ordinary character. A backslash as the last byte
    // of input falls through and ends in the unterminated error.
    if (c == '\\' && !name && !AtEnd(i + 1)) {
      if (!changed) decoded.assign(sql_.substr(content, i - content)), changed = true;
      char n = At(i + 1);
      switch (n) {
        case '0': decoded.push_back('\0'); break;
        case 'b': decoded.push_back('\b'); break;
        case 'n': decoded.push_back('\n'); break;
        case 'r': decoded.push_back('\r'); break;
        case 't': decoded.push_back('\t'); break;
        case '\'': case '"': case '\\': decoded.push_back(n); break;
        // An unknown escape keeps its backslash, so '50\%' stays as written.
        default: decoded.push_back('\\'); decoded.push_back(n); break;
      }
      i += 2;
      continue;
    }
    if (changed) decoded.push_back(c);
    ++i;
  }
  Token t = Make(name ? TokenType::kIdentifier : TokenType::kString, begin, i + 1);
  // Quoted text is not looked up in the keyword table, so a back-quoted order remains an
  // identifier.
  t.back_quoted = name;
  t.literal = changed ? Keep(std::move(decoded)) : sql_.substr(content, i - content);
  return t;
}

// Takes the longest operator that fits, looking at the following byte before settling for a single
// one.
Token Lexer::LexOperator(size_t begin) {
  char c = At(begin);
  char n = At(begin + 1);
  auto one = [&](TokenType t) { return Make(t, begin, begin + 1); };
  auto two = [&](TokenType t) { return Make(t, begin, begin + 2); };
  switch (c) {
    case ',': return one(TokenType::kComma);
    case ';': return one(TokenType::kSemicolon);
    case '(': return one(TokenType::kLeftParen);
    case ')': return one(TokenType::kRightParen);
    case '[': return one(TokenType::kLeftBracket);
    case ']': return one(TokenType::kRightBracket);
    case '{': return one(TokenType::kLeftBrace);
    case '}': return one(TokenType::kRightBrace);
    case '.': return one(TokenType::kDot);
    case '*': return one(TokenType::kAsterisk);
    case '+': return one(TokenType::kPlus);
    case '-': return one(TokenType::kMinus);
    case '/': return one(TokenType::kSlash);
    case '%': return one(TokenType::kPercent);
    case '=': return one(TokenType::kEquals);
    case '?': return one(TokenType::kQuestionMark);
    case '^': return one(TokenType::kBitXor);
    case ':': return n == '=' ? two(TokenType::kAssign) : one(TokenType::kColon);
    case '!': return n == '=' ? two(TokenType::kNotEquals) : one(TokenType::kNot);
    case '&': return n == '&' ? two(TokenType::kAnd) : one(TokenType::kBitAnd);
    case '|': return n == '|' ? two(TokenType::kOr) : one(TokenType::kBitOr);
    case '<':
      // Tested before the two-byte form, which would otherwise split <=> into <= and >.
      if (n == '=' && At(begin + 2) == '>') return Make(TokenType::kNullSafeEquals, begin, begin + 3);
      if (n == '=') return two(TokenType::kLessThanOrEqual);
      if (n == '>') return two(TokenType::kNotEquals);
      if (n == '<') return two(TokenType::kBitShiftLeft);
      return one(TokenType::kLessThan);
    case '>':
      if (n == '=') return two(TokenType::kGreaterThanOrEqual);
      if (n == '>') return two(TokenType::kBitShiftRight);
      return one(TokenType::kGreaterThan);
    default:
      // Consumes just the one byte, so a further call continues with the next.
      return MakeError(LexError::kBadCharacter, begin, begin + 1);
  }
}

}  // namespace brenvik::sql::parser
