// A result column's type follows from its declaration, never from its
// values: it is the same at PREPARE, at EXECUTE and in the text protocol,
// and a column whose values change kind after many rows (whole numbers
// first, then fractions) is announced before the first row and never fails
// the statement part-way. BIT(n) columns are type 16 of length n and their
// cells are the value's bytes in both protocols.
#include <gtest/gtest.h>
#include <mysql.h>

#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

constexpr int kRows = 1300;
// The first 1,200 rows hold multiples of 100 cents; the rest do not.
constexpr int kWholeRows = 1200;

class DeclaredTypesTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    auto conn = server_->Connect();
    ASSERT_OK(conn);
    conn_.emplace(std::move(*conn));
    for (const char* sql : {"CREATE DATABASE dt", "USE dt",
                            "CREATE TABLE pay (id INT PRIMARY KEY, cents INT, c DECIMAL(10,2), "
                            "d DOUBLE, g INT)",
                            "CREATE TABLE bits (id INT PRIMARY KEY, b5 BIT(5), b12 BIT(12))",
                            "INSERT INTO bits VALUES (1, 21, 300)"}) {
      ASSERT_OK(conn_->Execute(sql)) << sql;
    }
    std::string insert;
    for (int id = 1; id <= kRows; ++id) {
      const int cents = id <= kWholeRows ? id * 100 : id * 100 + 50;
      insert += insert.empty() ? "INSERT INTO pay VALUES " : ", ";
      insert += "(" + std::to_string(id) + ", " + std::to_string(cents) + ", " +
                std::to_string(cents / 100) + "." + (cents % 100 == 0 ? "00" : "50") + ", " +
                std::to_string(cents / 100) + (cents % 100 == 0 ? "" : ".5") + ", " +
                std::to_string(id) + ")";
    }
    ASSERT_OK(conn_->Execute(insert));
  }

  std::optional<Connection> conn_;
};

struct Case {
  const char* sql;
  enum_field_types type;
  unsigned decimals;
  const char* first;  // the second column's cell of the first row
  const char* last;   // and of the last
};

// Each query's second column changes kind after kWholeRows rows when typed
// by its values.
const Case kCases[] = {
    {"SELECT id, cents / 100 FROM pay ORDER BY id", MYSQL_TYPE_NEWDECIMAL, 4, "1.0000",
     "1300.5000"},
    {"SELECT id, c * 2 FROM pay ORDER BY id", MYSQL_TYPE_NEWDECIMAL, 2, "2.00", "2601.00"},
    {"SELECT id, c + 0 FROM pay ORDER BY id", MYSQL_TYPE_NEWDECIMAL, 2, "1.00", "1300.50"},
    {"SELECT id, d + 0 FROM pay ORDER BY id", MYSQL_TYPE_DOUBLE, 31, "1", "1300.5"},
    {"SELECT g, SUM(c * 2) FROM pay GROUP BY g ORDER BY g", MYSQL_TYPE_NEWDECIMAL, 2, "2.00",
     "2601.00"},
    {"SELECT g, MAX(cents / 100) FROM pay GROUP BY g ORDER BY g", MYSQL_TYPE_NEWDECIMAL, 4,
     "1.0000", "1300.5000"},
    {"SELECT id, cents / 100 FROM pay JOIN bits USING (id) UNION ALL SELECT id, cents / 100 FROM "
     "pay WHERE id > 1 ORDER BY 1",
     MYSQL_TYPE_NEWDECIMAL, 4, "1.0000", "1300.5000"},
};

TEST_F(DeclaredTypesTest, TextProtocolAnnouncesBeforeTheFirstRow) {
  MYSQL* raw = conn_->raw();
  for (const Case& c : kCases) {
    ASSERT_EQ(mysql_query(raw, c.sql), 0) << c.sql << ": " << mysql_error(raw);
    // Read row by row: the announcement comes before any row.
    MYSQL_RES* res = mysql_use_result(raw);
    ASSERT_NE(res, nullptr) << c.sql << ": " << mysql_error(raw);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    EXPECT_EQ(fields[1].type, c.type) << c.sql;
    EXPECT_EQ(fields[1].decimals, c.decimals) << c.sql;
    int rows = 0;
    std::string first, last;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      if (rows++ == 0) first = row[1];
      last = row[1];
    }
    EXPECT_EQ(mysql_errno(raw), 0u) << c.sql << ": " << mysql_error(raw);
    EXPECT_EQ(rows, kRows) << c.sql;
    EXPECT_EQ(first, c.first) << c.sql;
    EXPECT_EQ(last, c.last) << c.sql;
    mysql_free_result(res);
  }
}

