/*
 * Runs pairs of SELECTs that must agree, one with the bare primary key in its WHERE and one with
 * the key wrapped in a neutral expression such as id + 0 or CONCAT(code, ''). The fixture makes
 * the tables and runs the statements, and both results are sorted before they are compared. The
 * last two checks use fixed rows instead, so that two paths agreeing on a wrong answer would still
 * be noticed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "executor_select/select_fixture.h"

namespace brenvik::sql::executor::query {
namespace {

using SelectAccessTest = SelectFixture;

// Takes its own copy, so a query result can be passed straight in. The paired queries have no
// ORDER BY, so their row order may differ and is not part of the check.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Conditions on the primary key give the same rows through the index as
// the same condition written so that no index applies (forcing a scan).
TEST_F(SelectAccessTest, KeyLookupsMatchTheScan) {
  // '5' and '05' are distinct text keys but equal as numbers, and 'abc' and 'ABC' differ only in
  // case; n tells which of them matched.
  MakeTable("codes", {Col("code", "VARCHAR", true), Col("n", "INT")},
            {
                {{"code", std::string("5")}, {"n", int64_t{1}}},
                {{"code", std::string("05")}, {"n", int64_t{2}}},
                {{"code", std::string("abc")}, {"n", int64_t{3}}},
                {{"code", std::string("ABC")}, {"n", int64_t{4}}},
            });
  MakeItems();
  struct Case {
    const char* indexed;
    const char* scanned;
  };
  const std::vector<Case> cases = {
      {"SELECT name FROM items WHERE id = 3", "SELECT name FROM items WHERE id + 0 = 3"},
      {"SELECT name FROM items WHERE 3 = id", "SELECT name FROM items WHERE 0 + id = 3"},
      {"SELECT name FROM items WHERE id IN (5, 1, 5, NULL, 42)",
       "SELECT name FROM items WHERE id + 0 IN (5, 1, 5, NULL, 42)"},
      {"SELECT name FROM items WHERE id = 3 AND qty = 0",
       "SELECT name FROM items WHERE id + 0 = 3 AND qty = 0"},
      {"SELECT name FROM items WHERE qty = 3 AND items.id = 2",
       "SELECT name FROM items WHERE qty = 3 AND items.id + 0 = 2"},
      {"SELECT name FROM items WHERE id = '3'", "SELECT name FROM items WHERE id + 0 = '3'"},
      {"SELECT name FROM items WHERE id = 3 OR id = 4",
       "SELECT name FROM items WHERE id + 0 = 3 OR id + 0 = 4"},
      {"SELECT name FROM items WHERE id = NULL", "SELECT name FROM items WHERE id + 0 = NULL"},
      // A number against a text key compares as numbers: '5' and '05' both match.
      {"SELECT n FROM codes WHERE code = 5", "SELECT n FROM codes WHERE CONCAT(code, '') = 5"},
      {"SELECT n FROM codes WHERE code = 'abc'",
       "SELECT n FROM codes WHERE CONCAT(code, '') = 'abc'"},
      {"SELECT n FROM codes WHERE code IN ('05', 'ABC')",
       "SELECT n FROM codes WHERE CONCAT(code, '') IN ('05', 'ABC')"},
  };
  for (const auto& c : cases) {
    auto indexed = Sorted(Query(c.indexed));
    EXPECT_EQ(indexed, Sorted(Query(c.scanned))) << c.indexed;
  }
  EXPECT_EQ(Sorted(Query("SELECT n FROM codes WHERE code = 5")),
            (std::vector<std::string>{"1", "2"}));
  // The key value arrives as a bound parameter here instead of a literal in the SQL text.
  ctx_.eval.params = {expr::Value::Int(2)};
  EXPECT_EQ(Query("SELECT name FROM items WHERE id = ?"), (std::vector<std::string>{"pear"}));
}

}  // namespace
}  // namespace brenvik::sql::executor::query
