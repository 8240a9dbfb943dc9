#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/memory_budget.h"
#include "memory/table_testing.h"
#include "storage/memory/columnar_block.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::memory {
namespace {

class TableColumnarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = OpenTable(dir_.path(), {Col("id", "INT", true, true), Col("Price", "INT"), Col("name", "VARCHAR")});
    Insert(Row{{"Price", Value(int64_t{3})}, {"name", Value(std::string("a"))}});
    Insert(Row{{"Price", Value()}, {"name", Value(std::string("b"))}});
    Insert(Row{{"Price", Value(int64_t{5})}});
  }
  void Insert(Row r) { ASSERT_TRUE(t_->Insert(r, nullptr).has_value()); }
  std::shared_ptr<const ColumnarBlock> Copy() { return Must(t_->ColumnarCopy()); }

  TempDir dir_;
  std::shared_ptr<Table> t_;
};

TEST_F(TableColumnarTest, OneValueAndNullFlagPerRowInEveryColumn) {
  auto block = Copy();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->num_rows(), 3u);
  ASSERT_EQ(block->columns().size(), 3u);
  const ColumnData* price = block->Find("PRICE");
  ASSERT_NE(price, nullptr);
  EXPECT_EQ(price->name, "price");
  EXPECT_EQ(price->data_type, "INT");
  EXPECT_EQ(price->values.size(), 3u);
  // The rows come in the table's scan order; one of the three has no price.
  ASSERT_EQ(price->nulls.size(), 3u);
  EXPECT_EQ(std::ranges::count(price->nulls, true), 1);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(price->nulls[i], KindOf(price->values[i]) == ValueKind::kNull) << i;
  }
  EXPECT_EQ(block->AggregateCount("price"), 2);
  EXPECT_EQ(block->AggregateCount("name"), 2);
  EXPECT_EQ(block->AggregateCount("missing"), 0);
  EXPECT_EQ(block->Find("missing"), nullptr);
}

TEST_F(TableColumnarTest, KeptUntilARowChangesThenBuiltAfresh) {
  auto first = Copy();
  EXPECT_EQ(Copy(), first);  // the same block while nothing changes
  Insert(Row{{"Price", Value(int64_t{7})}});
  auto after_insert = Copy();
  EXPECT_NE(after_insert, first);
  EXPECT_EQ(after_insert->num_rows(), 4u);
  EXPECT_EQ(first->num_rows(), 3u);  // a dropped block stays usable and unchanged

  ASSERT_TRUE(Must(t_->Update(1, Row{{"Price", Value()}}, nullptr)));
  EXPECT_EQ(Copy()->AggregateCount("price"), 2);
  ASSERT_TRUE(Must(t_->Delete(2, nullptr)));
  EXPECT_EQ(Copy()->num_rows(), 3u);
  ASSERT_TRUE(t_->Truncate().ok());
  EXPECT_EQ(Copy()->num_rows(), 0u);
}

// The copy built on reuse: the first ask after a change gets none (the
// caller reads the rows), the next builds it, later ones share it; a copy
// kept with the columns answers at once; a row change starts over.
TEST_F(TableColumnarTest, OnReuseBuiltAtTheSecondAskSinceAChange) {
  // Exact column names, as the table declares them.
  const std::vector<std::string> price = {"Price"};
  const std::vector<std::string> both = {"Price", "name"};
  auto ask = [&](const std::vector<std::string>& names) { return Must(t_->ColumnarCopyOnReuse(names)); };
  EXPECT_EQ(ask(price), nullptr);
  auto built = ask(price);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->AggregateCount("price"), 2);
  EXPECT_EQ(ask(price), built);
  EXPECT_NE(ask(both), built) << "a column the kept copy lacks: a copy with it is built";
  EXPECT_EQ(ask(both)->AggregateCount("name"), 2);

  Insert(Row{{"Price", Value(int64_t{7})}});
  EXPECT_EQ(ask(price), nullptr);
  EXPECT_EQ(ask(price)->AggregateCount("price"), 3);
  // A copy built by ColumnarCopy answers the first ask too.
  Insert(Row{{"Price", Value(int64_t{8})}});
  auto direct = Copy();
  EXPECT_EQ(ask(price), direct);
}

TEST_F(TableColumnarTest, ARolledBackInsertLeavesTheCopy) {
  EXPECT_EQ(Copy()->num_rows(), 3u);
  txn::TransactionManager manager;
  auto tx = manager.Begin();
  Row r{{"Price", Value(int64_t{1})}};
  ASSERT_TRUE(t_->Insert(r, tx.get()).has_value());
  // While the transaction holds the row, readers see it differently, so no
  // shared copy answers.
  EXPECT_EQ(Copy(), nullptr);
  auto entries = manager.Rollback(*tx);
  ASSERT_TRUE(entries.has_value());
  std::vector<const txn::UndoLogEntry*> undo;
  for (const auto& e : *entries) undo.push_back(&e);
  ASSERT_TRUE(t_->ApplyUndo(undo).ok());
  manager.ReleaseLocks(*tx);
  EXPECT_EQ(Copy()->num_rows(), 3u);
}

TEST(ColumnarBlockTest, ColumnsAreNamedOnceAndNullFlagsMustMatch) {
  ColumnarBlock block;
  block.AddColumn("A", "INT", {Value(int64_t{1}), Value()});
  block.AddColumn("a", "TEXT", {Value(std::string("x"))});  // same name: ignored
  block.SetNulls("a", {true});                             // wrong length: ignored
  ASSERT_EQ(block.columns().size(), 1u);
  EXPECT_EQ(block.AggregateCount("a"), 2);
  block.SetNulls("A", {false, true});
  EXPECT_EQ(block.AggregateCount("a"), 1);
  EXPECT_EQ(block.num_rows(), 2u);
}

// A kept copy holds its memory until a row change drops it, so it is held
// from the server's budget: refused when the budget has no room for it
// (the caller then reads the rows), counted while any query holds it, and
// given back when the last one lets it go.
TEST_F(TableColumnarTest, AKeptCopyHoldsItsBytesOfTheServerBudget) {
  common::MemoryBudget& budget = common::ServerMemoryBudget();
  const uint64_t before = budget.used();
  // A text too long to be kept in its slot counts its buffer too.
  Insert(Row{{"Price", Value(int64_t{9})}, {"name", Value(std::string(1000, 'x'))}});
  budget.SetLimit(before + 64);
  EXPECT_EQ(Copy(), nullptr);
  EXPECT_EQ(budget.used(), before);

  budget.SetLimit(0);
  std::shared_ptr<const ColumnarBlock> block = Copy();
  ASSERT_NE(block, nullptr);
  EXPECT_GE(block->budget_bytes(), 4 * 3 * sizeof(Value) + 1000);
  EXPECT_EQ(budget.used(), before + block->budget_bytes());

  Insert(Row{{"Price", Value(int64_t{11})}});  // drops the table's copy
  EXPECT_EQ(budget.used(), before + block->budget_bytes());  // still read by this query
  block.reset();
  EXPECT_EQ(budget.used(), before);
}

}  // namespace
}  // namespace brenvik::storage::memory
