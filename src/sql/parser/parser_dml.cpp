// INSERT, REPLACE, UPDATE, DELETE, SET and USE.

#include <fmt/format.h>

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {
// Parses the statements that change rows, plus SET and USE, by moving the token cursor left to
// right and filling one node per statement. Each statement method starts with its verb as the
// current token, and the first failed clause returns its error and drops the half-built node.
// INSERT and REPLACE share one template, which reads the column list through ParseInsertColumns
// before it decides between a query and ParseInsertRows. Values in rows, UPDATE clauses and SET
// assignments go through ParseAssignedValue, so DEFAULT is handled alike. USE yields a
// SetStatement with is_use set.
template <typename Node>
Result<StatementPtr> Parser::ParseInsertLike(std::string_view verb) {
  Next();  // INSERT or REPLACE
  if (CurKw("IGNORE")) return UnsupportedForm(fmt::format("{} IGNORE", verb));
  if (CurKw("INTO")) Next();
  auto node = std::make_unique<Node>();
  ASSIGN_OR_RETURN(node->table, ParseTableName(fmt::format("expected table name after {}", verb)));
  if (CurKw("AS")) {
    Next();
    ASSIGN_OR_RETURN(node->table->alias, ParseName("expected alias after AS"));
  } else if (CurIs(TokenType::kIdentifier)) {
    // Without AS only an identifier token is an alias. VALUES, SELECT and SET are tested below as
    // keywords, so they are not swallowed here.
    node->table->alias = std::string(cur().literal);
    Next();
  }
  RETURN_IF_ERROR(ParseInsertColumns(node->columns, verb));
  // The query form fills select and leaves values empty, which is how a reader of the node can
  // tell the two forms apart.
  if (CurKw("SELECT") || CurKw("WITH")) {
    ASSIGN_OR_RETURN(node->select, ParseQuery(false));
    return StatementPtr(std::move(node));
  }
  // Reached when a column list came first, as in INSERT INTO t (a) (SELECT ...). The form without
  // a column list is already rejected in ParseInsertColumns.
  if (CurIs(TokenType::kLeftParen) && (IsKw(1, "SELECT") || IsKw(1, "WITH"))) {
    return UnsupportedForm(fmt::format("{} ... (SELECT ...)", verb));
  }
  if (CurKw("SET")) return UnsupportedForm(fmt::format("{} ... SET", verb));
  if (!CurKw("VALUES")) return FailExpected("expected VALUES");
  Next();
  RETURN_IF_ERROR(ParseInsertRows(node->values, verb));
  if (CurKw("ON") && IsKw(1, "DUPLICATE")) {
    return UnsupportedForm(fmt::format("{} ... ON DUPLICATE KEY UPDATE", verb));
  }
  return StatementPtr(std::move(node));
}

// The template body lives in this source file, so both node types are instantiated here for other
// translation units to link against.
template Result<StatementPtr> Parser::ParseInsertLike<InsertStatement>(std::string_view);
template Result<StatementPtr> Parser::ParseInsertLike<ReplaceStatement>(std::string_view);

// A missing list and an empty one both leave columns empty and succeed. On success the cursor is
// past the closing parenthesis, or has not moved when there was none.
Status Parser::ParseInsertColumns(std::vector<std::string>& columns, std::string_view verb) {
  if (!CurIs(TokenType::kLeftParen)) return Status::OK();
  // Checked while the parenthesis is still current, so a parenthesised query gets its own message
  // and is not read as a column list.
  if (IsKw(1, "SELECT") || IsKw(1, "WITH")) {
    return UnsupportedForm(fmt::format("{} ... (SELECT ...)", verb));
  }
  Next();
  if (CurIs(TokenType::kRightParen)) {
    Next();
    return Status::OK();
  }
  for (;;) {
    // Also runs after a comma, so "(a, )" fails here on the parenthesis.
    if (!IsName(0)) return FailExpected("expected column name");
    columns.emplace_back(cur().Spelling());
    Next();
    if (CurIs(TokenType::kComma)) {
      Next();
      continue;
    }
    if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or ) in column list");
    Next();
    return Status::OK();
  }
}

