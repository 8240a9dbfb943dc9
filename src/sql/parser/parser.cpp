/*
 * Turns one SQL statement's text into a syntax tree by reading tokens through a small look-ahead
 * window and choosing a parse method by the first word. The window is filled when the parser is
 * built; from then on Next() is the step that moves it, and the predicates look at it without
 * moving it. ParseSQLStatement wraps ParseStatement and checks that nothing but semicolons
 * follows. Transaction and prepared-statement forms are parsed here, and words that match no
 * branch go on to ParseAdminStatement. Errors pass through Fail, which lets a lexer error at the
 * current token replace the parser's own message.
 */
#include "sql/parser/parser.h"

#include <fmt/format.h>

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {

using common::ErrorKind;

common::Result<StatementPtr> ParseSQL(std::string_view sql) {
  Parser parser(sql);
  return parser.ParseSQLStatement();
}

// Both conditions count: a text that parses as a whole statement is reported as closed whatever
// the flag says, and a failed parse counts only if a body was still open at the end. The error
// itself is dropped.
bool EndsInsideCompoundBody(std::string_view sql) {
  Parser parser(sql);
  return !parser.ParseSQLStatement().has_value() && parser.body_open_at_end();
}

// Lexes a full window before any parsing starts. A statement shorter than the window fills the
// remaining slots with kEOF, because the lexer repeats that token, so looking ahead past the end
// needs no check.
Parser::Parser(std::string_view sql) : lexer_(sql) {
  for (Token& t : window_) t = lexer_.NextToken();
}

// The window is a ring: the slot of the token being left takes the newest token, then the head
// moves one on, wrapping at kWindow. What is needed from cur() must therefore be taken before this
// call. Calling it at the end of the text just brings in another kEOF.
void Parser::Next() {
  window_[head_] = lexer_.NextToken();
  head_ = (head_ + 1) % kWindow;
}

// The comparison is exact, so `word` must be given in the spelling the lexer uses for keywords,
// upper case in the calls here.
bool Parser::IsKw(int ahead, std::string_view word) const {
  const Token& t = Tok(ahead);
  return t.type == TokenType::kKeyword && t.literal == word;
}

// For words that are not in the keyword table, in any letter case. A back-quoted word does not
// match, so quoting always makes it a plain name.
bool Parser::IsWord(int ahead, std::string_view word) const {
  const Token& t = Tok(ahead);
  return t.type == TokenType::kIdentifier && !t.back_quoted && EqualsIgnoreCase(t.literal, word);
}

// A keyword that is not reserved may still name something; a reserved one has to be back-quoted,
// which makes it an identifier token.
bool Parser::IsName(int ahead) const {
  const Token& t = Tok(ahead);
  if (t.type == TokenType::kIdentifier) return true;
  return t.type == TokenType::kKeyword && !IsReservedWord(t.literal);
}

// After a dot even a reserved word can only be a name, so the reserved list is not asked.
bool Parser::IsNameAfterDot(int ahead) const {
  const Token& t = Tok(ahead);
  return t.type == TokenType::kIdentifier || t.type == TokenType::kKeyword;
}

namespace {

std::string LexErrorMessage(const Token& t) {
  switch (t.error) {
    case LexError::kUnterminatedString: return "unterminated string literal";
    case LexError::kUnterminatedName: return "unterminated quoted name";
    case LexError::kUnterminatedComment: return "unterminated comment";
    case LexError::kMalformedNumber: return fmt::format("malformed number {}", t.source.substr(0, 40));
    default: return fmt::format("unexpected character '{}'", t.literal);
  }
}

}  // namespace

// A kError token matches none of the expected kinds, so the caller would complain about a missing
// word. The lexer's reason says more: with an unterminated quote where TO belongs, the result is
// "unterminated string literal" and not "expected TO".
common::Unexpected Parser::Fail(std::string message) const {
  if (cur().type == TokenType::kError) message = LexErrorMessage(cur());
  return common::Error(ErrorKind::kParse, std::move(message));
}

// What UnsupportedOperatorAtCur reports about the current token takes precedence over `message`,
// and a lexer error over the text passed on to Fail.
common::Unexpected Parser::FailExpected(std::string message) const {
  Status unsupported = UnsupportedOperatorAtCur();
  if (!unsupported.ok()) return common::Error(unsupported);
  return Fail(std::move(message));
}

// The end of input is handled first, since there is no token text to quote there. Both quoted
// pieces are cut to 40 bytes, which keeps messages short for huge literals.
common::Unexpected Parser::Unexpected() const {
  if (cur().type == TokenType::kEOF) return Fail("unexpected end of input");
  std::string_view rest = lexer_.text().substr(cur().begin, 40);
  return FailExpected(fmt::format("unexpected {} near '{}'", cur().source.substr(0, 40), rest));
}

Status Parser::CheckHeight(uint32_t height) const {
  if (height <= kMaxTreeHeight) return Status::OK();
  return Status(ErrorKind::kParse,
                fmt::format("statement too complex: more than {} levels", kMaxTreeHeight));
}

// The limit itself is allowed: a nesting count of 256 passes and 257 fails. The guard does not
// stop the parse by itself, so its user has to check this status before going deeper.
Status NestingGuard::status() const {
  if (p_.nesting_ <= kMaxNesting) return Status::OK();
  return Status(ErrorKind::kParse, fmt::format("too deeply nested: more than {} levels", kMaxNesting));
}

Result<StatementPtr> Parser::ParseSQLStatement() {
  ASSIGN_OR_RETURN(StatementPtr stmt, ParseStatement());
  while (CurIs(TokenType::kSemicolon)) Next();
  // Without this check "SELECT 1; SELECT 2" would return the first statement and silently drop the
  // second; instead it fails at the second SELECT.
  if (!CurIs(TokenType::kEOF)) return Unexpected();
  return stmt;
}

Result<std::string> Parser::ParseName(std::string_view error) {
  if (!IsName(0)) return FailExpected(std::string(error));
  std::string name(cur().Spelling());
  Next();
  return name;
}

Result<StatementPtr> Parser::ParseStatement() {
  // CALL is no keyword (it may name a column), so it is told by its word.
  if (CurWord("CALL")) return ParseCallStatement();
  if (!CurIs(TokenType::kKeyword)) {
    // The message shows the numeric value of the token type, so reordering the TokenType
    // enumerators changes the text that callers see.
    return Fail(fmt::format("expected keyword, got {}", static_cast<int>(cur().type)));
  }
  std::string_view kw = cur().literal;
  if (kw == "SELECT" || kw == "WITH") {
    ASSIGN_OR_RETURN(auto select, ParseQuery(true));
    return StatementPtr(std::move(select));
  }
  if (kw == "INSERT") return ParseInsertLike<InsertStatement>("INSERT");
  if (kw == "REPLACE") return ParseInsertLike<ReplaceStatement>("REPLACE");
  if (kw == "UPDATE") return ParseUpdate();
  if (kw == "DELETE") return ParseDelete();
  if (kw == "SET") return ParseSet();
  if (kw == "USE") return ParseUse();
  if (kw == "PREPARE") return ParsePrepare();
  if (kw == "EXECUTE") return ParseExecute();
  if (kw == "DEALLOCATE") return ParseDeallocate();
  // Must come before the transaction test below, which also takes START and would fail on SLAVE
  // with "expected TRANSACTION after START".
  if (kw == "START" && IsKw(1, "SLAVE")) return ParseSlave(true);
  if (kw == "BEGIN" || kw == "START" || kw == "COMMIT" || kw == "ROLLBACK" || kw == "SAVEPOINT" ||
      kw == "RELEASE") {
    return ParseTransaction();
  }
  if (kw == "CREATE") return ParseCreate();
  if (kw == "DROP") return ParseDrop();
  if (kw == "ALTER") return ParseAlter();
  if (kw == "GRANT") return ParseGrantLike<GrantStatement>(true);
  if (kw == "REVOKE") return ParseGrantLike<RevokeStatement>(false);
  return ParseAdminStatement(kw);
}

Result<StatementPtr> Parser::ParseTransaction() {
  // Taken before Next() because the branches below decide by the word already passed, not by the
  // current token.
  std::string_view kw = cur().literal;
  Next();
  if (kw == "BEGIN") return StatementPtr(std::make_unique<BeginStatement>());
  if (kw == "START") {
    if (!CurKw("TRANSACTION")) return FailExpected("expected TRANSACTION after START");
    Next();
    return StatementPtr(std::make_unique<BeginStatement>());
  }
  if (kw == "COMMIT") return StatementPtr(std::make_unique<CommitStatement>());
  if (kw == "ROLLBACK") {
    // Without TO the whole transaction is rolled back. With it the word SAVEPOINT is optional, so
    // ROLLBACK TO a and ROLLBACK TO SAVEPOINT a give the same node; RELEASE below insists on the
    // word.
    if (!CurKw("TO")) return StatementPtr(std::make_unique<RollbackStatement>());
    Next();
    if (CurKw("SAVEPOINT")) Next();
    auto node = std::make_unique<RollbackToSavepointStatement>();
    ASSIGN_OR_RETURN(node->name, ParseName("expected savepoint name"));
    return StatementPtr(std::move(node));
  }
  if (kw == "SAVEPOINT") {
    auto node = std::make_unique<SavepointStatement>();
    ASSIGN_OR_RETURN(node->name, ParseName("expected savepoint name"));
    return StatementPtr(std::move(node));
  }
  // RELEASE
  if (!CurKw("SAVEPOINT")) return FailExpected("expected SAVEPOINT after RELEASE");
  Next();
  auto node = std::make_unique<ReleaseSavepointStatement>();
  ASSIGN_OR_RETURN(node->name, ParseName("expected savepoint name"));
  return StatementPtr(std::move(node));
}

// Accepts three forms: a name alone, which leaves both query and from_variable unset, FROM with a
// string literal, and FROM with a user variable.
Result<StatementPtr> Parser::ParsePrepare() {
  Next();
  auto node = std::make_unique<PrepareStatement>();
  ASSIGN_OR_RETURN(node->name, ParseName("expected statement name after PREPARE"));
  if (!CurKw("FROM")) return StatementPtr(std::move(node));
  Next();
  if (CurIs(TokenType::kString)) {
    node->query = std::string(cur().literal);
    Next();
    return StatementPtr(std::move(node));
  }
  // The lexer keeps "@" as part of a word, so a user variable arrives as one identifier and is
  // stored without its sign: @q becomes "q". A system variable such as @@q, a lone "@" and a
  // back-quoted name fall through to the error.
  if (CurIs(TokenType::kIdentifier) && !cur().back_quoted && cur().literal.starts_with("@") &&
      !cur().literal.starts_with("@@") && cur().literal.size() > 1) {
    node->from_variable = std::string(cur().literal.substr(1));
    Next();
    return StatementPtr(std::move(node));
  }
  return FailExpected("expected statement text after FROM");
}

Result<StatementPtr> Parser::ParseExecute() {
  Next();
  auto node = std::make_unique<ExecuteStatement>();
  ASSIGN_OR_RETURN(node->name, ParseName("expected statement name after EXECUTE"));
  if (CurKw("USING")) {
    Next();
    // The arguments are parsed as general expressions, not just as user variables; args stays
    // empty when USING is absent.
    ASSIGN_OR_RETURN(node->args, ParseExprList());
  }
  return StatementPtr(std::move(node));
}

Result<StatementPtr> Parser::ParseDeallocate() {
  Next();
  if (CurKw("PREPARE")) Next();
  auto node = std::make_unique<DeallocateStatement>();
  ASSIGN_OR_RETURN(node->name, ParseName("expected statement name after DEALLOCATE"));
  return StatementPtr(std::move(node));
}

}  // namespace brenvik::sql::parser
