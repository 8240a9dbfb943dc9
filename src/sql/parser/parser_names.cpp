// Pieces shared by the definition, administrative and account grammars:
// names, accounts, literals, normalised token text and the options that
// may stand between CREATE/ALTER and the object word.

#include <fmt/format.h>

#include <cctype>
#include <limits>

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"
#include "sql/parser/render.h"

namespace brenvik::sql::parser {

// Reads the small pieces that larger grammar rules are built from, and turns some of them back
// into text of one fixed form. The readers check the current token, copy its text and only then
// call Next, because cur() refers to a slot of the moving token window. On a mismatch they return
// an error with the offending token still current, so that Fail and FailExpected can report on it.
// Definers and token runs are written out again with quotes and blanks placed so that the result
// can be lexed once more.
common::Unexpected UnsupportedForm(std::string_view form) {
  return common::Error(common::ErrorKind::kParse,
                       fmt::format("unsupported statement form: {}", form));
}

// Inserts `part` uncut, so callers pass it through Clip first.
common::Unexpected WrongTableName(std::string_view part) {
  return common::Error(common::ErrorKind::kWrongTableName,
                       fmt::format("Incorrect table name '{}'", part));
}

std::string Parser::Clip(std::string_view text) {
  constexpr size_t kMax = 64;
  if (text.size() <= kMax) return std::string(text);
  // Steps back while the first byte to be cut is a UTF-8 continuation byte (10xxxxxx), so no
  // character is split. With a three-byte character at offsets 63 to 65, n goes from 64 to 63 and
  // the whole character is dropped. The dots come on top, so the result can reach 67 bytes.
  size_t n = kMax;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n)) + "...";
}

bool Parser::IsAnyWord(int ahead, std::string_view upper) const {
  return IsKw(ahead, upper) || IsWord(ahead, upper);
}

Result<std::string> Parser::ParseNamePart(std::string_view error) {
  if (!IsName(0) || cur().literal.empty()) return FailExpected(std::string(error));
  std::string name(cur().Spelling());
  Next();
  return name;
}

// The result is one string, so a point in it must be the separator and nothing else. Unlike
// ParseTableName, this fails on a third part: "a.b.c" is an error at the second point.
Result<std::string> Parser::ParseJoinedName(std::string_view error) {
  ASSIGN_OR_RETURN(std::string name, ParseNamePart(error));
  if (CurIs(TokenType::kDot)) {
    Next();
    if (!IsNameAfterDot(0) || cur().literal.empty()) {
      return FailExpected(fmt::format("expected name after '{}.'", Clip(name)));
    }
    std::string second(cur().Spelling());
    Next();
    if (CurIs(TokenType::kDot)) {
      return Fail(fmt::format("unexpected '.' after {}.{}", Clip(name), Clip(second)));
    }
    // A point inside a back-quoted part would make "db.t" ambiguous.
    if (name.find('.') != std::string::npos) return WrongTableName(Clip(name));
    if (second.find('.') != std::string::npos) return WrongTableName(Clip(second));
    return name + "." + second;
  }
  if (name.find('.') != std::string::npos) return WrongTableName(Clip(name));
  return name;
}

// Reads at least one name; a trailing comma fails, because a name must follow it.
Result<std::vector<std::string>> Parser::ParseJoinedNameList(std::string_view error) {
  std::vector<std::string> names;
  for (;;) {
    ASSIGN_OR_RETURN(std::string name, ParseJoinedName(error));
    names.push_back(std::move(name));
    if (!CurIs(TokenType::kComma)) return names;
    Next();
  }
}

namespace {

// True for a lone "@" as well as for "@h" read as one word.
bool IsBareAt(const Token& t) {
  return t.type == TokenType::kIdentifier && !t.back_quoted && t.literal.starts_with('@');
}

}  // namespace

Result<Account> Parser::ParseAccount() {
  const Token& t = cur();
  Account a;
  bool host_follows = false;
  if (t.type == TokenType::kString || (t.type == TokenType::kIdentifier && t.back_quoted)) {
    a.user = std::string(t.literal);
  } else if (t.type == TokenType::kIdentifier && !t.literal.starts_with('@')) {
    // u@h is one word to the lexer.
    std::string_view w = t.literal;
    // "u@h" splits into user "u" and host "h". For "u@" the host part is empty, which means that
    // the host is the next token, as in u@'h'. Without an "@" the whole word is the user.
    size_t at = w.find('@');
    a.user = std::string(w.substr(0, at));
    if (at != std::string_view::npos) {
      a.host = std::string(w.substr(at + 1));
      host_follows = a.host.empty();
    }
  } else if (IsName(0)) {
    a.user = std::string(t.Spelling());
  } else {
    return FailExpected("expected user name");
  }
  Next();
  if (!host_follows && IsBareAt(cur())) {
    // After a quoted user, "@h" is one token and holds the host already. A lone "@" only announces
    // it, and the host is read from the token after it.
    if (cur().literal.size() > 1) {
      a.host = std::string(cur().literal.substr(1));
      Next();
      return a;
    }
    host_follows = true;
    Next();
  }
  if (!host_follows) return a;
  const Token& h = cur();
  if (h.type == TokenType::kString || (h.type == TokenType::kIdentifier && !IsBareAt(h)) ||
      IsName(0)) {
    // The literal of a keyword is its upper-case text, so Spelling is used for a host that is a
    // keyword.
    a.host = std::string(h.type == TokenType::kKeyword ? h.Spelling() : h.literal);
    Next();
    return a;
  }
  return FailExpected("expected host name after @");
}

