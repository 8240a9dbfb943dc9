// Table::ChangeSchema and Storage::RenameTable: the new shape is built and
// checked whole before anything is written; renames survive reopening, and
// an interrupted rename is completed when the database is loaded.
#include <gtest/gtest.h>

#include "memory/table_testing.h"
#include "platform/fs.h"

namespace brenvik::storage::memory {
namespace {

using common::ErrorKind;

// id INT PRIMARY KEY, email VARCHAR, n INT, with a unique index on email.
std::shared_ptr<Table> MakeUsers(Storage& db, int rows) {
  // The checks here are EXPECT and not ASSERT because a gtest ASSERT returns without a value,
  // which a function returning a table can't do.
  EXPECT_TRUE(db.CreateTable("Users", {Col("id", "INT", true), Col("email", "VARCHAR"),
                                       Col("n", "INT")})
                  .ok());
  auto t = db.GetTable("users");
  EXPECT_TRUE(t->CreateIndex({"by_email", {"email"}, true}).ok());
  // Ids are set by hand since this id column is not auto-increment; row id and id are both i. The
  // emails are unique, but n alternates 1, 0, 1, 0, which the failure cases rely on to get
  // repeated values.
  for (int i = 1; i <= rows; ++i) {
    Row r = UserRow("u" + std::to_string(i), i % 2);
    r["id"] = Value(int64_t{i});
    EXPECT_TRUE(t->Insert(r, nullptr).has_value());
  }
  return t;
}

// id stays; email is renamed to mail; n is dropped; score is new with 7.
Table::SchemaChange RenameDropAdd() {
  Table::SchemaChange c;
  Column mail = Col("mail", "VARCHAR");
  c.columns = {Col("id", "INT", true), mail, Col("score", "INT", false, false, true)};
  // Runs parallel to columns: entry i names the old column that feeds new column i, and an empty
  // name marks a column without a source, which takes entry i of fills instead. No entry names n,
  // and that is what drops it.
  c.sources = {"id", "email", ""};
  c.fills = {Value{}, Value{}, Value(int64_t{7})};
  // The index keeps its name but must list the column under its new name, mail.
  c.indexes = {{"by_email", {"mail"}, true}};
  return c;
}

class SchemaChangeTest : public ::testing::TestWithParam<size_t> {
 protected:
  Storage::Options Opts() const {
    Storage::Options o;
    // Both opens in the test use these options, so the reopened table works under the same cache
    // limit as the one that was changed.
    o.max_cache_rows = GetParam();
    return o;
  }
  TempDir dir_;
};

// Parameter: the cache capacity (all rows cached, or only a few).
TEST_P(SchemaChangeTest, ValuesMoveDroppedOnesGoAndTheShapeSurvivesReopening) {
  {
    Storage db("shop", dir_.path(), Opts());
    auto t = MakeUsers(db, 20);
    ASSERT_TRUE(t->ChangeSchema(RenameDropAdd()).ok());
    std::map<uint64_t, Row> rows = RowsOf(*t);
    ASSERT_EQ(rows.size(), 20u);
    for (const auto& [id, row] : rows) {
      // Compares whole rows, so an n or email left behind fails the test just as a wrong value
      // does. Row 5, for example, must be exactly id 5, mail u5, score 7.
      EXPECT_EQ(row, (Row{{"id", Value(int64_t(id))},
                          {"mail", Value("u" + std::to_string(id))},
                          {"score", Value(int64_t{7})}}));
    }
    ExpectIndexesCover(*t, "after change");
    // Id 99 is free, so the only conflict is mail u3 with row 3. The refusal shows that by_email
    // now guards the renamed column.
    Row dup{{"id", Value(int64_t{99})}, {"mail", Value(std::string("u3"))}, {"score", Value(int64_t{1})}};
    auto inserted = t->Insert(dup, nullptr);
    ASSERT_FALSE(inserted.has_value());
    EXPECT_EQ(inserted.error().kind(), ErrorKind::kDuplicateEntry);
  }
  Storage db("shop", dir_.path(), Opts());
  ASSERT_TRUE(db.LoadTables().ok());
  auto t = db.GetTable("users");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetColumns(), RenameDropAdd().columns);
  std::map<uint64_t, Row> rows = RowsOf(*t);
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_FALSE(rows.at(5).contains("n"));
  EXPECT_FALSE(rows.at(5).contains("email"));
  EXPECT_EQ(rows.at(5).at("mail"), Value(std::string("u5")));
  ExpectIndexesCover(*t, "after reopening");
  // A new column of a dropped one's name starts empty.
  Table::SchemaChange again;
  // Drops mail, score and by_email and brings back the name n with no source and a null fill. The
  // old n values of 0 and 1 must not reappear under it; a null fill shows as a row without the
  // key.
  again.columns = {Col("id", "INT", true), Col("n", "INT")};
  again.sources = {"id", ""};
  again.fills = {Value{}, Value{}};
  ASSERT_TRUE(t->ChangeSchema(again).ok());
  for (const auto& [id, row] : RowsOf(*t)) EXPECT_FALSE(row.contains("n")) << id;
}

// With 20 rows, 1000 lets the cache hold the whole table, while 3 makes the change and the scans
// work on rows that are mostly not cached.
INSTANTIATE_TEST_SUITE_P(Cache, SchemaChangeTest, ::testing::Values(size_t{1000}, size_t{3}));

// One way to spoil a change that would otherwise succeed: edit alters the prepared change, and
// kind is the error it must lead to.
struct FailingChange {
  const char* what;
  ErrorKind kind;
  std::function<void(Table::SchemaChange&)> edit;
};

TEST(SchemaChangeFailureTest, AFailingChangeLeavesRowsColumnsAndIndexesAsTheyWere) {
  const std::vector<FailingChange> cases = {
      {"unique index over repeated values", ErrorKind::kDuplicateEntry,
       [](Table::SchemaChange& c) { c.indexes.push_back({"by_n", {"n"}, true}); }},
      {"primary key over repeated values", ErrorKind::kDuplicateEntry,
       [](Table::SchemaChange& c) {
         // Moves the primary key from id to n. With six rows n is 1, 0, 1, 0, 1, 0, so the new key
         // repeats.
         c.columns[0].primary_key = false;
         c.columns[2].primary_key = true;
       }},
      {"NOT NULL over nulls", ErrorKind::kInvalidUseOfNull,
       [](Table::SchemaChange& c) {
         // The new column has neither a source nor a fill value, so each existing row would hold
         // null in it.
         c.columns.push_back(Col("z", "INT", false, false, true));
         c.sources.push_back("");
         c.fills.emplace_back();
       }},
      {"a value the converter refuses", ErrorKind::kTruncatedValue,
       [](Table::SchemaChange& c) {
         // Sees the new column name, mail, although the values come from email. It passes
         // everything through except mail in row 4 of 6, so the failure comes with other rows on
         // both sides of it.
         c.convert = [](const Column& col, const Value& v, uint64_t row) -> common::Result<Value> {
           if (col.name == "mail" && row == 4) {
             return common::Error(ErrorKind::kTruncatedValue, "refused");
           }
           return v;
         };
       }},
      {"no column left", ErrorKind::kCantRemoveAllFields,
       [](Table::SchemaChange& c) {
         // The three lists are cleared together because their entries belong together by position.
         // The index still names mail, yet the error must be about the missing columns.
         c.columns.clear();
         c.sources.clear();
         c.fills.clear();
       }},
  };
  for (const FailingChange& fc : cases) {
    TempDir dir;
    Storage db("shop", dir.path());
    auto t = MakeUsers(db, 6);
    const std::map<uint64_t, Row> before = RowsOf(*t);
    const std::vector<Column> columns = t->GetColumns();
    const std::vector<IndexDef> indexes = t->GetIndexDefs();
    Table::SchemaChange c;
    // Starts from a change that keeps each column. The sources are taken from the old names before
    // column 1 is renamed, so sources[1] stays email and the rename carries its values over.
    c.columns = columns;
    for (const Column& col : columns) {
      c.sources.push_back(col.name);
      c.fills.emplace_back();
    }
    c.indexes = {{"by_email", {"email"}, true}};
    c.columns[1].name = "mail";  // a rename that must not happen either
    c.indexes[0].columns = {"mail"};
    fc.edit(c);
    common::Status st = t->ChangeSchema(c);
    ASSERT_FALSE(st.ok()) << fc.what;
    EXPECT_EQ(st.kind(), fc.kind) << fc.what << ": " << st.ToString();
    EXPECT_EQ(RowsOf(*t), before) << fc.what;
    EXPECT_EQ(t->GetColumns(), columns) << fc.what;
    EXPECT_EQ(t->GetIndexDefs(), indexes) << fc.what;
    // Reads the directory afresh while db is still open, so it shows that the files, and not just
    // the table in memory, were left as they were.
    Storage reopened("shop", dir.path());
    ASSERT_TRUE(reopened.LoadTables().ok());
    EXPECT_EQ(RowsOf(*reopened.GetTable("users")), before) << fc.what;
  }
}

TEST(RenameTableTest, RowsIndexesAndCountersMoveAndTheOldNameIsGone) {
  TempDir dir;
  std::shared_ptr<Table> old;
  {
    Storage db("shop", dir.path());
    old = MakeUsers(db, 10);
    // Leaves nine rows but the row-id counter at 11. The insert after the rename must therefore
    // get 11; a counter worked out again from the remaining rows would give 10.
    ASSERT_TRUE(old->Delete(10, nullptr).has_value());
    EXPECT_EQ(db.RenameTable("nothere", "x").kind(), ErrorKind::kUnknownTable);
    ASSERT_TRUE(db.CreateTable("Other", {Col("a", "INT")}).ok());
    // Other and OTHER are the same name to Storage, so the target counts as taken. Both refused
    // renames must leave Users in place for the one that succeeds.
    EXPECT_EQ(db.RenameTable("users", "OTHER").kind(), ErrorKind::kTableExists);
    ASSERT_TRUE(db.RenameTable("USERS", "Members").ok());
    EXPECT_EQ(db.GetTable("users"), nullptr);
    EXPECT_TRUE(old->dropped());
    auto t = db.GetTable("members");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name(), "Members");
    EXPECT_EQ(RowsOf(*t).size(), 9u);
    ExpectIndexesCover(*t, "after rename");
    Row r = UserRow("new", 1);
    r["id"] = Value(int64_t{50});
    EXPECT_EQ(Must(t->Insert(r, nullptr)), 11u);  // the row-id counter moved along
  }
  Storage db("shop", dir.path());
  ASSERT_TRUE(db.LoadTables().ok());
  EXPECT_EQ(db.GetTables(), (std::vector<std::string>{"members", "other"}));
  auto t = db.GetTable("members");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->name(), "Members");
  EXPECT_EQ(RowsOf(*t).size(), 10u);
  ExpectIndexesCover(*t, "after reopening");
  const std::string tables = dir.path() + "/shop/tables/";
  // The data, log and index files carry the name as it was created, Users, while the schema and
  // rename files use it in lower case.
  for (const char* gone : {"Users.dat", "Users.wal", "Users.idx", "users.meta", "users.rename"}) {
    EXPECT_FALSE(platform::Exists(tables + gone)) << gone;
  }
}

