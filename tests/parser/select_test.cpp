// SELECT grammar: clause fields, unions, FROM shapes and errors.

#include <gtest/gtest.h>

#include "parser/tree_dump.h"
#include "sql/parser/parser.h"

namespace brenvik::sql::parser {
namespace {

// Parses and hands over the tree, or records a test failure with the SQL and the message and
// returns null. It uses EXPECT because the fatal ASSERT macros only work in functions that return
// void.
std::unique_ptr<Statement> MustParse(const std::string& sql) {
  auto r = ParseSQL(sql);
  EXPECT_TRUE(r.has_value()) << sql << ": " << (r.has_value() ? "" : r.error().message());
  // The statement is moved out of the local result, so the caller owns the tree and it outlives r.
  return r.has_value() ? std::move(*r) : nullptr;
}

// Returns the parser's message. If the SQL parses after all, the result is "no error: " plus the
// rendered statement, so a mismatch shows what was understood.
std::string ErrorOf(const std::string& sql) {
  auto stmt = ParseSQL(sql);
  if (stmt.has_value()) return "no error: " + (*stmt)->String();
  return stmt.error().message();
}

// The first arm is the statement itself and later arms go into its unions list, so three arms give
// two entries rather than a nested chain.
TEST(SelectTest, UnionIsFlatWithWholeUnionOrderAndLimit) {
  auto stmt = MustParse("SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v ORDER BY a LIMIT 2");
  const auto* s = stmt->As<SelectStatement>();
  ASSERT_EQ(s->unions.size(), 2u);
  // The flag on an arm describes the operator in front of it: b follows a plain UNION, c follows
  // UNION ALL.
  EXPECT_FALSE(s->unions[0].all);
  EXPECT_TRUE(s->unions[1].all);
  EXPECT_TRUE(s->unions[0].select->unions.empty());
  // ORDER BY and LIMIT are written right after the last arm but apply to the whole union. They
  // must therefore be absent from that arm and present on the outer statement, as checked next.
  EXPECT_TRUE(s->unions[1].select->order_by.empty());
  EXPECT_EQ(s->unions[1].select->limit, nullptr);
  ASSERT_EQ(s->order_by.size(), 1u);
  ASSERT_NE(s->limit, nullptr);
  EXPECT_EQ(s->limit->count->String(), "2");
}

// Fills almost every clause of one SELECT and checks that each lands in its own field, with
// lower-case keywords (asc, offset) mixed in.
TEST(SelectTest, ClauseFields) {
  auto stmt = MustParse(
      "SELECT DISTINCT t.*, a AS `x`, COUNT(*) n INTO @v FROM db.t t1 WHERE a = 1 GROUP BY a "
      "HAVING n > 1 ORDER BY a DESC, b asc LIMIT 10 offset 5");
  const auto* s = stmt->As<SelectStatement>();
  EXPECT_TRUE(s->distinct);
  ASSERT_EQ(s->columns.size(), 3u);
  // A qualified star is a node of its own that remembers its table, not a column named "*".
  const auto* star = s->columns[0]->As<StarExpr>();
  ASSERT_NE(star, nullptr);
  EXPECT_EQ(star->table, "t");
  // The alias is stored without its back quotes. The next column shows that AS is optional.
  EXPECT_EQ(s->columns[1]->As<AliasedExpr>()->alias, "x");
  EXPECT_EQ(s->columns[2]->As<AliasedExpr>()->alias, "n");
  ASSERT_EQ(s->into.size(), 1u);
  // at(0) throws on an empty list, so a lost FROM clause fails the test instead of reading past
  // the end.
  const auto* table = s->from.at(0)->As<TableName>();
  ASSERT_NE(table, nullptr);
  // The name keeps its database prefix, and Database() and Table() give the two halves: "db.t"
  // splits into "db" and "t".
  EXPECT_EQ(table->name, "db.t");
  EXPECT_EQ(table->Database(), "db");
  EXPECT_EQ(table->Table(), "t");
  EXPECT_EQ(table->alias, "t1");
  EXPECT_NE(s->where, nullptr);
  EXPECT_EQ(s->group_by.size(), 1u);
  EXPECT_NE(s->having, nullptr);
  ASSERT_EQ(s->order_by.size(), 2u);
  EXPECT_EQ(s->order_by[0].direction, OrderDirection::kDescending);
  EXPECT_EQ(s->order_by[1].direction, OrderDirection::kAscending);
  // Count and offset are separate expressions: "LIMIT 10 offset 5" gives count 10 and offset 5.
  EXPECT_EQ(s->limit->count->String(), "10");
  EXPECT_EQ(s->limit->offset->String(), "5");
}

// Words that could be keywords, such as Status and Data, keep their letter case when used as
// names. Quotes are dropped, and the alias "status" stays distinct from the column "Status".
TEST(SelectTest, NamesKeepTheirSpelling) {
  auto stmt = MustParse("SELECT Status AS status, `Data` FROM Users AS u");
  const auto* s = stmt->As<SelectStatement>();
  const auto* first = s->columns[0]->As<AliasedExpr>();
  EXPECT_EQ(first->expr->As<ColumnRef>()->name, "Status");
  EXPECT_EQ(first->alias, "status");
  // A column without an alias is still wrapped in an AliasedExpr, so readers of the list can
  // unwrap it in the same way.
  EXPECT_EQ(s->columns[1]->As<AliasedExpr>()->expr->As<ColumnRef>()->name, "Data");
  EXPECT_EQ(s->from[0]->As<TableName>()->name, "Users");
}

// Each new join takes everything before it as its left side, giving ((a JOIN b) LEFT JOIN c), d.
// The test walks that tree from the outermost join inwards.
TEST(SelectTest, JoinsAreLeftDeep) {
  auto stmt = MustParse("SELECT * FROM a JOIN b ON a.x = b.x LEFT JOIN c ON b.y = c.y, d");
  const auto* s = stmt->As<SelectStatement>();
  // The comma does not start a second FROM entry. It becomes an inner join without a condition,
  // which is why on is null just below.
  ASSERT_EQ(s->from.size(), 1u);
  const auto* outer = s->from[0]->As<JoinExpr>();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->type, JoinType::kInnerJoin);
  EXPECT_EQ(outer->on, nullptr);
  EXPECT_EQ(outer->right->As<TableName>()->name, "d");
  const auto* middle = outer->left->As<JoinExpr>();
  ASSERT_NE(middle, nullptr);
  EXPECT_EQ(middle->type, JoinType::kLeftJoin);
  EXPECT_EQ(middle->on->String(), "b.y = c.y");
  const auto* inner = middle->left->As<JoinExpr>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->left->As<TableName>()->name, "a");
}

