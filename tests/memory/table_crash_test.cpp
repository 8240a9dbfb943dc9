// Crash tests of the row store: the table's files are cut the way a kill
// during a write leaves them (at every byte of the log's new tail, and
// through the data file's), or a write is made to fail; the table is then
// reopened from its files. Every row must come back in one of its two
// versions (before or after the interrupted change: after whenever the
// change's data records are whole), in every index, with no primary or
// unique key twice, and no dropped table may come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "memory/table_testing.h"
#include "platform/fs.h"

#include "memory/file_size_limit.h"

namespace brenvik::storage::memory {
namespace {

namespace fs = std::filesystem;
using common::ErrorKind;

uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

const std::vector<IndexDef> kIndexes = {{"by_email", {"email"}, true}, {"by_n", {"n"}, false}};

class TableCrashTest : public ::testing::Test {
 protected:
  std::string Live() const { return dir_.path() + "/live"; }
  std::string Base() const { return Live() + "/shop/tables/Users"; }
  std::shared_ptr<Table> Open(const std::string& dir) {
    return OpenTable(dir, UserColumns(), IndexesOf(kIndexes));
  }

  // Runs `op` on the live table, then reopens copies of its files cut at
  // every point of the change's log tail and through its data tail, and
  // checks each.
  void CrashAround(const std::string& what, const std::function<void(Table&)>& op) {
    const std::map<uint64_t, Row> before = RowsOf(*table_);
    const uint64_t dat0 = SizeOf(Base() + ".dat"), wal0 = SizeOf(Base() + ".wal");
    op(*table_);
    const std::map<uint64_t, Row> after = RowsOf(*table_);
    const uint64_t dat1 = SizeOf(Base() + ".dat"), wal1 = SizeOf(Base() + ".wal");
    ASSERT_GT(wal1, wal0) << what << " logged nothing";
    // With the data file whole, the change's batch marker redoes whatever
    // part of it the log lacks (a synced delete appends no marker).
    const bool marked = dat1 > dat0;
    for (uint64_t cut = wal0; cut <= wal1; ++cut) {
      const std::map<uint64_t, Row>* exact =
          marked || cut == wal1 ? &after : cut == wal0 ? &before : nullptr;
      CheckCopy(what + " log cut at " + std::to_string(cut), dat1, cut, before, after, exact);
    }
    for (uint64_t cut = dat0; cut < dat1; cut += 7) {
      CheckCopy(what + " data cut at " + std::to_string(cut), cut, wal0, before, after, &before);
    }
  }

  void CheckCopy(const std::string& where, uint64_t dat_size, uint64_t wal_size,
                 const std::map<uint64_t, Row>& before, const std::map<uint64_t, Row>& after,
                 const std::map<uint64_t, Row>* exact) {
    const std::string copy = dir_.path() + "/copy";
    fs::remove_all(copy);
    fs::copy(Live(), copy, fs::copy_options::recursive);
    const std::string base = copy + "/shop/tables/Users";
    fs::resize_file(base + ".dat", dat_size);
    fs::resize_file(base + ".wal", wal_size);
    auto t = Open(copy);
    ASSERT_NE(t, nullptr);
    const std::map<uint64_t, Row> got = RowsOf(*t);
    if (exact != nullptr) {
      EXPECT_EQ(got, *exact) << where;
    }
    for (const auto& [id, row] : got) {
      const bool was = before.contains(id) && before.at(id) == row;
      const bool is = after.contains(id) && after.at(id) == row;
      EXPECT_TRUE(was || is) << where << ": row " << id << " is neither version";
    }
    for (const auto& [id, row] : before) {
      if (after.contains(id) && after.at(id) == row) {
        EXPECT_TRUE(got.contains(id)) << where << ": untouched row " << id << " lost";
      }
    }
    ExpectIndexesCover(*t, where);
  }

  void SetUp() override {
    table_ = Open(Live());
    for (int i = 1; i <= 4; ++i) {
      Row r = UserRow("u" + std::to_string(i), i % 2);
      ASSERT_TRUE(table_->Insert(r, nullptr).has_value());
    }
  }

