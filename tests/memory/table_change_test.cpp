/*
 * Changes rows, indexes and whole tables, then checks that reads, index lookups, row counts and
 * the undo log agree. The fixture tests start from three rows with ids 1 to 3 and a unique index
 * on email, so the expected ids and values follow from that state. Row changes run without a
 * transaction except in the undo test, which passes a real one and compares its log entry by
 * entry. The index test uses a table larger than its row cache, closes it and reads the saved
 * definitions back from disk.
 */
#include <gtest/gtest.h>

#include "memory/table_testing.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::memory {
namespace {

using common::ErrorKind;

class TableChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = OpenTable(dir_.path(), UserColumns());
    // Created before the inserts, so they already go through the unique key: u1, u2 and u3, with n
    // = 1, 2 and 3.
    ASSERT_TRUE(t_->CreateIndex({"by_email", {"email"}, true}).ok());
    for (int i = 1; i <= 3; ++i) {
      Row r = UserRow("u" + std::to_string(i), i);
      ASSERT_TRUE(t_->Insert(r, nullptr).has_value());
    }
  }
  // An id without a row gives an empty Row, so a comparison with expected cells fails instead of
  // reading an absent optional.
  Row Get(uint64_t id) { return Must(t_->ScanByRowID(id)).value_or(Row{}); }

  // Declared before the table and so destroyed after it: the fixture lets go of the table first.
  TempDir dir_;
  std::shared_ptr<Table> t_;
};

TEST_F(TableChangeTest, UpdatesSetNamedColumnsAddMissingOnesAndKeepTheRest) {
  EXPECT_TRUE(Must(t_->Update(2, Row{{"n", Value(int64_t{20})}, {"extra", Value(true)}}, nullptr)));
  EXPECT_EQ(Get(2), (Row{{"id", Value(int64_t{2})}, {"email", Value(std::string("u2"))},
                         {"n", Value(int64_t{20})}, {"extra", Value(true)}}));
  // A null Value is stored in the column and does not remove it; the at() below needs the cell to
  // be there.
  EXPECT_TRUE(Must(t_->Update(2, Row{{"n", Value()}}, nullptr)));
  EXPECT_EQ(KindOf(Get(2).at("n")), ValueKind::kNull);
  // Keeping a unique key unchanged is no conflict with itself.
  EXPECT_TRUE(Must(t_->Update(2, Row{{"email", Value(std::string("u2"))}}, nullptr)));
  // An id that has no row is an ordinary false, not an error.
  EXPECT_FALSE(Must(t_->Update(99, Row{{"n", Value(int64_t{1})}}, nullptr)));
  ExpectIndexesCover(*t_, "after updates");
}

TEST_F(TableChangeTest, AnUpdateToATakenUniqueKeyChangesNothing) {
  // n travels with the refused email so that a half-applied update would show: n would read 9
  // instead of 1.
  auto r = t_->Update(1, Row{{"email", Value(std::string("u3"))}, {"n", Value(int64_t{9})}}, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::kDuplicateEntry);
  EXPECT_EQ(r.error().message(), "duplicate entry for key by_email");
  EXPECT_EQ(Get(1).at("email"), Value(std::string("u1")));
  EXPECT_EQ(RowsOf(*t_).at(1).at("n"), Value(int64_t{1}));
  // The index must keep the old key too. If the update had taken u1 out before finding u3 taken,
  // this lookup would return no row.
  const Value old_key = Value(std::string("u1"));
  EXPECT_EQ(Must(t_->LookupByKey("by_email", std::span<const Value>(&old_key, 1))).size(), 1u);
  ExpectIndexesCover(*t_, "after refused update");
}

TEST_F(TableChangeTest, TheCallbackFormSeesTheCurrentRowAndMayDecline) {
  int calls = 0;
  // Returns only the columns to change. From n = 1 the first two calls write 2 and 3; the third
  // sees 3 and returns an empty optional, which Update reports as false.
  auto inc = [&](const Row& current) -> common::Result<std::optional<Row>> {
    ++calls;
    const int64_t n = std::get<int64_t>(current.at("n"));
    if (n >= 3) return std::optional<Row>();  // the condition no longer holds
    return std::optional<Row>(Row{{"n", Value(n + 1)}});
  };
  EXPECT_TRUE(Must(t_->Update(1, inc, nullptr)));
  EXPECT_TRUE(Must(t_->Update(1, inc, nullptr)));
  EXPECT_FALSE(Must(t_->Update(1, inc, nullptr)));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Get(1).at("n"), Value(int64_t{3}));
  // An error from the callback comes back as the error of Update itself, with its text unchanged.
  auto failing = [](const Row&) -> common::Result<std::optional<Row>> {
    return common::Error(ErrorKind::kExecute, "bad expression");
  };
  EXPECT_EQ(t_->Update(1, failing, nullptr).error().message(), "bad expression");
}

TEST_F(TableChangeTest, AnUpdateReachesARowOutsideTheCache) {
  auto t = OpenTable(dir_.path() + "/big", UserColumns(), CacheOf(100));
  std::vector<Row> rows;
  for (int i = 0; i < 300; ++i) rows.push_back(UserRow("b" + std::to_string(i), i));
  ASSERT_TRUE(t->BatchInsert(rows, nullptr).has_value());
  ASSERT_EQ(t->cached_rows(), 100u);
  EXPECT_TRUE(Must(t->Update(5, Row{{"n", Value(int64_t{-5})}}, nullptr)));
  EXPECT_EQ(RowsOf(*t).at(5).at("n"), Value(int64_t{-5}));
  EXPECT_TRUE(Must(t->Delete(6, nullptr)));
  EXPECT_FALSE(RowsOf(*t).contains(6));
  ExpectIndexesCover(*t, "big table");
}

