// Through the prepared-statement protocol of Connector/C: a SELECT of an
// information_schema table with a bound parameter (prepared, described and
// executed), and a CALL whose procedure returns rows, read as binary result
// sets followed by the CALL's own OK.
#include <gtest/gtest.h>
#include <mysql.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

// Drives Connector/C's statement calls against a fresh shop database and checks both the column
// description and the rows that come back. SetUp opens the connection and creates the tables and a
// procedure with two SELECTs, and the tests make their statement handles on that connection.
// RunText covers statements with one result, while the CALL test walks through a chain of results
// itself. Both bind the output columns as text, so the client library turns binary values into
// strings that are easy to compare.
class PreparedSchemaAndCallTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    auto conn = server_->Connect();
    // The result must be checked before it is dereferenced and moved from. A fatal failure in
    // SetUp also keeps the test body from running.
    ASSERT_OK(conn);
    conn_.emplace(std::move(*conn));
    // The order matters: USE comes before the unqualified names, and the tables before the rows.
    for (const char* sql :
         {"CREATE DATABASE shop", "USE shop", "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20))",
          "CREATE TABLE notes (id INT PRIMARY KEY)",
          "INSERT INTO items VALUES (1, 'apple'), (2, 'pear')",
          "CREATE PROCEDURE two_sets(IN least INT) BEGIN SELECT id, name FROM items WHERE id >= least "
          "ORDER BY id; SELECT COUNT(*) AS n FROM items; END"}) {
      ASSERT_OK(conn_->Execute(sql));
    }
  }

  // Prepares `sql`, binds `param` (a text) to its one placeholder when
  // given, executes it and returns the first column of every row of the
  // first result, as text.
  std::vector<std::string> RunText(MYSQL_STMT* stmt, const std::string& sql,
                                   std::optional<std::string> param, unsigned expect_fields) {
    EXPECT_EQ(mysql_stmt_prepare(stmt, sql.data(), sql.size()), 0) << mysql_stmt_error(stmt);
    // Asked before the execute, so it tests the column description that came with the prepare.
    EXPECT_EQ(mysql_stmt_field_count(stmt), expect_fields);
    MYSQL_BIND in{};
    // The bind structure keeps only pointers, which are read at execute time. Both this length and
    // the by-value param must therefore live until then.
    unsigned long in_length = param ? param->size() : 0;
    if (param) {
      in.buffer_type = MYSQL_TYPE_STRING;
      in.buffer = param->data();
      in.buffer_length = param->size();
      in.length = &in_length;
      EXPECT_FALSE(mysql_stmt_bind_param(stmt, &in));
    }
    EXPECT_EQ(mysql_stmt_execute(stmt), 0) << mysql_stmt_error(stmt);
    char cell[256];
    unsigned long length = 0;
    my_bool is_null = 0;
    MYSQL_BIND out{};
    out.buffer_type = MYSQL_TYPE_STRING;
    out.buffer = cell;
    out.buffer_length = sizeof cell;
    out.length = &length;
    out.is_null = &is_null;
    // Each column starts as a copy of the first one's binding; the loop below then gives the
    // others their own targets.
    std::vector<MYSQL_BIND> outs(mysql_stmt_field_count(stmt), out);
    std::vector<char> spare(outs.size() * sizeof cell);
    std::vector<unsigned long> lengths(outs.size());
    // Column i writes at offset i * 256 of spare, so the second column starts at byte 256. Without
    // this every column would overwrite cell, which holds the one value that is returned.
    for (size_t i = 1; i < outs.size(); ++i) {
      outs[i].buffer = spare.data() + i * sizeof cell;
      outs[i].length = &lengths[i];
      outs[i].is_null = nullptr;
    }
    EXPECT_FALSE(mysql_stmt_bind_result(stmt, outs.data()));
    // Fetching stops at the first nonzero return, which means the end of the rows but also an
    // error. Callers compare the whole list, so rows cut off that way would show.
    std::vector<std::string> rows;
    while (mysql_stmt_fetch(stmt) == 0) rows.push_back(is_null ? "NULL" : std::string(cell, length));
    return rows;
  }

  // Optional because the connection can be made only once SetUp has the server running.
  std::optional<Connection> conn_;
};

