// FROM: table names with an optional database and alias, derived tables,
// index hints (read and dropped), and the left-deep chain of joins.

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {

// Builds one tree of table expressions from a list joined by commas or join words. ParseTableRefs
// reads one factor, then loops over a separator and a further factor, each time making the tree so
// far the left child, so "a JOIN b JOIN c" becomes (a JOIN b) JOIN c. ParseTableFactor reads a
// single operand, a table name or a parenthesised query, and recurses through ParseQuery for the
// latter. Control passes along the shared token window: a method starts at the current token and,
// on success, leaves the first token it did not use as the current one.
Result<TableExprPtr> Parser::ParseTableRefs() {
  ASSIGN_OR_RETURN(TableExprPtr left, ParseTableFactor());
  for (;;) {
    JoinType type = JoinType::kInnerJoin;
    bool natural = false;
    bool comma = false;
    if (CurIs(TokenType::kComma)) {
      comma = true;
      Next();
    } else if (CurKw("STRAIGHT_JOIN")) {
      type = JoinType::kStraightJoin;
      Next();
    } else if (CurKw("NATURAL") || CurKw("LEFT") || CurKw("RIGHT") || CurKw("INNER") ||
               CurKw("CROSS") || CurKw("JOIN")) {
      if (CurKw("NATURAL")) {
        natural = true;
        Next();
      }
      if (CurKw("LEFT") || CurKw("RIGHT")) {
        type = CurKw("LEFT") ? JoinType::kLeftJoin : JoinType::kRightJoin;
        Next();
        if (CurKw("OUTER")) Next();
      } else if (CurKw("INNER") || (CurKw("CROSS") && !natural)) {
        // INNER and CROSS need no change of type, which already is kInnerJoin. CROSS after NATURAL
        // is not stepped over, so it fails the JOIN check below.
        Next();
      }
      if (!CurKw("JOIN")) return FailExpected("expected JOIN");
      Next();
    } else {
      return left;
    }
    ASSIGN_OR_RETURN(TableExprPtr right, ParseTableFactor());
    ExprPtr on;
    std::vector<std::string> using_columns;
    // A comma or NATURAL join takes no condition: an ON or USING there stays current, and the next
    // round returns with it left to the caller. For other joins the condition is optional, and
    // `on` may stay null.
    if (!comma && !natural && CurKw("ON")) {
      Next();
      ASSIGN_OR_RETURN(on, ParseExpr());
    } else if (!comma && !natural && CurKw("USING")) {
      Next();
      ASSIGN_OR_RETURN(using_columns, ParseParenNameList("expected column name in USING"));
    }
    auto join = std::make_unique<JoinExpr>(std::move(left), type, std::move(right), std::move(on),
                                           natural, std::move(using_columns));
    // Both "a, b" and "a JOIN b" have type kInnerJoin; this flag tells them apart in the tree.
    join->comma = comma;
    left = std::move(join);
    // The chain deepens the tree in a loop, which NestingGuard does not count, so the height is
    // checked after each join.
    RETURN_IF_ERROR(CheckHeight(left->height()));
  }
}

Result<TableExprPtr> Parser::ParseTableFactor() {
  bool lateral = false;
  if (CurKw("LATERAL")) {
    lateral = true;
    Next();
    if (!CurIs(TokenType::kLeftParen)) return FailExpected("expected ( after LATERAL");
  }
  if (CurIs(TokenType::kLeftParen)) {
    // Derived tables recurse, so the level is counted before ParseQuery is entered. The destructor
    // gives it back on each return, errors included.
    NestingGuard guard(*this);
    RETURN_IF_ERROR(guard.status());
    Next();
    if (!CurKw("SELECT") && !CurKw("WITH")) return Fail("expected SELECT in subquery");
    ASSIGN_OR_RETURN(auto select, ParseQuery(false));
    if (!CurIs(TokenType::kRightParen)) return FailExpected("expected )");
    Next();
    ASSIGN_OR_RETURN(std::string alias, ParseAlias(true));
    return TableExprPtr(std::make_unique<SubqueryExpr>(std::move(select), lateral, std::move(alias)));
  }
  ASSIGN_OR_RETURN(auto table, ParseTableName("expected table name"));
  ASSIGN_OR_RETURN(table->alias, ParseAlias(true));
  // Hints follow the alias, as in "t AS x USE INDEX (i)", so the alias has to be read first.
  RETURN_IF_ERROR(SkipIndexHints());
  return TableExprPtr(std::move(table));
}

// Reads one or two parts and keeps them apart in the node. A second point is not read here and
// stays the current token.
Result<std::unique_ptr<TableName>> Parser::ParseTableName(std::string_view error) {
  if (!IsName(0)) return FailExpected(std::string(error));
  std::vector<std::string> parts{std::string(cur().Spelling())};
  Next();
  if (CurIs(TokenType::kDot)) {
    Next();
    if (!IsNameAfterDot(0)) return FailExpected("expected table name after '.'");
    parts.emplace_back(cur().Spelling());
    Next();
  }
  // A back-quoted part holding a point would be read as "db.t" by whoever
  // splits the name later: the privilege check and the statement could see
  // different tables.
  for (const std::string& part : parts) {
    if (part.find('.') != std::string::npos) return WrongTableName(Clip(part));
  }
  return std::make_unique<TableName>(std::move(parts));
}

Status Parser::SkipIndexHints() {
  // Several hints may follow one another. The look-ahead for INDEX or KEY leaves a USE or IGNORE
  // of another meaning untouched.
  while ((CurKw("USE") || CurKw("IGNORE") || CurWord("FORCE")) &&
         (IsKw(1, "INDEX") || IsKw(1, "KEY"))) {
    Skip(2);
    if (CurKw("FOR")) {
      Next();
      if (CurKw("JOIN")) {
        Next();
      } else if (CurKw("ORDER") || CurKw("GROUP")) {
        Next();
        if (!CurKw("BY")) return FailExpected("expected BY in index hint");
        Next();
      } else {
        return FailExpected("expected JOIN, ORDER BY or GROUP BY in index hint");
      }
    }
    if (!CurIs(TokenType::kLeftParen)) return FailExpected("expected ( in index hint");
    // An empty list "()" is accepted; both parentheses are stepped over and the next hint, if
    // there is one, is tried.
    if (Is(1, TokenType::kRightParen)) {
      Skip(2);
      continue;
    }
    Next();
    for (;;) {
      // Any keyword will do here, so a reserved word such as PRIMARY can name an index.
      if (!IsNameAfterDot(0)) return FailExpected("expected index name");
      Next();
      if (CurIs(TokenType::kComma)) {
        Next();
        continue;
      }
      if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or ) in index hint");
      Next();
      break;
    }
  }
  return Status::OK();
}

// Needs at least one name, and one after each comma, so "()" and "(a,)" both fail with `error`.
// Duplicates are kept, in the order written.
Result<std::vector<std::string>> Parser::ParseParenNameList(std::string_view error) {
  if (!CurIs(TokenType::kLeftParen)) return FailExpected("expected (");
  Next();
  std::vector<std::string> names;
  for (;;) {
    if (!IsName(0)) return FailExpected(std::string(error));
    names.emplace_back(cur().Spelling());
    Next();
    if (CurIs(TokenType::kComma)) {
      Next();
      continue;
    }
    if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or )");
    Next();
    return names;
  }
}

}  // namespace brenvik::sql::parser
