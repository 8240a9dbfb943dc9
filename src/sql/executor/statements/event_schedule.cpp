/*
 * Turns the text of an event's schedule clause, AT or EVERY with optional STARTS and ENDS, into an
 * events::Schedule. ReadSchedule splits the clause into tokens, finds where each expression begins
 * and ends, and cuts that source text out. TimeOf and IntervalOf then compute the values through
 * Evaluate, which parses the text as a one-column SELECT. Expressions are evaluated once, here, so
 * the schedule holds fixed times and a fixed count.
 */
#include "sql/executor/statements/event_schedule.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "common/ascii.h"
#include "sql/expr/compiled_expr.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"
#include "types/temporal_text.h"

namespace brenvik::sql::executor::statements {

using common::Error;
using common::ErrorKind;
using common::Result;
namespace p = parser;

namespace {

// The largest count accepted after EVERY, itself included.
constexpr int64_t kMaxInterval = 1'000'000'000;

// Matches whether the lexer reports the word as a keyword or as a plain identifier. A back-quoted
// name is never taken for a clause word.
bool IsWord(const p::Token& t, std::string_view word) {
  return (t.type == p::TokenType::kKeyword ||
          (t.type == p::TokenType::kIdentifier && !t.back_quoted)) &&
         common::EqualsIgnoreCase(t.literal, word);
}

// `at` is a byte offset into the clause. It is clamped because substr throws past the end; an
// error at the very end shows an empty text. At most 80 bytes are quoted.
common::Status Syntax(std::string_view clause, size_t at) {
  return common::Status(
      ErrorKind::kParse,
      fmt::format("You have an error in your SQL syntax; check the manual that corresponds to "
                  "your server version for the right syntax to use near '{}'",
                  clause.substr(std::min(at, clause.size()), 80)));
}

// The value of the expression `text` in `ctx`.
Result<expr::Value> Evaluate(std::string_view text, const StatementContext& ctx) {
  ASSIGN_OR_RETURN(p::StatementPtr parsed, p::ParseSQL("SELECT " + std::string(text)));
  const auto* select = parsed->As<p::SelectStatement>();
  const p::AliasedExpr* item = nullptr;
  // The text could parse as more than one expression. `1, 2` gives two columns and `1 FROM t` adds
  // a source, so both leave item null and are refused; an alias, as in `1 x`, is caught below.
  if (select != nullptr && select->columns.size() == 1 && select->from.empty() &&
      select->where == nullptr) {
    item = select->columns[0]->As<p::AliasedExpr>();
  }
  if (item == nullptr || !item->alias.empty()) return Error(Syntax(text, 0));
  return expr::EvalExpression(*item->expr, ctx.eval);
}

// A point in time of the clause: its value as a local date and time, as an
// RFC 3339 text.
Result<std::string> TimeOf(std::string_view text, std::string_view what,
                           const StatementContext& ctx) {
  ASSIGN_OR_RETURN(expr::Value v, Evaluate(text, ctx));
  const std::string shown = v.is_null() ? "NULL" : v.ToText();
  std::optional<std::string> canonical;
  // NULL and booleans are refused before any conversion, but the error still shows their text.
  if (!v.is_null() && v.type() != expr::ValueType::kBool) {
    canonical = types::CanonicalDateTime(shown);
  }
  std::optional<std::string> rfc;
  // 19 is the length of 'YYYY-MM-DD HH:MM:SS', so a fraction of a second is cut off: '2024-05-01
  // 10:00:00.75' is kept as 10:00:00.
  if (canonical.has_value() && canonical->size() >= 19) {
    rfc = events::LocalTimeTextOf(std::string_view(*canonical).substr(0, 19));
  }
  if (!rfc.has_value()) {
    return Error(ErrorKind::kIncorrectValue, fmt::format("Incorrect {} value: '{}'", what, shown));
  }
  return *rfc;
}

Result<int64_t> IntervalOf(std::string_view text, const StatementContext& ctx) {
  ASSIGN_OR_RETURN(expr::Value v, Evaluate(text, ctx));
  int64_t n = 0;
  bool whole = false;
  if (v.type() == expr::ValueType::kInt) {
    n = v.int_value();
    whole = true;
  } else if (v.type() == expr::ValueType::kUint) {
    // Compared as unsigned first, so the cast runs only on values that fit.
    whole = v.uint_value() <= static_cast<uint64_t>(kMaxInterval);
    n = whole ? static_cast<int64_t>(v.uint_value()) : 0;
  } else if (v.type() == expr::ValueType::kString) {
    const std::string& s = v.string_value();
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole string must be the number: '5' passes, while '5 ' and '1.5' stop early and an
    // empty string fails to parse. Types with no branch here, NULL among them, leave `whole` false
    // and are refused.
    whole = ec == std::errc() && end == s.data() + s.size();
  }
  if (!whole || n <= 0 || n > kMaxInterval) {
    return Error(ErrorKind::kEventInterval, "INTERVAL is either not positive or too big");
  }
  return n;
}

}  // namespace

Result<events::Schedule> ReadSchedule(std::string_view clause, const StatementContext& ctx,
                                      const std::string& now) {
  p::Lexer lexer(clause);
  std::vector<p::Token> tokens;
  for (p::Token t = lexer.NextToken(); t.type != p::TokenType::kEOF; t = lexer.NextToken()) {
    if (t.type == p::TokenType::kError) return Error(Syntax(clause, t.begin));
    tokens.push_back(t);
  }
  // The shortest clause is a leading word and one token after it.
  if (tokens.size() < 2) return Error(Syntax(clause, 0));
  // The pieces between the words STARTS and ENDS outside parentheses.
  struct Piece {
    std::string_view word;
    size_t first, last;  // token range [first, last)
  };
  std::vector<Piece> pieces{{"", 0, tokens.size()}};
  int depth = 0;
  // Token 0 is the AT or EVERY word, so the search starts after it. Words inside parentheses
  // belong to an expression and do not split the clause.
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (tokens[i].type == p::TokenType::kLeftParen) ++depth;
    if (tokens[i].type == p::TokenType::kRightParen) --depth;
    if (depth == 0 && (IsWord(tokens[i], "STARTS") || IsWord(tokens[i], "ENDS"))) {
      // Closes the open piece before the word and opens the next one after it. `EVERY 1 DAY STARTS
      // '2024-01-01' ENDS '2025-01-01'` gives [0,3), [4,5) and [6,7).
      pieces.back().last = i;
      pieces.push_back({IsWord(tokens[i], "STARTS") ? "STARTS" : "ENDS", i + 1, tokens.size()});
    }
  }
  auto text_of = [&](size_t first, size_t last) -> Result<std::string_view> {
    // An empty range means an expression is absent, as in STARTS directly followed by ENDS. The
    // error points at the token found in its place, or at the clause's end.
    if (first >= last) return Error(Syntax(clause, first < tokens.size() ? tokens[first].begin : clause.size()));
    return clause.substr(tokens[first].begin, tokens[last - 1].end - tokens[first].begin);
  };

