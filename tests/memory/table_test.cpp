/*
 * Drives a single Table through inserts, batches, updates, deletes, lookups and scans, and a
 * Storage through creating, finding and dropping tables, checking each result against rows,
 * counters and indexes. Most tests open a table in the fixture's directory, and some close and
 * reopen it to compare memory with the files. Two counters run through many expectations: row ids,
 * which start at 1 and are given back by a failed insert, and auto-increment values, which an
 * explicit larger value moves forward. A null transaction argument makes a change outside any
 * explicit transaction; one test passes a real transaction and rolls it back.
 */
#include <gtest/gtest.h>

#include "memory/table_testing.h"
#include "platform/fs.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::memory {
namespace {

using common::ErrorKind;

class TableTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each starts with its own directory. It is
  // destroyed after the test body, when the tables local to the body are already closed.
  TempDir dir_;
};

TEST_F(TableTest, InsertFillsAutoIncrementAndDefaultsOrRefusesNulls) {
  // Each column gets a missing value in a different way: id from the counter, qty from its default
  // 7, and code not at all, since it refuses null and has no default.
  auto t = OpenTable(dir_.path(), {Col("id", "INT", true, true), Col("qty", "INT", false, false,
                                                                       true, Value(int64_t{7})),
                                   Col("code", "VARCHAR", false, false, true)});
  struct Case {
    Row row;
    std::optional<Row> stored;  // nullopt: refused as null
  };
  // A null given for qty is replaced by the default just like a missing one, but a null given for
  // id is refused and not replaced by a generated value.
  const std::vector<Case> cases = {
      {{{"code", Value(std::string("a"))}},
       Row{{"id", Value(int64_t{1})}, {"qty", Value(int64_t{7})}, {"code", Value(std::string("a"))}}},
      {{{"code", Value(std::string("b"))}, {"qty", Value()}},
       Row{{"id", Value(int64_t{2})}, {"qty", Value(int64_t{7})}, {"code", Value(std::string("b"))}}},
      {{{"qty", Value(int64_t{1})}}, std::nullopt},  // code has no default
      {{{"id", Value()}, {"code", Value(std::string("c"))}}, std::nullopt},  // explicit null id
      {{{"id", Value(int64_t{50})}, {"code", Value(std::string("d"))}},
       Row{{"id", Value(int64_t{50})}, {"qty", Value(int64_t{7})}, {"code", Value(std::string("d"))}}},
  };
  for (const Case& c : cases) {
    // Insert writes the generated values into the row it is given, so it gets a copy and the case
    // stays as written.
    Row row = c.row;
    auto id = t->Insert(row, nullptr);
    if (!c.stored) {
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(id.error().kind(), ErrorKind::kBadNull);
      EXPECT_NE(id.error().message().find("cannot be null"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(id.has_value()) << id.error().ToString();
    EXPECT_EQ(row, *c.stored) << "the caller sees the generated values";
    EXPECT_EQ(Must(t->ScanByRowID(*id)), c.stored);
  }
  // The failed inserts gave their row ids back; the explicit id 50 moved the
  // counter past it.
  EXPECT_EQ(t->NextRowID(), 4u);
  EXPECT_EQ(t->NextAutoIncrement(), 51);
}

TEST_F(TableTest, AnExplicitAutoIncrementValueMovesTheCounterPastIt) {
  auto t = OpenTable(dir_.path(), UserColumns());
  Row explicit_row = UserRow("a", 1);
  // 1 is the value the counter would hand out first. If the explicit value did not move the
  // counter to 2, the next insert would repeat the primary key.
  explicit_row["id"] = Value(int64_t{1});
  ASSERT_TRUE(t->Insert(explicit_row, nullptr).has_value());
  Row next = UserRow("b", 2);
  ASSERT_TRUE(t->Insert(next, nullptr).has_value()) << "no collision with the explicit value";
  EXPECT_EQ(next.at("id"), Value(int64_t{2}));
  Row lower = UserRow("c", 3);
  lower["id"] = Value(int64_t{-5});  // below the counter: the counter stays
  ASSERT_TRUE(t->Insert(lower, nullptr).has_value());
  // The explicit 1 moved the counter to 2, b took 2 and moved it to 3, and -5 changed nothing.
  EXPECT_EQ(t->NextAutoIncrement(), 3);
  EXPECT_EQ(Must(t->RowCount()), 3u);
  ExpectIndexesCover(*t, "after explicit values");
}

TEST_F(TableTest, AnExhaustedAutoIncrementCounterRefusesInsteadOfWrapping) {
  auto t = OpenTable(dir_.path(), UserColumns());
  // The largest value is never handed out: after using it the counter would have nowhere to go.
  // The insert fails and the counter stays put, so a later try fails the same way.
  t->SetNextAutoIncrement(INT64_MAX);
  Row r = UserRow("a", 1);
  auto id = t->Insert(r, nullptr);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().kind(), ErrorKind::kOutOfRange);
  EXPECT_EQ(t->NextAutoIncrement(), INT64_MAX);
  Row given = UserRow("b", 2);
  given["id"] = Value(int64_t{7});
  EXPECT_TRUE(t->Insert(given, nullptr).has_value()) << "an explicit value still goes in";
}

TEST_F(TableTest, TablesWithoutAPrimaryKeyTakeEqualRowsAndNullKeysNeverConflict) {
  auto t = OpenTable(dir_.path(), {Col("a", "INT"), Col("b", "INT")});
  EXPECT_TRUE(t->GetIndexDefs().empty());
  // Equal rows without b. With no primary key there is no PRIMARY index either, so nothing makes
  // them conflict.
  for (int i = 0; i < 3; ++i) {
    Row r{{"a", Value(int64_t{1})}};
    ASSERT_TRUE(t->Insert(r, nullptr).has_value());
  }
  ASSERT_TRUE(t->CreateIndex({"ub", {"b"}, true}).ok()) << "rows without b have no key";
  // A null given outright counts as no key, the same as a missing b, so it joins the three rows
  // above without a conflict.
  Row null_b{{"b", Value()}};
  ASSERT_TRUE(t->Insert(null_b, nullptr).has_value());
  Row b1{{"b", Value(int64_t{1})}};
  ASSERT_TRUE(t->Insert(b1, nullptr).has_value());
  // The text 1 collides with the stored integer 1, so a unique index can't be got round by giving
  // the same value as another type.
  Row b1_text{{"b", Value(std::string("1"))}};
  EXPECT_EQ(t->Insert(b1_text, nullptr).error().message(), "duplicate entry for key ub");
  // Three rows with only a, one with a null b and one with b 1; the refused row is not counted.
  EXPECT_EQ(Must(t->RowCount()), 5u);
  ExpectIndexesCover(*t, "no primary key");
}

TEST_F(TableTest, PointLookupsByPrimaryAndUniqueKeys) {
  auto t = OpenTable(dir_.path(), UserColumns());
  // i starts at 0 while ids and row ids start at 1, so each is one ahead: id 17 holds n 16, and
  // u33@x is in row 34.
  for (int i = 0; i < 50; ++i) {
    Row r = UserRow("u" + std::to_string(i) + "@x", i);
    ASSERT_TRUE(t->Insert(r, nullptr).has_value());
  }
  // Created after the rows, so the lookup by email below works only if the index was built from
  // what the table already held.
  ASSERT_TRUE(t->CreateIndex({"by_email", {"email"}, true}).ok());
  const Value pk = Value(int64_t{17});
  auto by_pk = Must(t->LookupByKey("PRIMARY", std::span<const Value>(&pk, 1)));
  ASSERT_EQ(by_pk.size(), 1u);
  EXPECT_EQ(by_pk[0].row.at("n"), Value(int64_t{16}));
  const Value email = Value(std::string("u33@x"));
  auto by_email = Must(t->LookupByKey("by_email", std::span<const Value>(&email, 1)));
  ASSERT_EQ(by_email.size(), 1u);
  EXPECT_EQ(by_email[0].row_id, 34u);
  // A key that no row has gives an empty result, whereas an index name that does not exist is an
  // error.
  const Value missing = Value(int64_t{999});
  EXPECT_TRUE(Must(t->LookupByKey("PRIMARY", std::span<const Value>(&missing, 1))).empty());
  EXPECT_EQ(t->LookupByKey("nope", {}).error().kind(), ErrorKind::kNotFound);
  // GetIndex takes the name of a column and returns the index on it, not the index called by that
  // name.
  EXPECT_EQ(t->GetIndex("email")->name(), "by_email");
  EXPECT_EQ(t->GetIndex("EMAIL"), nullptr) << "index columns compare with letter case";
  EXPECT_EQ(t->GetColumn("EMAIL")->name, "email") << "columns compare without it";
}

TEST_F(TableTest, TheCacheHoldsEveryRowAfterOpenThenShrinksTowardItsCapacity) {
  {
    auto t = OpenTable(dir_.path(), UserColumns());
    std::vector<Row> rows(5000, UserRow("x", 1));
    ASSERT_EQ(Must(t->BatchInsert(rows, nullptr)).size(), 5000u);
    // The limit here is 1000 rows, and the batch of 5000 leaves just that many cached.
    EXPECT_EQ(t->cached_rows(), 1000u);
  }
  auto t = OpenTable(dir_.path(), UserColumns());
  EXPECT_EQ(t->cached_rows(), 5000u);
  Row r = UserRow("y", 2);
  ASSERT_TRUE(t->Insert(r, nullptr).has_value());
  EXPECT_EQ(t->cached_rows(), 5000u) << "the least recently used row left";
  // Ten reads of cached rows bring the count from 5000 to 4990. Reading drops one surplus row at a
  // time, so no single call pays for the whole shrink.
  for (uint64_t id = 4000; id < 4010; ++id) ASSERT_TRUE(Must(t->ScanByRowID(id)).has_value());
  EXPECT_EQ(t->cached_rows(), 4990u);
  // From 4990 down to 1000 takes 3990 reads; the rest show that the shrinking stops at the
  // capacity. Row 4000 stays cached throughout because each read makes it the most recently used.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(Must(t->ScanByRowID(4000)).has_value());
  EXPECT_EQ(t->cached_rows(), 1000u) << "each read of a cached row shrank it by one";
  // Scans see every row, from the disk store now that the cache lacks some.
  EXPECT_EQ(Must(t->Scan()).size(), 5001u);
}

// Point reads are served from the cache: every kind of change must leave
// the cache holding the new version (or no version), whether the row was
// cached when it changed or not.
TEST_F(TableTest, PointReadsSeeEveryChangeOfACachedOrUncachedRow) {
  // Room for 4 of the 10 rows, so after the inserts the early ones, such as row 1, are no longer
  // cached, while row 9 can be.
  auto t = OpenTable(dir_.path(), UserColumns(), CacheOf(4));
  ASSERT_TRUE(t->CreateIndex({"by_email", {"email"}, true}).ok());
  for (int i = 1; i <= 10; ++i) {
    Row r = UserRow("e" + std::to_string(i), i);
    ASSERT_TRUE(t->Insert(r, nullptr).has_value());
  }
  // Reads by row id, the path that the cache serves. A missing row comes back as nullopt, so a
  // deletion can be compared like a value.
  auto n_of = [&](uint64_t id) -> std::optional<int64_t> {
    std::optional<Row> row = Must(t->ScanByRowID(id));
    if (!row) return std::nullopt;
    return std::get<int64_t>(row->at("n"));
  };
  auto email_lookup = [&](const std::string& email) {
    const Value key(email);
    return Must(t->LookupByKey("by_email", std::span(&key, 1))).size();
  };
  ASSERT_EQ(n_of(9), 9);  // cached now
  ASSERT_TRUE(Must(t->Update(9, Row{{"n", Value(int64_t{90})}}, nullptr)));
  EXPECT_EQ(n_of(9), 90) << "update of a cached row";
  ASSERT_TRUE(Must(t->Update(1, Row{{"n", Value(int64_t{10})}}, nullptr)));
  EXPECT_EQ(n_of(1), 10) << "update of a row the cache had evicted";
  // Changes an indexed column: the entry under e9 must go and one under moved must appear, or a
  // lookup would find the row by a key it no longer has.
  ASSERT_TRUE(Must(t->Update(9, Row{{"email", Value(std::string("moved"))}}, nullptr)));
  EXPECT_EQ(email_lookup("e9"), 0u);
  EXPECT_EQ(email_lookup("moved"), 1u);

  const uint64_t ids[] = {1, 9};
  // Gets the current versions of the rows and returns one entry for each, in the same order. An
  // entry holds only the changed columns; the others keep their values.
  auto plus_one = [](std::span<const RowWithID> rows) {
    std::vector<std::optional<Row>> out;
    for (const RowWithID& r : rows) {
      out.push_back(Row{{"n", Value(std::get<int64_t>(r.row.at("n")) + 1)}});
    }
    return common::Result<std::vector<std::optional<Row>>>(std::move(out));
  };
  // Row 1 goes from 10 to 11 and row 9 from 90 to 91, so both batch results build on the single
  // updates before them.
  ASSERT_EQ(Must(t->BatchUpdate(ids, plus_one, nullptr)), 2u);
  EXPECT_EQ(n_of(1), 11);
  EXPECT_EQ(n_of(9), 91);

  auto& tm = txn::DefaultTransactionManager();
  auto tx = tm.Begin();
  ASSERT_TRUE(Must(t->Update(9, Row{{"n", Value(int64_t{-1})}}, tx.get())));
  ASSERT_TRUE(Must(t->Delete(1, tx.get())));
  {
    // Makes reads run as the transaction until the block ends. Outside it the same reads see the
    // committed versions, so the uncommitted changes must not simply replace what the cache holds.
    txn::ReadAs own(tx->id());
    EXPECT_EQ(n_of(9), -1) << "its own change";
    EXPECT_EQ(n_of(1), std::nullopt);
  }
  EXPECT_EQ(n_of(9), 91) << "others see the committed version";
  // Rollback hands back the undo entries, and the table has to apply them itself. The pointers
  // collected next point into entries, so it must stay alive until ApplyUndo returns.
  auto entries = tm.Rollback(*tx);
  std::vector<const txn::UndoLogEntry*> undo;
  for (const auto& e : *entries) undo.push_back(&e);
  ASSERT_TRUE(t->ApplyUndo(undo).ok());
  // Comes after ApplyUndo so that the locks are still held while the old versions are put back.
  tm.ReleaseLocks(*tx);
  EXPECT_EQ(n_of(9), 91) << "rolled back";
  EXPECT_EQ(n_of(1), 11) << "its delete rolled back";

  ASSERT_TRUE(Must(t->Delete(9, nullptr)));
  EXPECT_EQ(n_of(9), std::nullopt);
  EXPECT_EQ(email_lookup("moved"), 0u);
  // Row 1 was still there, so this shows that emptying the table clears the cache as well as the
  // stored rows.
  ASSERT_TRUE(t->Truncate().ok());
  EXPECT_EQ(n_of(1), std::nullopt);
  EXPECT_EQ(t->cached_rows(), 0u);
}

TEST_F(TableTest, ScansFromMemoryAndFromDiskAgree) {
  // The cache holds 10 of the 30 rows, so the first scan can't be answered from memory.
  auto t = OpenTable(dir_.path(), UserColumns(), CacheOf(10));
  std::vector<Row> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(UserRow("e" + std::to_string(i), i));
  ASSERT_TRUE(t->BatchInsert(rows, nullptr).has_value());
  const auto from_disk = RowsOf(*t);
  ASSERT_EQ(from_disk.size(), 30u);
  // Closes the table first. With the assignment alone, OpenTable would run while the old table
  // still had the files open.
  t.reset();
  t = OpenTable(dir_.path(), UserColumns(), CacheOf(10));
  // Opening loads all 30 rows in spite of the limit of 10, so the scan that follows can be
  // answered from memory.
  ASSERT_EQ(t->cached_rows(), 30u);
  EXPECT_EQ(RowsOf(*t), from_disk);
}

TEST_F(TableTest, ABatchIsAllOrNothing) {
  auto t = OpenTable(dir_.path(), UserColumns());
  ASSERT_TRUE(t->CreateIndex({"by_email", {"email"}, true}).ok());
  std::vector<Row> big;
  for (int i = 0; i < 1500; ++i) big.push_back(UserRow("big" + std::to_string(i), i));
  std::vector<uint64_t> ids = Must(t->BatchInsert(big, nullptr));
  ASSERT_EQ(ids.size(), 1500u);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i + 1);
  EXPECT_EQ(t->cached_rows(), 1000u);
  EXPECT_EQ(Must(t->RowCount()), 1500u);
  // Unlike Insert, BatchInsert does not write generated values back; the caller gets only the row
  // ids.
  EXPECT_FALSE(big[0].contains("id")) << "the given rows are not changed";

  std::vector<Row> bad;
  for (int i = 0; i < 12; ++i) bad.push_back(UserRow("new" + std::to_string(i), i));
  bad[9] = UserRow("new2", 9);  // the 10th repeats the 3rd's unique key
  auto failed = t->BatchInsert(bad, nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "duplicate entry for key by_email");
  // The first batch used row ids 1 to 1500. The failed one must give back whatever it reserved, so
  // the next is 1501 again.
  EXPECT_EQ(t->NextRowID(), 1501u);
  EXPECT_EQ(Must(t->RowCount()), 1500u);
  // new0 comes well before the row that fails, so it would be found if the batch had left its
  // earlier rows in the index.
  const Value probe = Value(std::string("new0"));
  EXPECT_TRUE(Must(t->LookupByKey("by_email", std::span<const Value>(&probe, 1))).empty());
  t.reset();
  t = OpenTable(dir_.path(), UserColumns(), IndexesOf({{"by_email", {"email"}, true}}));
  EXPECT_EQ(RowsOf(*t).size(), 1500u) << "nothing of the failed batch reached the files";
}

TEST_F(TableTest, ABatchStopsWhereInsertingItsRowsOneByOneWould) {
  // The batch judges its keys an index at a time; what stops it must still
  // be the first row that stops a row-by-row insert, and within that row
  // a missing value before a repeated key, the first index (by name)
  // before later ones.
  std::vector<Column> columns = {Col("id", "INT", true, true), Col("a", "VARCHAR"),
                                 Col("b", "VARCHAR"), Col("must", "INT", false, false, true),
                                 Col("k", "INT")};
  // Leaving out must gives a row without a value for the one column that refuses null and has no
  // default.
  auto row = [](std::string a, std::string b, std::optional<int64_t> must, int64_t k) {
    Row r{{"a", Value(std::move(a))}, {"b", Value(std::move(b))}, {"k", Value(k)}};
    if (must) r.emplace("must", Value(*must));
    return r;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::string error;  // empty: inserted
  };
  // Each case gives several reasons to stop, or a single one, and names the one that must win. In
  // the fourth, by_a is judged first and finds a1 repeated in row 3, but row 2 already repeats b1,
  // so the error must name by_b.
  const std::vector<Case> cases = {
      {"missing value before a later repeat",
       {row("a1", "b1", 1, 1), row("a2", "b2", std::nullopt, 1), row("a1", "b3", 1, 1)},
       "column must cannot be null"},
      {"repeat before a later missing value",
       {row("a1", "b1", 1, 1), row("a1", "b2", 1, 1), row("a3", "b3", std::nullopt, 1)},
       "duplicate entry for key by_a"},
      {"the same row repeats in two indexes: the first by name",
       {row("a1", "b1", 1, 1), row("a1", "b1", 1, 1)}, "duplicate entry for key by_a"},
      {"a later row repeats in an earlier index",
       {row("a1", "b1", 1, 1), row("a2", "b1", 1, 1), row("a1", "b9", 1, 1)},
       "duplicate entry for key by_b"},
      {"repeats a stored key", {row("x1", "y1", 1, 1), row("stored", "y2", 1, 1)},
       "duplicate entry for key by_a"},
      {"equal keys of a normal index", {row("c1", "d1", 1, 7), row("c2", "d2", 1, 7), row("c3", "d3", 1, 7)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto t = OpenTable(dir.path(), columns);
    ASSERT_TRUE(t->CreateIndex({"by_a", {"a"}, true}).ok());
    ASSERT_TRUE(t->CreateIndex({"by_b", {"b"}, true}).ok());
    ASSERT_TRUE(t->CreateIndex({"by_k", {"k"}, false}).ok());
    // Takes row id 1, holds the key that the fifth case repeats, and shares k 7 with the last
    // case, whose three rows then get ids 2, 3 and 4.
    ASSERT_EQ(Must(t->BatchInsert(std::vector<Row>{row("stored", "s", 1, 7)}, nullptr)).size(), 1u);
    auto inserted = t->BatchInsert(c.rows, nullptr);
    if (!c.error.empty()) {
      ASSERT_FALSE(inserted.has_value());
      EXPECT_EQ(inserted.error().message(), c.error);
      EXPECT_EQ(Must(t->RowCount()), 1u);
      EXPECT_EQ(t->NextRowID(), 2u);
      // b1 is in the first row of the first four cases, a row that is fine by itself and must
      // still leave no index entry when a later one fails.
      const Value probe = Value(std::string("b1"));
      EXPECT_TRUE(Must(t->LookupByKey("by_b", std::span<const Value>(&probe, 1))).empty());
      continue;
    }
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
    // Equal keys come back in row order, as inserts one by one leave them.
    const Value seven = Value(int64_t{7});
    std::vector<uint64_t> found;
    for (const RowWithID& r : Must(t->LookupByKey("by_k", std::span<const Value>(&seven, 1)))) {
      found.push_back(r.row_id);
    }
    EXPECT_EQ(found, (std::vector<uint64_t>{1, 2, 3, 4}));
  }
}

TEST_F(TableTest, StorageFindsTablesInAnyLetterCase) {
  Storage db("shop", dir_.path());
  ASSERT_TRUE(db.CreateTable("Orders", UserColumns()).ok());
  ASSERT_NE(db.GetTable("orders"), nullptr);
  EXPECT_EQ(db.GetTable("ORDERS"), db.GetTable("Orders"));
  EXPECT_EQ(db.GetTable("orders")->name(), "Orders");
  // The name matches Orders, so the call succeeds without using the empty column list, and the
  // three columns remain.
  ASSERT_TRUE(db.CreateTable("ORDERS", {}).ok()) << "an existing table is left alone";
  EXPECT_EQ(db.GetTable("orders")->GetColumns().size(), 3u);
  EXPECT_EQ(db.GetTables(), std::vector<std::string>{"orders"});
  // Table names become file names, so one that would lead out of the directory is refused and no
  // table is listed for it.
  EXPECT_EQ(db.CreateTable("../evil", {}).kind(), ErrorKind::kWrongTableName);
  EXPECT_EQ(db.GetTables().size(), 1u);
}

TEST_F(TableTest, ADroppedTableRefusesEveryOperationAndMakesNoFile) {
  Storage db("shop", dir_.path());
  ASSERT_TRUE(db.CreateTable("t", UserColumns()).ok());
  // Keeps the table object alive past the drop, as a caller that looked it up earlier would.
  std::shared_ptr<Table> held = db.GetTable("t");
  Row r = UserRow("a", 1);
  ASSERT_TRUE(held->Insert(r, nullptr).has_value());
  EXPECT_TRUE(Must(db.DropTable("T")));
  // Dropping a table that does not exist is not an error; the result just says that nothing was
  // dropped.
  EXPECT_FALSE(Must(db.DropTable("t")));
  EXPECT_TRUE(held->dropped());
  const std::string tables_dir = dir_.path() + "/shop/tables";
  EXPECT_TRUE(Must(platform::ListDir(tables_dir)).empty());
  Row again = UserRow("b", 2);
  EXPECT_EQ(held->Insert(again, nullptr).error().kind(), ErrorKind::kUnknownTable);
  EXPECT_EQ(held->Update(1, Row{}, nullptr).error().kind(), ErrorKind::kUnknownTable);
  EXPECT_EQ(held->Delete(1, nullptr).error().kind(), ErrorKind::kUnknownTable);
  EXPECT_EQ(held->Scan().error().kind(), ErrorKind::kUnknownTable);
  EXPECT_EQ(held->ScanByRowID(1).error().kind(), ErrorKind::kUnknownTable);
  EXPECT_EQ(held->Truncate().kind(), ErrorKind::kUnknownTable);
  EXPECT_EQ(held->Save().kind(), ErrorKind::kUnknownTable);
  EXPECT_EQ(held->CreateIndex({"i", {"n"}, false}).kind(), ErrorKind::kUnknownTable);
  // The refusals alone would not show this: Save or CreateIndex could have written a file before
  // failing, and the next load might find it.
  EXPECT_TRUE(Must(platform::ListDir(tables_dir)).empty()) << "no operation made a file";
  // A table created under the name again is empty.
  ASSERT_TRUE(db.CreateTable("t", UserColumns()).ok());
  EXPECT_EQ(Must(db.GetTable("t")->RowCount()), 0u);
}

// Reading several row ids at once gives what ScanByRowID gives for each, in
// the order asked; missing and deleted ids are left out.
TEST_F(TableTest, ScanByRowIDsReadsEachRowAsScanByRowIDDoes) {
  auto t = OpenTable(dir_.path(), UserColumns());
  std::vector<uint64_t> ids;
  for (int i = 0; i < 4; ++i) {
    Row row = UserRow("u" + std::to_string(i), i);
    ids.push_back(Must(t->Insert(row, nullptr)));
  }
  ASSERT_TRUE(Must(t->Delete(ids[1], nullptr)));
  // Not in row-id order, with an id that was never used and the deleted one in between, so sorting
  // the result or leaving a hole in it would show.
  const std::vector<uint64_t> asked = {ids[3], 999, ids[0], ids[1], ids[2]};
  std::vector<RowWithID> got = Must(t->ScanByRowIDs(asked));
  ASSERT_EQ(got.size(), 3u);
  const std::vector<uint64_t> want = {ids[3], ids[0], ids[2]};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].row_id, want[i]);
    // ScanByRowID returns an optional, so the row is wrapped to compare both; an empty result
    // there fails too.
    EXPECT_EQ(std::optional<Row>(got[i].row), Must(t->ScanByRowID(want[i])));
  }
  EXPECT_TRUE(Must(t->ScanByRowIDs({})).empty());
}

}  // namespace
}  // namespace brenvik::storage::memory
