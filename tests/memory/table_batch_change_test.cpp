// BatchUpdate and BatchDelete: one statement's rows in one lock period and
// one batch write, all or nothing (in memory, in the indexes, on disk and
// across a crash that tears the batch's log records).
#include <gtest/gtest.h>

#include <filesystem>

#include "memory/table_testing.h"
#include "storage/memory/disk_format.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::memory {
namespace {

using common::ErrorKind;
using common::Result;

Value Int(int64_t v) { return Value(v); }
Value Text(std::string v) { return Value(std::move(v)); }

class TableBatchChangeTest : public ::testing::Test {
 protected:
  void SetUp() override { Reopen(); }
  void Reopen() {
    t_.reset();
    t_ = OpenTable(dir_.path(), UserColumns(), IndexesOf({{"by_email", {"email"}, true}}));
    ASSERT_NE(t_, nullptr);
  }
  void Fill(int n) {
    std::vector<Row> rows;
    for (int i = 1; i <= n; ++i) rows.push_back(UserRow("u" + std::to_string(i), i));
    ASSERT_TRUE(t_->BatchInsert(rows, nullptr).has_value());
  }
  std::vector<uint64_t> AllIds() {
    std::vector<uint64_t> ids;
    for (const auto& [id, row] : RowsOf(*t_)) ids.push_back(id);
    return ids;
  }
  // Sets n = n * 10 on rows whose n is even.
  static Result<std::vector<std::optional<Row>>> TimesTenOnEven(std::span<const RowWithID> rows) {
    std::vector<std::optional<Row>> out(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      int64_t n = std::get<int64_t>(rows[i].row.at("n"));
      if (n % 2 == 0) out[i] = Row{{"n", Int(n * 10)}};
    }
    return out;
  }

  TempDir dir_;
  std::shared_ptr<Table> t_;
};

TEST_F(TableBatchChangeTest, UpdatesTheChosenRowsWithUndoEntriesAndKeepsThemAcrossReopen) {
  Fill(6);
  auto& tm = txn::DefaultTransactionManager();
  auto tx = tm.Begin();
  txn::ReadAs reader(tx->id());  // sees its own changes
  const std::map<uint64_t, Row> before = RowsOf(*t_);
  // Row 99 does not exist and row 3 is named twice: neither changes the count.
  std::vector<uint64_t> ids = {1, 2, 3, 3, 4, 99};
  EXPECT_EQ(Must(t_->BatchUpdate(ids, TimesTenOnEven, tx.get())), 2u);
  std::map<uint64_t, Row> want = before;
  want[2]["n"] = Int(20);
  want[4]["n"] = Int(40);
  EXPECT_EQ(RowsOf(*t_), want);
  EXPECT_EQ(Must(t_->ScanByRowID(4)), want[4]);  // the cache has the new version
  using txn::OpType;
  EXPECT_EQ(tx->undo_log(),
            (std::vector<txn::UndoLogEntry>{{OpType::kUpdate, "Users", 2, before.at(2), "shop"},
                                            {OpType::kUpdate, "Users", 4, before.at(4), "shop"}}));
  EXPECT_TRUE(tm.Commit(*tx));
  Reopen();
  EXPECT_EQ(RowsOf(*t_), want);
  ExpectIndexesCover(*t_, "after reopen");
}

TEST_F(TableBatchChangeTest, RowsMayTradeUniqueKeysButARepeatedKeyChangesNothing) {
  Fill(3);
  // Every row takes the next row's email: legal as a whole, though each
  // change alone would collide.
  auto rotate = [](std::span<const RowWithID> rows) -> Result<std::vector<std::optional<Row>>> {
    std::vector<std::optional<Row>> out;
    for (size_t i = 0; i < rows.size(); ++i) {
      out.push_back(Row{{"email", rows[(i + 1) % rows.size()].row.at("email")}});
    }
    return out;
  };
  EXPECT_EQ(Must(t_->BatchUpdate(AllIds(), rotate, nullptr)), 3u);
  EXPECT_EQ(RowsOf(*t_).at(1).at("email"), Text("u2"));
  ExpectIndexesCover(*t_, "after rotation");

  const std::map<uint64_t, Row> before = RowsOf(*t_);
  auto collide = [](std::span<const RowWithID> rows) -> Result<std::vector<std::optional<Row>>> {
    std::vector<std::optional<Row>> out(rows.size());
    out[0] = Row{{"n", Int(100)}};
    out[2] = Row{{"email", rows[1].row.at("email")}};  // row 2 keeps its email
    return out;
  };
  auto r = t_->BatchUpdate(AllIds(), collide, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::kDuplicateEntry);
  EXPECT_EQ(RowsOf(*t_), before);
  ExpectIndexesCover(*t_, "after the refused batch");
  Reopen();
  EXPECT_EQ(RowsOf(*t_), before);
}

TEST_F(TableBatchChangeTest, AFailingDecisionChangesNothing) {
  Fill(4);
  const std::map<uint64_t, Row> before = RowsOf(*t_);
  auto& tm = txn::DefaultTransactionManager();
  auto tx = tm.Begin();
  txn::ReadAs reader(tx->id());  // sees its own changes
  auto fail_update = [](std::span<const RowWithID>) -> Result<std::vector<std::optional<Row>>> {
    return common::Error(ErrorKind::kDataTooLong, "Data too long for column 'email' at row 3");
  };
  auto u = t_->BatchUpdate(AllIds(), fail_update, tx.get());
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().kind(), ErrorKind::kDataTooLong);
  auto fail_delete = [](std::span<const RowWithID>) -> Result<std::vector<uint8_t>> {
    return common::Error(ErrorKind::kQueryInterrupted, "Query execution was interrupted");
  };
  EXPECT_FALSE(t_->BatchDelete(AllIds(), fail_delete, tx.get()).has_value());
  EXPECT_TRUE(tx->undo_log().empty());
  EXPECT_TRUE(tm.Commit(*tx));
  EXPECT_EQ(RowsOf(*t_), before);
}

