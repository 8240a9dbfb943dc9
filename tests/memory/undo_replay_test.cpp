/*
 * Runs table writes under a transaction, rolls it back and checks that replaying the undo entries
 * restores the rows, the indexes and the files. SetUp writes the starting rows with a null
 * transaction, keeps a copy in before_ and only then begins tx_, so none of that work is in the
 * undo log. One entry list is offered to both databases, and each has to pick out its own part.
 * ExpectBackToBefore then compares the live table and a freshly loaded Storage with the copy.
 */
#include <gtest/gtest.h>

#include "memory/table_testing.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::memory {
namespace {

using common::ErrorKind;

// Two databases, each with a table "Users" (created in different letter
// cases), a unique index on email and rows u1..u3.
class UndoReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* db : {&a_, &b_}) {
      ASSERT_TRUE(db->CreateTable(db == &a_ ? "Users" : "USERS", UserColumns()).ok());
      auto t = db->GetTable("users");
      ASSERT_TRUE(t->CreateIndex({"by_email", {"email"}, true}).ok());
      for (int i = 1; i <= 3; ++i) {
        Row r = UserRow("u" + std::to_string(i), i);
        ASSERT_TRUE(t->Insert(r, nullptr).has_value());
      }
    }
    ta_ = a_.GetTable("users");
    tb_ = b_.GetTable("users");
    before_ = RowsOf(*ta_);
    tx_ = tm_.Begin();
  }
  // ROLLBACK: the entries newest first, offered to every database.
  common::Status Rollback() {
    // The manager returns the entries, and the tables are put back by the RollbackUndoLog calls.
    // Locks are released last, after both databases have replayed.
    auto entries = tm_.Rollback(*tx_);
    EXPECT_TRUE(entries.has_value());
    common::Status first = a_.RollbackUndoLog(*entries);
    common::Status second = b_.RollbackUndoLog(*entries);
    EXPECT_TRUE(second.ok()) << second.ToString();
    tm_.ReleaseLocks(*tx_);
    return first;
  }
  void ExpectBackToBefore(const std::string& where) {
    EXPECT_EQ(RowsOf(*ta_), before_) << where;
    ExpectIndexesCover(*ta_, where);
    // And from the files too.
    Storage again("shop", dir_.path() + "/a");
    ASSERT_TRUE(again.LoadTables().ok());
    EXPECT_EQ(RowsOf(*again.GetTable("users")), before_) << where << " (reopened)";
  }

  // Declared before the databases because their initialisers use its path; members are destroyed
  // in reverse order, so the directory also outlives them.
  TempDir dir_;
  Storage a_{"shop", dir_.path() + "/a"};
  Storage b_{"other", dir_.path() + "/b"};
  txn::TransactionManager& tm_ = txn::DefaultTransactionManager();
  std::shared_ptr<Table> ta_, tb_;
  std::map<uint64_t, Row> before_;
  std::shared_ptr<txn::Transaction> tx_;
};

TEST_F(UndoReplayTest, InsertUpdateDeleteAndTheirCombinationsAreUndone) {
  Row r = UserRow("new", 9);
  const uint64_t inserted = Must(ta_->Insert(r, tx_.get()));
  ASSERT_TRUE(Must(ta_->Update(inserted, Row{{"n", Value(int64_t{10})}}, tx_.get())));
  ASSERT_TRUE(Must(ta_->Update(1, Row{{"email", Value(std::string("moved"))}}, tx_.get())));
  ASSERT_TRUE(Must(ta_->Update(1, Row{{"n", Value(int64_t{11})}}, tx_.get())));
  ASSERT_TRUE(Must(ta_->Delete(2, tx_.get())));
  Row reuse = UserRow("u1", 0);  // the key row 1 gave up, taken and released again
  const uint64_t reused = Must(ta_->Insert(reuse, tx_.get()));
  // Newest-first replay matters here: undoing this delete gives u1 back to the reused row, undoing
  // the insert removes that row, and only then can row 1 take u1 again under the unique index.
  ASSERT_TRUE(Must(ta_->Delete(reused, tx_.get())));
  ASSERT_TRUE(Rollback().ok());
  ExpectBackToBefore("after rollback");
  Row next = UserRow("after", 1);
  EXPECT_GT(Must(ta_->Insert(next, nullptr)), reused) << "row ids are not moved back";
}

TEST_F(UndoReplayTest, OnlyTheEntriesOfTheTablesOwnDatabaseAreApplied) {
  // Both databases hold a table users with a row 1, so only the database name in the entry tells
  // them apart.
  ASSERT_TRUE(Must(ta_->Delete(1, tx_.get())));
  ASSERT_TRUE(Must(tb_->Delete(1, nullptr)));  // b's own row 1, outside the transaction
  auto entries = tm_.Rollback(*tx_);
  ASSERT_TRUE(entries.has_value());
  ASSERT_TRUE(b_.RollbackUndoLog(*entries).ok());
  EXPECT_FALSE(RowsOf(*tb_).contains(1)) << "a's entry is not applied to b's table t";
  for (auto& e : *entries) e.db_name = "SHOP";  // database names match in any letter case
  ASSERT_TRUE(a_.RollbackUndoLog(*entries).ok());
  ExpectBackToBefore("after rollback");
}

TEST_F(UndoReplayTest, ARestoreThatWouldRepeatAUniqueKeyIsSkippedAndReported) {
  ASSERT_TRUE(Must(ta_->Delete(1, tx_.get())));
  // Newer than the delete, so it is replayed first; row 2 must return to its old n although the
  // call as a whole reports the failed restore of row 1.
  ASSERT_TRUE(Must(ta_->Update(2, Row{{"n", Value(int64_t{0})}}, tx_.get())));
  // Another session takes the deleted row's key meanwhile.
  Row thief = UserRow("u1", 7);
  const uint64_t thief_id = Must(ta_->Insert(thief, nullptr));
  common::Status st = Rollback();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.kind(), ErrorKind::kDuplicateEntry);
  EXPECT_NE(st.message().find("row 1 of table Users not restored"), std::string::npos)
      << st.message();
  const auto rows = RowsOf(*ta_);
  EXPECT_FALSE(rows.contains(1));
  EXPECT_TRUE(rows.contains(thief_id));
  EXPECT_EQ(rows.at(2), before_.at(2)) << "the other entries were applied";
  ExpectIndexesCover(*ta_, "after a skipped entry");
}

TEST_F(UndoReplayTest, EntriesOfADroppedTableAreSkipped) {
  Row r = UserRow("gone", 1);
  ASSERT_TRUE(ta_->Insert(r, tx_.get()).has_value());
  // The undo entry for the insert still names this table, and replay must treat the missing table
  // as success.
  ASSERT_TRUE(Must(a_.DropTable("users")));
  EXPECT_TRUE(Rollback().ok());
  EXPECT_TRUE(a_.GetTables().empty());
}

}  // namespace
}  // namespace brenvik::storage::memory
