/*
 * Checks that the information_schema rows describing tables, columns, views, triggers, routines
 * and parameters follow what is done through the catalog. Each test creates a database, changes
 * objects or records metadata directly, and reads the rows back with Rows or RowsWhere. Lookups by
 * name ignore letter case, while the stored schema name keeps the case given to CreateDatabase.
 * Dropping a database has to remove its rows from all six tables and leave those of other
 * databases alone.
 */
#include "metadata/catalog_testing.h"

namespace brenvik::metadata {
namespace {

using BookkeepingTest = CatalogFixture;

Value Text(std::string s) { return Value(std::move(s)); }

TEST_F(BookkeepingTest, TableRowsFollowCreateAndDrop) {
  ASSERT_TRUE(catalog_->CreateDatabase("Sales").has_value());
  ASSERT_TRUE(catalog_->CreateTable("sales", "Orders", ThreeColumns()).ok());
  auto tables = RowsWhere("TABLES", "TABLE_NAME", "Orders");
  ASSERT_EQ(tables.size(), 1u);
  // The table was created through "sales", yet the row must say "Sales", the name as the database
  // was created.
  EXPECT_EQ(tables[0], TablesRow("Sales", "Orders"));
  EXPECT_EQ(tables[0].at("TABLE_ROWS"), Value(int64_t{0}));
  EXPECT_EQ(tables[0].at("CREATE_TIME"), Value());

  auto columns = RowsWhere("COLUMNS", "TABLE_NAME", "Orders");
  ASSERT_EQ(columns.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Positions count from 1, so the row at index 0 holds 1 and the last of the three holds 3.
    EXPECT_EQ(columns[i].at("ORDINAL_POSITION"), Value(static_cast<int64_t>(i + 1)));
    EXPECT_EQ(columns[i].at("TABLE_SCHEMA"), Text("Sales"));
  }
  EXPECT_EQ(columns[0].at("IS_NULLABLE"), Text("NO"));
  EXPECT_EQ(columns[0].at("COLUMN_KEY"), Text("PRI"));
  EXPECT_EQ(columns[0].at("EXTRA"), Text("auto_increment"));
  // A column without a default gives Value(), which is not the same as the empty text expected for
  // an unset COLUMN_KEY or EXTRA below.
  EXPECT_EQ(columns[0].at("COLUMN_DEFAULT"), Value());
  EXPECT_EQ(columns[1].at("IS_NULLABLE"), Text("YES"));
  EXPECT_EQ(columns[1].at("COLUMN_KEY"), Text(""));
  EXPECT_EQ(columns[1].at("EXTRA"), Text(""));
  EXPECT_EQ(columns[1].at("COLUMN_DEFAULT"), Text("none"));
  EXPECT_EQ(columns[1].at("DATA_TYPE"), Text("VARCHAR"));
  EXPECT_EQ(columns[1].at("COLUMN_TYPE"), Text("VARCHAR"));
  EXPECT_EQ(columns[2].at("PRIVILEGES"), Text("select,insert,update,references"));

  ASSERT_EQ(Ok(catalog_->DropTable("SALES", "ORDERS")), true);
  EXPECT_TRUE(Rows("TABLES").empty());
  EXPECT_TRUE(Rows("COLUMNS").empty());
}

TEST_F(BookkeepingTest, UpdateTableMetadataReplacesTheRows) {
  ASSERT_TRUE(catalog_->CreateDatabase("shop").has_value());
  ASSERT_TRUE(catalog_->CreateTable("shop", "t", ThreeColumns()).ok());
  std::vector<Column> two = {Col("a", "INT"), Col("b", "TEXT")};
  // The names differ in letter case from those used at creation and must still match: the three
  // old column rows go and two come, so a count of five would mean that the old ones stayed.
  catalog_->UpdateTableMetadata("SHOP", "T", two);
  EXPECT_EQ(Rows("TABLES").size(), 1u);
  auto columns = Rows("COLUMNS");
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[1].at("COLUMN_NAME"), Text("b"));
  catalog_->RemoveTableMetadata("shop", "t");
  EXPECT_TRUE(Rows("COLUMNS").empty());
  // The catalog's own count is checked beside the scanned rows, so the two cannot drift apart
  // unnoticed.
  EXPECT_EQ(catalog_->BookkeepingRowCount(BookTable::kColumns), 0u);
}

TEST_F(BookkeepingTest, RoutineRowsAndParameters) {
  ASSERT_TRUE(catalog_->CreateDatabase("shop").has_value());
  catalog_->RecordRoutineMetadata("shop", "p0", "PROCEDURE", "BEGIN END", "", {});
  auto routines = Rows("ROUTINES");
  ASSERT_EQ(routines.size(), 1u);
  EXPECT_EQ(routines[0].at("DTD_IDENTIFIER"), Text(""));
  EXPECT_EQ(routines[0].at("ROUTINE_TYPE"), Text("PROCEDURE"));
  EXPECT_TRUE(Rows("PARAMETERS").empty());

  // Parameter rows follow the order of this vector. The second map has no "type" entry, which must
  // still give a row, with the type left as Value().
  std::vector<ParameterMap> params = {
      {{"mode", Text("IN")}, {"name", Text("a")}, {"type", Text("INT")}},
      {{"mode", Text("OUT")}, {"name", Text("b")}}};
  catalog_->RecordRoutineMetadata("shop", "f", "FUNCTION", "RETURN 1", "INT", params);
  auto rows = Rows("PARAMETERS");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("ORDINAL_POSITION"), Value(int64_t{1}));
  EXPECT_EQ(rows[0].at("DTD_IDENTIFIER"), Text("INT"));
  EXPECT_EQ(rows[1].at("PARAMETER_MODE"), Text("OUT"));
  EXPECT_EQ(rows[1].at("DATA_TYPE"), Value());  // missing entry

