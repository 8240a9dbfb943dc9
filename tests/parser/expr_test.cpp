// Expression grammar: tree shapes, and the forms it refuses.

#include <gtest/gtest.h>

#include "parser/tree_dump.h"
#include "sql/parser/parser.h"

namespace brenvik::sql::parser {
namespace {

// The dump of the single select item of "SELECT <expr>".
std::string Shape(const std::string& expr) {
  auto stmt = ParseSQL("SELECT " + expr);
  // The parse error is returned as text, so a failing case shows the parser's message in the
  // comparison instead of reading a missing statement.
  if (!stmt.has_value()) return "error: " + stmt.error().message();
  const auto* select = (*stmt)->As<SelectStatement>();
  // A select item is wrapped in AliasedExpr even when the SQL gives no alias, so the expression
  // has to be taken out of it.
  const auto* item = select->columns.at(0)->As<AliasedExpr>();
  return testing::Dump(*item->expr);
}

// Accepted input is returned as "no error: " plus its rendering, so a case that wrongly parses
// fails with the SQL it was understood as.
std::string ErrorOf(const std::string& sql) {
  auto stmt = ParseSQL(sql);
  if (stmt.has_value()) return "no error: " + (*stmt)->String();
  EXPECT_EQ(stmt.error().kind(), common::ErrorKind::kParse);
  return stmt.error().message();
}

TEST(ExprTest, PrecedenceAndAssociativity) {
  // Operators are dumped before their operands, and the spacing must match exactly. For "a - b -
  // c" the inner group holds a and b, which shows left association. NOT binds looser than = and IS
  // but tighter than AND, while unary minus binds tighter than *. In "a BETWEEN 1 AND 5 AND b = 2"
  // the first AND closes the range and only the second joins conditions. Backquotes turn null into
  // a column, single quotes into a string.
  const std::pair<const char*, const char*> cases[] = {
      {"a OR b AND c", "( OR  col[\"a\"] ( AND  col[\"b\"] col[\"c\"]))"},
      {"a - b - c", "( -  ( -  col[\"a\"] col[\"b\"]) col[\"c\"])"},
      {"a + b * c", "( +  col[\"a\"] ( *  col[\"b\"] col[\"c\"]))"},
      {"-a * b", "( *  (NEG col[\"a\"]) col[\"b\"])"},
      {"NOT a = b", "(NOT ( =  col[\"a\"] col[\"b\"]))"},
      {"NOT x IS NULL", "(NOT (is 0 col[\"x\"]))"},
      {"NOT a AND b", "( AND  (NOT col[\"a\"]) col[\"b\"])"},
      {"a NOT LIKE 'x%'", "( NOT LIKE  col[\"a\"] 'x%')"},
      {"a BETWEEN 1 AND 5 AND b = 2",
       "( AND  (between col[\"a\"] #1 #5) ( =  col[\"b\"] #2))"},
      {"a IS NOT NULL", "(is not 0 col[\"a\"])"},
      {"x IN (1, 2, 3)", "(inlist col[\"x\"] [#1 #2 #3])"},
      {"x IN (?)", "(inlist col[\"x\"] [?0])"},
      {"a = 1 && b = 2 || c", "( OR  ( AND  ( =  col[\"a\"] #1) ( =  col[\"b\"] #2)) col[\"c\"])"},
      {"db.t.c", "col[\"db\",\"t\",\"c\"]"},
      {"COUNT(*)", "(call \"COUNT\" [(star [])])"},
      {"count(DISTINCT a)", "(call \"count\" distinct [col[\"a\"]])"},
      {"left(s, 2)", "(call \"left\" [col[\"s\"] #2])"},
      {"`null`", "col[\"null\"]"},
      {"'null'", "'null'"},
      {"status", "col[\"status\"]"},
      {"a LIKE b ESCAPE '|'", "( LIKE esc='|' col[\"a\"] col[\"b\"])"},
  };
  for (const auto& [expr, shape] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(Shape(expr), shape);
  }
}

TEST(ExprTest, PlaceholdersKeepTheirPosition) {
  auto stmt = ParseSQL("SELECT ? FROM t WHERE a = ? LIMIT ?");
  ASSERT_TRUE(stmt.has_value());
  const auto* s = (*stmt)->As<SelectStatement>();
  const auto* first = s->columns[0]->As<AliasedExpr>()->expr->As<ParamExpr>();
  const auto* second = s->where->As<BinaryExpr>()->right->As<ParamExpr>();
  const auto* third = s->limit->count->As<ParamExpr>();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  // Placeholders are numbered from zero in text order across the whole statement, whichever clause
  // they stand in.
  EXPECT_EQ(first->index, 0u);
  EXPECT_EQ(second->index, 1u);
  EXPECT_EQ(third->index, 2u);
  // The offset counts from zero at the start of the SQL: "SELECT ? FROM t WHERE a = " is 26
  // characters long, so the second ? is at 26.
  EXPECT_EQ(second->offset, 26u);
}

TEST(ExprTest, MissingOrMalformedOperandsFail) {
  // Lists need at least one element and no trailing comma. A reserved word such as FROM cannot
  // start an expression. Names have at most three parts, so the fourth in a.b.c.d is left over and
  // reported as trailing text.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT a +", "expected expression"},
      {"SELECT a = ", "expected expression"},
      {"SELECT f(a,)", "expected expression"},
      {"SELECT f(a b)", "expected , or ) in argument list"},
      {"SELECT x IN ()", "expected expression"},
      {"SELECT x IN (1 2)", "expected , or ) in IN list"},
      {"SELECT x IN 1", "expected ( after IN"},
      {"SELECT (a + b", "expected )"},
      {"SELECT a BETWEEN 1 5", "expected AND in BETWEEN"},
      {"SELECT a IS b", "expected NULL, TRUE, FALSE or UNKNOWN after IS"},
      {"SELECT a FROM t WHERE", "expected expression"},
      {"SELECT FROM t", "expected expression"},
      {"SELECT a FROM t WHERE from = 1", "expected expression"},
      {"SELECT 'abc", "unterminated string literal"},
      {"SELECT `abc", "unterminated quoted name"},
      {"SELECT 1.2.3", "malformed number 1.2.3"},
      {"SELECT ~a", "unexpected character '~'"},
      {"SELECT a /* open", "unterminated comment"},
      {"SELECT t.", "expected name after '.'"},
      {"SELECT a.b.c.d", "unexpected . near '.d'"},
  };
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ErrorOf(sql), message);
  }
}

