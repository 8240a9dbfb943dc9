// The tables of information_schema end to end: every table's column
// definitions, and rows only about what the account holds privileges on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_test_util.h"
#include "e2e/reader_account_test.h"
#include "introspection/schema_tables.h"

namespace brenvik::e2e {
namespace {

using ::testing::ElementsAre;

// Sets up three levels of access for bob: shop, which he can see through the base fixture, hr, on
// which nothing is granted here, and lab, where he is granted one table of two. Each test then
// compares his view with that or uses the administrator's connection.
class InformationSchemaTest : public ReaderAccountTest {
 protected:
  void SetUp() override {
    ReaderAccountTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // code below would go on with a server that may not be running.
    if (HasFatalFailure()) return;
    ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
    // The order matters: databases come before their tables, and lab.open_t before the grant that
    // names it.
    for (const char* sql :
         {"CREATE DATABASE hr", "CREATE DATABASE lab",
          "CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(20) UNIQUE)",
          "CREATE TABLE hr.salaries (id INT PRIMARY KEY, amount INT)",
          "CREATE TABLE lab.open_t (a INT)", "CREATE TABLE lab.closed_t (b INT)",
          "GRANT SELECT ON lab.open_t TO 'bob'@'%'"}) {
      ASSERT_OK(root.Execute(sql)) << sql;
    }
  }

  // Takes one column of the answer, counted from 0, as plain strings. SQL NULL becomes the text
  // "NULL", and i must be below the number of columns, since it is not checked.
  static std::vector<std::string> Column(const StatementResult& r, size_t i = 0) {
    std::vector<std::string> out;
    for (const auto& row : r.rows) out.push_back(row[i].value_or("NULL"));
    return out;
  }
};

// Maps a declared column type to the type code expected on the wire. Times travel as strings, so
// kTime shares a code with kText. The switch has no default, which lets the compiler warn when a
// new column type is left out.
enum_field_types WireType(introspection::ColumnType t) {
  switch (t) {
    case introspection::ColumnType::kText:
    case introspection::ColumnType::kTime:
      return MYSQL_TYPE_VAR_STRING;
    case introspection::ColumnType::kLongText:
      return MYSQL_TYPE_BLOB;
    case introspection::ColumnType::kInt:
      return MYSQL_TYPE_LONGLONG;
    case introspection::ColumnType::kTiny:
      return MYSQL_TYPE_TINY;
    case introspection::ColumnType::kLong:
      return MYSQL_TYPE_LONG;
  }
  // Reached only for a value outside the enumeration.
  return MYSQL_TYPE_NULL;
}

TEST_F(InformationSchemaTest, EveryTableAnswersItsColumnDefinitions) {
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  size_t tables = 0;
  for (const introspection::SchemaTableDef& def : introspection::SchemaTables()) {
    ++tables;
    // LIMIT 0 still returns the column definitions, so names and types can be checked whatever
    // rows a table holds.
    std::string sql = "SELECT * FROM information_schema." + std::string(def.name) + " LIMIT 0";
    ASSERT_OK_AND_ASSIGN(auto r, root.Query(sql));
    // Has to be an ASSERT, because the loop below indexes both lists by the same i.
    ASSERT_EQ(r.columns.size(), def.columns.size()) << sql;
    for (size_t i = 0; i < def.columns.size(); ++i) {
      EXPECT_EQ(r.columns[i].name, def.columns[i].name) << sql;
      EXPECT_EQ(r.columns[i].type, WireType(def.columns[i].type)) << sql << " " << r.columns[i].name;
    }
    EXPECT_TRUE(r.rows.empty()) << sql;
  }
  // The loop alone would pass on a shortened or empty list, so the count is pinned. Adding or
  // removing a table means changing this number.
  EXPECT_EQ(tables, 58u);
  // A few lists by heart, so that a change to the table above shows here.
  ASSERT_OK_AND_ASSIGN(auto st, root.Query("SELECT * FROM information_schema.STATISTICS LIMIT 0"));
  EXPECT_EQ(st.columns.size(), 16u);
  ASSERT_OK_AND_ASSIGN(auto gv,
                       root.Query("SELECT * FROM information_schema.GLOBAL_VARIABLES LIMIT 0"));
  ASSERT_EQ(gv.columns.size(), 2u);
  EXPECT_EQ(gv.columns[0].name, "VARIABLE_NAME");
  ASSERT_OK_AND_ASSIGN(auto sw, root.Query("SELECT * FROM information_schema."
                                           "INNODB_FT_DEFAULT_STOPWORD"));
  ASSERT_EQ(sw.columns.size(), 1u);
  EXPECT_EQ(sw.columns[0].name, "value");
  // Aliases name the answer's columns; the column keeps its integer type.
  ASSERT_OK_AND_ASSIGN(auto aliased,
                       root.Query("SELECT ORDINAL_POSITION AS pos, COLUMN_NAME name FROM "
                                  "information_schema.COLUMNS WHERE TABLE_NAME = 'items' "
                                  "ORDER BY pos DESC"));
  ASSERT_EQ(aliased.columns.size(), 2u);
  EXPECT_EQ(aliased.columns[0].name, "pos");
  EXPECT_EQ(aliased.columns[0].type, MYSQL_TYPE_LONGLONG);
  // id is column 1 and name is column 2, so descending positions put name first.
  EXPECT_THAT(Column(aliased, 1), ElementsAre("name", "id"));
}

TEST_F(InformationSchemaTest, RowsOnlyForWhatTheAccountHoldsPrivilegesOn) {
  ASSERT_OK_AND_ASSIGN(Connection bob, server_->Connect("bob", "pw"));
  ASSERT_OK_AND_ASSIGN(auto dbs, bob.Query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA "
                                           "ORDER BY SCHEMA_NAME"));
  // A grant on one table of lab makes lab visible; hr stays hidden.
  EXPECT_THAT(Column(dbs), ElementsAre("information_schema", "lab", "shop"));
  ASSERT_OK_AND_ASSIGN(auto tables,
                       bob.Query("SELECT TABLE_SCHEMA, TABLE_NAME FROM information_schema.TABLES "
                                 "WHERE TABLE_SCHEMA <> 'information_schema' ORDER BY 1, 2"));
  // Sorted by schema, lab comes before shop, so open_t precedes items. closed_t is absent although
  // its database is visible: seeing a database does not reveal all its tables.
  EXPECT_THAT(Column(tables, 1), ElementsAre("open_t", "items"));
  for (const char* table : {"COLUMNS", "STATISTICS", "KEY_COLUMN_USAGE", "TABLE_CONSTRAINTS"}) {
    ASSERT_OK_AND_ASSIGN(auto hidden,
                         bob.Query(std::string("SELECT COUNT(*) FROM information_schema.") +
                                   table + " WHERE TABLE_SCHEMA = 'hr'"));
    // Hidden objects are left out silently, so the count is 0 and the query itself succeeds.
    EXPECT_THAT(Column(hidden), ElementsAre("0")) << table;
  }
  ASSERT_OK_AND_ASSIGN(auto cols,
                       bob.Query("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS "
                                 "WHERE TABLE_SCHEMA = 'lab'"));
  // Only open_t's column appears; closed_t would have added b.
  EXPECT_THAT(Column(cols, 1), ElementsAre("a"));