  events::Schedule schedule;
  if (IsWord(tokens[0], "AT")) {
    // AT takes neither STARTS nor ENDS. A piece begins just after its word, so first - 1 is the
    // word itself.
    if (pieces.size() > 1) return Error(Syntax(clause, tokens[pieces[1].first - 1].begin));
    ASSIGN_OR_RETURN(std::string_view at, text_of(1, tokens.size()));
    schedule.type = "ONE TIME";
    ASSIGN_OR_RETURN(schedule.starts, TimeOf(at, "AT", ctx));
    return schedule;
  }
  if (!IsWord(tokens[0], "EVERY")) return Error(Syntax(clause, 0));
  const Piece& every = pieces[0];
  // EVERY, a count and a unit make three tokens at least; `EVERY DAY` stops here.
  if (every.last < 3) return Error(Syntax(clause, tokens[every.last - 1].begin));
  // The unit is the last token of the piece and all between it and EVERY is the count, so `EVERY 1
  // + 1 DAY` evaluates `1 + 1` to 2.
  const p::Token& unit = tokens[every.last - 1];
  static constexpr std::string_view kUnits[] = {"YEAR", "QUARTER", "MONTH",  "WEEK",
                                                "DAY",  "HOUR",    "MINUTE", "SECOND"};
  static constexpr std::string_view kTwoFieldUnits[] = {
      "YEAR_MONTH",  "DAY_HOUR",    "DAY_MINUTE",    "DAY_SECOND",       "HOUR_MINUTE",
      "HOUR_SECOND", "MINUTE_SECOND", "MICROSECOND", "DAY_MICROSECOND", "HOUR_MICROSECOND",
      "MINUTE_MICROSECOND", "SECOND_MICROSECOND"};
  for (std::string_view u : kUnits) {
    // Stores the spelling from the table, so `day` is kept as DAY.
    if (IsWord(unit, u)) schedule.interval_unit = u;
  }
  // Known units that are not supported get their own error; any other word is a syntax error.
  if (schedule.interval_unit.empty()) {
    for (std::string_view u : kTwoFieldUnits) {
      if (IsWord(unit, u)) {
        return Error(ErrorKind::kNotSupportedYet,
                     fmt::format("This version doesn't yet support 'EVERY ... {} in event "
                                 "schedules'",
                                 u));
      }
    }
    return Error(Syntax(clause, unit.begin));
  }
  ASSIGN_OR_RETURN(std::string_view count, text_of(1, every.last - 1));
  schedule.type = "RECURRING";
  ASSIGN_OR_RETURN(schedule.interval, IntervalOf(count, ctx));
  for (size_t i = 1; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    std::optional<std::string>& slot = piece.word == "STARTS" ? schedule.starts : schedule.ends;
    // STARTS and ENDS may come in either order, but a second one of the same kind finds its slot
    // filled and is refused.
    if (slot.has_value()) return Error(Syntax(clause, tokens[piece.first - 1].begin));
    ASSIGN_OR_RETURN(std::string_view at, text_of(piece.first, piece.last));
    ASSIGN_OR_RETURN(slot, TimeOf(at, piece.word, ctx));
  }
  // Filled in before the comparison below, so an ENDS without STARTS is checked against `now`.
  if (!schedule.starts.has_value()) schedule.starts = now;
  // An ENDS equal to STARTS is refused too.
  if (schedule.ends.has_value() &&
      events::ShownTime(*schedule.ends) <= events::ShownTime(*schedule.starts)) {
    return Error(ErrorKind::kEventEndsBeforeStarts, "ENDS is either invalid or before STARTS");
  }
  return schedule;
}

}  // namespace brenvik::sql::executor::statements