// The join written last is the outer node, so USING belongs to it and the NATURAL join is its left
// child.
TEST(SelectTest, NaturalAndUsingAreKeptOnTheJoin) {
  auto stmt = MustParse("SELECT * FROM a NATURAL RIGHT OUTER JOIN b JOIN c USING (id)");
  const auto* outer = stmt->As<SelectStatement>()->from[0]->As<JoinExpr>();
  EXPECT_EQ(outer->using_columns, std::vector<std::string>{"id"});
  EXPECT_FALSE(outer->natural);
  const auto* natural = outer->left->As<JoinExpr>();
  EXPECT_TRUE(natural->natural);
  // NATURAL is a flag beside the join type, and OUTER adds nothing: RIGHT OUTER JOIN is stored as
  // kRightJoin.
  EXPECT_EQ(natural->type, JoinType::kRightJoin);
}

// RECURSIVE is a flag on the statement, not on the single CTE, and the column list in brackets is
// kept with the CTE it renames.
TEST(SelectTest, DerivedTablesAndCTEs) {
  auto stmt = MustParse("WITH RECURSIVE c (n) AS (SELECT 1) SELECT * FROM (SELECT n FROM c) AS d");
  const auto* s = stmt->As<SelectStatement>();
  EXPECT_TRUE(s->recursive);
  ASSERT_EQ(s->ctes.size(), 1u);
  EXPECT_EQ(s->ctes[0].name, "c");
  EXPECT_EQ(s->ctes[0].columns, std::vector<std::string>{"n"});
  const auto* derived = s->from[0]->As<SubqueryExpr>();
  ASSERT_NE(derived, nullptr);
  EXPECT_EQ(derived->alias, "d");
  EXPECT_FALSE(derived->lateral);
}