  // The administrator sees hr.
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK_AND_ASSIGN(auto all, root.Query("SELECT COUNT(*) FROM information_schema.COLUMNS "
                                            "WHERE TABLE_SCHEMA = 'hr'"));
  // The two columns are id and amount of hr.salaries. They show that the zeros bob got come from
  // his privileges and not from missing rows.
  EXPECT_THAT(Column(all), ElementsAre("2"));
}

TEST_F(InformationSchemaTest, RoutingByTableReference) {
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  // The column name contains the schema's name, so routing that searched the statement text would
  // send this query to the wrong place. Only a table reference may decide.
  ASSERT_OK(root.Execute("CREATE TABLE shop.flags (information_schema_flag INT)"));
  ASSERT_OK(root.Execute("INSERT INTO shop.flags VALUES (1)"));
  ASSERT_OK_AND_ASSIGN(auto plain, root.Query("SELECT information_schema_flag FROM shop.flags"));
  EXPECT_THAT(Column(plain), ElementsAre("1"));
  // Spaces around the dot are legal SQL and must still name the schema's table.
  ASSERT_OK_AND_ASSIGN(auto spaced, root.Query("SELECT TABLE_NAME FROM information_schema . "
                                               "TABLES WHERE TABLE_NAME = 'flags'"));
  EXPECT_THAT(Column(spaced), ElementsAre("flags"));
  // 1109 is the MySQL error for an unknown table. Backquotes and mixed case in the next query must
  // not change it, while an unknown SHOW is a syntax error, 1064.
  EXPECT_TRUE(FailsWith(root.Query("SELECT * FROM information_schema.nope"), 1109));
  EXPECT_TRUE(FailsWith(root.Query("SELECT * FROM `information_schema`.`Nope`"), 1109));
  EXPECT_TRUE(FailsWith(root.Query("SHOW NOTHING_KNOWN"), 1064));
  ASSERT_OK_AND_ASSIGN(auto joined,
                       root.Query("SELECT t.TABLE_NAME, f.information_schema_flag FROM "
                                  "information_schema.TABLES t, shop.flags f WHERE "
                                  "t.TABLE_SCHEMA = 'shop' ORDER BY 1"));
  // With no join condition, the single row of flags pairs with each table of shop, which gives one
  // row for flags and one for items.
  EXPECT_THAT(Column(joined), ElementsAre("flags", "items"));
  // A subquery over the schema inside a query on the schema is refused with 1235, MySQL's code for
  // something not supported, and gives no partial answer.
  EXPECT_TRUE(FailsWith(root.Query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                   "TABLE_NAME IN (SELECT TABLE_NAME FROM "
                                   "information_schema.COLUMNS)"),
                        1235));
}

}  // namespace
}  // namespace brenvik::e2e
