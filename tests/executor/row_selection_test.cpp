#include "sql/executor/operators/row_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "executor_select/select_fixture.h"

namespace brenvik::sql::executor::operators {
namespace {

namespace mem = storage::memory;

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Table r: id INT PRIMARY KEY, k INT, u BIGINT UNSIGNED, s VARCHAR, d DOUBLE,
// with normal indexes on k, u, s and d and a composite one on (u, k) whose
// second column is never null in the data.
class RowSelectionTest : public SelectFixture {
 protected:
  void SetUp() override {
    SelectFixture::SetUp();
    if ((*catalog_)->GetTable("shop", "r").has_value()) return;
    auto u = Col("u", "BIGINT");
    u.is_unsigned = true;
    std::vector<Row> rows;
    std::mt19937_64 rng(5);
    for (int64_t id = 1; id <= 300; ++id) {
      Row r{{"id", id}};
      r["k"] = rng() % 10 == 0 ? StoredValue() : StoredValue(static_cast<int64_t>(rng() % 31) - 15);
      r["u"] = rng() % 2 == 0 ? StoredValue(static_cast<uint64_t>(rng() | (uint64_t{1} << 63)))
                              : StoredValue(static_cast<int64_t>(rng() % 20));
      std::string s;
      for (int n = static_cast<int>(rng() % 3); n > 0; --n) s.push_back("aAbz5"[rng() % 5]);
      r["s"] = rng() % 10 == 0 ? StoredValue() : StoredValue(s);
      r["d"] = static_cast<double>(rng() % 9) / 2;
      rows.push_back(std::move(r));
    }
    // The composite index needs k everywhere: give null-k rows no u.
    for (Row& r : rows) {
      if (std::holds_alternative<std::monostate>(r["k"])) r.erase("u");
    }
    MakeTable("r",
              {Col("id", "INT", true), Col("k", "INT"), u, Col("s", "VARCHAR"), Col("d", "DOUBLE")},
              rows);
    auto table = *(*catalog_)->GetTable("shop", "r");
    for (const mem::IndexDef& def : std::vector<mem::IndexDef>{{"k_idx", {"k"}, false},
                                                               {"s_idx", {"s"}, false},
                                                               {"d_idx", {"d"}, false},
                                                               {"uk", {"u", "k"}, false}}) {
      ASSERT_TRUE(table->CreateIndex(def).ok());
    }
  }

