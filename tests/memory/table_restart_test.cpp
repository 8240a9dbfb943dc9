/*
 * Closes a table and opens it again over the same directory, then checks what came back from the
 * files. The first test fills a table through Storage, copies its rows, lets the Storage go out of
 * scope with or without a checkpoint, and compares the table of a second Storage with that copy.
 * The second test flips one bit in the data file between two opens and checks that reads and
 * writes are refused. Each first table lives in an inner block because it must be closed before
 * its files are reopened or changed.
 */
#include <gtest/gtest.h>

#include "memory/table_testing.h"
#include "platform/fs.h"

namespace brenvik::storage::memory {
namespace {

using common::ErrorKind;
using common::Status;

class TableRestartTest : public ::testing::TestWithParam<bool> {
 protected:
  TempDir dir_;
};

// Parameter: whether the store is checkpointed at shutdown (clean) or the
// log is replayed at open (a kill).
TEST_P(TableRestartTest, RowsIndexesAndCountersComeBack) {
  std::map<uint64_t, Row> rows;
  {
    Storage db("Shop", dir_.path());
    ASSERT_TRUE(db.CreateTable("Users", UserColumns()).ok());
    auto t = db.GetTable("users");
    ASSERT_TRUE(t->CreateIndex({"by_email", {"email"}, true}).ok());
    ASSERT_TRUE(t->CreateIndex({"by_n", {"n"}, false}).ok());
    // These take row ids 1 to 20. The emails differ, as by_email needs, while n cycles through 0,
    // 1 and 2, so by_n holds several rows under each key.
    for (int i = 1; i <= 20; ++i) {
      Row r = UserRow("u" + std::to_string(i), i % 3);
      ASSERT_TRUE(t->Insert(r, nullptr).has_value());
    }
    Row high = UserRow("high", 1);
    high["id"] = Value(int64_t{500});
    ASSERT_TRUE(t->Insert(high, nullptr).has_value());
    // Leaves a gap that must not be filled: high already took row id 21, so last gets 22 and not
    // 20.
    ASSERT_TRUE(Must(t->Delete(20, nullptr)));
    ASSERT_TRUE(Must(t->Update(3, Row{{"email", Value(std::string("three"))}}, nullptr)));
    Row last = UserRow("last", 2);  // row id 22, the largest
    ASSERT_TRUE(t->Insert(last, nullptr).has_value());
    rows = RowsOf(*t);
    if (GetParam()) {
      ASSERT_TRUE(db.Checkpoint().ok());
    }
  }
  Storage db("Shop", dir_.path());
  ASSERT_TRUE(db.LoadTables().ok());
  auto t = db.GetTable("USERS");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->name(), "Users");
  EXPECT_EQ(RowsOf(*t), rows);
  EXPECT_EQ(t->GetIndexDefs(), (std::vector<IndexDef>{{"PRIMARY", {"id"}, true},
                                                      {"by_email", {"email"}, true},
                                                      {"by_n", {"n"}, false}}));
  ExpectIndexesCover(*t, "after restart");
  EXPECT_EQ(t->NextRowID(), 23u);
  // The explicit 500 moved the counter, so "last" took 501.
  EXPECT_EQ(t->NextAutoIncrement(), 502) << "past the largest stored auto-increment value";
  // Row 3 got this email from the update above, so the reloaded index must hold the updated key
  // and not the u3 it was inserted with.
  Row dup = UserRow("three", 0);
  EXPECT_EQ(t->Insert(dup, nullptr).error().message(), "duplicate entry for key by_email")
      << "a unique index still enforces after a restart";
  Row fresh = UserRow("fresh", 0);
  ASSERT_TRUE(t->Insert(fresh, nullptr).has_value());
  EXPECT_EQ(fresh.at("id"), Value(int64_t{503})) << "the refused insert used up 502";
}

INSTANTIATE_TEST_SUITE_P(CleanOrKilled, TableRestartTest, ::testing::Bool());

TEST(TableLoadTest, ADamagedRowMakesTheTableDamagedAsADamagedStoreDoes) {
  TempDir dir;
  {
    auto t = OpenTable(dir.path(), UserColumns());
    for (int i = 1; i <= 3; ++i) {
      // The texts are 40 times b, c and d for rows 1, 2 and 3, so the search below for 40 c's can
      // only hit row 2.
      Row r = UserRow(std::string(40, static_cast<char>('a' + i)), i);
      ASSERT_TRUE(t->Insert(r, nullptr).has_value());
    }
    ASSERT_TRUE(t->Checkpoint().ok());
  }
  const std::string dat = dir.path() + "/shop/tables/Users.dat";
  std::string bytes = Must(platform::ReadFile(dat));
  const size_t pos = bytes.find(std::string(40, 'c'));  // row 2's text
  ASSERT_NE(pos, std::string::npos);
  // Turns one c (0x63) into C (0x43). The length stays the same and the text stays readable, so
  // only a check of the content can notice it.
  bytes[pos + 5] ^= 0x20;
  ASSERT_TRUE(platform::WriteFileAtomic(dat, bytes).ok());
  {
    // Never served with a row left out: every operation fails, naming the
    // table, the file and the record.
    auto t = OpenTable(dir.path(), UserColumns());
    ASSERT_NE(t, nullptr);
    const Status health = t->health();
    ASSERT_FALSE(health.ok());
    EXPECT_EQ(health.kind(), ErrorKind::kCorruption);
    EXPECT_NE(health.message().find("shop.Users"), std::string::npos) << health.message();
    EXPECT_NE(health.message().find(dat), std::string::npos) << health.message();
    EXPECT_NE(health.message().find("row 2"), std::string::npos) << health.message();
    EXPECT_FALSE(t->Scan().has_value());
    EXPECT_FALSE(t->RowCount().has_value());
    EXPECT_FALSE(t->ScanByRowID(1).has_value()) << "not even from the cache";
    EXPECT_FALSE(t->LookupByKey("PRIMARY", std::vector<Value>{Value(int64_t{1})}).has_value());
    Row r = UserRow("x", 1);
    EXPECT_FALSE(t->Insert(r, nullptr).has_value());
    EXPECT_FALSE(t->Delete(1, nullptr).has_value());
  }
  EXPECT_EQ(Must(platform::ReadFile(dat)), bytes) << "the files are left for repair";
  ASSERT_TRUE(platform::WriteFileAtomic(dir.path() + "/shop/tables/Users.idx", "garbage").ok());
  auto t = OpenTable(dir.path(), UserColumns());
  ASSERT_NE(t, nullptr);
  auto scan = t->Scan();
  ASSERT_FALSE(scan.has_value()) << "a damaged store is not served as an empty table";
  EXPECT_EQ(scan.error().kind(), ErrorKind::kCorruption);
  Row r = UserRow("x", 1);
  EXPECT_FALSE(t->Insert(r, nullptr).has_value());
}

}  // namespace
}  // namespace brenvik::storage::memory