TEST_F(DeclaredTypesTest, PrepareAndExecuteAnnounceOneType) {
  for (const Case& c : kCases) {
    MYSQL_STMT* stmt = mysql_stmt_init(conn_->raw());
    ASSERT_EQ(mysql_stmt_prepare(stmt, c.sql, strlen(c.sql)), 0) << mysql_stmt_error(stmt);
    MYSQL_RES* prepared = mysql_stmt_result_metadata(stmt);
    ASSERT_NE(prepared, nullptr) << c.sql;
    EXPECT_EQ(mysql_fetch_fields(prepared)[1].type, c.type) << c.sql << " at PREPARE";
    EXPECT_EQ(mysql_fetch_fields(prepared)[1].decimals, c.decimals) << c.sql << " at PREPARE";
    mysql_free_result(prepared);
    ASSERT_EQ(mysql_stmt_execute(stmt), 0) << c.sql << ": " << mysql_stmt_error(stmt);
    MYSQL_RES* executed = mysql_stmt_result_metadata(stmt);
    ASSERT_NE(executed, nullptr) << c.sql;
    EXPECT_EQ(mysql_fetch_fields(executed)[1].type, c.type) << c.sql << " at EXECUTE";
    mysql_free_result(executed);
    char cell[64] = {};
    unsigned long length = 0;
    int64_t id = 0;
    MYSQL_BIND out[2] = {Bind(MYSQL_TYPE_LONGLONG, &id), Bind(MYSQL_TYPE_STRING, cell, sizeof cell)};
    out[1].length = &length;
    ASSERT_FALSE(mysql_stmt_bind_result(stmt, out)) << mysql_stmt_error(stmt);
    int rows = 0;
    std::string first, last;
    int r = 0;
    while ((r = mysql_stmt_fetch(stmt)) == 0) {
      const std::string got(cell, length);
      if (rows++ == 0) first = got;
      last = got;
    }
    EXPECT_EQ(r, MYSQL_NO_DATA) << c.sql << ": " << mysql_stmt_error(stmt);
    EXPECT_EQ(rows, kRows) << c.sql;
    if (c.type != MYSQL_TYPE_DOUBLE) {  // a double's text form is the client's
      EXPECT_EQ(first, c.first) << c.sql;
      EXPECT_EQ(last, c.last) << c.sql;
    }
    mysql_stmt_close(stmt);
  }
}

TEST_F(DeclaredTypesTest, BitIsTypeSixteenAndItsBytes) {
  const std::string want5("\x15", 1), want12("\x01\x2c", 2);
  MYSQL* raw = conn_->raw();
  ASSERT_EQ(mysql_query(raw, "SELECT b5, b12 FROM bits"), 0) << mysql_error(raw);
  MYSQL_RES* res = mysql_store_result(raw);
  ASSERT_NE(res, nullptr);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  EXPECT_EQ(fields[0].type, MYSQL_TYPE_BIT);
  EXPECT_EQ(fields[0].length, 5u);
  EXPECT_EQ(fields[1].length, 12u);
  MYSQL_ROW row = mysql_fetch_row(res);
  unsigned long* lengths = mysql_fetch_lengths(res);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::string(row[0], lengths[0]), want5);
  EXPECT_EQ(std::string(row[1], lengths[1]), want12);
  mysql_free_result(res);

  MYSQL_STMT* stmt = mysql_stmt_init(raw);
  const std::string sql = "SELECT b5, MAX(b12) FROM bits GROUP BY b5";
  ASSERT_EQ(mysql_stmt_prepare(stmt, sql.data(), sql.size()), 0) << mysql_stmt_error(stmt);
  ASSERT_EQ(mysql_stmt_execute(stmt), 0) << mysql_stmt_error(stmt);
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(mysql_fetch_fields(meta)[0].type, MYSQL_TYPE_BIT);
  EXPECT_EQ(mysql_fetch_fields(meta)[1].type, MYSQL_TYPE_BIT);
  mysql_free_result(meta);
  char cells[2][16] = {};
  unsigned long lens[2] = {};
  MYSQL_BIND out[2] = {Bind(MYSQL_TYPE_BLOB, cells[0], sizeof cells[0]),
                       Bind(MYSQL_TYPE_BLOB, cells[1], sizeof cells[1])};
  out[0].length = &lens[0];
  out[1].length = &lens[1];
  ASSERT_FALSE(mysql_stmt_bind_result(stmt, out)) << mysql_stmt_error(stmt);
  ASSERT_EQ(mysql_stmt_fetch(stmt), 0) << mysql_stmt_error(stmt);
  EXPECT_EQ(std::string(cells[0], lens[0]), want5);
  EXPECT_EQ(std::string(cells[1], lens[1]), want12);
  mysql_stmt_close(stmt);
}

}  // namespace
}  // namespace brenvik::e2e
