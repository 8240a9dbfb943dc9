#include "server/client_text.h"

#include "common/ascii.h"

namespace brenvik::server {
namespace {

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$';
}

// The character set the word just before `quote` (blanks between allowed)
// introduces its literal in; `fallback` when it is no introducer.
common::ClientCharset LiteralCharset(std::string_view text, size_t quote,
                                     common::ClientCharset fallback) {
  size_t end = quote;
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                     text[end - 1] == '\r')) {
    --end;
  }
  size_t begin = end;
  while (begin > 0 && IsWordByte(text[begin - 1])) --begin;
  std::string_view word = text.substr(begin, end - begin);
  if (word.size() < 2 || word[0] != '_') return fallback;
  const common::CharsetInfo* cs = common::FindCharset(word.substr(1));
  return cs == nullptr ? fallback : cs->id;
}

// Index just past the quoted literal or name that starts at `i`. Inside a
// '...' or "..." literal a backslash escapes the next byte; in all three a
// doubled quote stays inside.
size_t QuotedEnd(std::string_view text, size_t i) {
  const char quote = text[i];
  size_t j = i + 1;
  while (j < text.size()) {
    if (text[j] == '\\' && quote != '`' && j + 1 < text.size()) {
      j += 2;
      continue;
    }
    if (text[j] == quote) {
      if (j + 1 < text.size() && text[j + 1] == quote) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return j;
}

// The bytes a quoted literal's contents stand for: a backslash escape
// (\0, \n, \t, \r, \b, \Z, \\, \', \") read as the lexer reads it, a
// doubled quote as one, \% and \_ kept with their backslash.
std::string LiteralBytes(std::string_view body, char quote) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\\' && i + 1 < body.size()) {
      const char e = body[++i];
      switch (e) {
        case '0': out.push_back('\0'); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'b': out.push_back('\b'); break;
        case 'Z': out.push_back('\x1A'); break;
        case '%': case '_': out.push_back('\\'); out.push_back(e); break;
        default: out.push_back(e); break;
      }
      continue;
    }
    if (c == quote && i + 1 < body.size() && body[i + 1] == quote) ++i;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string StatementToUtf8(common::ClientCharset cs, std::string_view text) {
  if (!common::DecodesDifferently(cs)) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  size_t plain = 0;  // start of the text not yet converted
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '`') {
      i = QuotedEnd(text, i);
      continue;
    }
    // A comment's quotes open no literal.
    if (c == '#' || (c == '-' && text.substr(i, 3) == "-- ")) {
      const size_t eol = text.find('\n', i);
      i = eol == std::string_view::npos ? text.size() : eol;
      continue;
    }
    if (c == '/' && text.substr(i, 2) == "/*" && text.substr(i, 3) != "/*!" &&
        text.substr(i, 4) != "/*M!") {
      const size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
      continue;
    }
    if (c != '\'' && c != '"') {
      ++i;
      continue;
    }
    const common::ClientCharset literal = LiteralCharset(text, i, cs);
    const size_t end = QuotedEnd(text, i);
    if (literal == cs) {
      i = end;
      continue;
    }
    const size_t close = end > i + 1 && end <= text.size() && text[end - 1] == c ? end - 1 : end;
    const std::string_view body = text.substr(i + 1, close - i - 1);
    if (literal == common::ClientCharset::kBinary && !body.empty() && close < end) {
      // _binary '...': its bytes, written as X'...' so that no step after
      // this one (which reads every other literal as UTF-8 text from the
      // client) can take them for text.
      out += common::DecodeToUtf8(cs, text.substr(plain, i - plain));
      out += " X'";
      for (unsigned char b : LiteralBytes(body, c)) {
        constexpr char kDigits[] = "0123456789ABCDEF";
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
      }
      out.push_back('\'');
      plain = i = end;
      continue;
    }
    // The text before the literal, then its contents as its introducer says.
    out += common::DecodeToUtf8(cs, text.substr(plain, i + 1 - plain));
    out += common::DecodeToUtf8(literal, body);
    out.append(text.substr(close, end - close));
    plain = i = end;
  }
  out += common::DecodeToUtf8(cs, text.substr(plain));
  return out;
}

}  // namespace brenvik::server
