// The row cache's shared byte budget, the positional and one-hold read
// forms of a table, and schema changes that pass over the rows a chunk at a
// time.
#include <gtest/gtest.h>

#include <algorithm>

#include "memory/table_testing.h"
#include "storage/memory/row_cache.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::memory {
namespace {

using common::ErrorKind;
using common::Status;

// Built once, on the first call, and shared by every row the budget tests make, so their rows all
// have the same two columns in the same order.
const RowLayout& PairLayout() {
  static const RowLayout layout({"id", "version"});
  return layout;
}

// The version is fixed at 0, so the id is the one thing that can change a row's encoded size.
CompactRow PairRow(uint64_t id) {
  return CompactRow::Encode(PairLayout(), Row{{"id", Value(static_cast<int64_t>(id))},
                                              {"version", Value(int64_t{0})}});
}

// Every row of these is the same size (ids below 64 take one byte).
size_t PairRowBytes() { return PairRow(1).size() + RowCache::kEntryBytes; }

// The budget holds exactly ten rows of this size and each cache has a floor of two, so the counts
// can be followed by hand: a grows to 8, b takes the last 2, and from then on a new row in either
// cache has to push out one of that cache's own.
TEST(RowCacheBudgetTest, CachesShareTheBudgetAndEachKeepsItsFloor) {
  auto budget = std::make_shared<CacheBudget>(10 * PairRowBytes());
  RowCache a(2, budget);
  RowCache b(2, budget);
  // Four times a's floor of 2, which is allowed because nothing else has drawn on the ten-row
  // budget yet.
  for (uint64_t id = 1; id <= 8; ++id) a.Put(id, PairRow(id));
  EXPECT_EQ(a.size(), 8u) << "beyond its floor while the budget has room";
  EXPECT_EQ(a.bytes(), 8 * PairRowBytes());
  EXPECT_EQ(budget->used(), a.bytes());
  // 8 rows of a and 2 of b make 10, so used equals limit to the byte and not even one more row
  // fits.
  for (uint64_t id = 1; id <= 2; ++id) b.Put(id, PairRow(id));
  EXPECT_EQ(budget->used(), budget->limit());
  EXPECT_FALSE(b.HasRoomFor(PairRow(3).size()));
  // The budget is full at each of these puts, so b swaps one of its own rows for the new one and
  // stays at 2: the row just put and one older.
  for (uint64_t id = 3; id <= 20; ++id) {
    b.Put(id, PairRow(id));
    EXPECT_EQ(b.size(), 2u) << "over the budget a cache gives up its own rows, to its floor";
    EXPECT_TRUE(b.Contains(id)) << "the row just cached stays";
  }
  EXPECT_EQ(a.size(), 8u) << "another cache's rows are not taken";
  // The budget is still full at 8 + 2, so a pays for row 9 with one of its own rows, although it
  // is far above its floor.
  a.Put(9, PairRow(9));
  EXPECT_EQ(a.size(), 8u);
  EXPECT_LE(budget->used(), budget->limit());
  // Erasing brings a down to 7 rows and the total to 9, which leaves room for exactly the one row
  // put back next.
  a.Erase(9);
  a.Put(9, PairRow(9));  // room again: kept without an eviction
  EXPECT_EQ(a.size(), 8u);
  // With a emptied, the bytes still charged to the budget must be those of b's two rows and
  // nothing else.
  a.Clear();
  EXPECT_EQ(a.bytes(), 0u);
  EXPECT_EQ(budget->used(), b.bytes());
  {
    // The inner block exists to destroy c: its one row is charged while it lives, and the charge
    // must be gone once the block ends.
    RowCache c(1, budget);
    c.Put(1, PairRow(1));
    EXPECT_EQ(budget->used(), b.bytes() + PairRowBytes());
  }
  EXPECT_EQ(budget->used(), b.bytes()) << "a cache that goes gives its bytes back";
}

TEST(RowCacheBudgetTest, WithoutABudgetTheCapacityIsAFixedRowCount) {
  // With no budget given, 3 is a hard cap and not a floor: ten puts still leave three rows.
  RowCache cache(3);
  // Bytes do not count without a budget, so even a row of 2^40 bytes has room. The shift is done
  // in size_t because it would overflow a 32-bit int.
  EXPECT_TRUE(cache.HasRoomFor(size_t{1} << 40));
  for (uint64_t id = 1; id <= 10; ++id) cache.Put(id, PairRow(id));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.bytes(), 3 * PairRowBytes());
}

