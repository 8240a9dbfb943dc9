// Stored procedures and functions, triggers, ALTER PROCEDURE/FUNCTION, CALL,
// and the capture of routine, trigger and event bodies as source slices.

#include <fmt/format.h>

#include "sql/parser/keywords.h"
#include "sql/parser/parser.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {

// Reads CREATE PROCEDURE and CREATE FUNCTION with one body. Node picks the variant at compile
// time, and with it the wording of errors, whether parameters may carry modes and whether RETURNS
// is read. Name and parameters come first, then characteristics until ParseCharacteristic
// recognises none; the token left there is where CaptureBody starts the body.
template <typename Node>
Result<StatementPtr> Parser::ParseCreateRoutine(const ObjectOptions& opts) {
  constexpr bool kFunction = std::is_same_v<Node, CreateFunctionStatement>;
  constexpr std::string_view kWhat = kFunction ? "function" : "procedure";
  Next();  // PROCEDURE or FUNCTION
  auto node = std::make_unique<Node>();
  node->or_replace = opts.or_replace;
  node->definer = opts.definer;
  if (CurKw("IF")) {
    Next();
    if (!CurKw("NOT") || !IsKw(1, "EXISTS")) return FailExpected("expected NOT EXISTS after IF");
    Skip(2);
    node->if_not_exists = true;
  }
  ASSIGN_OR_RETURN(node->name,
                   ParseJoinedName(fmt::format("expected {} name, got {}", kWhat, Got())));
  if (!CurIs(TokenType::kLeftParen)) {
    return FailExpected(fmt::format("expected ( after the {} name", kWhat));
  }
  RETURN_IF_ERROR(ParseRoutineParams(node->params, !kFunction));
  bool has_returns = false;
  std::string security;  // read and not kept: the node has no field for it
  // RETURNS is one more case of this loop, so it may stand before, between or after the
  // characteristics. A repeated clause overwrites the earlier value.
  for (;;) {
    if constexpr (kFunction) {
      if (CurWord("RETURNS")) {
        Next();
        ASSIGN_OR_RETURN(ColumnType type, ParseColumnType());
        // Tested before SkipTypeAttributes, which steps over UNSIGNED without reporting it.
        // Joining both flags in one test adds the word once, whichever of the two saw it.
        const bool is_unsigned = CurKw("UNSIGNED");
        // The character set and collation of a text result stay with the
        // type, so that SHOW CREATE gives them back.
        std::string charset;
        RETURN_IF_ERROR(SkipTypeAttributes(&charset));
        node->return_type = type.Text();
        if (type.is_unsigned || is_unsigned) node->return_type += " UNSIGNED";
        node->return_type += charset;
        has_returns = true;
        continue;
      }
    }
    ASSIGN_OR_RETURN(bool more, ParseCharacteristic(node->comment, &node->deterministic,
                                                    node->sql_data_access, security));
    if (!more) break;
  }
  // This can only be decided after the loop, since RETURNS has no fixed place among the
  // characteristics.
  if (kFunction && !has_returns) return FailExpected("expected RETURNS in function definition");
  ASSIGN_OR_RETURN(node->body, CaptureBody(kWhat));
  return StatementPtr(std::move(node));
}

// The template is defined in this source file, so callers elsewhere link against these two
// explicit instantiations. A further node type would need its own line here.
template Result<StatementPtr> Parser::ParseCreateRoutine<CreateProcedureStatement>(
    const ObjectOptions&);
template Result<StatementPtr> Parser::ParseCreateRoutine<CreateFunctionStatement>(
    const ObjectOptions&);

