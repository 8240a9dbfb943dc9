/*
 * Matches a statement against a few fixed SELECT forms by walking its tokens once, left to right,
 * without building a syntax tree. MatchShortcutSelect tokenizes the text and lets the token after
 * SELECT choose between the variable list and the single function call. Both matchers pass one
 * index through the small readers, which move it past what they accept. Whatever does not fit,
 * down to one leftover token, gives nullopt rather than an error.
 */
#include "introspection/select_shortcut.h"

#include <charconv>

#include "introspection/sql_scan.h"
#include "introspection/sql_tokens.h"

namespace brenvik::introspection {
namespace {

using Tokens = std::vector<SqlToken>;

// The name of a system variable token "@@[scope.]name"; `global` tells
// whether the scope was GLOBAL.
std::optional<std::string> SystemVariableName(const SqlToken& t, bool& global) {
  if (t.kind != TokenKind::kVariable || !t.text.starts_with("@@")) return std::nullopt;
  std::string_view rest = std::string_view(t.text).substr(2);
  global = false;
  for (std::string_view scope : {"GLOBAL.", "SESSION.", "LOCAL."}) {
    if (StartsWithNoCase(rest, scope)) {
      // `scope` is the upper-case literal from the list, so this comparison holds however the
      // statement spelt it: "@@global.x" gives "x" with `global` true.
      global = scope == "GLOBAL.";
      rest.remove_prefix(scope.size());
      break;
    }
  }
  // A dot still left means an unlisted scope or a longer path, so "@@a.b" and "@@GLOBAL.a.b" are
  // both refused.
  if (rest.empty() || rest.find('.') != std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

// Reads "NAME ( )" at tokens[i] for a function of no arguments.
bool NoArgumentCall(const Tokens& t, size_t& i, std::string_view name) {
  if (i + 2 >= t.size() || !t[i].IsKeyword(name) || !t[i + 1].IsSymbol('(') ||
      !t[i + 2].IsSymbol(')')) {
    return false;
  }
  // `i` moves only on a full match, which lets MatchFunction try the next name at the same place.
  i += 3;
  return true;
}

// Reads an optional alias at tokens[i]: [AS] word | `name` | 'string'.
bool ReadAlias(const Tokens& t, size_t& i, std::string& alias) {
  if (i >= t.size()) return true;
  bool as = t[i].IsKeyword("AS");
  size_t j = as ? i + 1 : i;
  if (j >= t.size()) return !as;
  const SqlToken& a = t[j];
  // An unquoted LIMIT is left for ReadLimitAndEnd; quoted, it is an ordinary alias.
  bool usable = a.kind == TokenKind::kName || a.kind == TokenKind::kString ||
                (a.kind == TokenKind::kWord && !a.IsKeyword("LIMIT"));
  // Without AS the alias is merely absent and the token stays unread; after AS one is required.
  if (!usable) return !as;
  alias = a.text;
  i = j + 1;
  return true;
}

// Reads an optional "LIMIT n" and requires the end of the statement.
bool ReadLimitAndEnd(const Tokens& t, size_t i, std::optional<uint64_t>& limit) {
  if (i == t.size()) return true;
  if (i + 2 != t.size() || !t[i].IsKeyword("LIMIT") || t[i + 1].kind != TokenKind::kWord) {
    return false;
  }
  const std::string& digits = t[i + 1].text;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Refuses a partly numeric word such as "10x" and values above 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  limit = n;
  return true;
}

std::optional<ShortcutSelect> MatchFunction(const Tokens& t, size_t i) {
  ShortcutSelect out;
  if (NoArgumentCall(t, i, "DATABASE") || NoArgumentCall(t, i, "SCHEMA")) {
    out.kind = ShortcutKind::kDatabase;
  } else if (NoArgumentCall(t, i, "VERSION")) {
    out.kind = ShortcutKind::kVersion;
  } else {
    return std::nullopt;
  }
  ShortcutItem item;
  if (!ReadAlias(t, i, item.alias)) return std::nullopt;
  out.items.push_back(std::move(item));
  if (!ReadLimitAndEnd(t, i, out.limit)) return std::nullopt;
  return out;
}

std::optional<ShortcutSelect> MatchVariables(const Tokens& t, size_t i) {
  ShortcutSelect out;
  out.kind = ShortcutKind::kSystemVariables;
  for (;;) {
    // Also reached after a trailing comma, as in "SELECT @@a,".
    if (i >= t.size()) return std::nullopt;
    bool global = false;
    std::optional<std::string> name = SystemVariableName(t[i], global);
    if (!name) return std::nullopt;
    ++i;
    ShortcutItem item{std::move(*name), {}, global};
    if (!ReadAlias(t, i, item.alias)) return std::nullopt;
    out.items.push_back(std::move(item));
    if (i < t.size() && t[i].IsSymbol(',')) {
      ++i;
      continue;
    }
    break;
  }
  if (!ReadLimitAndEnd(t, i, out.limit)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<ShortcutSelect> MatchShortcutSelect(std::string_view statement) {
  auto tokens = TokenizeStatement(statement);
  if (!tokens.has_value()) return std::nullopt;
  // Must come before matching, since ReadLimitAndEnd takes the last token as the statement's end.
  DropTrailingSemicolons(*tokens);
  const Tokens& t = *tokens;
  if (t.size() < 2 || !t[0].IsKeyword("SELECT")) return std::nullopt;
  if (t[1].kind == TokenKind::kVariable) return MatchVariables(t, 1);
  return MatchFunction(t, 1);
}

}  // namespace brenvik::introspection