class TableReadFormsTest : public ::testing::Test {
 protected:
  // 60 users; ids 1..60, n = id % 7.
  std::shared_ptr<Table> Load(Table::Options options = {}) {
    auto t = OpenTable(dir_.path(), UserColumns(), std::move(options));
    std::vector<Row> rows;
    for (int i = 1; i <= 60; ++i) rows.push_back(UserRow("u" + std::to_string(i), i % 7));
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which does not
    // compile in a function that returns the table.
    EXPECT_TRUE(t->BatchInsert(rows, nullptr).has_value());
    return t;
  }
  TempDir dir_;
};

TEST_F(TableReadFormsTest, ALoadCachesTheRowsThatFitTheBudgetAndReadsTheRestFromDisk) {
  std::map<uint64_t, Row> all;
  {
    // The block releases this table before the same directory is opened again below, so the second
    // table starts from the files and not from rows this one has cached.
    auto t = Load();
    all = RowsOf(*t);
  }
  // Measured on row 1, whose email "u1" is a character shorter than those from "u10" on. The
  // number of rows that fit is therefore checked as a range, not as exactly 25.
  const size_t row_bytes =
      CompactRow::EncodedSize(RowLayout({"id", "email", "n"}), all.begin()->second) +
      RowCache::kEntryBytes;
  // Room for about 25 of the 60 rows, above the floor of 10, so the load has to stop caching
  // partway and at least 35 rows are left to the disk.
  auto budget = std::make_shared<CacheBudget>(25 * row_bytes);
  Table::Options options = CacheOf(10);
  options.cache_budget = budget;
  auto t = OpenTable(dir_.path(), UserColumns(), options);
  EXPECT_GE(t->cached_rows(), 10u);
  EXPECT_LE(t->cached_rows(), 25u);
  EXPECT_LE(budget->used(), budget->limit());
  EXPECT_EQ(RowsOf(*t), all) << "the rows left out of the cache come from disk";
  for (uint64_t id = 1; id <= 60; ++id) EXPECT_EQ(Must(t->ScanByRowID(id)), all.at(id));
  // Point reads may leave the cache over its limit by one row, a slack the checks after the load
  // and the full scan do not give.
  EXPECT_LE(budget->used(), budget->limit() + row_bytes);
  // This is the last reference to the table, so its cache goes with it and must return every byte.
  // The budget itself lives on through the test's own pointer.
  t.reset();
  EXPECT_EQ(budget->used(), 0u);
}

