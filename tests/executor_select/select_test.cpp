/*
 * Runs SELECT statements through the fixture and checks their column names, their rows as
 * tab-separated text, or the kind of error they end in. Most tests read the same five-row items
 * table, which the first test to need it creates and the later ones reuse, so no test may change
 * its rows. The context ctx_ belongs to a single test, so clearing its database or setting an
 * interrupt does not reach the next one. The last two tests skip execution and call the functions
 * that describe columns and evaluate a single value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "executor_select/select_fixture.h"

namespace brenvik::sql::executor::query {
namespace {

using common::ErrorKind;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

using SelectTest = SelectFixture;

TEST_F(SelectTest, StarAndNamedColumnsShowStoredValuesAndNulls) {
  MakeItems();
  auto rs = Run("SELECT * FROM items WHERE id = 4");
  ASSERT_TRUE(rs.has_value()) << rs.error().ToString();
  EXPECT_EQ(Names(*rs), (std::vector<std::string>{"id", "name", "price", "qty"}));
  // A NULL cell, and a whole float printed without an exponent.
  EXPECT_THAT(Lines(*rs), ElementsAre("4\tNULL\t1500000\t0"));

  // An output column without an alias is named by its text as written, so NAME stays upper case
  // although the table declares name. The rows have no ORDER BY, hence the unordered match.
  rs = Run("SELECT NAME, Id AS k, qty * 2, price FROM items WHERE id IN (1, 5)");
  ASSERT_TRUE(rs.has_value());
  EXPECT_EQ(Names(*rs), (std::vector<std::string>{"NAME", "k", "qty * 2", "price"}));
  EXPECT_THAT(Lines(*rs), UnorderedElementsAre("apple\t1\t20\t0.5", "fig\t5\t14\t0.1"));
}

// A star expands in place to the columns in table order, so id before t.* shows the id twice. An
// unknown qualifier on a star is a bad table, whereas on a column it is an unknown column.
TEST_F(SelectTest, StarMixesWithOtherItemsAndQualifiedStars) {
  MakeItems();
  EXPECT_THAT(Query("SELECT *, qty + 1 FROM items WHERE id = 2"),
              ElementsAre("2\tpear\t1.25\t3\t4"));
  EXPECT_THAT(Query("SELECT id, t.* FROM items t WHERE id = 2"),
              ElementsAre("2\t2\tpear\t1.25\t3"));
  EXPECT_THAT(Query("SELECT shop.items.* FROM items WHERE id = 2"),
              ElementsAre("2\tpear\t1.25\t3"));
  EXPECT_EQ(Fails("SELECT other.* FROM items"), ErrorKind::kBadTable);
}

TEST_F(SelectTest, QualifiersMustNameTheTableOrItsAlias) {
  MakeItems();
  EXPECT_THAT(Query("SELECT t.id FROM items AS t WHERE t.id = 5"), ElementsAre("5"));
  EXPECT_THAT(Query("SELECT ITEMS.ID FROM items WHERE Items.qty = 0"), ElementsAre("4"));
  EXPECT_EQ(Fails("SELECT x.id FROM items AS t"), ErrorKind::kUnknownColumn);
  EXPECT_EQ(Fails("SELECT nope FROM items"), ErrorKind::kUnknownColumn);
  EXPECT_EQ(Fails("SELECT id FROM items WHERE nope = 1"), ErrorKind::kUnknownColumn);
  EXPECT_EQ(Fails("SELECT id FROM items ORDER BY nope"), ErrorKind::kUnknownColumn);
}

TEST_F(SelectTest, WhereKeepsOnlyTrueRows) {
  MakeItems();
  struct Case {
    const char* where;
    std::vector<std::string> ids;
  };
  // A row stays only if its condition is true; false and unknown both drop it. A bare value counts
  // as true when it is not zero, so qty drops id 4. For id NOT IN (1, NULL), id 1 is false and the
  // other ids are unknown, which leaves nothing.
  const std::vector<Case> cases = {
      {"name = NULL", {}},
      {"NOT (name = 'apple')", {"2", "3", "5"}},  // the NULL name is unknown, not true
      {"name IS NULL", {"4"}},
      {"qty BETWEEN 3 AND 7", {"2", "3", "5"}},
      {"name LIKE 'p%'", {"2"}},  // byte comparison: 'Plum' does not match
      {"qty = 3 AND price > 1.5", {"3"}},
      {"qty = 10 OR name = 'fig'", {"1", "5"}},
      {"'0'", {}},
      {"qty", {"1", "2", "3", "5"}},
      {"id NOT IN (1, NULL)", {}},
  };
  for (const auto& c : cases) {
    auto lines = Query(std::string("SELECT id FROM items WHERE ") + c.where);
    // The ids are single digits, so sorting them as text also gives numeric order, which the
    // expected lists use.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, c.ids) << c.where;
  }
}

// The largest BIGINT is 9223372036854775807. In the WHERE case qty 7 reaches it exactly, while qty
// 10 gives 9223372036854775810 and overflows, so a single row is enough to fail the statement. The
// second case shows the same for the select list.
TEST_F(SelectTest, EvaluationErrorsFailTheStatement) {
  MakeItems();
  // Only rows with qty > 0 overflow; the statement fails rather than
  // dropping them or showing NULL.
  EXPECT_EQ(Fails("SELECT id FROM items WHERE qty + 9223372036854775800 > 0"),
            ErrorKind::kNumericOverflow);
  EXPECT_EQ(Fails("SELECT qty * 9223372036854775807 FROM items"), ErrorKind::kNumericOverflow);
}

TEST_F(SelectTest, SelectWithoutFromNeedsNoDatabase) {
  // The database is held twice, once for finding tables and once for expressions; both are cleared
  // so that neither can supply a default.
  ctx_.database.clear();
  ctx_.eval.database.clear();
  auto rs = Run("SELECT 1 + 1, 7 / 2, 6 / 2, NULL = NULL, 2 > 1, 'a' AS x");
  ASSERT_TRUE(rs.has_value()) << rs.error().ToString();
  EXPECT_EQ(Names(*rs),
            (std::vector<std::string>{"1 + 1", "7 / 2", "6 / 2", "NULL = NULL", "2 > 1", "x"}));
  EXPECT_THAT(Lines(*rs), ElementsAre("2\t3.5000\t3.0000\tNULL\t1\ta"));
  EXPECT_THAT(Query("SELECT 1 FROM DUAL"), ElementsAre("1"));
  EXPECT_THAT(Query("SELECT 1 LIMIT 0"), ElementsAre());
  EXPECT_EQ(Fails("SELECT nope"), ErrorKind::kUnknownColumn);
  EXPECT_EQ(Fails("SELECT 9223372036854775807 + 1"), ErrorKind::kNumericOverflow);
}

TEST_F(SelectTest, UserVariablesReadTheSession) {
  // The callback gets the name without its @. Returning nullopt means the variable is not set,
  // which reads as NULL and is not an error.
  ctx_.eval.user_variable = [](std::string_view name) -> std::optional<expr::Value> {
    if (name == "x") return expr::Value::Int(41);
    return std::nullopt;
  };
  EXPECT_THAT(Query("SELECT @x + 1, @unset"), ElementsAre("42\tNULL"));
}

TEST_F(SelectTest, MissingTablesAndDatabases) {
  MakeItems();
  EXPECT_EQ(Fails("SELECT * FROM missing"), ErrorKind::kUnknownTable);
  // A missing database is reported as an unknown table too, with no error kind of its own.
  EXPECT_EQ(Fails("SELECT * FROM nodb.items"), ErrorKind::kUnknownTable);
  auto rs = Run("SELECT * FROM missing");
  EXPECT_EQ(rs.error().message(), "Table 'shop.missing' doesn't exist");

  // With no current database an unqualified name cannot be resolved, but shop.items still can.
  ctx_.database.clear();
  EXPECT_EQ(Fails("SELECT * FROM items"), ErrorKind::kNoDatabaseSelected);
  EXPECT_THAT(Query("SELECT id FROM shop.items WHERE id = 3"), ElementsAre("3"));
}

TEST_F(SelectTest, EmptyTableStillHasItsColumns) {
  MakeTable("empty", {Col("a", "INT"), Col("b", "TEXT")}, {});
  auto rs = Run("SELECT a, b FROM empty");
  ASSERT_TRUE(rs.has_value());
  // Names and column count must come from the table's definition, since there is no row to take
  // them from.
  EXPECT_EQ(Names(*rs), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(rs->rows.empty());
  rs = Run("SELECT * FROM empty ORDER BY a LIMIT 3");
  ASSERT_TRUE(rs.has_value());
  EXPECT_EQ(rs->columns.size(), 2u);
}

TEST_F(SelectTest, UnsupportedShapesAnswerNotSupportedBeforeReading) {
  MakeItems();
  // This table has to exist, or the IN subquery could fail for an unknown table instead of for its
  // shape.
  MakeTable("other", {Col("id", "INT", true)}, {});
  const std::vector<std::string> statements = {
      "SELECT * FROM (SELECT id FROM items) AS d",
      "SELECT * FROM items JOIN (SELECT id FROM items) AS d ON 1 = 1",
      "SELECT STD(id) FROM items",
      "SELECT id FROM items WHERE id IN (SELECT id FROM other)",
      "SELECT id INTO @x FROM items",
      "WITH c AS (SELECT 1) SELECT * FROM c",
  };
  for (const auto& sql : statements) {
    auto rs = Run(sql);
    // A shape the parser already rejects is accepted as well; one that parses must be refused by
    // the executor.
    if (!rs.has_value() && rs.error().kind() == ErrorKind::kParse) continue;
    ASSERT_FALSE(rs.has_value()) << sql;
    EXPECT_EQ(rs.error().kind(), ErrorKind::kNotSupportedYet)
        << sql << ": " << rs.error().ToString();
  }
}

TEST_F(SelectTest, DistinctRemovesDuplicateRows) {
  MakeItems();
  EXPECT_THAT(Query("SELECT DISTINCT qty FROM items"), UnorderedElementsAre("10", "3", "0", "7"));
  EXPECT_THAT(Query("SELECT DISTINCT qty FROM items ORDER BY qty DESC LIMIT 1, 2"),
              ElementsAre("7", "3"));
  EXPECT_THAT(Query("SELECT DISTINCT name IS NULL FROM items"), UnorderedElementsAre("0", "1"));
  // LIMIT counts rows after duplicates are removed: four distinct values less the one skipped
  // leave three. Cutting first, in id order, would take qty 3, 3 and 0 and leave only two.
  EXPECT_EQ(Query("SELECT DISTINCT qty FROM items LIMIT 3 OFFSET 1").size(), 3u);
}

TEST_F(SelectTest, InterruptedStatementFails) {
  MakeItems();
  platform::Interrupt interrupt;
  interrupt.RequestStop();
  // The context holds only the address of this local object, so no statement may run with it once
  // the test body ends.
  ctx_.interrupt = &interrupt;
  EXPECT_EQ(Fails("SELECT * FROM items"), ErrorKind::kQueryInterrupted);
}

TEST_F(SelectTest, DescribeColumnsNamesTheOutputWithoutReading) {
  MakeItems();
  // The ? has no bound value, so describing the columns must work without evaluating the LIMIT.
  auto parsed = parser::ParseSQL("SELECT *, id AS k FROM items LIMIT ?");
  ASSERT_TRUE(parsed.has_value());
  auto cols = DescribeSelectColumns(*(*parsed)->As<parser::SelectStatement>(), ctx_);
  ASSERT_TRUE(cols.has_value()) << cols.error().ToString();
  std::vector<std::string> names;
  for (const auto& c : *cols) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "price", "qty", "k"}));
}

// Each text is wrapped in a SELECT only to have it parsed; the expression is then taken out of the
// first column and evaluated alone. The value 18446744073709551615 does not fit a signed 64-bit
// integer, so it is kept as a string with all its digits.
TEST_F(SelectTest, SetValuesKeepTheirType) {
  struct Case {
    const char* sql;
    stored::VariableType type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"1 + 2", stored::VariableType::kInt, "3"},
      {"'abc'", stored::VariableType::kString, "abc"},
      {"NULL", stored::VariableType::kNull, "NULL"},
      {"0.5e0 + 1", stored::VariableType::kFloat, "1.5"},
      {"18446744073709551615", stored::VariableType::kString, "18446744073709551615"},
      {"2 > 1", stored::VariableType::kBool, "1"},
  };
  for (const auto& c : cases) {
    auto parsed = parser::ParseSQL(std::string("SELECT ") + c.sql);
    ASSERT_TRUE(parsed.has_value()) << c.sql;
    // This reference points into the parsed statement, which therefore has to stay alive until the
    // evaluation is done.
    const auto& item = *(*parsed)->As<parser::SelectStatement>()->columns[0];
    auto v = EvaluateSetValue(*item.As<parser::AliasedExpr>()->expr, ctx_);
    ASSERT_TRUE(v.has_value()) << c.sql;
    EXPECT_EQ(v->type, c.type) << c.sql;
    EXPECT_EQ(v->str, c.text) << c.sql;
  }
}

}  // namespace
}  // namespace brenvik::sql::executor::query
