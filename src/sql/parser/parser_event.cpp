// CREATE EVENT and ALTER EVENT.

#include <fmt/format.h>

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {

// Parses event definitions, keeping the schedule as a slice of the source text instead of a tree.
// CREATE wants its clauses in a fixed order: name, ON SCHEDULE, options, then DO. ALTER loops over
// whatever clauses are present. Both rely on CaptureSchedule to stop at the first word of the next
// clause and on ParseEventOption to report whether it consumed anything. An option given twice
// overwrites the earlier value.
Result<StatementPtr> Parser::ParseCreateEvent(const ObjectOptions& opts) {
  Next();  // EVENT
  auto node = std::make_unique<CreateEventStatement>();
  node->or_replace = opts.or_replace;
  node->definer = opts.definer;
  if (CurKw("IF")) {
    Next();
    if (!CurKw("NOT") || !IsKw(1, "EXISTS")) return FailExpected("expected NOT EXISTS after IF");
    Skip(2);
    node->if_not_exists = true;
  }
  ASSIGN_OR_RETURN(node->name, ParseJoinedName(fmt::format("expected event name, got {}", Got())));
  if (!CurKw("ON") || !IsWord(1, "SCHEDULE")) return FailExpected("expected ON SCHEDULE");
  Skip(2);
  ASSIGN_OR_RETURN(node->schedule, CaptureSchedule());
  for (;;) {
    ASSIGN_OR_RETURN(bool more, ParseEventOption(node->on_completion, node->status, node->comment));
    if (!more) break;
  }
  if (!CurKw("DO")) return FailExpected("expected DO before the event body");
  Next();
  ASSIGN_OR_RETURN(node->do_body, CaptureBody("event"));
  return StatementPtr(std::move(node));
}

// Every clause after the name is optional and they may come in any order, except that DO ends the
// loop. ON alone does not pick a branch: ON COMPLETION falls through to ParseEventOption.
Result<StatementPtr> Parser::ParseAlterEvent() {
  Next();  // EVENT
  auto node = std::make_unique<AlterEventStatement>();
  ASSIGN_OR_RETURN(node->name, ParseJoinedName(fmt::format("expected event name, got {}", Got())));
  for (;;) {
    if (CurKw("ON") && IsWord(1, "SCHEDULE")) {
      Skip(2);
      ASSIGN_OR_RETURN(node->schedule, CaptureSchedule());
    } else if (CurKw("RENAME")) {
      Next();
      if (!CurKw("TO")) return FailExpected("expected TO after RENAME");
      Next();
      ASSIGN_OR_RETURN(node->rename_to, ParseJoinedName("expected new event name"));
    } else if (CurKw("DO")) {
      Next();
      ASSIGN_OR_RETURN(node->do_body, CaptureBody("event"));
      break;
    } else {
      ASSIGN_OR_RETURN(bool more,
                       ParseEventOption(node->on_completion, node->status, node->comment));
      if (!more) break;
    }
  }
  return StatementPtr(std::move(node));
}

namespace {

// The words that end a schedule at parenthesis depth 0.
bool AtScheduleEnd(const Token& t, const Token& next) {
  // Some of these words are keywords and others plain identifiers, so both token types are
  // compared. A back-quoted identifier never ends a schedule.
  auto word = [](const Token& tok, std::string_view w) {
    return (tok.type == TokenType::kKeyword && tok.literal == w) ||
           (tok.type == TokenType::kIdentifier && !tok.back_quoted &&
            EqualsIgnoreCase(tok.literal, w));
  };
  return t.type == TokenType::kEOF || t.type == TokenType::kSemicolon ||
         (word(t, "ON") && word(next, "COMPLETION")) || word(t, "ENABLE") || word(t, "DISABLE") ||
         word(t, "COMMENT") || word(t, "DO") || word(t, "RENAME");
}

}  // namespace

Result<std::string> Parser::CaptureSchedule() {
  if (!CurWord("AT") && !CurWord("EVERY")) {
    return FailExpected("expected AT or EVERY after ON SCHEDULE");
  }
  // Counts the leading word too, so "EVERY 1" fails with two tokens and a lone AT fails with one.
  const size_t needed = CurWord("EVERY") ? 3 : 2;  // EVERY n unit, AT time
  const size_t begin = cur().begin;
  size_t end = begin;
  size_t tokens = 0;
  int depth = 0;
  // End words count only outside parentheses. For "EVERY 1 DAY ENABLE" the loop takes three tokens
  // and stops on ENABLE, and the result is "EVERY 1 DAY".
  while (depth > 0 || !AtScheduleEnd(cur(), Tok(1))) {
    if (CurIs(TokenType::kError)) return Fail("");
    if (CurIs(TokenType::kEOF) || CurIs(TokenType::kSemicolon)) return FailExpected("expected )");
    if (CurIs(TokenType::kLeftParen)) ++depth;
    if (CurIs(TokenType::kRightParen) && --depth < 0) return Unexpected();
    // Follows the last token taken, so spaces before the next clause are left out while inner
    // spacing is kept.
    end = cur().end;
    ++tokens;
    Next();
  }
  if (tokens < needed) return FailExpected("expected a schedule after ON SCHEDULE");
  RETURN_IF_ERROR(CheckSliceEnd(end));
  return std::string(lexer_.text().substr(begin, end - begin));
}

// False means the current token starts no option and the cursor has not moved, which is what ends
// the callers' loops.
Result<bool> Parser::ParseEventOption(std::string& on_completion, std::string& status,
                                      std::string& comment) {
  if (CurKw("ON") && IsWord(1, "COMPLETION")) {
    Skip(2);
    bool negated = CurKw("NOT");
    if (negated) Next();
    if (!CurWord("PRESERVE")) return FailExpected("expected PRESERVE after ON COMPLETION");
    Next();
    on_completion = negated ? "NOT PRESERVE" : "PRESERVE";
    return true;
  }
  if (CurWord("ENABLE")) {
    status = "ENABLED";
    Next();
    return true;
  }
  if (CurWord("DISABLE")) {
    Next();
    status = "DISABLED";
    // Needs the second word: in DISABLE ON COMPLETION PRESERVE the ON is left for the next call.
    if (CurKw("ON") && IsKw(1, "SLAVE")) {
      Skip(2);
      status = "SLAVESIDE_DISABLED";
    }
    return true;
  }
  if (CurKw("COMMENT")) {
    Next();
    ASSIGN_OR_RETURN(comment, ParseStringValue("expected string after COMMENT"));
    return true;
  }
  return false;
}

}  // namespace brenvik::sql::parser