// Expects the current token to be the opening parenthesis and reads through the closing one. An
// empty list leaves params as it was.
Status Parser::ParseRoutineParams(std::vector<StoredProcParam>& params, bool modes) {
  Next();  // (
  if (CurIs(TokenType::kRightParen)) {
    Next();
    return Status::OK();
  }
  for (;;) {
    StoredProcParam p;
    // IN is a keyword and always a mode here. OUT and INOUT are plain words, so they count as
    // modes only when a name follows; otherwise the word is taken as the parameter's own name.
    bool mode_word = CurKw("IN") || ((CurWord("OUT") || CurWord("INOUT")) && IsName(1));
    if (mode_word && !modes) return Fail("function parameters take no IN, OUT or INOUT");
    if (mode_word) {
      p.type = CurKw("IN")      ? StoredProcParamType::kIn
               : CurWord("OUT") ? StoredProcParamType::kOut
                                : StoredProcParamType::kInOut;
      Next();
    }
    ASSIGN_OR_RETURN(p.name, ParseNamePart("expected parameter name"));
    ASSIGN_OR_RETURN(ColumnType type, ParseColumnType());
    p.data_type = type.Text();
    if (type.is_unsigned || CurKw("UNSIGNED")) p.data_type += " UNSIGNED";
    // Attribute words after the type (UNSIGNED, CHARACTER SET x, ...) are
    // stepped over up to the end of the parameter.
    while (!CurIs(TokenType::kComma) && !CurIs(TokenType::kRightParen) && !CurIs(TokenType::kEOF) &&
           !CurIs(TokenType::kSemicolon)) {
      if (CurIs(TokenType::kError)) return Fail("");
      // A parenthesised group is skipped whole, so that a comma or closing parenthesis inside it
      // does not end the parameter.
      if (CurIs(TokenType::kLeftParen)) {
        RETURN_IF_ERROR(SkipParenthesised());
      } else {
        Next();
      }
    }
    params.push_back(std::move(p));
    if (CurIs(TokenType::kComma)) {
      Next();
      continue;
    }
    // The skipping loop also stops at a semicolon and at the end of the text, which keeps it
    // finite; both are refused here.
    if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or ) in parameter list");
    Next();
    return Status::OK();
  }
}

// Steps over attributes in whatever order they come. Character set and collation are appended to
// charset_out with a leading space, ready to follow the type text: CHARACTER SET x COLLATE y gives
// " CHARSET x COLLATE y". The other words leave no trace, and a null charset_out drops everything.
Status Parser::SkipTypeAttributes(std::string* charset_out) {
  for (;;) {
    if (CurKw("UNSIGNED") || CurWord("SIGNED") || CurKw("ZEROFILL") || CurKw("BINARY")) {
      Next();
    } else if ((CurKw("CHARACTER") && IsKw(1, "SET")) || CurKw("CHARSET") || CurKw("COLLATE")) {
      const bool collate = CurKw("COLLATE");
      Skip(CurKw("CHARACTER") ? 2 : 1);
      ASSIGN_OR_RETURN(std::string name, ParseCharsetName());
      if (charset_out != nullptr) *charset_out += (collate ? " COLLATE " : " CHARSET ") + name;
    } else {
      return Status::OK();
    }
  }
}

// Reads at most one characteristic and returns true if it did. False means that nothing was
// consumed, so the caller's loop can end and read the same token as something else. A null
// deterministic, as ParseAlterRoutine passes, makes DETERMINISTIC and NOT DETERMINISTIC
// unrecognised.
Result<bool> Parser::ParseCharacteristic(std::string& comment, bool* deterministic,
                                         std::string& sql_data_access, std::string& sql_security) {
  if (CurKw("COMMENT")) {
    Next();
    ASSIGN_OR_RETURN(comment, ParseStringValue("expected string after COMMENT"));
    return true;
  }
  int words = 0;
  if (CurWord("LANGUAGE") && IsWord(1, "SQL")) {
    words = 2;
  } else if (deterministic != nullptr && CurKw("NOT") && IsWord(1, "DETERMINISTIC")) {
    *deterministic = false;
    words = 2;
  } else if (deterministic != nullptr && CurWord("DETERMINISTIC")) {
    *deterministic = true;
    words = 1;
  } else if ((CurWord("CONTAINS") || CurWord("NO")) && IsWord(1, "SQL")) {
    sql_data_access = CurWord("NO") ? "NO SQL" : "CONTAINS SQL";
    words = 2;
  } else if ((CurWord("READS") || CurWord("MODIFIES")) && IsWord(1, "SQL") &&
             IsAnyWord(2, "DATA")) {
    sql_data_access = CurWord("READS") ? "READS SQL DATA" : "MODIFIES SQL DATA";
    words = 3;
  } else if (CurWord("SQL") && IsWord(1, "SECURITY")) {
    // SQL SECURITY is consumed at once so that the next word can be tested as the current token;
    // words then covers just DEFINER or INVOKER.
    Skip(2);
    if (!CurWord("DEFINER") && !CurWord("INVOKER")) {
      return FailExpected("expected DEFINER or INVOKER after SQL SECURITY");
    }
    sql_security = CurWord("DEFINER") ? "DEFINER" : "INVOKER";
    words = 1;
  } else {
    return false;
  }
  Skip(words);
  return true;
}

