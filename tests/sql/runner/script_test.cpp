/*
 * Feeds literal script texts to ParseScript and checks the records or the error that come back; no
 * server takes part. One script with every record kind pins how text becomes fields, and a table
 * of malformed scripts pins the error wording and its line. The other tests cover an empty result
 * block and a '#' line inside a record. The tests share no state, and each asserts that the result
 * holds what it expects before reading it.
 */
#include "sql/runner/script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenvik::slt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ScriptTest, ParsesEveryRecordKind) {
  constexpr std::string_view kText =
      "# a comment\n"
      "statement ok\n"
      "CREATE TABLE t (a INT,\n"
      "  b TEXT)\n"
      "\n"
      "statement error 1146\r\n"
      "SELECT * FROM missing\r\n"
      "\n"
      "   # an indented comment\n"
      "query IT rowsort\n"
      "SELECT a, b\n"
      "FROM t\n"
      "----\n"
      "1\tx\n"
      "2\tNULL\n"
      "\n"
      "query R nosort\n"
      "SELECT 1.5 FROM t WHERE 0\n"
      "\n"
      "restart\n"
      "kill\n"
      "connection other user=bob password= database=shop\n"
      "connection default\n";
  auto records = ParseScript(kText);
  ASSERT_TRUE(records.has_value()) << records.error().ToString();
  ASSERT_EQ(records->size(), 8u);
  const auto& r = *records;

  EXPECT_EQ(r[0].kind, RecordKind::kStatementOk);
  EXPECT_EQ(r[0].line, 2);
  // SQL lines are joined with "\n" and keep their indentation; the last one gets no newline.
  EXPECT_EQ(r[0].sql, "CREATE TABLE t (a INT,\n  b TEXT)");

  EXPECT_EQ(r[1].kind, RecordKind::kStatementError);
  EXPECT_EQ(r[1].error_number, 1146u);
  EXPECT_EQ(r[1].sql, "SELECT * FROM missing");  // "\r\n" endings accepted

  EXPECT_EQ(r[2].kind, RecordKind::kQuery);
  EXPECT_EQ(r[2].line, 10);
  EXPECT_EQ(r[2].types, "IT");
  EXPECT_EQ(r[2].sort, SortMode::kRowSort);
  EXPECT_EQ(r[2].sql, "SELECT a, b\nFROM t");
  EXPECT_THAT(r[2].expected_rows, ElementsAre("1\tx", "2\tNULL"));

  EXPECT_EQ(r[3].sort, SortMode::kNoSort);
  EXPECT_TRUE(r[3].expected_rows.empty());  // no "----": no rows expected

  EXPECT_EQ(r[4].kind, RecordKind::kRestart);
  EXPECT_EQ(r[5].kind, RecordKind::kKill);  // one-line records need no blank line
  EXPECT_EQ(r[6].kind, RecordKind::kConnection);
  EXPECT_EQ(r[6].connection.name, "other");
  EXPECT_EQ(r[6].connection.user, "bob");
  // Nothing after '=' is accepted and gives an empty value, while a setting left out, like the
  // user of the last record, stays unset.
  EXPECT_EQ(r[6].connection.password, "");
  EXPECT_EQ(r[6].connection.database, "shop");
  EXPECT_EQ(r[7].connection.name, "default");
  EXPECT_FALSE(r[7].connection.user.has_value());
}

TEST(ScriptTest, QueryWithDashesAndNoRowsExpectsNone) {
  auto records = ParseScript("query I\nSELECT 1 WHERE 0\n----\n");
  ASSERT_TRUE(records.has_value()) << records.error().ToString();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_TRUE((*records)[0].expected_rows.empty());
}

TEST(ScriptTest, RejectsMalformedRecordsWithTheirLine) {
  struct Case {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"statement\nSELECT 1\n", "line 1: expected 'statement ok' or 'statement error <number>'"},
      {"statement error\nSELECT 1\n", "line 1: expected 'statement ok'"},
      {"statement error 12x\nSELECT 1\n", "line 1: '12x' is not a MySQL error number"},
      {"statement error 0\nSELECT 1\n", "'0' is not a MySQL error number"},
      {"statement ok extra\nSELECT 1\n", "line 1: expected 'statement ok'"},
      {"\n\nstatement ok\n\n", "line 3: statement has no SQL"},
      {"query\nSELECT 1\n", "line 1: expected 'query <types>"},
      {"query IX\nSELECT 1\n", "column type 'X' is not one of I, R, T"},
      {"query I sorted\nSELECT 1\n", "sort mode 'sorted' is not rowsort or nosort"},
      {"query I\n----\n1\n", "line 1: query has no SQL"},
      {"query IT\nSELECT 1, 2\n----\n1\t2\n3\n", "line 5: row has 1 cells, the query declares 2"},
      {"restart now\n", "'restart' takes no arguments"},
      {"connection\n", "connection needs a name"},
      {"connection c user\n", "'user' is not key=value"},
      {"connection c host=x\n", "unknown connection setting 'host'"},
      {"SELECT 1\n", "line 1: unknown record 'SELECT 1'"},
  };
  for (const Case& c : cases) {
    auto records = ParseScript(c.text);
    // Ends the test at the first text wrongly accepted, since there is no error to read then; a
    // wrong message only fails its own case.
    ASSERT_FALSE(records.has_value()) << c.text;
    EXPECT_THAT(records.error().message(), HasSubstr(c.message)) << c.text;
  }
}

TEST(ScriptTest, SqlMayStartWithAHashAfterTheHeader) {
  // Inside a record every line belongs to it: comments sit between records.
  auto records = ParseScript("statement ok\n# kept: part of the SQL\nSELECT 1\n");
  ASSERT_TRUE(records.has_value()) << records.error().ToString();
  EXPECT_EQ((*records)[0].sql, "# kept: part of the SQL\nSELECT 1");
}

}  // namespace
}  // namespace brenvik::slt
