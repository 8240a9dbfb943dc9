#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "executor_select/select_fixture.h"
#include "platform/interrupt.h"

namespace brenvik::sql::executor::query {
namespace {

using common::ErrorKind;
using ::testing::ElementsAre;

using SelectOrderTest = SelectFixture;

TEST_F(SelectOrderTest, OrderByNamesPositionsAliasesAndExpressions) {
  MakeItems();
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"SELECT id FROM items ORDER BY PRICE DESC", {"4", "3", "2", "1", "5"}},
      {"SELECT id, price FROM items ORDER BY 2",
       {"5\t0.1", "1\t0.5", "2\t1.25", "3\t2", "4\t1500000"}},
      {"SELECT id, qty * price AS total FROM items ORDER BY total DESC LIMIT 2", {"3\t6", "1\t5"}},
      {"SELECT id FROM items ORDER BY qty * price, id", {"4", "5", "2", "1", "3"}},
      // Ties on qty keep their order by the second key.
      {"SELECT id FROM items ORDER BY qty, id DESC", {"4", "3", "2", "5", "1"}},
      // NULL sorts first ascending and last descending.
      {"SELECT id FROM items ORDER BY name", {"4", "3", "1", "5", "2"}},
      {"SELECT id FROM items ORDER BY name DESC", {"2", "5", "1", "3", "4"}},
      {"SELECT * FROM items ORDER BY 4 DESC, 1 LIMIT 2", {"1\tapple\t0.5\t10", "5\tfig\t0.1\t7"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Query(c.sql), c.rows) << c.sql;
  EXPECT_EQ(Fails("SELECT id FROM items ORDER BY 3"), ErrorKind::kUnknownColumn);
  EXPECT_EQ(Fails("SELECT id FROM items ORDER BY 0"), ErrorKind::kUnknownColumn);
}

TEST_F(SelectOrderTest, LimitForms) {
  std::vector<Row> rows;
  for (int64_t i = 1; i <= 8; ++i) rows.push_back({{"id", i}});
  MakeTable("eight", {Col("id", "INT", true)}, rows);
  struct Case {
    const char* limit;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"LIMIT 2, 3", {"3", "4", "5"}},
      {"LIMIT 3 OFFSET 2", {"3", "4", "5"}},
      {"LIMIT 5 OFFSET 10", {}},
      {"LIMIT 0", {}},
      {"LIMIT 7, 18446744073709551615", {"8"}},
      {"LIMIT 18446744073709551615 OFFSET 6", {"7", "8"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Query(std::string("SELECT id FROM eight ORDER BY id ") + c.limit), c.ids) << c.limit;
    // Without ORDER BY the same number of rows comes back.
    EXPECT_EQ(Query(std::string("SELECT id FROM eight ") + c.limit).size(), c.ids.size())
        << c.limit;
  }
  ctx_.eval.params = {expr::Value::Int(2), expr::Value::Int(1)};
  EXPECT_THAT(Query("SELECT id FROM eight ORDER BY id DESC LIMIT ? OFFSET ?"),
              ElementsAre("7", "6"));
  ctx_.eval.params = {expr::Value::String("x")};
  EXPECT_EQ(Fails("SELECT id FROM eight LIMIT ?"), ErrorKind::kInvalidArgument);
}

// The bounded heap behind ORDER BY ... LIMIT gives exactly the slice of
// the fully sorted rows, with many repeated keys.
TEST_F(SelectOrderTest, TopKMatchesTheFullSort) {
  std::vector<Row> rows;
  std::vector<std::tuple<int64_t, int64_t>> expected;  // (v, id)
  uint64_t x = 12345;
  for (int64_t id = 1; id <= 300; ++id) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    int64_t v = static_cast<int64_t>((x >> 33) % 17);
    rows.push_back({{"id", id}, {"v", v}});
    expected.emplace_back(v, id);
  }
  MakeTable("nums", {Col("id", "INT", true), Col("v", "INT")}, rows);
  std::ranges::sort(expected);
  auto line = [](const std::tuple<int64_t, int64_t>& t) {
    return std::to_string(std::get<0>(t)) + "\t" + std::to_string(std::get<1>(t));
  };
  for (auto [offset, count] : std::vector<std::pair<size_t, size_t>>{
           {0, 1}, {0, 10}, {5, 7}, {290, 20}, {0, 300}, {299, 5}}) {
    std::vector<std::string> want;
    for (size_t i = offset; i < std::min(expected.size(), offset + count); ++i)
      want.push_back(line(expected[i]));
    std::string sql = "SELECT v, id FROM nums ORDER BY v, id LIMIT " + std::to_string(offset) +
                      ", " + std::to_string(count);
    EXPECT_EQ(Query(sql), want) << sql;
    // Descending: the mirror image.
    std::vector<std::string> want_desc;
    for (size_t i = offset; i < std::min(expected.size(), offset + count); ++i) {
      want_desc.push_back(line(expected[expected.size() - 1 - i]));
    }
    sql = "SELECT v, id FROM nums ORDER BY v DESC, id DESC LIMIT " + std::to_string(offset) + ", " +
          std::to_string(count);
    EXPECT_EQ(Query(sql), want_desc) << sql;
  }
}

// A catalog whose tables keep every row cached: the first rows of a sort
// over a table of several hundred thousand rows are then chosen on several
// threads, and must be those the same query read row by row gives.
class SelectTopRowsTest : public SelectFixture {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    metadata::CatalogOptions options;
    options.data_dir = dir_->path() + "/data";
    options.storage.max_cache_rows = size_t{1} << 20;
    catalog_ = new std::shared_ptr<metadata::Catalog>(metadata::NewCatalog(options));
    ASSERT_TRUE((*catalog_)->CreateDatabase("shop").has_value());
  }