Result<StatementPtr> Parser::ParseCreateTrigger(const ObjectOptions& opts) {
  Next();  // TRIGGER
  auto node = std::make_unique<CreateTriggerStatement>();
  node->or_replace = opts.or_replace;
  node->definer = opts.definer;
  ASSIGN_OR_RETURN(node->name,
                   ParseJoinedName(fmt::format("expected trigger name, got {}", Got())));
  if (!CurKw("BEFORE") && !CurKw("AFTER")) return FailExpected("expected BEFORE or AFTER");
  node->timing = CurKw("AFTER") ? TriggerTiming::kAfter : TriggerTiming::kBefore;
  Next();
  if (CurKw("INSERT")) {
    node->event = TriggerEvent::kInsert;
  } else if (CurKw("UPDATE")) {
    node->event = TriggerEvent::kUpdate;
  } else if (CurKw("DELETE")) {
    node->event = TriggerEvent::kDelete;
  } else {
    return FailExpected("expected INSERT, UPDATE or DELETE");
  }
  Next();
  if (!CurKw("ON")) return FailExpected("expected ON after the trigger event");
  Next();
  ASSIGN_OR_RETURN(node->table_name,
                   ParseJoinedName(fmt::format("expected table name, got {}", Got())));
  if (!CurKw("FOR") || !IsWord(1, "EACH") || !IsWord(2, "ROW")) {
    return FailExpected("expected FOR EACH ROW");
  }
  Skip(3);
  // Without this test CaptureBody would take the ordering clause as the start of the trigger body
  // and store it.
  if (CurWord("FOLLOWS") || CurWord("PRECEDES")) {
    return UnsupportedForm(
        fmt::format("CREATE TRIGGER ... {}", CurWord("FOLLOWS") ? "FOLLOWS" : "PRECEDES"));
  }
  ASSIGN_OR_RETURN(node->body, CaptureBody("trigger"));
  return StatementPtr(std::move(node));
}

Result<StatementPtr> Parser::ParseAlterRoutine(bool function) {
  Next();  // PROCEDURE or FUNCTION
  std::string_view what = function ? "function" : "procedure";
  std::string name, comment, access, security;
  ASSIGN_OR_RETURN(name, ParseJoinedName(fmt::format("expected {} name, got {}", what, Got())));
  bool has_comment = false;
  for (;;) {
    // Noted before ParseCharacteristic consumes the word. The flag tells COMMENT '', which sets an
    // empty comment, from a statement with no COMMENT clause.
    has_comment = has_comment || CurKw("COMMENT");
    ASSIGN_OR_RETURN(bool more, ParseCharacteristic(comment, nullptr, access, security));
    if (!more) break;
  }
  // The two node types share field names, so one generic lambda fills either. It moves the strings
  // out of the locals and therefore must run once, as the two returns below ensure.
  auto fill = [&](auto node) {
    node->name = std::move(name);
    node->comment = std::move(comment);
    node->has_comment = has_comment;
    node->sql_data_access = std::move(access);
    node->sql_security = std::move(security);
    return StatementPtr(std::move(node));
  };
  if (function) return fill(std::make_unique<AlterFunctionStatement>());
  return fill(std::make_unique<AlterProcedureStatement>());
}

Result<StatementPtr> Parser::ParseCallStatement() {
  Next();  // CALL
  auto node = std::make_unique<CallStatement>();
  ASSIGN_OR_RETURN(node->proc_name,
                   ParseJoinedName(fmt::format("expected procedure name, got {}", Got())));
  // CALL p without parentheses is accepted and leaves args as the node was built.
  if (!CurIs(TokenType::kLeftParen)) return StatementPtr(std::move(node));
  NestingGuard guard(*this);
  RETURN_IF_ERROR(guard.status());
  Next();
  // ParseExprList needs at least one expression, so the empty list of CALL p() has to be caught
  // first.
  if (!CurIs(TokenType::kRightParen)) {
    ASSIGN_OR_RETURN(node->args, ParseExprList());
  }
  if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or ) in argument list");
  Next();
  return StatementPtr(std::move(node));
}

namespace {

// The constructs of a body that an END closes.
enum class Block : uint8_t { kBegin, kCaseStatement, kCaseExpr, kIf, kLoop, kWhile, kRepeat };

}  // namespace

