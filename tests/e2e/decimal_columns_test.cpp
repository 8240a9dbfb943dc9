// DECIMAL columns read through joins and aggregates: the cells keep the
// column's decimals and the result columns announce DECIMAL with the right
// decimals, in the text protocol and in the binary one.
#include <gtest/gtest.h>
#include <mysql.h>

#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

class DecimalColumnsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    auto conn = server_->Connect();
    ASSERT_OK(conn);
    conn_.emplace(std::move(*conn));
    for (const char* sql : {
             "CREATE DATABASE dc", "USE dc",
             "CREATE TABLE p (id INT PRIMARY KEY, price DECIMAL(10,2))",
             "CREATE TABLE o (id INT PRIMARY KEY, pid INT)",
             "INSERT INTO p VALUES (1, 10.50), (2, 20.25)",
             "INSERT INTO o VALUES (1, 1), (2, 1), (3, 2)",
         }) {
      ASSERT_OK(conn_->Execute(sql)) << sql;
    }
  }

  std::optional<Connection> conn_;
};

// The query and what each of its columns must be: its cell and decimals.
const char* const kQuery =
    "SELECT p.price, SUM(p.price), AVG(p.price), MAX(p.price) FROM o JOIN p ON p.id = o.pid "
    "WHERE o.id = ?";
struct Expected {
  const char* cell;
  unsigned decimals;
};
const std::vector<Expected> kExpected = {
    {"10.50", 2}, {"21.00", 2}, {"10.500000", 6}, {"10.50", 2}};

TEST_F(DecimalColumnsTest, TextProtocolKeepsTheScale) {
  MYSQL* raw = conn_->raw();
  std::string sql = kQuery;
  sql.replace(sql.find('?'), 1, "1 OR o.id = 2");
  ASSERT_EQ(mysql_query(raw, sql.c_str()), 0) << mysql_error(raw);
  MYSQL_RES* res = mysql_store_result(raw);
  ASSERT_NE(res, nullptr) << mysql_error(raw);
  ASSERT_EQ(mysql_num_fields(res), kExpected.size());
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  MYSQL_ROW row = mysql_fetch_row(res);
  ASSERT_NE(row, nullptr);
  for (size_t i = 0; i < kExpected.size(); ++i) {
    EXPECT_EQ(fields[i].type, MYSQL_TYPE_NEWDECIMAL) << i;
    EXPECT_EQ(fields[i].decimals, kExpected[i].decimals) << i;
    EXPECT_STREQ(row[i], kExpected[i].cell) << i;
  }
  mysql_free_result(res);
}

TEST_F(DecimalColumnsTest, BinaryProtocolKeepsTheScale) {
  MYSQL_STMT* stmt = mysql_stmt_init(conn_->raw());
  const std::string sql = std::string(kQuery) + " OR o.id = 2";
  ASSERT_EQ(mysql_stmt_prepare(stmt, sql.data(), sql.size()), 0) << mysql_stmt_error(stmt);
  int32_t id = 1;
  MYSQL_BIND param = Bind(MYSQL_TYPE_LONG, &id);
  ASSERT_FALSE(mysql_stmt_bind_param(stmt, &param));
  ASSERT_EQ(mysql_stmt_execute(stmt), 0) << mysql_stmt_error(stmt);
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  ASSERT_NE(meta, nullptr);
  ASSERT_EQ(mysql_num_fields(meta), kExpected.size());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  char cells[4][32] = {};
  unsigned long lengths[4] = {};
  std::vector<MYSQL_BIND> out;
  for (size_t i = 0; i < kExpected.size(); ++i) {
    EXPECT_EQ(fields[i].type, MYSQL_TYPE_NEWDECIMAL) << i;
    EXPECT_EQ(fields[i].decimals, kExpected[i].decimals) << i;
    out.push_back(Bind(MYSQL_TYPE_STRING, cells[i], sizeof cells[i]));
    out.back().length = &lengths[i];
  }
  ASSERT_FALSE(mysql_stmt_bind_result(stmt, out.data())) << mysql_stmt_error(stmt);
  ASSERT_EQ(mysql_stmt_fetch(stmt), 0) << mysql_stmt_error(stmt);
  for (size_t i = 0; i < kExpected.size(); ++i) {
    EXPECT_EQ(std::string(cells[i], lengths[i]), kExpected[i].cell) << i;
  }
  mysql_free_result(meta);
  mysql_stmt_close(stmt);
}

}  // namespace
}  // namespace brenvik::e2e