// ForEachRowValues hands over the rows ForEachRow does, by position.
TEST_F(TableReadFormsTest, RowsByPositionAreTheRowsByName) {
  struct Case {
    const char* what;
    size_t cache_rows;
    std::vector<std::string> columns;
  };
  // A cache of 1000 keeps all 40 rows in memory, while one of 5 makes some come from disk, so both
  // ways of picking cells out by position are covered.
  const std::vector<Case> cases = {
      {"every row cached, the table's order", 1000, {"id", "email", "n"}},
      {"rows read from disk", 5, {"id", "email", "n"}},
      {"another order and a name the table lacks", 1000, {"n", "missing", "id"}},
      {"a name asked for twice, cached", 1000, {"email", "n", "email"}},
      {"a name asked for twice, from disk", 5, {"email", "n", "email"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto t = OpenTable(dir.path(), UserColumns(), CacheOf(c.cache_rows));
    std::vector<Row> rows;
    for (int i = 1; i <= 40; ++i) rows.push_back(UserRow("u" + std::to_string(i), i % 7));
    rows[3].erase("email");  // an absent cell reads as null
    ASSERT_TRUE(t->BatchInsert(rows, nullptr).has_value());
    if (c.cache_rows < 40) {
      t.reset();
      t = OpenTable(dir.path(), UserColumns(), CacheOf(c.cache_rows));
      // The table was just reopened, and 100 reads are more than its 40 rows, enough for the cache
      // to shrink. The check below makes sure some rows really are out of the cache, or the disk
      // cases would test cached rows again.
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(Must(t->ScanByRowID(1)).has_value());
      ASSERT_LT(t->cached_rows(), 40u);
    }
    // The expected cells come from the by-name read: one per requested name, in the requested
    // order, null where the row lacks the name, and repeated when the name is.
    std::map<uint64_t, std::vector<Value>> want;
    for (const auto& [id, row] : RowsOf(*t)) {
      std::vector<Value> cells;
      for (const std::string& name : c.columns) {
        auto it = row.find(name);
        cells.push_back(it == row.end() ? Value() : it->second);
      }
      want.emplace(id, std::move(cells));
    }
    std::map<uint64_t, std::vector<Value>> got;
    ASSERT_TRUE(t->ForEachRowValues(c.columns, [&](uint64_t id, std::vector<Value>&& values) {
                   got.emplace(id, std::move(values));
                   return true;
                 }).ok());
    EXPECT_EQ(got, want) << c.what;
    size_t seen = 0;
    ASSERT_TRUE(t->ForEachRowValues(c.columns, [&](uint64_t, std::vector<Value>&&) {
                   // Returns true for the first and second row and false for the third, so a scan
                   // that obeys its callback ends with seen at 3.
                   return ++seen < 3;
                 }).ok());
    EXPECT_EQ(seen, 3u) << c.what << ": stops when told";
  }
}

TEST_F(TableReadFormsTest, ReadersSeeTheCommittedVersionsOfRowsAnotherTransactionHolds) {
  auto t = Load();
  auto& tm = txn::DefaultTransactionManager();
  auto tx = tm.Begin();
  // Row 5 had n = 5 % 7 = 5. Neither this change nor the delete of row 6 is committed until the
  // end of the test, so the reads in between meet both rows while they are held.
  ASSERT_TRUE(Must(t->Update(5, Row{{"n", Value(int64_t{100})}}, tx.get())));
  ASSERT_TRUE(Must(t->Delete(6, tx.get())));
  const std::vector<std::string> columns = {"id", "n"};
  std::map<uint64_t, std::vector<Value>> got;
  ASSERT_TRUE(t->ForEachRowValues(columns, [&](uint64_t id, std::vector<Value>&& values) {
                 got.emplace(id, std::move(values));
                 return true;
               }).ok());
  EXPECT_EQ(got.size(), 60u) << "the deleted row is still there for others";
  EXPECT_EQ(got.at(5)[1], Value(int64_t{5}));
  const std::vector<std::vector<Value>> keys = {{Value(int64_t{5})}, {Value(int64_t{6})}};
  std::vector<RowWithID> read = Must(t->ReadByPrefixes("PRIMARY", keys));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].row.at("n"), Value(int64_t{5}));
  EXPECT_EQ(read[1].row_id, 6u);
  {
    // Reads in this block run as the transaction itself, so it sees its own n = 100 and no longer
    // finds row 6. The reads above ran outside it and got the committed versions.
    txn::ReadAs as(tx->id());
    std::vector<RowWithID> own = Must(t->ReadByPrefixes("PRIMARY", keys));
    ASSERT_EQ(own.size(), 1u) << "its own delete";
    EXPECT_EQ(own[0].row.at("n"), Value(int64_t{100}));
  }
  EXPECT_TRUE(tm.Commit(*tx));
}

