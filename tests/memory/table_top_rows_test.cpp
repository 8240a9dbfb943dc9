#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "memory/table_testing.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::memory {
namespace {

using Ranked = std::vector<std::pair<uint64_t, std::vector<Value>>>;

// NULL first, then numbers, then texts by their bytes: any total order does,
// the table only has to keep to the one it is given.
int CompareCell(const Value& a, const Value& b) {
  const bool an = KindOf(a) == ValueKind::kNull;
  const bool bn = KindOf(b) == ValueKind::kNull;
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  const auto* ia = std::get_if<int64_t>(&a);
  const auto* ib = std::get_if<int64_t>(&b);
  if (ia != nullptr && ib != nullptr) return *ia < *ib ? -1 : (*ia > *ib ? 1 : 0);
  if (ia != nullptr || ib != nullptr) return ia != nullptr ? -1 : 1;
  const int c = std::get<std::string>(a).compare(std::get<std::string>(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The columns read, by position; keys name some of them.
const std::vector<std::string> kColumns = {"id", "k", "s", "n"};

struct Key {
  size_t column;
  bool descending;
};

Table::TopOrder OrderOf(const std::vector<Key>& keys, size_t keep) {
  Table::TopOrder order;
  order.keep = keep;
  for (const Key& k : keys) order.keys.push_back(k.column);
  order.compare = [keys](std::span<const Value> a, std::span<const Value> b) {
    for (size_t i = 0; i < keys.size(); ++i) {
      const int c = CompareCell(a[i], b[i]);
      if (c != 0) return keys[i].descending ? -c : c;
    }
    return 0;
  };
  order.max_bytes = size_t{64} << 20;
  return order;
}

// Every row as a full pass in row-id order reads it.
Ranked AllRows(const Table& t) {
  Ranked all;
  EXPECT_TRUE(t.ForEachRowValues(kColumns, [&](uint64_t id, std::vector<Value>&& values) {
                 all.emplace_back(id, std::move(values));
                 return true;
               }).ok());
  return all;
}

// What a full pass in row-id order and a sort that keeps the earlier of two
// equal rows leave: the first `keep` rows, handed on in row-id order.
Ranked Expected(const Ranked& all, const std::vector<Key>& keys, size_t keep) {
  keep = std::min(keep, all.size());
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(keep), order.end(),
                    [&](size_t a, size_t b) {
                      for (const Key& k : keys) {
                        const int c = CompareCell(all[a].second[k.column], all[b].second[k.column]);
                        if (c != 0) return k.descending ? c > 0 : c < 0;
                      }
                      return all[a].first < all[b].first;
                    });
  order.resize(keep);
  std::sort(order.begin(), order.end());
  Ranked out;
  for (size_t i : order) out.push_back(all[i]);
  return out;
}

// The rows ForEachTopRowValues hands on, or nullopt when it does not serve.
std::optional<Ranked> Top(const Table& t, const Table::TopOrder& order) {
  Ranked got;
  common::Result<bool> served =
      t.ForEachTopRowValues(kColumns, order, [&](uint64_t id, std::vector<Value>&& values) {
        got.emplace_back(id, std::move(values));
        return true;
      });
  EXPECT_TRUE(served.has_value());
  if (!served.has_value() || !*served) {
    EXPECT_TRUE(got.empty()) << "rows handed on by a pass that did not serve";
    return std::nullopt;
  }
  return got;
}

// k has 7 values (long runs of ties), s is unique but NULL in every 13th
// row, n has 1,000 values and is NULL in every 5th row.
Row RowAt(int64_t i, int64_t rows) {
  Row r{{"k", Value(i % 7)}};
  if (i % 13 != 0) r.emplace("s", Value("s" + std::to_string((i * 48271) % rows)));
  if (i % 5 != 0) r.emplace("n", Value((i * 7919) % 1000));
  return r;
}

std::shared_ptr<Table> Filled(const std::string& dir, int64_t rows) {
  auto t = OpenTable(
      dir, {Col("id", "INT", true, true), Col("k", "INT"), Col("s", "VARCHAR"), Col("n", "INT")},
      CacheOf(static_cast<size_t>(rows) + 16));
  std::vector<Row> batch;
  for (int64_t i = 0; i < rows; ++i) {
    batch.push_back(RowAt(i, rows));
    if (batch.size() == 5000 || i + 1 == rows) {
      EXPECT_TRUE(t->BatchInsert(batch, nullptr).has_value());
      batch.clear();
    }
  }
  return t;
}

// Enough rows that the pass runs in several parts; filled once for the
// suite (the cases only read).
class TableTopRowsTest : public ::testing::Test {
 protected:
  static constexpr int64_t kRows = 200000;
  static void SetUpTestSuite() {
    dir_ = new ::TempDir();
    table_ = new std::shared_ptr<Table>(Filled(dir_->path(), kRows));
    all_ = new Ranked(AllRows(**table_));
  }
  static void TearDownTestSuite() {
    delete all_;
    all_ = nullptr;
    delete table_;
    table_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  static const Table& table() { return **table_; }

  static ::TempDir* dir_;
  static std::shared_ptr<Table>* table_;
  static Ranked* all_;
};

::TempDir* TableTopRowsTest::dir_ = nullptr;
std::shared_ptr<Table>* TableTopRowsTest::table_ = nullptr;
Ranked* TableTopRowsTest::all_ = nullptr;

// Every order shape against the full pass: ties broken by row id, NULLs,
// descending keys, several keys, one row, a LIMIT's worth, many rows.
TEST_F(TableTopRowsTest, TheSameRowsAsAFullPassInRowIdOrder) {
  ASSERT_GT(Table::CachePassParts(kRows), 1u);
  const struct {
    const char* name;
    std::vector<Key> keys;
  } shapes[] = {
      {"k (ties)", {{1, false}}},
      {"k desc (ties)", {{1, true}}},
      {"s desc (nulls last)", {{2, true}}},
      {"s (nulls first)", {{2, false}}},
      {"n (nulls and ties)", {{3, false}}},
      {"k, s desc", {{1, false}, {2, true}}},
      {"n desc, k", {{3, true}, {1, false}}},
      {"id desc", {{0, true}}},
  };
  for (const auto& shape : shapes) {
    for (size_t keep : {size_t{1}, size_t{10}, size_t{1000}}) {
      SCOPED_TRACE(std::string(shape.name) + " keep " + std::to_string(keep));
      std::optional<Ranked> got = Top(table(), OrderOf(shape.keys, keep));
      ASSERT_TRUE(got.has_value());
      const Ranked want = Expected(*all_, shape.keys, keep);
      ASSERT_EQ(got->size(), want.size());
      EXPECT_TRUE(*got == want);
    }
  }
}

// Under a filter only the rows it keeps are candidates; it sees the cells it
// reads (and the keys) at their places.
TEST_F(TableTopRowsTest, AFilterChoosesTheCandidates) {
  auto n_over = [](int64_t bound) {
    return [bound](std::span<const Value> cells) -> common::Result<bool> {
      const auto* n = std::get_if<int64_t>(&cells[3]);
      return n != nullptr && *n > bound;
    };
  };
  Ranked kept;
  for (const auto& r : *all_) {
    const auto* n = std::get_if<int64_t>(&r.second[3]);
    if (n != nullptr && *n > 990) kept.push_back(r);
  }
  for (const std::vector<Key>& keys : {std::vector<Key>{{2, true}}, std::vector<Key>{{1, false}},
                                       std::vector<Key>{{3, false}, {1, true}}}) {
    for (size_t keep : {size_t{10}, size_t{1000}}) {
      SCOPED_TRACE("keep " + std::to_string(keep));
      Table::TopOrder order = OrderOf(keys, keep);
      order.filter_columns = {3};
      order.filter = n_over(990);
      std::optional<Ranked> got = Top(table(), order);
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(*got == Expected(kept, keys, keep));
    }
  }
  // A filter that keeps nothing serves with no rows; one that fails on a
  // row does not serve.
  Table::TopOrder order = OrderOf({{2, false}}, 10);
  order.filter_columns = {3};
  order.filter = n_over(5000);
  std::optional<Ranked> none = Top(table(), order);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  order.filter = [](std::span<const Value> cells) -> common::Result<bool> {
    if (std::get_if<int64_t>(&cells[1]) != nullptr && std::get<int64_t>(cells[1]) == 6) {
      return common::Error(common::ErrorKind::kOutOfRange, "out of range");
    }
    return true;
  };
  order.filter_columns = {1};
  EXPECT_FALSE(Top(table(), order).has_value());
}

TEST(TableTopRowsSmallTest, MoreRowsWantedThanTheTableHoldsGivesEveryRow) {
  ::TempDir dir;
  auto t = Filled(dir.path(), 50);
  std::optional<Ranked> got = Top(*t, OrderOf({{3, true}}, 500));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 50u);
  EXPECT_TRUE(*got == Expected(AllRows(*t), {{3, true}}, 500));
  // An empty table serves with no rows.
  ::TempDir other;
  auto empty = OpenTable(other.path(), {Col("id", "INT", true, true), Col("k", "INT"),
                                        Col("s", "VARCHAR"), Col("n", "INT")});
  got = Top(*empty, OrderOf({{1, false}}, 10));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
}

// Where the pass cannot answer it says so and hands on nothing, so that the
// caller reads the rows itself.
TEST_F(TableTopRowsTest, GivesUpWhenStoppedOrOverItsBytesOrAKeyIsAskedTwice) {
  Table::TopOrder order = OrderOf({{2, false}}, 10);
  std::atomic<int> asked{0};
  order.stopped = [&] {
    asked.fetch_add(1);
    return true;
  };
  EXPECT_FALSE(Top(table(), order).has_value());
  EXPECT_GT(asked.load(), 0);

  order = OrderOf({{2, false}}, 1000);
  order.max_bytes = 4096;
  EXPECT_FALSE(Top(table(), order).has_value());

  EXPECT_FALSE(Top(table(), OrderOf({{2, false}, {2, true}}, 10)).has_value());
  EXPECT_FALSE(Top(table(), OrderOf({{7, false}}, 10)).has_value()) << "a key past the columns";
}

TEST(TableTopRowsSmallTest, NotServedWhileRowsAreNotAllCachedOrATransactionHoldsRows) {
  ::TempDir dir;
  {
    auto t = OpenTable(
        dir.path(),
        {Col("id", "INT", true, true), Col("k", "INT"), Col("s", "VARCHAR"), Col("n", "INT")},
        CacheOf(10));
    std::vector<Row> rows;
    for (int64_t i = 0; i < 100; ++i) rows.push_back(RowAt(i, 100));
    ASSERT_TRUE(t->BatchInsert(rows, nullptr).has_value());
    for (uint64_t id = 1; id <= 100; ++id) ASSERT_TRUE(t->ScanByRowID(id).has_value());
    EXPECT_FALSE(Top(*t, OrderOf({{1, false}}, 5)).has_value());
  }
  ::TempDir other;
  auto t = Filled(other.path(), 100);
  txn::TransactionManager manager;
  auto tx = manager.Begin();
  Row r = RowAt(1000, 100);
  ASSERT_TRUE(t->Insert(r, tx.get()).has_value());
  EXPECT_FALSE(Top(*t, OrderOf({{1, false}}, 5)).has_value());
  auto entries = manager.Rollback(*tx);
  ASSERT_TRUE(entries.has_value());
  std::vector<const txn::UndoLogEntry*> undo;
  for (const auto& e : *entries) undo.push_back(&e);
  ASSERT_TRUE(t->ApplyUndo(undo).ok());
  manager.ReleaseLocks(*tx);
  EXPECT_TRUE(Top(*t, OrderOf({{1, false}}, 5)).has_value());
}

}  // namespace
}  // namespace brenvik::storage::memory