Result<std::string> Parser::ParseDefinerValue() {
  // Only the bare word matches. A back-quoted `CURRENT_USER` goes through ParseAccount and comes
  // out in string quotes, which keeps an account of that name distinct from the function.
  if (CurWord("CURRENT_USER")) {
    Next();
    // The parentheses are taken only as a pair; a "(" without ")" right after it is left to the
    // caller.
    if (CurIs(TokenType::kLeftParen) && Is(1, TokenType::kRightParen)) Skip(2);
    return std::string("CURRENT_USER");
  }
  ASSIGN_OR_RETURN(Account a, ParseAccount());
  std::string out;
  WriteStringLiteral(out, a.user);
  // An empty host adds no "@" part, so the output is 'u' alone rather than 'u'@''.
  if (!a.host.empty()) {
    out.push_back('@');
    WriteStringLiteral(out, a.host);
  }
  return out;
}

Result<std::string> Parser::ParseStringValue(std::string_view error) {
  if (!CurIs(TokenType::kString)) return FailExpected(std::string(error));
  std::string value(cur().literal);
  Next();
  return value;
}

Result<uint64_t> Parser::ParseUnsigned(std::string_view error) {
  const Token& t = cur();
  if (t.type != TokenType::kNumber || t.literal.empty()) return FailExpected(std::string(error));
  uint64_t v = 0;
  for (char c : t.literal) {
    // Number tokens with a point, sign or exponent, such as 1.5 or 1e3, are refused here.
    if (c < '0' || c > '9') return Fail(std::string(error));
    auto d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. The maximum is
    // 18446744073709551615: with v = 1844674407370955161, digit 5 gives a limit equal to v and
    // passes, while digit 6 gives a limit one lower and fails.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) {
      return Fail(fmt::format("number out of range: {}", t.literal.substr(0, 40)));
    }
    v = v * 10 + d;
  }
  Next();
  return v;
}

void Parser::SkipEquals() {
  if (CurIs(TokenType::kEquals)) Next();
}

namespace {

bool IsWordToken(const Token& t) {
  return t.type == TokenType::kKeyword || t.type == TokenType::kIdentifier;
}

bool IsQuotedToken(const Token& t) {
  return t.type == TokenType::kString || (t.type == TokenType::kIdentifier && t.back_quoted);
}

bool IsLoneAt(const Token& t) {
  return t.type == TokenType::kIdentifier && !t.back_quoted && t.literal == "@";
}

// One token as normalised text; re-lexing the text gives the same token.
void WriteToken(std::string& out, const Token& t) {
  switch (t.type) {
    case TokenType::kKeyword:
    case TokenType::kNumber:
      out += t.literal;
      return;
    case TokenType::kString:
      WriteStringLiteral(out, t.literal);
      return;
    case TokenType::kIdentifier:
      if (!t.back_quoted) {
        // Bare names keep their source text, while keywords above are written from the upper-case
        // literal.
        out += t.source;
        return;
      }
      out.push_back('`');
      for (char c : t.literal) {
        // A back quote inside the name is doubled, so that it does not end the name when read
        // again.
        if (c == '`') out.push_back('`');
        out.push_back(c);
      }
      out.push_back('`');
      return;
    default:
      out += t.source;
      return;
  }
}

// Whether `t` is written right after the previous token, without a blank.
// Only joins that the lexer splits back the same way are made.
enum class Join : uint8_t { kNone, kOpenParen, kDotAfterWord, kAtAfterQuoted };

// Tokens are separated by a blank unless a rule here joins them: "f ( a , b )" becomes "f (a, b)",
// and "db . t" becomes "db.t".
bool Glued(Join prev, const Token& t, bool prev_word, bool prev_quoted) {
  if (prev == Join::kOpenParen) return true;
  if (t.type == TokenType::kRightParen || t.type == TokenType::kComma) return true;
  if (t.type == TokenType::kDot && prev_word) return true;
  // A number after the point is not joined to it and keeps its blank.
  if (prev == Join::kDotAfterWord && (IsWordToken(t) || t.type == TokenType::kAsterisk)) {
    return true;
  }
  // After a bare word the "@" stays apart, since "u@" would be read back as one word.
  if (IsLoneAt(t) && prev_quoted) return true;
  if (prev == Join::kAtAfterQuoted && IsQuotedToken(t)) return true;
  return false;
}

}  // namespace