// Reads the rows after VALUES in source order. Row widths are kept as written: (1, 2), (3) gives
// rows of two values and one, and nothing here compares them with the column list.
Status Parser::ParseInsertRows(std::vector<ValueRow>& rows, std::string_view verb) {
  (void)verb;
  for (;;) {
    if (!CurIs(TokenType::kLeftParen)) return FailExpected("expected ( before row values");
    // The guard is local to one pass of the loop and ends with its row, so a long list of rows
    // does not count as deep nesting.
    NestingGuard guard(*this);
    RETURN_IF_ERROR(guard.status());
    Next();
    ValueRow row;
    // An empty pair of parentheses is a valid row and is stored with no values.
    if (CurIs(TokenType::kRightParen)) {
      Next();
    } else {
      for (;;) {
        ASSIGN_OR_RETURN(ExprPtr v, ParseAssignedValue());
        row.push_back(std::move(v));
        if (CurIs(TokenType::kComma)) {
          Next();
          continue;
        }
        if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or ) in row values");
        Next();
        break;
      }
    }
    rows.push_back(std::move(row));
    if (!CurIs(TokenType::kComma)) return Status::OK();
    Next();
  }
}

// Clauses are kept in the order written, and a column named twice is stored twice. Without WHERE
// the node's where stays unset; tokens after the last clause are left for the caller.
Result<StatementPtr> Parser::ParseUpdate() {
  Next();  // UPDATE
  auto node = std::make_unique<UpdateStatement>();
  ASSIGN_OR_RETURN(node->table, ParseTableName("expected table name after UPDATE"));
  if (!CurKw("SET")) return FailExpected("expected SET clause");
  Next();
  for (;;) {
    SetClause clause;
    ASSIGN_OR_RETURN(clause.column, ParseName("expected column name in SET clause"));
    // Only the plain equals token is accepted here, unlike SET, which also takes kAssign.
    if (!CurIs(TokenType::kEquals)) return FailExpected("expected '=' after column name");
    Next();
    ASSIGN_OR_RETURN(clause.value, ParseAssignedValue());
    node->set.push_back(std::move(clause));
    if (!CurIs(TokenType::kComma)) break;
    Next();
  }
  if (CurKw("WHERE")) {
    Next();
    ASSIGN_OR_RETURN(node->where, ParseExpr());
  }
  return StatementPtr(std::move(node));
}

Result<StatementPtr> Parser::ParseDelete() {
  Next();  // DELETE
  if (!CurKw("FROM")) return FailExpected("expected FROM after DELETE");
  Next();
  auto node = std::make_unique<DeleteStatement>();
  ASSIGN_OR_RETURN(node->table, ParseTableName("expected table name after DELETE FROM"));
  if (CurKw("WHERE")) {
    Next();
    ASSIGN_OR_RETURN(node->where, ParseExpr());
  }
  return StatementPtr(std::move(node));
}

Result<StatementPtr> Parser::ParseSet() {
  // SET PASSWORD [FOR account] = 'pw' changes an account, not a variable.
  if (IsKw(1, "PASSWORD") &&
      (Is(2, TokenType::kEquals) || Is(2, TokenType::kAssign) || IsKw(2, "FOR"))) {
    // Only SET is consumed, so ParseSetPassword starts with PASSWORD as the current token.
    Next();
    return ParseSetPassword();
  }
  Next();  // SET
  auto node = std::make_unique<SetStatement>();
  for (;;) {
    // Every item is parsed into a fresh SetAssignment, so a scope word covers one item only: in
    // SET GLOBAL a = 1, b = 2 the scope of b stays kNone.
    ASSIGN_OR_RETURN(SetAssignment a, ParseSetAssignment());
    node->assignments.push_back(std::move(a));
    if (!CurIs(TokenType::kComma)) break;
    Next();
  }
  return StatementPtr(std::move(node));
}

