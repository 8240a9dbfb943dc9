/*
 * Closes and reopens a catalog over the same data directory, sometimes after altering the files
 * the way a crash would leave them, and checks what the next start makes of it. MakeShop builds
 * the common content and Take captures the bookkeeping rows together with the sizes of their
 * files. A start must change nothing when rows and files agree, and otherwise bring the rows in
 * line with the directories and schema files. A damaged schema file is kept and reported, not
 * cleaned up.
 */
#include <filesystem>

#include "metadata/catalog_testing.h"

namespace brenvik::metadata {
namespace {

using common::ErrorKind;
using storage::memory::Row;

using CatalogRestartTest = CatalogFixture;

Value Text(std::string s) { return Value(std::move(s)); }

// Passing an error_code keeps file_size from throwing, so a missing file counts as 0 bytes.
uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

// The defaulted comparison covers row order and file sizes too. The sizes catch a start that
// writes to the files although the rows read back the same.
struct Snapshot {
  std::vector<Row> schemata, tables, columns;
  uint64_t tables_bytes = 0, columns_bytes = 0, schemata_bytes = 0;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

class RestartFixture : public CatalogFixture {
 protected:
  Snapshot Take() const {
    const std::string dir = DataPath("information_schema/tables");
    return Snapshot{Rows("SCHEMATA"),
                    Rows("TABLES"),
                    Rows("COLUMNS"),
                    FileSize(platform::JoinPath(dir, "TABLES.dat")),
                    FileSize(platform::JoinPath(dir, "COLUMNS.dat")),
                    FileSize(platform::JoinPath(dir, "SCHEMATA.dat"))};
  }