TEST_F(TableBatchChangeTest, DeletesTheChosenRowsFromCacheIndexesAndFiles) {
  Fill(5);
  auto& tm = txn::DefaultTransactionManager();
  auto tx = tm.Begin();
  txn::ReadAs reader(tx->id());  // sees its own changes
  const std::map<uint64_t, Row> before = RowsOf(*t_);
  auto odd = [](std::span<const RowWithID> rows) -> Result<std::vector<uint8_t>> {
    std::vector<uint8_t> out;
    for (const RowWithID& r : rows) out.push_back(std::get<int64_t>(r.row.at("n")) % 2);
    return out;
  };
  EXPECT_EQ(Must(t_->BatchDelete(AllIds(), odd, tx.get())), 3u);
  EXPECT_EQ(tx->undo_log().size(), 3u);
  EXPECT_EQ(tx->undo_log()[0].old_row, before.at(1));
  EXPECT_TRUE(tm.Commit(*tx));
  std::map<uint64_t, Row> want = {{2, before.at(2)}, {4, before.at(4)}};
  EXPECT_EQ(RowsOf(*t_), want);
  EXPECT_FALSE(Must(t_->ScanByRowID(1)).has_value());
  ExpectIndexesCover(*t_, "after delete");
  // The freed email may be taken again.
  Row again = UserRow("u1", 7);
  EXPECT_TRUE(t_->Insert(again, nullptr).has_value());
  Reopen();
  want[6] = RowsOf(*t_).at(6);
  EXPECT_EQ(RowsOf(*t_), want);
}

// A crash while a batch's log records are appended (the process dies in
// the write, or the disk keeps a prefix) leaves the log ending inside the
// batch. Rebuild that picture for every cut and reopen: the log's torn
// batch is dropped whole, and the data file's marker redoes it whole; with
// the data file cut inside the batch it is not there at all.
TEST_F(TableBatchChangeTest, ABatchTornInItsLogAppliesWholeOrNotAtAll) {
  Fill(8);
  t_.reset();
  const std::string base = dir_.path() + "/shop/tables/Users";
  Reopen();  // settles the log: it is empty now, the checkpoint holds the rows
  const std::map<uint64_t, Row> before = RowsOf(*t_);
  const std::string idx = ReadBytes(base + ".idx");
  ASSERT_EQ(std::filesystem::file_size(base + ".wal"), 0u);
  const size_t dat_before = std::filesystem::file_size(base + ".dat");
  auto set_n = [](std::span<const RowWithID> rows) -> Result<std::vector<std::optional<Row>>> {
    std::vector<std::optional<Row>> out;
    for (size_t i = 0; i < rows.size(); ++i) out.push_back(Row{{"n", Int(-1)}});
    return out;
  };
  ASSERT_EQ(Must(t_->BatchUpdate(AllIds(), set_n, nullptr)), 8u);
  const std::map<uint64_t, Row> after = RowsOf(*t_);
  t_.reset();
  const std::string dat = ReadBytes(base + ".dat");
  const std::string wal = ReadBytes(base + ".wal");
  ASSERT_EQ(wal.size(), 8 * kWalRecordSize);
  for (size_t cut = 0; cut <= wal.size(); ++cut) {
    WriteBytes(base + ".dat", dat);
    WriteBytes(base + ".idx", idx);
    WriteBytes(base + ".wal", wal.substr(0, cut));
    Reopen();
    EXPECT_EQ(RowsOf(*t_), after) << "cut at byte " << cut;
    ExpectIndexesCover(*t_, "cut " + std::to_string(cut));
  }
  for (size_t cut = dat_before; cut < dat.size(); cut += 11) {
    WriteBytes(base + ".dat", dat.substr(0, cut));
    WriteBytes(base + ".idx", idx);
    WriteBytes(base + ".wal", "");
    Reopen();
    EXPECT_EQ(RowsOf(*t_), before) << "data cut at byte " << cut;
    ExpectIndexesCover(*t_, "data cut " + std::to_string(cut));
  }
}

}  // namespace
}  // namespace brenvik::storage::memory