TEST(SelectTest, Errors) {
  // Many rows stop at the first token that no clause can take. In "SELECT a b c FROM t", b is read
  // as the alias of a, so c is the one reported. In "a, b ON a.x = b.x" the comma join takes no
  // condition, so ON is left over. A table name has at most two parts, so "a.b.c" fails at ".c".
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT", "expected expression"},
      {"SELECT a FROM t LIMIT 1 WHERE b = 2", "unexpected WHERE near 'WHERE b = 2'"},
      {"SELECT a FROM t GROUP a", "expected BY after GROUP"},
      {"SELECT a FROM t ORDER a", "expected BY after ORDER"},
      {"SELECT a FROM t LIMIT 'x'", "expected number after LIMIT"},
      {"SELECT a FROM t LIMIT", "expected number after LIMIT"},
      {"SELECT a FROM t UNION ALL (SELECT b FROM u)", "expected SELECT after UNION"},
      {"SELECT a FROM t ORDER BY a UNION SELECT b FROM u",
       "ORDER BY or LIMIT before UNION is not supported: write them after the last arm"},
      {"WITH 1 AS (SELECT 1) SELECT 1", "expected CTE name, got 5"},
      {"WITH c (1) AS (SELECT 1) SELECT 1", "expected column name, got 5"},
      {"WITH c (a AS (SELECT 1) SELECT 1", "expected )"},
      {"WITH c (SELECT 1) SELECT 1", "expected column name, got 6"},
      {"WITH c AS SELECT 1", "expected ("},
      {"WITH c SELECT 1", "expected AS"},
      {"WITH c AS (x) SELECT 1", "expected SELECT in subquery"},
      {"WITH c AS (SELECT 1) UPDATE t SET a = 1", "expected SELECT after WITH clause"},
      {"WITH c AS (SELECT 1 SELECT 1", "expected )"},
      {"SELECT * FROM (t)", "expected SELECT in subquery"},
      {"SELECT * FROM (SELECT a FROM u", "expected )"},
      {"SELECT * FROM WHERE x", "expected table name"},
      {"SELECT * FROM t1 LEFT t2", "expected JOIN"},
      {"SELECT * FROM a NATURAL CROSS JOIN b", "expected JOIN"},
      {"SELECT * FROM a JOIN b USING id", "expected ("},
      {"SELECT * FROM a, b ON a.x = b.x", "unexpected ON near 'ON a.x = b.x'"},
      {"SELECT * FROM db.", "expected table name after '.'"},
      {"SELECT * FROM a.b.c", "unexpected . near '.c'"},
      {"SELECT * FROM t USE INDEX i", "expected ( in index hint"},
      {"SELECT a AS FROM t", "expected alias after AS"},
      {"SELECT a FROM t; DROP TABLE t", "unexpected DROP near 'DROP TABLE t'"},
      {"SELECT a b c FROM t", "unexpected c near 'c FROM t'"},
      {"SELECT a FROM t WITH ROLLUP", "unexpected WITH near 'WITH ROLLUP'"},
  };
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(sql);
    // Compares the full message, including the remaining text quoted after "near".
    EXPECT_EQ(ErrorOf(sql), message);
  }
}

}  // namespace
}  // namespace brenvik::sql::parser