// A crash after the intent, part way through the moves: loading completes
// the rename from any point.
TEST(RenameTableTest, AnInterruptedRenameIsCompletedWhenTheDatabaseLoads) {
  // Each list is a point at which the moves stopped, in the order data, log, index, schema:
  // nothing moved, the data file alone, the three table files, and everything with only the intent
  // left to remove.
  const std::vector<std::vector<std::string>> moved_before_crash = {
      {}, {".dat"}, {".dat", ".wal", ".idx"}, {".dat", ".wal", ".idx", "schema"}};
  for (const auto& moved : moved_before_crash) {
    TempDir dir;
    std::map<uint64_t, Row> rows;
    {
      Storage db("shop", dir.path());
      auto t = MakeUsers(db, 8);
      rows = RowsOf(*t);
      ASSERT_TRUE(db.Checkpoint().ok());
    }
    const std::string tables = dir.path() + "/shop/tables/";
    // The intent is named after the old table in lower case and holds the old and new names, one
    // to a line, in the letter case the table is to show.
    ASSERT_TRUE(platform::WriteFileAtomic(tables + "users.rename", "Users\nMembers\n").ok());
    for (const std::string& suffix : moved) {
      if (suffix == "schema") {
        // Unlike the other files, the schema file goes by the lower-case name, so it can't share
        // the suffix rule below.
        ASSERT_TRUE(platform::Rename(tables + "users.meta", tables + "members.meta").ok());
      } else {
        ASSERT_TRUE(platform::Rename(tables + "Users" + suffix, tables + "Members" + suffix).ok());
      }
    }
    Storage db("shop", dir.path());
    ASSERT_TRUE(db.LoadTables().ok());
    EXPECT_EQ(db.GetTables(), std::vector<std::string>{"members"}) << moved.size();
    auto t = db.GetTable("members");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name(), "Members");
    EXPECT_EQ(RowsOf(*t), rows) << moved.size();
    EXPECT_FALSE(platform::Exists(tables + "users.rename"));
  }
}

}  // namespace
}  // namespace brenvik::storage::memory