Result<std::string> Parser::NormalisedText(std::initializer_list<std::string_view> stop_keywords) {
  std::string out;
  int depth = 0;
  Join prev = Join::kNone;
  bool prev_word = false;
  bool prev_quoted = false;
  while (!CurIs(TokenType::kEOF) && !CurIs(TokenType::kSemicolon)) {
    const Token& t = cur();
    // The message can be empty because Fail reports the lexer's reason for an error token.
    if (t.type == TokenType::kError) return Fail("");
    // Stop words count only outside parentheses and only as keyword tokens, whose literal is
    // upper-case; the caller has to pass them in upper case. A stop word at the very start gives
    // an empty text.
    if (depth == 0 && t.type == TokenType::kKeyword) {
      bool stop = false;
      for (std::string_view k : stop_keywords) stop = stop || t.literal == k;
      if (stop) break;
    }
    // This ")" belongs to the caller, so it is left unread; leaving before the decrement also
    // keeps depth from going negative.
    if (t.type == TokenType::kRightParen && depth == 0) break;
    if (t.type == TokenType::kLeftParen) ++depth;
    if (t.type == TokenType::kRightParen) --depth;
    bool glued = !out.empty() && Glued(prev, t, prev_word, prev_quoted);
    if (!out.empty() && !glued) out.push_back(' ');
    WriteToken(out, t);
    if (t.type == TokenType::kLeftParen) {
      prev = Join::kOpenParen;
    } else if (t.type == TokenType::kDot && prev_word && glued) {
      // The states for "." and "@" are set only if that token was itself joined to the one before,
      // so a free-standing "." does not pull in the next word. prev_word and prev_quoted still
      // describe the previous token here and are updated afterwards.
      prev = Join::kDotAfterWord;
    } else if (IsLoneAt(t) && prev_quoted && glued) {
      prev = Join::kAtAfterQuoted;
    } else {
      prev = Join::kNone;
    }
    prev_word = IsWordToken(t);
    prev_quoted = IsQuotedToken(t);
    Next();
  }
  return out;
}

// The current token must be "(", as the loop ends once depth is back at zero. For "(a (b) c)"
// depth goes 1, 2, 1, 0. A ")" inside a string is part of that token and does not count.
Status Parser::SkipParenthesised() {
  int depth = 0;
  do {
    if (CurIs(TokenType::kEOF) || CurIs(TokenType::kSemicolon)) return FailExpected("expected )");
    if (CurIs(TokenType::kError)) return Fail("");
    if (CurIs(TokenType::kLeftParen)) ++depth;
    if (CurIs(TokenType::kRightParen)) --depth;
    Next();
  } while (depth > 0);
  return Status::OK();
}

Status Parser::ParseObjectOptions(ObjectOptions& opts) {
  // The clauses may come in any order; a repeated one overwrites the earlier value. The first
  // token that starts none of them ends the loop and stays current.
  for (;;) {
    // The "=" is required in the look-ahead, so the word alone is not consumed as a clause.
    if (CurWord("ALGORITHM") && Is(1, TokenType::kEquals)) {
      Skip(2);
      if (!CurWord("UNDEFINED") && !CurWord("MERGE") && !CurWord("TEMPTABLE")) {
        return FailExpected("expected UNDEFINED, MERGE or TEMPTABLE after ALGORITHM =");
      }
      // Got returns a bare word in the letter case it was written in, so the value is upper-cased
      // to give one stored form.
      opts.algorithm = Got();
      for (char& c : opts.algorithm) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      Next();
    } else if (CurWord("DEFINER") && Is(1, TokenType::kEquals)) {
      Skip(2);
      ASSIGN_OR_RETURN(opts.definer, ParseDefinerValue());
    } else if (CurWord("SQL") && IsWord(1, "SECURITY")) {
      Skip(2);
      if (!CurWord("DEFINER") && !CurWord("INVOKER")) {
        return FailExpected("expected DEFINER or INVOKER after SQL SECURITY");
      }
      opts.sql_security = CurWord("DEFINER") ? "DEFINER" : "INVOKER";
      Next();
    } else {
      return Status::OK();
    }
  }
}

Status Parser::CheckNoObjectOptions(const ObjectOptions& opts, std::string_view object,
                                    bool definer_ok) {
  // A non-empty string marks a clause as written. Only the first match is named, in the order
  // ALGORITHM, SQL SECURITY, DEFINER, and DEFINER counts only when the object does not allow it.
  // or_replace is not looked at, so callers handle it themselves.
  std::string_view clause = !opts.algorithm.empty()                  ? "ALGORITHM"
                            : !opts.sql_security.empty()             ? "SQL SECURITY"
                            : (!definer_ok && !opts.definer.empty()) ? "DEFINER"
                                                                     : "";
  if (clause.empty()) return Status::OK();
  return Status(common::ErrorKind::kParse, fmt::format("unexpected {} before {}", clause, object));
}

}  // namespace brenvik::sql::parser
