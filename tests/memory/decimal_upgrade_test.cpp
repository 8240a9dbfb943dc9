// Rows written before DECIMAL cells were kept exactly held doubles in their
// DECIMAL columns: such a table reads each as the decimal its shortest text
// shows, at the column's scale, through the row cache and the data file
// alike, and its unique index tells old and new cells of one value apart
// from different ones.
#include <gtest/gtest.h>

#include "memory/table_testing.h"
#include "storage/memory/value_text.h"

namespace brenvik::storage::memory {
namespace {

std::vector<Column> PriceColumns() {
  Column price = Col("price", "DECIMAL");
  price.length = 12;
  price.precision = 2;
  Column wide = Col("wide", "DECIMAL");
  wide.length = 30;
  wide.precision = 10;
  return {Col("id", "INT", true), price, wide, Col("note", "VARCHAR")};
}

Row OldRow(int64_t id, Value price, Value wide) {
  return Row{{"id", Value(id)}, {"price", std::move(price)}, {"wide", std::move(wide)},
             {"note", Value(std::string("n") + std::to_string(id))}};
}

std::string CellText(const Row& row, const std::string& column) {
  const Value& v = row.at(column);
  if (const auto* d = std::get_if<DecimalCell>(&v)) return d->text;
  return "not a decimal cell: " + ValueText(v);
}

// Parameter: how many rows the cache keeps (all, or one, so the others are
// read from the data file when asked for).
class DecimalUpgradeTest : public ::testing::TestWithParam<size_t> {
 protected:
  TempDir dir_;
};

TEST_P(DecimalUpgradeTest, OldDoubleCellsReadAsTheirDecimal) {
  {
    auto t = OpenTable(dir_.path(), PriceColumns(), IndexesOf({{"by_price", {"price"}, true}}));
    // What an older server wrote: doubles, and an integer default.
    for (Row r : {OldRow(1, Value(10.5), Value(0.1)), OldRow(2, Value(-3.25), Value(12345678901.0123)),
                  OldRow(3, Value(0.07), Value()), OldRow(4, Value(int64_t{7}), Value(2.5e-7))}) {
      ASSERT_TRUE(t->Insert(r, nullptr).has_value());
    }
    ASSERT_TRUE(t->Checkpoint().ok());
  }
  Table::Options options = CacheOf(GetParam());
  options.indexes = {{"by_price", {"price"}, true}};
  auto t = OpenTable(dir_.path(), PriceColumns(), options);
  ASSERT_NE(t, nullptr);
  const std::map<uint64_t, Row> rows = RowsOf(*t);
  ASSERT_EQ(rows.size(), 4u);
  const std::pair<const char*, const char*> want[] = {
      {"10.50", "0.1000000000"}, {"-3.25", "12345678901.0123000000"}, {"0.07", ""},
      {"7.00", "0.0000002500"}};
  size_t i = 0;
  for (const auto& [id, row] : rows) {
    SCOPED_TRACE(id);
    EXPECT_EQ(CellText(row, "price"), want[i].first);
    if (*want[i].second != '\0') {
      EXPECT_EQ(CellText(row, "wide"), want[i].second);
    } else {
      EXPECT_EQ(KindOf(row.at("wide")), ValueKind::kNull);
    }
    EXPECT_EQ(row.at("note"), Value(std::string("n") + std::to_string(i + 1)));
    ++i;
  }
  ExpectIndexesCover(*t, "after the upgrade");
  // A new exact cell of an old cell's value is a duplicate; one a cent
  // away is not.
  Row same = OldRow(5, Value(DecimalCell{"10.50"}), Value());
  EXPECT_FALSE(t->Insert(same, nullptr).has_value());
  Row next = OldRow(6, Value(DecimalCell{"10.51"}), Value());
  EXPECT_TRUE(t->Insert(next, nullptr).has_value());
}

INSTANTIATE_TEST_SUITE_P(CachedOrRead, DecimalUpgradeTest, ::testing::Values(size_t{1000}, size_t{1}));

}  // namespace
}  // namespace brenvik::storage::memory