  // Creates four tables with 3 + 1 + 3 + 3 = 10 columns, naming the databases in mixed letter case
  // on purpose. Orders, good and bad get two rows each, while items stays empty.
  void MakeShop() {
    ASSERT_TRUE(catalog_->CreateDatabase("Sales").has_value());
    ASSERT_TRUE(catalog_->CreateDatabase("shop").has_value());
    ASSERT_TRUE(catalog_->CreateTable("SALES", "Orders", ThreeColumns()).ok());
    ASSERT_TRUE(catalog_->CreateTable("sales", "items", {Col("sku", "TEXT")}).ok());
    ASSERT_TRUE(catalog_->CreateTable("Shop", "good", ThreeColumns()).ok());
    ASSERT_TRUE(catalog_->CreateTable("shop", "bad", ThreeColumns()).ok());
    for (std::string table : {"orders", "good", "bad"}) {
      auto t = catalog_->GetTable(table == "orders" ? "sales" : "shop", table);
      ASSERT_TRUE(t.has_value());
      for (int i = 0; i < 2; ++i) {
        Row row{{"name", Text("n" + std::to_string(i))}};
        ASSERT_TRUE((*t)->Insert(row, nullptr).has_value());
      }
    }
  }
};

TEST_F(RestartFixture, RestartsKeepDatabasesTablesAndBookkeepingRowsUnchanged) {
  MakeShop();
  const Snapshot before = Take();
  ASSERT_EQ(before.tables.size(), 4u);
  ASSERT_EQ(before.columns.size(), 10u);
  // Several restarts in a row expose anything that a start adds each time, such as a repeated row
  // or a growing file.
  for (int i = 0; i < 3; ++i) {
    Reopen();
    EXPECT_EQ(Take(), before) << "restart " << i;
  }
  auto orders = catalog_->GetTable("sales", "ORDERS");
  ASSERT_TRUE(orders.has_value());
  EXPECT_EQ((*orders)->name(), "Orders");
  EXPECT_EQ(Ok((*orders)->RowCount()), 2u);
  EXPECT_EQ((*orders)->GetColumns().size(), 3u);
  EXPECT_EQ(catalog_->ListTables("shop"), (std::vector<std::string>{"bad", "good"}));
  auto loaded = hooks_->loaded;
  // Sorted because the load order is not part of the check. The hook gets names in lower case, and
  // the built-in databases are not among them.
  std::ranges::sort(loaded);
  EXPECT_EQ(loaded, (std::vector<std::string>{"sales", "shop"}));
}

TEST_F(RestartFixture, StartBringsBookkeepingRowsBackInStep) {
  MakeShop();
  const Snapshot want = Take();
  // Rows lost (a crash after the table was created) and rows of a table
  // that is gone (a crash after it was dropped).
  catalog_->RemoveTableMetadata("sales", "orders");
  // Removing the rows of orders took 3 column rows and ghost adds 3, so there are 10 before and
  // after the repair; the row comparisons below are what prove it.
  catalog_->RecordTableMetadata("shop", "ghost", ThreeColumns());
  Reopen();
  Snapshot got = Take();
  // Rows put back at start may land in another place, so both sides are sorted by table name, or
  // by table and column as in "Orders.sku". Table names in MakeShop differ across databases, which
  // makes these keys unique.
  auto as_set = [](std::vector<Row> rows) {
    auto key = [](const Row& r) {
      std::string k = std::get<std::string>(r.at("TABLE_NAME"));
      if (auto it = r.find("COLUMN_NAME"); it != r.end()) k += "." + std::get<std::string>(it->second);
      return k;
    };
    std::ranges::sort(rows, [&](const Row& a, const Row& b) { return key(a) < key(b); });
    return rows;
  };
  EXPECT_EQ(as_set(got.tables), as_set(want.tables));
  EXPECT_EQ(as_set(got.columns), as_set(want.columns));
  EXPECT_EQ(catalog_->BookkeepingRowCount(BookTable::kColumns), 10u);
  // And it stays put afterwards.
  Reopen();
  // The whole snapshot is compared this time, order and file sizes included, because a start with
  // nothing to repair must write nothing.
  EXPECT_EQ(Take(), got);
}

TEST_F(RestartFixture, DropCommittedByItsRenameIsCompletedAtStart) {
  MakeShop();
  catalog_->RecordViewMetadata("sales", "v", "SELECT 1", "");
  // The catalog is destroyed before its directory is moved, so that it neither uses nor rewrites
  // the files underneath the simulated crash.
  catalog_.reset();
  // Killed right after the rename: rows still there, directory in the trash.
  ASSERT_TRUE(platform::Rename(DataPath("sales"), DataPath(std::string(kTrashPrefix) + "sales#1"))
                  .ok());
  catalog_ = NewCatalog(options_);
  EXPECT_EQ(catalog_->GetDatabase("sales"), nullptr);
  EXPECT_EQ(SchemaNames(), (std::vector<std::string>{"information_schema", "mysql", "shop"}));
  EXPECT_TRUE(RowsWhere("TABLES", "TABLE_SCHEMA", "Sales").empty());
  EXPECT_TRUE(RowsWhere("COLUMNS", "TABLE_SCHEMA", "Sales").empty());
  EXPECT_TRUE(Rows("VIEWS").empty());
  EXPECT_EQ(RowsWhere("TABLES", "TABLE_SCHEMA", "shop").size(), 2u);
  EXPECT_EQ(Ok((*catalog_->GetTable("shop", "good"))->RowCount()), 2u);
  // The start has to finish the drop on disk as well: no directory with the trash prefix may
  // remain.
  for (const std::string& name : Ok(platform::ListDir(options_.data_dir))) {
    EXPECT_FALSE(name.starts_with(kTrashPrefix)) << name;
  }
}

TEST_F(RestartFixture, TableFilesWithoutSchemaFileAreNotATable) {
  MakeShop();
  catalog_.reset();
  // Killed in the middle of DROP TABLE: the schema file went first.
  ASSERT_TRUE(platform::RemoveAll(DataPath("sales/tables/orders.meta")).ok());
  // The data file is still there, so the checks below show that the schema file alone decides
  // whether a table exists.
  ASSERT_TRUE(platform::Exists(DataPath("sales/tables/Orders.dat")));
  catalog_ = NewCatalog(options_);
  EXPECT_EQ(catalog_->GetTable("sales", "orders").error().kind(), ErrorKind::kUnknownTable);
  EXPECT_TRUE(RowsWhere("TABLES", "TABLE_NAME", "Orders").empty());
  EXPECT_TRUE(RowsWhere("COLUMNS", "TABLE_NAME", "Orders").empty());
  // The name can be created again, empty.
  ASSERT_TRUE(catalog_->CreateTable("sales", "Orders", ThreeColumns()).ok());
  // The old table held two rows; a count of 2 here would mean that the left-over data file had
  // been taken over.
  EXPECT_EQ(Ok((*catalog_->GetTable("sales", "orders"))->RowCount()), 0u);
}

TEST_F(RestartFixture, DamagedSchemaFileMakesADamagedTable) {
  MakeShop();
  catalog_.reset();
  const std::string meta = DataPath("shop/tables/bad.meta");
  WriteBytes(meta, "not a schema record");
  catalog_ = NewCatalog(options_);

  // One unreadable schema file must not keep the other tables of the database from loading.
  auto good = catalog_->GetTable("shop", "good");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(Ok((*good)->RowCount()), 2u);
  auto bad = catalog_->GetTable("shop", "BAD");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::kCorruption);
  EXPECT_NE(bad.error().message().find("shop.bad"), std::string::npos) << bad.error().message();
  // Create and drop are both refused, so neither replaces nor deletes the files of a table whose
  // schema cannot be read. The name also stays listed and keeps its bookkeeping rows.
  common::Status create = catalog_->CreateTable("shop", "bad", ThreeColumns());
  EXPECT_EQ(create.kind(), ErrorKind::kCorruption);
  auto drop = catalog_->DropTable("shop", "bad");
  ASSERT_FALSE(drop.has_value());
  EXPECT_EQ(drop.error().kind(), ErrorKind::kCorruption);
  EXPECT_EQ(catalog_->ListTables("shop"), (std::vector<std::string>{"bad", "good"}));
  EXPECT_EQ(RowsWhere("TABLES", "TABLE_NAME", "bad").size(), 1u);