Result<SetAssignment> Parser::ParseSetAssignment() {
  SetAssignment a;
  // An assignment sign after the first word means that word is a variable, so SET names = 1 sets a
  // variable called names.
  bool assigns = Is(1, TokenType::kEquals) || Is(1, TokenType::kAssign);
  if (CurWord("NAMES") && !assigns) {
    Next();
    a.kind = SetAssignmentKind::kNames;
    ASSIGN_OR_RETURN(a.name, ParseCharsetName());
    if (CurKw("COLLATE")) {
      Next();
      ASSIGN_OR_RETURN(a.collation, ParseCharsetName());
    }
    return a;
  }
  if ((CurKw("CHARACTER") && IsKw(1, "SET")) || (CurKw("CHARSET") && !assigns)) {
    // CHARACTER SET is two tokens and CHARSET is one; either way the cursor lands on the set's
    // name.
    Skip(CurKw("CHARACTER") ? 2 : 1);
    a.kind = SetAssignmentKind::kCharacterSet;
    ASSIGN_OR_RETURN(a.name, ParseCharsetName());
    return a;
  }
  RETURN_IF_ERROR(ParseSetTarget(a));
  if (!CurIs(TokenType::kEquals) && !CurIs(TokenType::kAssign)) {
    return FailExpected("expected '=' after variable name");
  }
  Next();
  // The token after ON decides. Only when ON closes the assignment is it taken as a value;
  // otherwise the general value grammar gets it.
  if (CurKw("ON") && (Is(1, TokenType::kComma) || Is(1, TokenType::kSemicolon) ||
                      Is(1, TokenType::kEOF))) {
    // SET x = ON: the word ON as a value.
    a.value = std::make_unique<ColumnRef>(std::vector<std::string>{std::string(cur().source)});
    Next();
    return a;
  }
  ASSIGN_OR_RETURN(a.value, ParseAssignedValue());
  return a;
}

// Splits the left side of an assignment into a scope and name parts. For example @u gives kUser
// and "u", @@x gives kSystem and "x", @@global.x gives kGlobal and "x", and a bare x keeps kNone.
// The scope word is never one of the parts, so a.name holds the variable's name alone.
Status Parser::ParseSetTarget(SetAssignment& a) {
  bool assigns = Is(1, TokenType::kEquals) || Is(1, TokenType::kAssign);
  if ((CurKw("GLOBAL") || CurKw("SESSION") || CurKw("LOCAL")) && !assigns) {
    // LOCAL is a synonym of SESSION, so both end up as kSession.
    a.scope = CurKw("GLOBAL") ? SetScope::kGlobal : SetScope::kSession;
    Next();
  }
  const Token& t = cur();
  if (a.scope == SetScope::kNone && t.type == TokenType::kIdentifier && !t.back_quoted &&
      t.literal.starts_with("@")) {
    bool system = t.literal.starts_with("@@");
    // rest only views the token's text, so each branch finishes with it before moving the cursor.
    std::string_view rest = t.literal.substr(system ? 2 : 1);
    if (rest.empty()) return FailExpected("expected variable name");
    if (!system) {
      a.scope = SetScope::kUser;
      a.parts.emplace_back(rest);
      Next();
    } else if ((EqualsIgnoreCase(rest, "global") || EqualsIgnoreCase(rest, "session") ||
                EqualsIgnoreCase(rest, "local")) &&
               Is(1, TokenType::kDot)) {
      a.scope = EqualsIgnoreCase(rest, "global") ? SetScope::kGlobal : SetScope::kSession;
      Skip(2);
      if (!IsNameAfterDot(0)) return FailExpected("expected variable name");
      a.parts.emplace_back(cur().Spelling());
      Next();
    } else {
      a.scope = SetScope::kSystem;
      a.parts.emplace_back(rest);
      Next();
    }
  } else {
    if (!IsName(0)) return FailExpected("expected variable name");
    a.parts.emplace_back(cur().Spelling());
    Next();
  }
  // At most three parts are taken. In a.b.c.d the last dot stays current, and ParseSetAssignment
  // then fails because it expects an equals sign.
  while (CurIs(TokenType::kDot) && a.parts.size() < 3) {
    Next();
    if (!IsNameAfterDot(0)) return FailExpected("expected name after '.'");
    a.parts.emplace_back(cur().Spelling());
    Next();
  }
  a.name = JoinParts(a.parts);
  return Status::OK();
}

// Accepts a quoted string, an identifier or any keyword, and does not check the name against a
// list of known sets. Collation names are read here as well.
Result<std::string> Parser::ParseCharsetName() {
  const Token& t = cur();
  if (t.type != TokenType::kString && t.type != TokenType::kIdentifier &&
      t.type != TokenType::kKeyword) {
    return FailExpected("expected character set name");
  }
  std::string name(t.Spelling());
  Next();
  return name;
}

Result<StatementPtr> Parser::ParseUse() {
  Next();  // USE
  auto node = std::make_unique<SetStatement>();
  node->is_use = true;
  ASSIGN_OR_RETURN(node->database, ParseName("expected database name after USE"));
  return StatementPtr(std::move(node));
}

}  // namespace brenvik::sql::parser