TEST_F(TableChangeTest, DeletesAreOnceAndTheirIdsAreNotHandedOutAgain) {
  EXPECT_TRUE(Must(t_->Delete(3, nullptr)));
  EXPECT_FALSE(Must(t_->Delete(3, nullptr)));
  Row r = UserRow("u3", 4);  // the deleted row's unique key is free again
  EXPECT_EQ(Must(t_->Insert(r, nullptr)), 4u);
  // Rows 1, 2 and 4 are left.
  EXPECT_EQ(Must(t_->RowCount()), 3u);
  ExpectIndexesCover(*t_, "after delete");
}

TEST_F(TableChangeTest, TruncateEmptiesTheTableAndRestartsBothCounters) {
  ASSERT_TRUE(t_->Truncate().ok());
  EXPECT_EQ(Must(t_->RowCount()), 0u);
  EXPECT_TRUE(Must(t_->Scan()).empty());
  EXPECT_EQ(t_->GetIndexDefs().size(), 2u) << "index definitions stay";
  Row r = UserRow("u1", 1);
  // Row ids and the auto-increment column are counted separately. Insert returns the row id and
  // writes the column's value into r, so both must be 1 again.
  EXPECT_EQ(Must(t_->Insert(r, nullptr)), 1u);
  EXPECT_EQ(r.at("id"), Value(int64_t{1}));
  ExpectIndexesCover(*t_, "after truncate");
}

TEST_F(TableChangeTest, ChangesInATransactionRecordUndoEntriesWithTheOldRows) {
  auto& tm = txn::DefaultTransactionManager();
  auto tx = tm.Begin();
  const Row before = Get(2);
  Row r = UserRow("u9", 9);
  ASSERT_TRUE(t_->Insert(r, tx.get()).has_value());
  ASSERT_TRUE(Must(t_->Update(2, Row{{"n", Value(int64_t{0})}}, tx.get())));
  ASSERT_TRUE(Must(t_->Delete(2, tx.get())));
  // This transaction has already deleted row 2, so the update finds nothing and adds no entry to
  // the log.
  EXPECT_FALSE(Must(t_->Update(2, Row{{"n", Value(int64_t{1})}}, tx.get())));
  ASSERT_TRUE(t_->Truncate().ok());  // records nothing
  Row updated = before;
  updated["n"] = Value(int64_t{0});
  using txn::OpType;
  // Entries stand in the order of the changes, each with the row as it was just before: the update
  // keeps n = 2, the delete keeps n = 0. An insert has no old row, only the new id 4.
  EXPECT_EQ(tx->undo_log(),
            (std::vector<txn::UndoLogEntry>{{OpType::kInsert, "Users", 4, std::nullopt, "shop"},
                                            {OpType::kUpdate, "Users", 2, before, "shop"},
                                            {OpType::kDelete, "Users", 2, updated, "shop"}}));
  EXPECT_TRUE(tm.Commit(*tx));
}

}  // namespace
}  // namespace brenvik::storage::memory

namespace brenvik::storage::memory {
namespace {

TEST(TableIndexTest, IndexesAreBuiltOverEveryStoredRowAndTheirDefinitionsPersist) {
  TempDir dir;
  {
    auto t = OpenTable(dir.path(), UserColumns(), CacheOf(100));
    std::vector<Row> rows;
    for (int i = 0; i < 300; ++i) rows.push_back(UserRow("e" + std::to_string(i), i % 10));
    ASSERT_TRUE(t->BatchInsert(rows, nullptr).has_value());
    ASSERT_EQ(t->cached_rows(), 100u);
    // i % 10 gives each n thirty times, so a unique index cannot be built, and the refused one
    // must not stay registered.
    auto refused = t->CreateIndex({"un", {"n"}, true});
    EXPECT_EQ(refused.kind(), common::ErrorKind::kDuplicateEntry) << "n repeats";
    EXPECT_EQ(t->GetIndexByName("un"), nullptr);
    ASSERT_TRUE(t->CreateIndex({"by_n", {"n"}, false}).ok());
    ASSERT_TRUE(t->CreateIndex({"by_email", {"email"}, true}).ok());
    // The name alone decides the clash; the column differs here.
    EXPECT_EQ(t->CreateIndex({"by_n", {"email"}, false}).message(), "index by_n already exists");
    EXPECT_EQ(t->GetIndexByName("by_n")->size(), 300u) << "rows outside the cache too";
    ExpectIndexesCover(*t, "built");
    Row more = UserRow("more", 3);
    ASSERT_TRUE(t->Insert(more, nullptr).has_value()) << "a normal index takes repeated keys";
    ASSERT_TRUE(t->DropIndex("by_email").ok());
    EXPECT_EQ(t->DropIndex("by_email").message(), "index by_email not found");
  }
  // The schema file keeps the secondary definitions that are left.
  persistence::PersistenceManager pm(dir.path());
  auto data = Must(pm.LoadTableData("shop", "Users"));
  EXPECT_EQ(data.indexes, (std::vector<persistence::IndexDefData>{{"by_n", {"n"}, false}}));
}

}  // namespace
}  // namespace brenvik::storage::memory