  TempDir dir_;
  std::shared_ptr<Table> table_;
};

TEST_F(TableCrashTest, AKillDuringAnyRowChangeLeavesEveryRowInItsIndexes) {
  CrashAround("insert", [](Table& t) {
    Row r = UserRow("new", 7);
    ASSERT_TRUE(t.Insert(r, nullptr).has_value());
  });
  CrashAround("batch", [](Table& t) {
    std::vector<Row> rows = {UserRow("b1", 1), UserRow("b2", 2), UserRow("b3", 1)};
    ASSERT_TRUE(t.BatchInsert(rows, nullptr).has_value());
  });
  CrashAround("update", [](Table& t) {
    ASSERT_TRUE(Must(t.Update(2, Row{{"email", Value(std::string("moved"))}}, nullptr)));
  });
  CrashAround("delete", [](Table& t) { ASSERT_TRUE(Must(t.Delete(3, nullptr))); });
  // The freed unique key is taken by a new row: after any cut, only one of
  // the two rows holds it.
  CrashAround("reuse of a freed key", [](Table& t) {
    Row r = UserRow("u3", 0);
    ASSERT_TRUE(t.Insert(r, nullptr).has_value());
  });
}

TEST_F(TableCrashTest, FailedWritesLeaveMemoryAndFilesAsBefore) {
  const std::map<uint64_t, Row> before = RowsOf(*table_);
  const uint64_t next_id = table_->NextRowID();
  {
    FileSizeLimit limit(SizeOf(Base() + ".dat") + 3);
    Row r = UserRow("full", 5);
    auto id = table_->Insert(r, nullptr);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().message().rfind("failed to write row to disk: ", 0), 0u)
        << id.error().message();
    auto upd = table_->Update(1, Row{{"email", Value(std::string("changed"))}}, nullptr);
    ASSERT_FALSE(upd.has_value());
    EXPECT_EQ(upd.error().message().rfind("failed to write updated row to disk: ", 0), 0u);
    std::vector<Row> rows = {UserRow("x1", 1), UserRow("x2", 2)};
    EXPECT_FALSE(table_->BatchInsert(rows, nullptr).has_value());
  }
  EXPECT_EQ(table_->NextRowID(), next_id) << "failed inserts give their ids back";
  EXPECT_EQ(RowsOf(*table_), before);
  ExpectIndexesCover(*table_, "after failed writes");
  const Value freed = Value(std::string("full"));
  EXPECT_TRUE(Must(table_->LookupByKey("by_email", std::span<const Value>(&freed, 1))).empty());
  {
    // Only the log grows on a delete.
    FileSizeLimit limit(SizeOf(Base() + ".wal") + 3);
    auto del = table_->Delete(2, nullptr);
    ASSERT_FALSE(del.has_value());
    EXPECT_EQ(del.error().message().rfind("failed to delete row from disk: ", 0), 0u);
  }
  EXPECT_EQ(RowsOf(*table_), before) << "the row stays";
  ExpectIndexesCover(*table_, "after a failed delete: its keys are back");
  table_.reset();
  auto reopened = Open(Live());
  EXPECT_EQ(RowsOf(*reopened), before);
  Row r = UserRow("full", 5);
  EXPECT_TRUE(reopened->Insert(r, nullptr).has_value()) << "the disk works again";
}

TEST_F(TableCrashTest, AKillDuringDropNeverBringsTheTableBack) {
  table_.reset();
  const std::string data = dir_.path() + "/db";
  {
    Storage db("shop", data);
    ASSERT_TRUE(db.CreateTable("Users", UserColumns()).ok());
    Row r = UserRow("a", 1);
    ASSERT_TRUE(db.GetTable("users")->Insert(r, nullptr).has_value());
  }
  const std::string tables = data + "/shop/tables";
  const std::string saved = dir_.path() + "/saved";
  fs::copy(tables, saved, fs::copy_options::recursive);
  {
    Storage db("shop", data);
    ASSERT_TRUE(db.LoadTables().ok());
    ASSERT_TRUE(Must(db.DropTable("users")));
  }
  // A kill right after the schema file went: the row files are still there.
  for (const auto& entry : fs::directory_iterator(saved)) {
    if (entry.path().extension() != ".meta") fs::copy(entry.path(), tables + "/" + entry.path().filename().string());
  }
  Storage db("shop", data);
  ASSERT_TRUE(db.LoadTables().ok());
  EXPECT_TRUE(db.GetTables().empty()) << "no ghost table";
  ASSERT_TRUE(db.CreateTable("users", UserColumns()).ok());
  EXPECT_EQ(Must(db.GetTable("users")->RowCount()), 0u) << "leftover rows do not show through";
}

TEST_F(TableCrashTest, AKillAfterTruncationLeavesAnEmptyTableWithItsCounters) {
  ASSERT_TRUE(table_->Truncate().ok());
  table_.reset();
  auto t = Open(Live());
  EXPECT_TRUE(RowsOf(*t).empty());
  EXPECT_EQ(t->NextRowID(), 1u);
  EXPECT_EQ(t->NextAutoIncrement(), 1);
}

}  // namespace
}  // namespace brenvik::storage::memory
