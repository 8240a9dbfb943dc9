// Catalog::ChangeTable and Catalog::RenameTables: the TABLES and COLUMNS
// rows follow the table, and a failing rename list changes nothing.
#include "metadata/catalog_testing.h"

namespace brenvik::metadata {
namespace {

using common::ErrorKind;
using common::Status;
using storage::memory::Table;

using CatalogAlterTest = CatalogFixture;

Value Text(std::string s) { return Value(std::move(s)); }

// Keeps the order of the rows, so callers can check column order as well as names. A row without
// COLUMN_NAME, or with a value that is not text, throws and fails the test.
std::vector<std::string> ColumnNamesOf(const std::vector<storage::memory::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(std::get<std::string>(r.at("COLUMN_NAME")));
  return out;
}

TEST_F(CatalogAlterTest, ChangeTableRefreshesTheColumnsRows) {
  ASSERT_TRUE(catalog_->CreateDatabase("Shop").has_value());
  ASSERT_TRUE(catalog_->CreateTable("shop", "T", ThreeColumns()).ok());
  Status st = catalog_->ChangeTable("shop", "t", [](Table& t) {
    Table::SchemaChange c;
    c.columns = t.GetColumns();
    // Of id, name and qty, index 1 is name; with the new column appended the table becomes id,
    // qty, added.
    c.columns.erase(c.columns.begin() + 1);  // drop name
    c.columns.push_back(Col("added", "INT"));
    // The columns, sources and fills line up by index: id and qty take their values from the old
    // columns of the same name, and added has no old column to name.
    c.sources = {"id", "qty", ""};
    c.fills = {Value{}, Value{}, Value{}};
    return t.ChangeSchema(c);
  });
  ASSERT_TRUE(st.ok()) << st.ToString();
  auto columns = RowsWhere("COLUMNS", "TABLE_NAME", "T");
  EXPECT_EQ(ColumnNamesOf(columns), (std::vector<std::string>{"id", "qty", "added"}));
  // Positions are numbered afresh after the change: qty moves up to 2 and added gets 3.
  EXPECT_EQ(columns[2].at("ORDINAL_POSITION"), Value(int64_t{3}));
  EXPECT_EQ(RowsWhere("TABLES", "TABLE_NAME", "T").size(), 1u);
  // Both callbacks would return OK, so these errors have to come from ChangeTable itself.
  EXPECT_EQ(catalog_->ChangeTable("shop", "missing", [](Table&) { return Status::OK(); }).kind(),
            ErrorKind::kUnknownTable);
  EXPECT_EQ(catalog_->ChangeTable("information_schema", "TABLES",
                                  [](Table&) { return Status::OK(); }).kind(),
            ErrorKind::kDbAccessDenied);
}

TEST_F(CatalogAlterTest, RenameMovesTheRowsAndSurvivesReopening) {
  ASSERT_TRUE(catalog_->CreateDatabase("Shop").has_value());
  ASSERT_TRUE(catalog_->CreateTable("shop", "a", ThreeColumns()).ok());
  ASSERT_TRUE(catalog_->CreateTable("shop", "b", {Col("x", "INT")}).ok());
  // The pairs apply in order, each seeing the result of the one before. Renaming b to a is
  // possible only because a has already moved to tmp, and at the end the old a is called B and the
  // old b is called a.
  const std::vector<Catalog::TableRenameRequest> swap = {
      {"shop", "a", "shop", "tmp"}, {"shop", "b", "shop", "a"}, {"shop", "tmp", "shop", "B"}};
  ASSERT_TRUE(catalog_->RenameTables(swap).ok());
  // Run before and after reopening, so the same expectations hold for the rows in memory and for
  // those read back. ListTables gives "b" in lower case, while the rows are found under "B".
  auto check = [&](const char* when) {
    EXPECT_EQ(catalog_->ListTables("shop"), (std::vector<std::string>{"a", "b"})) << when;
    EXPECT_EQ(ColumnNamesOf(RowsWhere("COLUMNS", "TABLE_NAME", "B")),
              (std::vector<std::string>{"id", "name", "qty"}))
        << when;
    EXPECT_EQ(ColumnNamesOf(RowsWhere("COLUMNS", "TABLE_NAME", "a")),
              (std::vector<std::string>{"x"}))
        << when;
    EXPECT_TRUE(RowsWhere("TABLES", "TABLE_NAME", "tmp").empty()) << when;
    EXPECT_EQ(RowsWhere("TABLES", "TABLE_NAME", "B").size(), 1u) << when;
    EXPECT_EQ(Rows("TABLES").size(), 2u) << when;
    // Three column rows of the old a and one of the old b; any more would be rows left under a
    // former name.
    EXPECT_EQ(Rows("COLUMNS").size(), 4u) << when;
  };
  check("after rename");
  Reopen();
  check("after reopening");
}

TEST_F(CatalogAlterTest, AFailingPairLeavesEveryTableWhereItWas) {
  ASSERT_TRUE(catalog_->CreateDatabase("shop").has_value());
  ASSERT_TRUE(catalog_->CreateDatabase("other").has_value());
  ASSERT_TRUE(catalog_->CreateTable("shop", "a", {Col("x", "INT")}).ok());
  ASSERT_TRUE(catalog_->CreateTable("shop", "b", {Col("y", "INT")}).ok());
  struct Case {
    std::vector<Catalog::TableRenameRequest> renames;
    ErrorKind kind;
  };
  // In the first three cases the pair a to c is valid by itself, so the failure of the second pair
  // must also take the first back. The second case collides because c and C are the same name, and
  // the third fails because a has already become c.
  const std::vector<Case> cases = {
      {{{"shop", "a", "shop", "c"}, {"shop", "missing", "shop", "d"}}, ErrorKind::kUnknownTable},
      {{{"shop", "a", "shop", "c"}, {"shop", "b", "shop", "C"}}, ErrorKind::kTableExists},
      {{{"shop", "a", "shop", "c"}, {"shop", "a", "shop", "d"}}, ErrorKind::kUnknownTable},
      {{{"shop", "a", "other", "a"}}, ErrorKind::kUnsupported},
      {{{"shop", "a", "shop", "bad/name"}}, ErrorKind::kWrongTableName},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalog_->RenameTables(c.renames).kind(), c.kind) << c.renames.back().new_table;
    EXPECT_EQ(catalog_->ListTables("shop"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Rows("TABLES").size(), 2u);
  }
  // The names alone would not show two tables changing places, so the column proves that a is
  // still the table created with x.
  EXPECT_EQ(RowsWhere("COLUMNS", "TABLE_NAME", "a").at(0).at("COLUMN_NAME"), Text("x"));
}

}  // namespace
}  // namespace brenvik::metadata