  Reopen();
  EXPECT_EQ(ReadBytes(meta), "not a schema record");
  EXPECT_TRUE(catalog_->TableDamage("shop", "bad").has_value());
  // The damaged file can no longer supply the column definitions, so these three rows are the ones
  // written before the damage and the start must leave them.
  EXPECT_EQ(RowsWhere("COLUMNS", "TABLE_NAME", "bad").size(), 3u);
}

TEST_F(RestartFixture, DirectoriesOfTheDataDirectory) {
  // The first three match reserved names in other letter cases and must not become databases. Only
  // extra does, and the trash directory is removed.
  for (const std::string& dir : std::vector<std::string>{"Auth", "MYSQL", "Information_Schema", "extra/tables",
                          std::string(kTrashPrefix) + "old#1/tables"}) {
    ASSERT_TRUE(platform::MakeDirs(DataPath(dir)).ok());
  }
  // A log and an index without a schema file do not make a table, and the plain file below does
  // not make a database.
  WriteBytes(DataPath("extra/tables/x.wal"), "log");
  WriteBytes(DataPath("extra/tables/x.idx"), "index");
  WriteBytes(DataPath("loose-file"), "");
  Reopen();
  std::vector<std::string> dbs = catalog_->ListDatabases();
  std::ranges::sort(dbs);
  EXPECT_EQ(dbs, (std::vector<std::string>{"extra", "information_schema", "mysql"}));
  EXPECT_EQ(SchemaNames(), (std::vector<std::string>{"extra", "information_schema", "mysql"}));
  EXPECT_TRUE(catalog_->ListTables("extra").empty());
  EXPECT_FALSE(platform::Exists(DataPath(std::string(kTrashPrefix) + "old#1")));
  // The first start added a SCHEMATA row for extra; the second must recognise it and not add
  // another.
  Reopen();
  EXPECT_EQ(SchemaNames(), (std::vector<std::string>{"extra", "information_schema", "mysql"}));
}

}  // namespace
}  // namespace brenvik::metadata
