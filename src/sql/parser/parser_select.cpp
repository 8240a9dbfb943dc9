// SELECT: WITH, the select core (list, INTO, FROM, WHERE, GROUP BY,
// HAVING), UNION arms, and the ORDER BY and LIMIT of the whole query.

#include <fmt/format.h>

#include <array>

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {
namespace {

// Words that end a select item or a table source instead of naming it.
bool IsStopWord(std::string_view word) {
  // Matched without regard to case. The array size is part of the type, so adding a word means
  // raising 36 as well, or the initialiser no longer compiles.
  static constexpr std::array<std::string_view, 36> kWords = {
      "FROM",   "WHERE",  "GROUP",  "ORDER",    "HAVING",    "LIMIT",    "OFFSET", "JOIN",
      "LEFT",   "RIGHT",  "INNER",  "OUTER",    "ON",        "UNION",    "ALL",    "SELECT",
      "INSERT", "UPDATE", "DELETE", "CREATE",   "DROP",      "ALTER",    "TABLE",  "DATABASE",
      "INDEX",  "VIEW",   "PROCEDURE", "FUNCTION", "INTO",   "VALUES",   "SET",    "BY",
      "ASC",    "DESC",   "DISTINCT", "AS",
  };
  for (std::string_view w : kWords) {
    if (EqualsIgnoreCase(word, w)) return true;
  }
  return false;
}

}  // namespace

// Reads a whole query from WITH or SELECT. UNION arms are added to the first select's node, which
// also receives the ORDER BY and LIMIT of the whole query. top_level matters only for INTO, which
// the first select may then carry and the arms never do.
Result<std::unique_ptr<SelectStatement>> Parser::ParseQuery(bool top_level) {
  NestingGuard guard(*this);
  RETURN_IF_ERROR(guard.status());
  auto stmt = std::make_unique<SelectStatement>();
  if (CurKw("WITH")) RETURN_IF_ERROR(ParseWith(*stmt));
  if (!CurKw("SELECT")) return FailExpected("expected SELECT");
  RETURN_IF_ERROR(ParseSelectCore(*stmt, top_level));
  while (CurKw("UNION")) {
    Next();
    // The flag belongs to the UNION before the arm, so in a UNION ALL b UNION c the arm b has all
    // set by this branch and c does not.
    UnionClause arm;
    if (CurKw("ALL")) {
      arm.all = true;
      Next();
    } else if (CurKw("DISTINCT")) {
      Next();
    }
    if (!CurKw("SELECT")) return Fail("expected SELECT after UNION");
    arm.select = std::make_unique<SelectStatement>();
    RETURN_IF_ERROR(ParseSelectCore(*arm.select, false));
    arm.select->ComputeHeight();
    stmt->unions.push_back(std::move(arm));
  }
  RETURN_IF_ERROR(ParseOrderBy(*stmt));
  RETURN_IF_ERROR(ParseLimit(*stmt));
  // Arms are read before ORDER BY and LIMIT, so a UNION found here, as in SELECT a LIMIT 1 UNION
  // SELECT b, gets its own message instead of being left over for the caller.
  if (CurKw("UNION")) {
    return Fail("ORDER BY or LIMIT before UNION is not supported: write them after the last arm");
  }
  // Computed once all clauses and arms are in place, since CheckHeight tests the finished tree.
  stmt->ComputeHeight();
  RETURN_IF_ERROR(CheckHeight(stmt->height()));
  return stmt;
}

// RECURSIVE is written once and is recorded for the statement, not for a single entry of the list.
Status Parser::ParseWith(SelectStatement& stmt) {
  Next();  // WITH
  if (CurKw("RECURSIVE")) {
    stmt.recursive = true;
    Next();
  }
  for (;;) {
    ASSIGN_OR_RETURN(CTE cte, ParseCTE());
    stmt.ctes.push_back(std::move(cte));
    if (!CurIs(TokenType::kComma)) break;
    Next();
  }
  if (!CurKw("SELECT")) return Fail("expected SELECT after WITH clause");
  return Status::OK();
}

// Reads name, optional column list, AS and a parenthesised query. The query goes back through
// ParseQuery, so it may have its own WITH, unions and LIMIT, and each level takes another
// NestingGuard.
Result<CTE> Parser::ParseCTE() {
  if (!IsName(0)) {
    return Fail(fmt::format("expected CTE name, got {}", static_cast<int>(cur().type)));
  }
  CTE cte;
  cte.name = std::string(cur().Spelling());
  Next();
  if (CurIs(TokenType::kLeftParen)) {
    Next();
    for (;;) {
      // Tested before each column, so an empty list () and a trailing comma are both refused.
      if (!IsName(0)) {
        return Fail(fmt::format("expected column name, got {}", static_cast<int>(cur().type)));
      }
      cte.columns.emplace_back(cur().Spelling());
      Next();
      if (!CurIs(TokenType::kComma)) break;
      Next();
    }
    if (!CurIs(TokenType::kRightParen)) return Fail("expected )");
    Next();
  }
  if (!CurKw("AS")) return Fail("expected AS");
  Next();
  if (!CurIs(TokenType::kLeftParen)) return Fail("expected (");
  Next();
  if (!CurKw("SELECT") && !CurKw("WITH")) return Fail("expected SELECT in subquery");
  ASSIGN_OR_RETURN(cte.select, ParseQuery(false));
  if (!CurIs(TokenType::kRightParen)) return FailExpected("expected )");
  Next();
  return cte;
}

// Reads one select without ORDER BY or LIMIT, which ParseQuery takes after the last arm. Clauses
// are tested in a fixed order, so one that is out of place stays unread for the caller to deal
// with.
Status Parser::ParseSelectCore(SelectStatement& stmt, bool allow_into) {
  Next();  // SELECT
  bool all = false;  // ALL is the default: SELECT ALL a is SELECT a
  for (;;) {
    if (CurKw("DISTINCT") || CurKw("ALL")) {
      if (CurKw("ALL")) {
        all = true;
      } else {
        stmt.distinct = true;
      }
      // Checked after each modifier, so the pair is refused in either order, while a repeated ALL
      // or DISTINCT is accepted.
      if (all && stmt.distinct) return Fail("Incorrect usage of ALL and DISTINCT");
    } else if (CurKw("SQL_BUFFER_RESULT")) {
      stmt.sql_buffer_result = true;
    } else if (CurWord("SQL_NO_CACHE") || CurWord("SQL_CACHE")) {
      // Query-cache hints (dumps send /*!40001 SQL_NO_CACHE */): there is no
      // query cache, so they change nothing.
    } else {
      break;
    }
    Next();
  }
  RETURN_IF_ERROR(ParseSelectList(stmt));
  // The option is accepted after the select list too, as in SELECT a SQL_BUFFER_RESULT FROM t.
  // Being a keyword token, it is not taken by ParseAlias as a bare alias.
  if (CurKw("SQL_BUFFER_RESULT")) {
    stmt.sql_buffer_result = true;
    Next();
  }
  // Where INTO is not allowed it is left as the current token; inside a CTE, ParseCTE then fails
  // because it expects the closing parenthesis.
  if (allow_into && CurKw("INTO")) {
    Next();
    ASSIGN_OR_RETURN(stmt.into, ParseExprList());
  }
  if (CurKw("FROM")) {
    Next();
    ASSIGN_OR_RETURN(TableExprPtr source, ParseTableRefs());
    // ParseTableRefs returns the whole FROM clause as one expression, so a select gets at most one
    // entry here.
    stmt.from.push_back(std::move(source));
  }
  if (CurKw("WHERE")) {
    Next();
    ASSIGN_OR_RETURN(stmt.where, ParseExpr());
  }
  if (CurKw("GROUP")) {
    Next();
    if (!CurKw("BY")) return FailExpected("expected BY after GROUP");
    Next();
    ASSIGN_OR_RETURN(stmt.group_by, ParseExprList());
  }
  if (CurKw("HAVING")) {
    Next();
    ASSIGN_OR_RETURN(stmt.having, ParseExpr());
  }
  return Status::OK();
}

Status Parser::ParseSelectList(SelectStatement& stmt) {
  for (;;) {
    ASSIGN_OR_RETURN(SelectExprPtr item, ParseSelectItem());
    stmt.columns.push_back(std::move(item));
    if (!CurIs(TokenType::kComma)) return Status::OK();
    Next();
  }
}

// Star forms are recognised by looking ahead before anything is consumed, so t.a or db.t.a reaches
// ParseExpr untouched. The star forms take no alias.
Result<SelectExprPtr> Parser::ParseSelectItem() {
  if (CurIs(TokenType::kAsterisk)) {
    Next();
    return SelectExprPtr(std::make_unique<StarExpr>());
  }
  // t.* and db.t.*
  if (IsName(0) && Is(1, TokenType::kDot)) {
    if (Is(2, TokenType::kAsterisk)) {
      std::vector<std::string> q{std::string(cur().Spelling())};
      Skip(3);
      return SelectExprPtr(std::make_unique<StarExpr>(std::move(q)));
    }
    // The five tokens db . t . * are tested in place. The names are copied before Skip(5), because
    // cur() and Tok(2) are relative to the current position.
    if (IsNameAfterDot(2) && Is(3, TokenType::kDot) && Is(4, TokenType::kAsterisk)) {
      std::vector<std::string> q{std::string(cur().Spelling()), std::string(Tok(2).Spelling())};
      Skip(5);
      return SelectExprPtr(std::make_unique<StarExpr>(std::move(q)));
    }
  }
  ASSIGN_OR_RETURN(ExprPtr e, ParseExpr());
  ASSIGN_OR_RETURN(std::string alias, ParseAlias(true));
  return SelectExprPtr(std::make_unique<AliasedExpr>(std::move(e), std::move(alias)));
}

// Returns an empty string when there is no alias and then consumes nothing. After AS a name or a
// string will do; without AS it must be an identifier token, and allow_bare must be set.
Result<std::string> Parser::ParseAlias(bool allow_bare) {
  if (CurKw("AS")) {
    Next();
    if (!IsName(0) && !CurIs(TokenType::kString)) return FailExpected("expected alias after AS");
    std::string alias(cur().Spelling());
    Next();
    return alias;
  }
  if (!allow_bare || !CurIs(TokenType::kIdentifier)) return std::string();
  // Back quotes lift the stop-word test: in SELECT a `limit` FROM t the alias is limit, while an
  // unquoted LIMIT would end the item.
  if (!cur().back_quoted) {
    if (IsStopWord(cur().literal)) return std::string();
    // FORCE INDEX (...) is an index hint, not an alias.
    if (CurWord("FORCE") && (IsKw(1, "INDEX") || IsKw(1, "KEY"))) return std::string();
  }
  std::string alias(cur().literal);
  Next();
  return alias;
}

// Needs at least one expression; a caller that permits an empty list has to test for its end
// first, as ParseCallStatement does.
Result<std::vector<ExprPtr>> Parser::ParseExprList() {
  std::vector<ExprPtr> items;
  for (;;) {
    ASSIGN_OR_RETURN(ExprPtr e, ParseExpr());
    items.push_back(std::move(e));
    if (!CurIs(TokenType::kComma)) return items;
    Next();
  }
}

Status Parser::ParseOrderBy(SelectStatement& stmt) {
  if (!CurKw("ORDER")) return Status::OK();
  Next();
  if (!CurKw("BY")) return FailExpected("expected BY after ORDER");
  Next();
  for (;;) {
    OrderByExpr item;
    ASSIGN_OR_RETURN(item.expr, ParseExpr());
    if (CurKw("DESC")) {
      item.direction = OrderDirection::kDescending;
      Next();
    } else if (CurWord("ASC")) {
      // ASC is consumed and sets nothing: the direction stays at the default of OrderByExpr.
      Next();
    }
    stmt.order_by.push_back(std::move(item));
    if (!CurIs(TokenType::kComma)) return Status::OK();
    Next();
  }
}

Status Parser::ParseLimit(SelectStatement& stmt) {
  if (!CurKw("LIMIT")) return Status::OK();
  Next();
  ASSIGN_OR_RETURN(stmt.limit, ParseLimitValues());
  return Status::OK();
}

// The comma form puts the offset first and the OFFSET form puts it last: LIMIT 5, 10 and LIMIT 10
// OFFSET 5 both give count 10 and offset 5. With a single value no offset is set.
Result<std::unique_ptr<Limit>> Parser::ParseLimitValues() {
  auto limit = std::make_unique<Limit>();
  ASSIGN_OR_RETURN(ExprPtr first, ParseLimitValue());
  if (CurIs(TokenType::kComma)) {
    Next();
    limit->offset = std::move(first);
    ASSIGN_OR_RETURN(limit->count, ParseLimitValue());
  } else if (CurWord("OFFSET")) {
    Next();
    limit->count = std::move(first);
    ASSIGN_OR_RETURN(limit->offset, ParseLimitValue());
  } else {
    limit->count = std::move(first);
  }
  return limit;
}

Result<ExprPtr> Parser::ParseLimitValue() {
  const Token& t = cur();
  ExprPtr value;
  if (t.type == TokenType::kNumber) {
    // A row count is a whole number: 1.5 or 1e2 is a syntax error.
    if (t.literal.find_first_not_of("0123456789") != std::string_view::npos) {
      return FailExpected("expected number after LIMIT");
    }
    value = std::make_unique<NumberLit>(std::string(t.literal));
  } else if (t.type == TokenType::kQuestionMark) {
    // Parameters are numbered in the order they are read, so in LIMIT ?, ? the offset takes the
    // lower number. The position of the mark is kept with it.
    value = std::make_unique<ParamExpr>(params_++, t.begin);
  } else if (t.type == TokenType::kIdentifier && (t.back_quoted || !t.literal.starts_with("@"))) {
    // A routine variable or parameter; the executor reads it from the
    // running routine's variables.
    value = std::make_unique<ColumnRef>(std::vector<std::string>{std::string(t.literal)});
  } else {
    return FailExpected("expected number after LIMIT");
  }
  Next();
  return value;
}

}  // namespace brenvik::sql::parser