// Both queries go through one handle: preparing again replaces the earlier statement, and RunText
// has read its rows to the end by then.
TEST_F(PreparedSchemaAndCallTest, SchemaTableWithAParameter) {
  MYSQL_STMT* stmt = mysql_stmt_init(conn_->raw());
  EXPECT_EQ(RunText(stmt,
                    "SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES "
                    "WHERE TABLE_SCHEMA = ? ORDER BY TABLE_NAME",
                    "shop", 2),
            (std::vector<std::string>{"items", "notes"}));
  // Executed again with another value.
  EXPECT_EQ(RunText(stmt,
                    "SELECT COLUMN_NAME FROM information_schema.COLUMNS "
                    "WHERE TABLE_SCHEMA = 'shop' AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
                    "items", 1),
            (std::vector<std::string>{"id", "name"}));
  mysql_stmt_close(stmt);
}

TEST_F(PreparedSchemaAndCallTest, CallReturnsBinaryResultSetsThenItsOk) {
  MYSQL_STMT* stmt = mysql_stmt_init(conn_->raw());
  const std::string sql = "CALL two_sets(?)";
  ASSERT_EQ(mysql_stmt_prepare(stmt, sql.data(), sql.size()), 0) << mysql_stmt_error(stmt);
  // With least = 2 the first SELECT leaves out apple. The variable is read through the pointer at
  // execute time.
  int32_t least = 2;
  MYSQL_BIND in{};
  in.buffer_type = MYSQL_TYPE_LONG;
  in.buffer = &least;
  ASSERT_FALSE(mysql_stmt_bind_param(stmt, &in));
  ASSERT_EQ(mysql_stmt_execute(stmt), 0) << mysql_stmt_error(stmt);
  std::vector<std::vector<std::string>> sets;
  // Each turn handles one result. The CALL's closing OK has no columns, so it skips the reading
  // and adds no set.
  for (;;) {
    const unsigned fields = mysql_stmt_field_count(stmt);
    if (fields > 0) {
      std::vector<char> buffers(fields * 64);
      std::vector<unsigned long> lengths(fields);
      std::vector<MYSQL_BIND> outs(fields);
      for (unsigned i = 0; i < fields; ++i) {
        outs[i].buffer_type = MYSQL_TYPE_STRING;
        outs[i].buffer = buffers.data() + i * 64;
        outs[i].buffer_length = 64;
        outs[i].length = &lengths[i];
      }
      EXPECT_FALSE(mysql_stmt_bind_result(stmt, outs.data()));
      // Takes all the rows off the connection, so that it is free for the next result.
      EXPECT_EQ(mysql_stmt_store_result(stmt), 0) << mysql_stmt_error(stmt);
      std::vector<std::string> rows;
      while (mysql_stmt_fetch(stmt) == 0) {
        std::string row;
        for (unsigned i = 0; i < fields; ++i) {
          if (i > 0) row += "|";
          // The fetched length is used because the buffers hold no terminator to rely on.
          row.append(buffers.data() + i * 64, lengths[i]);
        }
        rows.push_back(row);
      }
      sets.push_back(rows);
    }
    // 0 means another result is ready, -1 that there is none, and a positive value is an error.
    const int next = mysql_stmt_next_result(stmt);
    ASSERT_LE(next, 0) << mysql_stmt_error(stmt);
    if (next != 0) break;
  }
  // The count is 2, not 1, because the second SELECT doesn't use the parameter.
  EXPECT_EQ(sets, (std::vector<std::vector<std::string>>{{"2|pear"}, {"2"}}));
  mysql_stmt_close(stmt);
  // The connection is in step afterwards.
  ASSERT_OK_AND_ASSIGN(auto r, conn_->Query("SELECT name FROM items WHERE id = 1"));
  // Fatal, since the next line indexes the first row.
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(*r.rows[0][0], "apple");
}

}  // namespace
}  // namespace brenvik::e2e