  // The row choice for `where` over table r.
  RowChoice Choose(const std::string& where) {
    auto parsed = parser::ParseSQL("SELECT id FROM r WHERE " + where);
    EXPECT_TRUE(parsed.has_value()) << where;
    if (!parsed.has_value()) return {};
    const auto* select = (*parsed)->As<parser::SelectStatement>();
    auto table = *(*catalog_)->GetTable("shop", "r");
    auto choice = ChooseRows(*table, select->where.get(), "r", "", ctx_.eval);
    EXPECT_TRUE(choice.has_value()) << where;
    return choice.has_value() ? std::move(*choice) : RowChoice{};
  }
};

// Every WHERE shape gives the rows of a scan (the same condition OR'ed with
// false, which no index serves), and the index is used where it applies.
TEST_F(RowSelectionTest, EveryShapeGivesTheScansRows) {
  struct Shape {
    const char* where;  // {0}, {1}: random integers; {s}, {t}: random texts
    const char* index;  // the index expected, "" for a scan
  };
  const std::vector<Shape> shapes = {
      {"k = {0}", "k_idx"},
      {"{0} = k", "k_idx"},
      {"k IN ({0}, {1}, NULL, {0})", "k_idx"},
      {"k > {0}", "k_idx"},
      {"k >= {0} AND k < {1}", "k_idx"},
      {"{0} < k AND {1} >= k", "k_idx"},
      {"k BETWEEN {0} AND {1}", "k_idx"},
      {"k > {0} AND k > {1} AND k <= {1}", "k_idx"},
      {"k >= {0} AND k <= {0}", "k_idx"},
      {"k > NULL", "k_idx"},
      {"k BETWEEN NULL AND {0}", "k_idx"},
      {"id = {0} AND k > {1}", "PRIMARY"},
      {"id > {0} AND id < {1}", "PRIMARY"},
      {"k > {0} AND id IN ({1}, 7)", "PRIMARY"},
      {"k = {0} AND s = '{s}'", "k_idx"},
      {"s = '{s}'", "s_idx"},
      {"s >= '{s}'", "s_idx"},
      {"s > '{s}' AND s <= '{t}'", "s_idx"},
      {"s BETWEEN '{s}' AND '{t}'", "s_idx"},
      {"s < '{s}'", "s_idx"},
      {"u >= {0}", "uk"},
      {"u = {0} AND k = {1}", "uk"},
      {"u > 9223372036854775807", "uk"},
      {"u < 18446744073709551615", "uk"},
      // Kinds that the index cannot stand in for: a scan.
      {"k = '{0}'", ""},
      {"k > '{0}'", ""},
      {"k > {0}.5", ""},
      {"s > {0}", ""},
      {"s = {0}", ""},
      {"d > {0}", ""},
      {"k + 0 > {0}", ""},
      {"k > {0} OR k < {1}", ""},
      {"NOT k > {0}", ""},
      {"k NOT IN ({0})", ""},
      {"k <> {0}", ""},
      {"k BETWEEN {0} AND k", ""},
  };
  std::mt19937 rng(9);
  static const char* kTexts[] = {"", "a", "A", "ab", "b", "z", "5", "az"};
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 6; ++round) {
      std::string where = shape.where;
      auto put = [&](const std::string& hole, const std::string& text) {
        for (size_t at; (at = where.find(hole)) != std::string::npos;)
          where.replace(at, hole.size(), text);
      };
      put("{0}", std::to_string(static_cast<int>(rng() % 35) - 17));
      put("{1}", std::to_string(static_cast<int>(rng() % 35) - 17));
      put("{s}", kTexts[rng() % 8]);
      put("{t}", kTexts[rng() % 8]);
      const auto indexed = Sorted(Query("SELECT id FROM r WHERE " + where));
      ASSERT_EQ(indexed, Sorted(Query("SELECT id FROM r WHERE (" + where + ") OR 1 = 0"))) << where;
      RowChoice choice = Choose(where);
      EXPECT_EQ(choice.index_name, shape.index) << where;
      EXPECT_EQ(choice.full_scan, std::string(shape.index).empty()) << where;
      // The candidates hold every matching row.
      for (const std::string& id : indexed) {
        EXPECT_TRUE(
            std::binary_search(choice.row_ids.begin(), choice.row_ids.end(), std::stoull(id)))
            << where << " misses row " << id;
      }
    }
  }
}

TEST_F(RowSelectionTest, PlaceholdersAreConstants) {
  ctx_.eval.params = {expr::Value::Int(-3), expr::Value::Int(4)};
  RowChoice choice = Choose("k BETWEEN ? AND ?");
  EXPECT_EQ(choice.index_name, "k_idx");
  EXPECT_EQ(Sorted(Query("SELECT id FROM r WHERE k BETWEEN ? AND ?")),
            Sorted(Query("SELECT id FROM r WHERE k + 0 BETWEEN ? AND ?")));
}

// A composite index whose later column is null for some row cannot answer
// for its first column alone.
TEST_F(RowSelectionTest, ACompositeIndexWithLeftOutRowsIsNotUsed) {
  MakeTable("c", {Col("id", "INT", true), Col("a", "INT"), Col("b", "INT")},
            {{{"id", int64_t{1}}, {"a", int64_t{1}}, {"b", int64_t{1}}},
             {{"id", int64_t{2}}, {"a", int64_t{1}}}});
  auto table = *(*catalog_)->GetTable("shop", "c");
  if (table->GetIndexByName("ab") == nullptr) {
    ASSERT_TRUE(table->CreateIndex({"ab", {"a", "b"}, false}).ok());
  }
  auto parsed = parser::ParseSQL("SELECT id FROM c WHERE a = 1");
  ASSERT_TRUE(parsed.has_value());
  auto choice =
      ChooseRows(*table, (*parsed)->As<parser::SelectStatement>()->where.get(), "c", "", ctx_.eval);
  ASSERT_TRUE(choice.has_value());
  EXPECT_TRUE(choice->full_scan);
  EXPECT_EQ(Sorted(Query("SELECT id FROM c WHERE a = 1")), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace brenvik::sql::executor::operators
