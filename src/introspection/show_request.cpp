/*
 * Breaks a SHOW or DESCRIBE statement into the pieces the answers need: key words, names, an
 * account and filters. Read tokenizes the text, drops the leading word and records where the key
 * words end; the name lookups then start from that index and not from the start of the statement.
 * LIKE is taken straight from the tokens, while a WHERE clause sends the whole statement through
 * the SQL parser. The request keeps that parsed statement because its filter only points into it,
 * so a request has to outlive each filter made from it.
 */
#include "introspection/show_request.h"

#include <array>

#include "introspection/sql_scan.h"
#include "sql/parser/ast_admin.h"
#include "sql/parser/parser.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;

namespace {

// Words that end the key words of a SHOW: what follows is a name, a
// pattern or a clause.
constexpr std::array<std::string_view, 6> kHeaderStops = {"FROM", "IN",    "LIKE",
                                                          "WHERE", "FOR", "LIMIT"};

bool IsHeaderStop(const SqlToken& t) {
  for (std::string_view stop : kHeaderStops) {
    if (t.IsKeyword(stop)) return true;
  }
  return false;
}

// A user or host as SHOW GRANTS FOR writes it: a word, name or string.
std::optional<std::string> AccountPart(const SqlToken& t) {
  if (t.IsIdentifier() || t.kind == TokenKind::kString) return t.text;
  return std::nullopt;
}

}  // namespace

common::Result<ShowRequest> ShowRequest::Read(std::string_view statement) {
  ShowRequest req;
  ASSIGN_OR_RETURN(req.tokens_, TokenizeStatement(statement));
  DropTrailingSemicolons(req.tokens_);
  // Checked before front() and erase() below, which need at least one token.
  if (req.tokens_.empty()) return Error(ErrorKind::kParse, "Parse error: empty statement");
  bool describe = req.tokens_.front().IsKeyword("DESC") || req.tokens_.front().IsKeyword("DESCRIBE");
  req.tokens_.erase(req.tokens_.begin());
  // DESCRIBE has no key words of its own, so header_end_ stays 0 and NameAfterHeader starts at the
  // table name. LIKE and WHERE are not looked for in this form.
  if (describe) {
    req.header_ = "DESCRIBE";
    return req;
  }
  size_t i = 0;
  bool create = false;
  for (; i < req.tokens_.size(); ++i) {
    const SqlToken& t = req.tokens_[i];
    if (t.kind != TokenKind::kWord || IsHeaderStop(t)) break;
    if (!req.header_.empty()) req.header_ += ' ';
    req.header_ += ToUpperAscii(t.text);
    if (i == 0 && t.IsKeyword("CREATE")) create = true;
    if (i == 0 && t.IsKeyword("FULL")) req.full_ = true;
    // After CREATE exactly one more word belongs to the header. Without this stop, an unquoted
    // name would be swallowed: SHOW CREATE TABLE orders would give "CREATE TABLE ORDERS" and leave
    // no name. The extra ++i moves past the second word, because break skips the loop's own
    // increment; here header_end_ becomes 2.
    if (create && i == 1) {
      ++i;
      break;
    }
  }
  req.header_end_ = i;
  bool has_where = false;
  // Whichever of LIKE and WHERE comes first decides, so a LIKE inside a WHERE expression isn't
  // mistaken for the statement's own pattern.
  for (size_t j = i; j < req.tokens_.size(); ++j) {
    if (req.tokens_[j].IsKeyword("LIKE")) {
      if (j + 1 < req.tokens_.size() && req.tokens_[j + 1].kind == TokenKind::kString) {
        req.like_ = req.tokens_[j + 1].text;
      }
      break;
    }
    if (req.tokens_[j].IsKeyword("WHERE")) {
      has_where = true;
      break;
    }
  }
  if (has_where) {
    auto parsed = sql::parser::ParseSQL(statement);
    if (!parsed.has_value()) {
      return Error(ErrorKind::kParse, "Parse error: " + parsed.error().message());
    }
    // The request takes ownership before where_ is set, as where_ is a bare pointer into this
    // tree.
    req.parsed_ = std::move(*parsed);
    if (const auto* show = dynamic_cast<const sql::parser::ShowStatement*>(req.parsed_.get())) {
      req.where_ = show->where.get();
    }
  }
  return req;
}