  // No row: nothing changes. Two rows: only the newest changes.
  catalog_->UpdateRoutineMetadata("shop", "nothing", 0, "x");
  // Recording the same name again adds a row instead of replacing the function's: two rows for f
  // and one for p0 make three.
  catalog_->RecordRoutineMetadata("shop", "f", "PROCEDURE", "BEGIN END", "", {});
  catalog_->UpdateRoutineMetadata("SHOP", "F", 1, "hello");
  auto fs = RowsWhere("ROUTINES", "ROUTINE_NAME", "f");
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].at("ROUTINE_COMMENT"), Text(""));
  EXPECT_EQ(fs[1].at("ROUTINE_COMMENT"), Text("hello"));
  EXPECT_EQ(Rows("ROUTINES").size(), 3u);

  // One call removes both rows named f, which leaves p0. The parameter rows are removed by a call
  // of their own.
  catalog_->RemoveRoutineMetadata("shop", "F");
  catalog_->RemoveRoutineParameters("shop", "f");
  EXPECT_EQ(Rows("ROUTINES").size(), 1u);
  EXPECT_TRUE(Rows("PARAMETERS").empty());
}

TEST_F(BookkeepingTest, ViewAndTriggerRowsSurviveRestartAndCanBeRemovedAfter) {
  ASSERT_TRUE(catalog_->CreateDatabase("Shop").has_value());
  catalog_->RecordViewMetadata("shop", "v", "SELECT 1", "CASCADED");
  catalog_->UpdateViewMetadata("shop", "V", "SELECT 2", "");
  catalog_->RecordTriggerMetadata("shop", "trg", "INSERT", "SET @a = 1", "BEFORE", "t");
  catalog_->RecordRoutineMetadata("shop", "p", "PROCEDURE", "BEGIN END", "", {});
  auto views = Rows("VIEWS");
  ASSERT_EQ(views.size(), 1u);
  // The schema keeps its case of creation, but the view name follows the latest update, so "v" has
  // become "V".
  EXPECT_EQ(views[0], ViewsRow("Shop", "V", "SELECT 2", ""));  // the name as last given
  EXPECT_EQ(Rows("TRIGGERS")[0],
            TriggersRow("Shop", "trg", "INSERT", "SET @a = 1", "BEFORE", "t"));

  // The catalog used from here on did not record these rows itself, so the removals below have to
  // find rows that were read from disk.
  Reopen();
  EXPECT_EQ(Rows("VIEWS").size(), 1u);
  catalog_->RemoveViewMetadata("SHOP", "v");
  catalog_->RemoveTriggerMetadata("shop", "TRG");
  EXPECT_TRUE(Rows("VIEWS").empty());
  EXPECT_TRUE(Rows("TRIGGERS").empty());

  // Dropping the database removes the rest.
  ASSERT_EQ(Ok(catalog_->DropDatabase("shop")), true);
  EXPECT_TRUE(Rows("ROUTINES").empty());
}

TEST_F(BookkeepingTest, DropDatabaseClearsAllSixTablesOfThatDatabaseOnly) {
  // Both databases get objects with the same names, so a removal that matched on the object name
  // alone would also take rows of b.
  for (std::string db : {"a", "b"}) {
    ASSERT_TRUE(catalog_->CreateDatabase(db).has_value());
    ASSERT_TRUE(catalog_->CreateTable(db, "t", ThreeColumns()).ok());
    catalog_->RecordViewMetadata(db, "v", "SELECT 1", "");
    catalog_->RecordTriggerMetadata(db, "g", "DELETE", "SET @x = 1", "AFTER", "t");
    std::vector<ParameterMap> params = {{{"name", Text("x")}}};
    catalog_->RecordRoutineMetadata(db, "r", "PROCEDURE", "BEGIN END", "", params);
  }
  ASSERT_EQ(Ok(catalog_->DropDatabase("A")), true);
  // The column that holds the schema name differs from table to table, so each case names it.
  // Database b keeps one row in each table except COLUMNS, which has one for each of its three
  // columns.
  struct Case {
    std::string table;
    std::string schema_key;
    size_t rows_of_b;
  };
  for (const Case& c : {Case{"TABLES", "TABLE_SCHEMA", 1}, Case{"COLUMNS", "TABLE_SCHEMA", 3},
                        Case{"VIEWS", "TABLE_SCHEMA", 1}, Case{"TRIGGERS", "TRIGGER_SCHEMA", 1},
                        Case{"ROUTINES", "ROUTINE_SCHEMA", 1},
                        Case{"PARAMETERS", "SPECIFIC_SCHEMA", 1}}) {
    EXPECT_TRUE(RowsWhere(c.table, c.schema_key, "a").empty()) << c.table;
    EXPECT_EQ(RowsWhere(c.table, c.schema_key, "b").size(), c.rows_of_b) << c.table;
    // The total must equal b's share, which also catches rows of the dropped database left under
    // another spelling of its name.
    EXPECT_EQ(Rows(c.table).size(), c.rows_of_b) << c.table;
  }
}

}  // namespace
}  // namespace brenvik::metadata