// Returns the body as source text, following its tokens with a stack of open constructs. In BEGIN
// IF a THEN SET b = 1; END IF; END the stack grows to 1 at BEGIN and 2 at IF, the first semicolon
// is passed over, END IF brings it back to 1, and the last END empties it and ends the body.
Result<std::string> Parser::CaptureBody(std::string_view what) {
  if (CurIs(TokenType::kEOF) || CurIs(TokenType::kSemicolon)) {
    return FailExpected(fmt::format("expected {} body", what));
  }
  // Only keyword tokens and bare words count: a string or back-quoted name
  // spelled END opens or closes nothing. A statement starts at the body's
  // start, after ";", after a label and after BEGIN, LOOP, REPEAT, the DO
  // of WHILE and the THEN/ELSE of IF and CASE statements; there IF, CASE,
  // LOOP, WHILE and REPEAT open statements that END closes. CASE elsewhere
  // is an expression, closed by END too.
  const size_t begin = cur().begin;
  size_t end = begin;
  std::vector<Block> open;
  bool start = true;
  bool compound = false;  // the whole body is one compound statement
  bool first = true;
  for (;;) {
    const Token& t = cur();
    if (t.type == TokenType::kError) return Fail("");
    if (t.type == TokenType::kEOF || (t.type == TokenType::kSemicolon && open.empty())) {
      if (!open.empty()) {
        // A semicolon reaches this branch only with nothing open, so the flag records that the
        // text ran out inside an open construct.
        body_open_at_end_ = t.type == TokenType::kEOF;
        return Fail(fmt::format("expected END to close the {} body", what));
      }
      break;
    }
    // start and first stay true across a label, so in l: BEGIN ... END l the BEGIN still opens a
    // statement and still makes the body compound.
    if (start && t.type == TokenType::kIdentifier && Is(1, TokenType::kColon)) {
      end = Tok(1).end;
      Skip(2);
      continue;
    }
    if (t.type == TokenType::kKeyword && t.literal == "END") {
      // An END with nothing open does not belong to the body; it is left unread and outside the
      // slice.
      if (open.empty()) break;
      open.pop_back();
      end = t.end;
      Next();
      // The word after END is consumed with it. Left for the next pass, the CASE of END CASE would
      // be pushed as a new expression.
      if (CurKw("IF") || CurKw("CASE") || CurWord("LOOP") || CurWord("WHILE") ||
          CurWord("REPEAT")) {
        end = cur().end;
        Next();
      }
      // A compound body stops at its own last END. A plain statement goes on: in UPDATE t SET a =
      // CASE WHEN b THEN 1 ELSE 2 END WHERE c = 3 the stack is empty after END, yet the WHERE is
      // still part of the body.
      if (open.empty() && compound) {
        if (CurIs(TokenType::kIdentifier)) {  // END label
          end = cur().end;
          Next();
        }
        break;
      }
      start = false;
      continue;
    }
    bool next_start = t.type == TokenType::kSemicolon;
    size_t depth = open.size();
    if (CurKw("BEGIN")) {
      open.push_back(Block::kBegin);
      next_start = true;
    } else if (CurKw("CASE")) {
      open.push_back(start ? Block::kCaseStatement : Block::kCaseExpr);
    } else if (start && CurKw("IF")) {
      open.push_back(Block::kIf);
    } else if (start && CurWord("WHILE")) {
      open.push_back(Block::kWhile);
    } else if (start && (CurWord("LOOP") || CurWord("REPEAT"))) {
      open.push_back(CurWord("LOOP") ? Block::kLoop : Block::kRepeat);
      next_start = true;
    } else if ((CurKw("THEN") || CurKw("ELSE")) && !open.empty()) {
      // After the THEN of a CASE expression comes a value, not a statement, so an IF there is the
      // function IF(...) and must not be pushed.
      next_start = open.back() == Block::kIf || open.back() == Block::kCaseStatement;
    } else if (CurKw("DO") && !start && !open.empty()) {
      // A DO at the start of a statement is a statement of its own; only a DO that follows the
      // WHILE condition begins the loop body.
      next_start = open.back() == Block::kWhile;
    }
    // Decided by the first token after any labels: the body is compound if that token pushed
    // something.
    if (first) compound = open.size() > depth;
    first = false;
    if (open.size() > static_cast<size_t>(kMaxNesting)) {
      return Fail(fmt::format("too deeply nested: more than {} levels", kMaxNesting));
    }
    end = t.end;
    Next();
    start = next_start;
  }
  RETURN_IF_ERROR(CheckSliceEnd(end));
  // The slice ends with the last token taken, so a closing semicolon and the space before it are
  // left out, while spacing between tokens stays as written.
  return std::string(lexer_.text().substr(begin, end - begin));
}

Status Parser::CheckSliceEnd(size_t end) const {
  // "--" read as two minus signs only because a third character followed;
  // at the end of a slice it would start a comment when the text is read
  // again. No valid statement ends with a minus sign.
  std::string_view text = lexer_.text();
  // The length test comes first because both characters before end are read.
  if (end >= 2 && text[end - 1] == '-' && text[end - 2] == '-') {
    return Status(common::ErrorKind::kParse, "expected expression after -");
  }
  return Status::OK();
}

}  // namespace brenvik::sql::parser