// ReadByPrefixes answers as LookupPrefix of each key, then ScanByRowIDs.
TEST_F(TableReadFormsTest, OneHoldReadsTheRowsOfEveryKeyOnceInIdOrder) {
  Table::Options options = CacheOf(10);
  options.indexes = {{"by_n", {"n"}, false}};
  auto t = Load(options);
  struct Case {
    const char* index;
    std::vector<std::vector<Value>> keys;
  };
  // Covers a single key, keys out of order with a repeat, a key no row has, a non-unique index
  // with several rows a key, a null key, and no keys at all.
  const std::vector<Case> cases = {
      {"PRIMARY", {{Value(int64_t{3})}}},
      {"PRIMARY", {{Value(int64_t{59})}, {Value(int64_t{2})}, {Value(int64_t{59})}}},
      {"PRIMARY", {{Value(int64_t{999})}}},
      {"by_n", {{Value(int64_t{4})}, {Value(int64_t{0})}}},
      {"by_n", {{Value()}}},
      {"by_n", {}},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> ids;
    for (const std::vector<Value>& key : c.keys) {
      std::vector<uint64_t> found = Must(t->LookupPrefix(c.index, key));
      ids.insert(ids.end(), found.begin(), found.end());
    }
    // The ids were gathered key by key: keys 59, 2, 59 give 59, 2, 59, which must become 2, 59 to
    // match a read that returns each row once in id order.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<RowWithID> want = Must(t->ScanByRowIDs(ids));
    std::vector<RowWithID> got = Must(t->ReadByPrefixes(c.index, c.keys));
    ASSERT_EQ(got.size(), want.size()) << c.index;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].row_id, want[i].row_id);
      EXPECT_EQ(got[i].row, want[i].row);
    }
  }
  // An unknown index is an error even when there are no keys to look up.
  EXPECT_EQ(t->ReadByPrefixes("nope", {}).error().kind(), ErrorKind::kNotFound);
}

// The cells `columns` name of each row, found by name.
std::vector<RowValues> CellsOf(const std::vector<RowWithID>& rows,
                               const std::vector<std::string>& columns) {
  // Builds the expected side of the positional reads. The empty name matches no column, so it
  // yields null just as a missing one does.
  std::vector<RowValues> out;
  for (const RowWithID& r : rows) {
    RowValues v{r.row_id, {}};
    for (const std::string& name : columns) {
      auto it = r.row.find(name);
      v.values.push_back(it == r.row.end() ? Value() : it->second);
    }
    out.push_back(std::move(v));
  }
  return out;
}

void ExpectSameRows(const std::vector<RowValues>& got, const std::vector<RowValues>& want,
                    const std::string& what) {
  // A fatal failure here leaves only this helper, which keeps the loop from indexing past the
  // shorter list; the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].row_id, want[i].row_id) << what;
    EXPECT_EQ(got[i].values, want[i].values) << what << ", row " << want[i].row_id;
  }
}

// The positional forms of ScanByRowIDs and ReadByPrefixes give the cells of
// the rows those read, by name: cached or read from disk, for any choice
// of columns (the unnamed ones null), and for the rows another transaction
// holds (their committed versions; the holder's own).
TEST_F(TableReadFormsTest, CellsByPositionAreThoseOfTheRowsReadByName) {
  // Each choice has exactly three names, because the failure label below reads columns[0] to
  // columns[2].
  const std::vector<std::vector<std::string>> choices = {
      {"id", "email", "n"},
      {"", "email", ""},               // what a statement reading one column asks for
      {"n", "missing", "id"},          // another order, a name the table lacks
      {"email", "email", "n"},         // a name asked for twice
  };
  for (size_t cache_rows : {size_t{1000}, size_t{5}}) {
    TempDir dir;
    Table::Options options = CacheOf(cache_rows);
    options.indexes = {{"by_n", {"n"}, false}};
    auto t = OpenTable(dir.path(), UserColumns(), options);
    std::vector<Row> rows;
    for (int i = 1; i <= 40; ++i) rows.push_back(UserRow("u" + std::to_string(i), i % 7));
    rows[3].erase("email");  // an absent cell reads as null
    ASSERT_TRUE(t->BatchInsert(rows, nullptr).has_value());
    if (cache_rows < 40) {
      t.reset();
      t = OpenTable(dir.path(), UserColumns(), options);
      // Filled beyond its capacity at the open, the cache shrinks by a row a read.
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(Must(t->ScanByRowID(1)).has_value());
      ASSERT_LT(t->cached_rows(), 40u);
    }
    auto& tm = txn::DefaultTransactionManager();
    auto tx = tm.Begin();
    ASSERT_TRUE(Must(t->Update(5, Row{{"n", Value(int64_t{100})}}, tx.get())));
    ASSERT_TRUE(Must(t->Delete(6, tx.get())));
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= 42; id += 1) ids.push_back(id);  // 41, 42: no such rows
    // These by_n keys are the committed n of the two held rows, 5 and 6, so the index read has to
    // deal with a row whose n is now 100 and one that is deleted.
    const std::vector<std::vector<Value>> keys = {{Value(int64_t{5})}, {Value(int64_t{6})}};
    for (const std::vector<std::string>& columns : choices) {
      const std::string what = "cache of " + std::to_string(cache_rows) + ", " + columns[0] +
                               "," + columns[1] + "," + columns[2];
      ExpectSameRows(Must(t->ScanValuesByRowIDs(ids, columns)),
                     CellsOf(Must(t->ScanByRowIDs(ids)), columns), what);
      ExpectSameRows(Must(t->ReadValuesByPrefixes("by_n", keys, columns)),
                     CellsOf(Must(t->ReadByPrefixes("by_n", keys)), columns), what + ", by_n");
      // Declared after the first two comparisons so that those read as an outsider. It ends with
      // the iteration, and the next choice of columns starts as an outsider again.
      txn::ReadAs as(tx->id());
      ExpectSameRows(Must(t->ScanValuesByRowIDs(ids, columns)),
                     CellsOf(Must(t->ScanByRowIDs(ids)), columns), what + ", as the holder");
    }
    // Checks against fixed values, since the comparisons above would also pass if the by-name and
    // positional reads were wrong in the same way.
    std::vector<RowValues> held = Must(t->ScanValuesByRowIDs(std::vector<uint64_t>{5, 6},
                                                             std::vector<std::string>{"n"}));
    ASSERT_EQ(held.size(), 2u) << "the deleted row is still there for others";
    EXPECT_EQ(held[0].values[0], Value(int64_t{5})) << "the committed version";
    EXPECT_TRUE(tm.Commit(*tx));
    EXPECT_EQ(t->ReadValuesByPrefixes("nope", {}, std::vector<std::string>{"n"}).error().kind(),
              ErrorKind::kNotFound);
  }
}