std::optional<ObjectName> ShowRequest::NameAt(size_t i) const {
  if (i >= tokens_.size() || !tokens_[i].IsIdentifier()) return std::nullopt;
  ObjectName out;
  out.name = tokens_[i].text;
  // Three tokens make a qualified name: for shop.orders the first name moves to db and "orders"
  // takes its place.
  if (i + 2 < tokens_.size() && tokens_[i + 1].IsSymbol('.') && tokens_[i + 2].IsIdentifier()) {
    out.db = std::move(out.name);
    out.name = tokens_[i + 2].text;
  }
  return out;
}

std::optional<ObjectName> ShowRequest::NameAfter(
    std::initializer_list<std::string_view> keywords) const {
  for (size_t i = header_end_; i < tokens_.size(); ++i) {
    for (std::string_view kw : keywords) {
      // The first keyword found settles the result, even when no name follows it. In SHOW TABLES
      // WHERE x IN ('a') the token after IN is a parenthesis, so the answer is nullopt.
      if (tokens_[i].IsKeyword(kw)) return NameAt(i + 1);
    }
  }
  return std::nullopt;
}

std::optional<ObjectName> ShowRequest::SecondNameAfter(
    std::initializer_list<std::string_view> keywords) const {
  int seen = 0;
  for (size_t i = header_end_; i < tokens_.size(); ++i) {
    for (std::string_view kw : keywords) {
      // The keywords share one count. For COLUMNS FROM t IN db, FROM makes it 1 and IN makes it 2,
      // so db is returned.
      if (tokens_[i].IsKeyword(kw) && ++seen == 2) return NameAt(i + 1);
    }
  }
  return std::nullopt;
}

bool ShowRequest::HasIfNotExists() const {
  const size_t i = header_end_;
  return i + 2 < tokens_.size() && tokens_[i].IsKeyword("IF") && tokens_[i + 1].IsKeyword("NOT") &&
         tokens_[i + 2].IsKeyword("EXISTS");
}

std::optional<ObjectName> ShowRequest::NameAfterHeader() const {
  // SHOW CREATE DATABASE IF NOT EXISTS db
  return NameAt(header_end_ + (HasIfNotExists() ? 3 : 0));
}

std::optional<std::pair<std::string, std::string>> ShowRequest::GrantsAccount() const {
  for (size_t i = header_end_; i < tokens_.size(); ++i) {
    if (!tokens_[i].IsKeyword("FOR")) continue;
    if (i + 1 >= tokens_.size()) return std::nullopt;
    if (tokens_[i + 1].IsKeyword("CURRENT_USER")) return std::nullopt;
    std::optional<std::string> user = AccountPart(tokens_[i + 1]);
    if (!user.has_value()) return std::nullopt;
    std::string host = "%";
    if (i + 2 < tokens_.size() && tokens_[i + 2].kind == TokenKind::kVariable) {
      std::string_view at = tokens_[i + 2].text;
      // A token longer than "@" carries the host itself: "@localhost" gives "localhost". A lone
      // "@" means the host is the next token, as in 'app'@'localhost'. With no host at all, "%"
      // stands.
      if (at.size() > 1) {
        host = std::string(at.substr(1));
      } else if (i + 3 < tokens_.size()) {
        host = AccountPart(tokens_[i + 3]).value_or("%");
      }
    }
    return std::make_pair(std::move(*user), std::move(host));
  }
  return std::nullopt;
}

ShowFilter ShowRequest::Filter(bool like_ignores_case) const {
  return ShowFilter{like_, like_ignores_case, where_};
}

}  // namespace brenvik::introspection