  void MakeBig() {
    std::vector<Row> rows;
    for (int64_t i = 1; i <= 140000; ++i) {
      Row r{{"id", i}, {"k", i % 11}};
      if (i % 17 != 0) r.emplace("s", "s" + std::to_string((i * 48271) % 140000));
      if (i % 7 != 0) r.emplace("d", static_cast<double>((i * 7919) % 500) / 4);
      rows.push_back(std::move(r));
    }
    MakeTable("big",
              {Col("id", "INT", true), Col("k", "INT"), Col("s", "VARCHAR"), Col("d", "DOUBLE")},
              rows);
  }
};

TEST_F(SelectTopRowsTest, TheSameRowsAsTheRowByRowRead) {
  MakeBig();
  // A WHERE true of every row makes the query read every row in turn.
  const struct {
    const char* order;
    const char* limit;
    size_t rows;
  } cases[] = {
      {"k", "LIMIT 10", 10},                  // long runs of ties
      {"k DESC", "LIMIT 990, 10", 10},        // past the first rows of the ties
      {"s DESC", "LIMIT 10", 10},             // NULLs last
      {"s", "LIMIT 7 OFFSET 3", 7},           // NULLs first
      {"d", "LIMIT 1", 1},                    // a double, NULLs and ties
      {"d DESC, k", "LIMIT 7 OFFSET 30", 7},  // several keys
      {"k, s DESC", "LIMIT 990, 10", 10},
      {"k DESC, d, s", "LIMIT 10", 10},
      {"id DESC", "LIMIT 3", 3},
  };
  // A function in the WHERE makes the query read every row in turn.
  for (const auto& c : cases) {
    const std::string tail = std::string(" ORDER BY ") + c.order + " " + c.limit;
    const std::vector<std::string> got = Query("SELECT id, k, s, d FROM big" + tail);
    EXPECT_EQ(got.size(), c.rows) << tail;
    EXPECT_EQ(got, Query("SELECT id, k, s, d FROM big WHERE CONCAT(k) IS NOT NULL" + tail)) << tail;
  }
  const struct {
    const char* where;
    const char* rest;
    size_t rows;
  } filtered[] = {
      {"s LIKE 's1%'", "ORDER BY d DESC LIMIT 10", 10},
      {"d IS NULL", "ORDER BY s LIMIT 5", 5},
      {"k IN (1, 3) AND d > 50", "ORDER BY s DESC, id LIMIT 990, 10", 10},
      {"k = 4 OR s < 's2'", "ORDER BY k DESC, d LIMIT 7 OFFSET 2", 7},
      {"NOT (d BETWEEN 10 AND 100)", "ORDER BY d, k LIMIT 10", 10},
      {"k = 100", "ORDER BY s LIMIT 5", 0},
  };
  for (const auto& c : filtered) {
    const std::string sql =
        std::string("SELECT id, k, s, d FROM big WHERE ") + c.where + " " + c.rest;
    const std::vector<std::string> got = Query(sql);
    EXPECT_EQ(got.size(), c.rows) << sql;
    EXPECT_EQ(got,
              Query(std::string("SELECT id, k, s, d FROM big WHERE CONCAT(k) IS NOT NULL AND (") +
                    c.where + ") " + c.rest))
        << sql;
  }
  // A WHERE that fails on some row fails the statement as the row-by-row
  // read does.
  EXPECT_EQ(Fails("SELECT id FROM big WHERE k * 9223372036854775807 > 0 ORDER BY s LIMIT 3"),
            Fails("SELECT id FROM big WHERE CONCAT(k) IS NOT NULL AND k * 9223372036854775807 > 0 "
                  "ORDER BY s LIMIT 3"));
}

TEST_F(SelectTopRowsTest, AStoppedStatementFails) {
  MakeBig();
  platform::Interrupt interrupt;
  interrupt.RequestStop();
  ctx_.interrupt = &interrupt;
  EXPECT_EQ(Fails("SELECT id FROM big ORDER BY s DESC LIMIT 10"), ErrorKind::kQueryInterrupted);
  ctx_.interrupt = nullptr;
  EXPECT_EQ(Query("SELECT id FROM big ORDER BY id DESC LIMIT 1"),
            std::vector<std::string>{"140000"});
}

}  // namespace
}  // namespace brenvik::sql::executor::query
