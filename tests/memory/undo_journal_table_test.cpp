// The table's write paths with a journaled transaction: every undo entry is
// in the journal before its change is written, so the journal alone brings
// the files back to the state before the transaction; and a journal that
// cannot be written stops the change before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "memory/table_testing.h"
#include "storage/txn/transaction_manager.h"
#include "storage/txn/undo_journal.h"

namespace brenvik::storage::memory {
namespace {

class UndoJournalTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.CreateTable("Users", UserColumns()).ok());
    t_ = db_.GetTable("users");
    ASSERT_TRUE(t_->CreateIndex({"by_email", {"email"}, true}).ok());
    for (int i = 1; i <= 4; ++i) {
      Row r = UserRow("u" + std::to_string(i), i);
      ASSERT_TRUE(t_->Insert(r, nullptr).has_value());
    }
    before_ = RowsOf(*t_);
  }
  std::unique_ptr<txn::UndoJournal> OpenJournal(const std::string& path) {
    auto j = txn::UndoJournal::Open(path);
    EXPECT_TRUE(j.has_value()) << j.error().ToString();
    return j.has_value() ? std::move(*j) : nullptr;
  }
  // Every write path once, with `tx`.
  void WriteEverything(txn::Transaction* tx) {
    Row one = UserRow("new", 10);
    const uint64_t id = Must(t_->Insert(one, tx));
    std::vector<Row> more = {UserRow("b1", 11), UserRow("b2", 12)};
    ASSERT_EQ(Must(t_->BatchInsert(more, tx)).size(), 2u);
    ASSERT_TRUE(Must(t_->Update(id, Row{{"n", Value(int64_t{100})}}, tx)));
    ASSERT_TRUE(Must(t_->Update(1, Row{{"email", Value(std::string("moved"))}}, tx)));
    const uint64_t ids[] = {1, 2, 3};
    auto bump =
        [](std::span<const RowWithID> rows) -> common::Result<std::vector<std::optional<Row>>> {
      std::vector<std::optional<Row>> out;
      for (size_t i = 0; i < rows.size(); ++i) out.push_back(Row{{"n", Value(int64_t{-1})}});
      return out;
    };
    ASSERT_EQ(Must(t_->BatchUpdate(ids, bump, tx)), 3u);
    const uint64_t gone[] = {2, id + 1};
    auto all = [](std::span<const RowWithID> rows) -> common::Result<std::vector<uint8_t>> {
      return std::vector<uint8_t>(rows.size(), 1);
    };
    ASSERT_EQ(Must(t_->BatchDelete(gone, all, tx)), 2u);
    ASSERT_TRUE(Must(t_->Delete(4, tx)));
    Row reuse = UserRow("u4", 0);  // the key row 4 gave up
    ASSERT_TRUE(t_->Insert(reuse, tx).has_value());
  }

  TempDir dir_;
  Storage db_{"shop", dir_.path() + "/a"};
  std::shared_ptr<Table> t_;
  std::map<uint64_t, Row> before_;
  txn::TransactionManager& tm_ = txn::DefaultTransactionManager();
};

TEST_F(UndoJournalTableTest, TheJournalAloneTakesAnOpenTransactionBackAfterACrash) {
  const std::string path = dir_.path() + "/undo.journal";
  std::unique_ptr<txn::UndoJournal> journal = OpenJournal(path);
  ASSERT_NE(journal, nullptr);
  auto tx = tm_.Begin(journal.get());
  WriteEverything(tx.get());
  {
    txn::ReadAs reader(tx->id());
    ASSERT_NE(RowsOf(*t_), before_);
  }

  // A crash: nothing is rolled back; the next start reads the files.
  std::unique_ptr<txn::UndoJournal> found = OpenJournal(path);
  txn::UndoJournal::Unfinished left = found->TakeUnfinished();
  EXPECT_EQ(left.transactions, 1u);
  EXPECT_EQ(left.entries, tx->undo_log()) << "the journal holds what the session would undo";
  std::reverse(left.entries.begin(), left.entries.end());
  Storage restarted("shop", dir_.path() + "/a");
  ASSERT_TRUE(restarted.LoadTables().ok());
  ASSERT_TRUE(restarted.RollbackUndoLog(left.entries).ok());
  auto table = restarted.GetTable("users");
  EXPECT_EQ(RowsOf(*table), before_);
  ExpectIndexesCover(*table, "after recovery");
  // Undo is idempotent: a crash during recovery replays it again.
  ASSERT_TRUE(restarted.RollbackUndoLog(left.entries).ok());
  EXPECT_EQ(RowsOf(*table), before_);
  (void)tm_.Rollback(*tx);
}

TEST_F(UndoJournalTableTest, AJournalThatCannotBeWrittenStopsEveryChangeBeforeItIsWritten) {
  // Every append fails (no space), and the journal cannot be cut back.
  std::unique_ptr<txn::UndoJournal> journal = OpenJournal("/dev/full");
  ASSERT_NE(journal, nullptr);
  auto tx = tm_.Begin(journal.get());
  const uint64_t next_id = t_->NextRowID();
  Row one = UserRow("new", 10);
  EXPECT_FALSE(t_->Insert(one, tx.get()).has_value());
  std::vector<Row> more = {UserRow("b1", 11), UserRow("b2", 12)};
  EXPECT_FALSE(t_->BatchInsert(more, tx.get()).has_value());
  EXPECT_FALSE(t_->Update(1, Row{{"email", Value(std::string("moved"))}}, tx.get()).has_value());
  const uint64_t ids[] = {1, 2};
  auto bump =
      [](std::span<const RowWithID> rows) -> common::Result<std::vector<std::optional<Row>>> {
    return std::vector<std::optional<Row>>(rows.size(), Row{{"n", Value(int64_t{-1})}});
  };
  EXPECT_FALSE(t_->BatchUpdate(ids, bump, tx.get()).has_value());
  auto all = [](std::span<const RowWithID> rows) -> common::Result<std::vector<uint8_t>> {
    return std::vector<uint8_t>(rows.size(), 1);
  };
  EXPECT_FALSE(t_->BatchDelete(ids, all, tx.get()).has_value());
  EXPECT_FALSE(t_->Delete(3, tx.get()).has_value());
  EXPECT_EQ(tx->undo_log_size(), 0u);

  EXPECT_EQ(RowsOf(*t_), before_);
  ExpectIndexesCover(*t_, "after refused changes");
  Storage again("shop", dir_.path() + "/a");
  ASSERT_TRUE(again.LoadTables().ok());
  EXPECT_EQ(RowsOf(*again.GetTable("users")), before_);
  // The ids the journal may name are not handed out again.
  Row later = UserRow("later", 1);
  EXPECT_GE(Must(t_->Insert(later, nullptr)), next_id + 3);
  (void)tm_.Rollback(*tx);
}

TEST_F(UndoJournalTableTest, TransactionsWithoutAJournalWriteNone) {
  const std::string path = dir_.path() + "/undo.journal";
  std::unique_ptr<txn::UndoJournal> journal = OpenJournal(path);
  auto tx = tm_.Begin();
  WriteEverything(tx.get());
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_GT(tx->undo_log_size(), 0u);
  (void)tm_.Rollback(*tx);
}

}  // namespace
}  // namespace brenvik::storage::memory