TEST(ExprTest, FormsOutsideTheGrammarAreNamed) {
  // These forms are refused by name instead of with a general syntax error. Operator names are
  // reported in upper case, as "a mod 2" shows, and the last row checks that an operator inside a
  // BETWEEN bound is caught too.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT CASE WHEN a THEN 1 END", "unsupported expression: CASE"},
      {"SELECT CAST(a AS INT)", "unsupported expression: CAST"},
      {"SELECT EXISTS (SELECT 1)", "unsupported expression: EXISTS"},
      {"SELECT a FROM t WHERE d > NOW() - INTERVAL 1 DAY", "unsupported expression: INTERVAL"},
      {"SELECT (SELECT 1)", "unsupported expression: scalar subquery"},
      {"SELECT a DIV 2", "unsupported operator: DIV"},
      {"SELECT a mod 2", "unsupported operator: MOD"},
      {"SELECT a XOR b", "unsupported operator: XOR"},
      {"SELECT a REGEXP 'x'", "unsupported operator: REGEXP"},
      {"SELECT a NOT REGEXP 'x'", "unsupported operator: NOT REGEXP"},
      {"SELECT a COLLATE utf8_bin", "unsupported operator: COLLATE"},
      {"SELECT a & b", "unsupported operator: &"},
      {"SELECT a | b", "unsupported operator: |"},
      {"SELECT a ^ b", "unsupported operator: ^"},
      {"SELECT a << 1", "unsupported operator: <<"},
      {"SELECT a >> 1", "unsupported operator: >>"},
      {"SELECT a <=> b", "unsupported operator: <=>"},
      {"SELECT !a", "unsupported operator: !"},
      {"SELECT a BETWEEN 1 DIV 2 AND 3", "unsupported operator: DIV"},
  };
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ErrorOf(sql), message);
  }
}