// A schema change builds its indexes in a pass over the rows; a composite
// index counts the rows it leaves out, so a lookup on its first column
// alone is not trusted to find them.
TEST_F(TableReadFormsTest, ASchemaChangeCountsTheRowsACompositeIndexLeavesOut) {
  auto t = Load(CacheOf(10));
  Row gap = UserRow("gap", 1);
  gap.erase("n");
  ASSERT_TRUE(t->Insert(gap, nullptr).has_value());
  Table::SchemaChange change;
  change.columns = t->GetColumns();
  // Each column is its own source with an empty fill, so the rows keep their cells and only the
  // set of indexes changes.
  for (const Column& c : change.columns) {
    change.sources.push_back(c.name);
    change.fills.emplace_back();
  }
  change.indexes = {{"email_n", {"email", "n"}, false}, {"by_n", {"n"}, false}};
  ASSERT_TRUE(t->ChangeSchema(change).ok());
  auto index = t->GetIndexByName("email_n");
  ASSERT_NE(index, nullptr);
  // 60 of the 61 rows: the one without n is in neither new index, but it must still be in the
  // table, as the row count below checks.
  EXPECT_EQ(index->size(), 60u);
  EXPECT_EQ(index->left_out_rows(), 1) << "the row with an email and no n";
  EXPECT_EQ(t->GetIndexByName("by_n")->size(), 60u);
  ExpectIndexesCover(*t, "after the change");
  EXPECT_EQ(RowsOf(*t).size(), 61u);

  // A repeat in two unique indexes names the first index in order.
  change.indexes = {{"a_email", {"email"}, true}, {"b_n", {"n"}, true}};
  // n runs 1, 2, 3, 4, 5, 6, 0 and then 1 again at row 8, so the first repeat in id order is the
  // value 1, in b_n.
  Status refused = t->ChangeSchema(change);
  EXPECT_EQ(refused.kind(), ErrorKind::kDuplicateEntry);
  EXPECT_EQ(refused.message(), "Duplicate entry '1' for key 'b_n'")
      << "emails are unique; n repeats first at the row with n = 1";
  EXPECT_NE(t->GetIndexByName("email_n"), nullptr) << "the indexes stay as they were";
}

}  // namespace
}  // namespace brenvik::storage::memory