TEST(ExprTest, NestingIsBounded) {
  // Builds an expression of the given depth around a single 1: depth 2 with parentheses gives
  // "SELECT ((1))".
  auto nest = [](int depth, const std::string& open, const std::string& close) {
    std::string s = "SELECT ";
    for (int i = 0; i < depth; ++i) s += open;
    s += "1";
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  // Depths 250 and 300 lie on either side of the 256-level limit without pinning the exact edge.
  EXPECT_TRUE(ParseSQL(nest(250, "(", ")")).has_value());
  const std::string too_deep = "too deeply nested: more than 256 levels";
  EXPECT_EQ(ErrorOf(nest(300, "(", ")")), too_deep);
  // At 100000 levels the limit must stop the parser on the way down, since a recursive descent
  // that deep could exhaust the stack. The calls below repeat this for other constructs that nest.
  EXPECT_EQ(ErrorOf(nest(100000, "(", ")")), too_deep);
  EXPECT_EQ(ErrorOf(nest(100000, "NOT ", "")), too_deep);
  // The space keeps the minus signs apart, because two together start a comment in SQL.
  EXPECT_EQ(ErrorOf(nest(100000, "- ", "")), too_deep);
  EXPECT_EQ(ErrorOf(nest(100000, "f(", ")")), too_deep);
  EXPECT_EQ(ErrorOf(nest(100000, "1 IN (", ")")), too_deep);
  std::string subqueries = "SELECT * FROM ";
  // The subqueries are never closed, so the depth error has to be raised before the parser gets to
  // the end of the text.
  for (int i = 0; i < 100000; ++i) subqueries += "(SELECT * FROM ";
  EXPECT_EQ(ErrorOf(subqueries), too_deep);
}

TEST(ExprTest, TreeHeightIsBounded) {
  std::string chain = "SELECT 1";
  // A chain of additions leans left, so each term adds one level of tree height although nothing
  // is nested in the text. 900 terms stay under the 1000-level limit.
  for (int i = 0; i < 900; ++i) chain += " + 1";
  auto ok = ParseSQL(chain);
  ASSERT_TRUE(ok.has_value());
  // The rendered text must parse as well. A renderer that put parentheses around each addition
  // would exceed the 256-level nesting limit here.
  EXPECT_EQ(ParseSQL((*ok)->String()).has_value(), true);
  for (int i = 0; i < 100000; ++i) chain += " OR 1";
  EXPECT_EQ(ErrorOf(chain), "statement too complex: more than 1000 levels");
  // Height adds up across subqueries, so a consumer's recursion stays bounded.
  std::string nested = "SELECT 1";
  // Each round puts the previous expression at the bottom of a chain of 21 additions, inside a
  // function call and an IN subquery. No single chain comes near 1000 levels, but 80 rounds of 21
  // make 1680, so the limit is reached only if height is carried through subqueries.
  std::string terms = "1";
  for (int i = 0; i < 20; ++i) terms += " + 1";
  for (int i = 0; i < 80; ++i) {
    // Drops the leading "SELECT ", which is seven characters, so that the next round can write its
    // own.
    std::string inner = nested.substr(7);
    nested = "SELECT f(a IN (SELECT " + inner + ")) + " + terms;
  }
  EXPECT_EQ(ErrorOf(nested), "statement too complex: more than 1000 levels");
}

}  // namespace
}  // namespace brenvik::sql::parser
