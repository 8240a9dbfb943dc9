// DECIMAL columns read through joins and aggregates: the cells keep the
// column's decimals and the result columns announce DECIMAL with the right
// decimals, in the text protocol and in the binary one.
#include <gtest/gtest.h>
#include <mysql.h>

#include <array>
#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

// Checks exact DECIMAL results through the MySQL C API, from parameter to cell. SetUp opens conn_
// and fills p and o, and the first two tests send kQuery over that connection, once as text and
// once prepared, holding metadata and cells to the one kExpected table. The third test adds a wide
// table of its own and sends long values in as parameters and back out as cells. In the prepared
// tests the output buffers are bound before the fetch and read with the lengths the fetch stores.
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

  // Empty until SetUp connects, since the server has to be there first; a failed connect ends
  // SetUp before this is filled.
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
// Orders 1 and 2 both join product 1, so two rows of 10.50 are aggregated: SUM is 21.00, and AVG
// gains four decimals over the column, 2 + 4 = 6. The bare p.price has one possible value because
// both rows carry the same price.
const std::vector<Expected> kExpected = {
    {"10.50", 2}, {"21.00", 2}, {"10.500000", 6}, {"10.50", 2}};

TEST_F(DecimalColumnsTest, TextProtocolKeepsTheScale) {
  MYSQL* raw = conn_->raw();
  std::string sql = kQuery;
  // A text query takes no parameters, so the single '?' becomes a literal and the filter reads
  // o.id = 1 OR o.id = 2, the same two orders the prepared test picks.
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
  // The binds keep raw pointers into these arrays, so both have to stay in place until the fetch;
  // four slots match the entries of kExpected.
  char cells[4][32] = {};
  unsigned long lengths[4] = {};
  std::vector<MYSQL_BIND> out;
  for (size_t i = 0; i < kExpected.size(); ++i) {
    EXPECT_EQ(fields[i].type, MYSQL_TYPE_NEWDECIMAL) << i;
    EXPECT_EQ(fields[i].decimals, kExpected[i].decimals) << i;
    // The binary protocol carries a NEWDECIMAL as text, so a string buffer receives the server's
    // digits with no numeric conversion that could hide a lost zero.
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

// Every digit of a 30- and a 65-digit DECIMAL goes both ways through the
// binary protocol: a NEWDECIMAL parameter (the client's text) stores and
// finds the exact value, and the cells of the column, of arithmetic on it
// and of SUM come back exact.
TEST_F(DecimalColumnsTest, BinaryProtocolCarriesEveryDigit) {
  ASSERT_OK(conn_->Execute("CREATE TABLE w (id INT PRIMARY KEY, c DECIMAL(30,2), x DECIMAL(65,30))"));
  const std::string c = "1234567890123456789012.34";
  const std::string x = "12345678901234567890123456789012345.123456789012345678901234567890";
  // Runs one prepared statement and, when cells is not null, reads its first row as strings. The
  // params come by value because the binds point into these strings until the execute. An ASSERT
  // in here returns from the lambda alone, not from the test.
  auto run = [&](const std::string& sql, std::vector<std::string> params,
                 std::vector<std::string>* cells) {
    MYSQL_STMT* stmt = mysql_stmt_init(conn_->raw());
    ASSERT_EQ(mysql_stmt_prepare(stmt, sql.data(), sql.size()), 0) << mysql_stmt_error(stmt);
    std::vector<MYSQL_BIND> in(params.size());
    std::vector<unsigned long> in_lengths(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      in_lengths[i] = params[i].size();
      in[i] = Bind(MYSQL_TYPE_NEWDECIMAL, params[i].data(), params[i].size());
      in[i].length = &in_lengths[i];
    }
    if (!in.empty()) {
      ASSERT_FALSE(mysql_stmt_bind_param(stmt, in.data())) << mysql_stmt_error(stmt);
    }
    ASSERT_EQ(mysql_stmt_execute(stmt), 0) << mysql_stmt_error(stmt) << " " << sql;
    if (cells != nullptr) {
      MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
      ASSERT_NE(meta, nullptr);
      const unsigned n = mysql_num_fields(meta);
      MYSQL_FIELD* fields = mysql_fetch_fields(meta);
      // The longest cell expected has 35 + 1 + 30 = 66 characters, so 96 bytes hold it
      // untruncated.
      std::vector<std::array<char, 96>> buffers(n);
      std::vector<unsigned long> lengths(n);
      std::vector<MYSQL_BIND> out;
      for (unsigned i = 0; i < n; ++i) {
        EXPECT_EQ(fields[i].type, MYSQL_TYPE_NEWDECIMAL) << sql << " column " << i;
        out.push_back(Bind(MYSQL_TYPE_STRING, buffers[i].data(), buffers[i].size()));
        out.back().length = &lengths[i];
      }
      ASSERT_FALSE(mysql_stmt_bind_result(stmt, out.data())) << mysql_stmt_error(stmt);
      ASSERT_EQ(mysql_stmt_fetch(stmt), 0) << mysql_stmt_error(stmt);
      cells->clear();
      for (unsigned i = 0; i < n; ++i) cells->emplace_back(buffers[i].data(), lengths[i]);
      mysql_free_result(meta);
    }
    mysql_stmt_close(stmt);
  };
  run("INSERT INTO w VALUES (1, ?, ?)", {c, x}, nullptr);
  // The smallest step of each scale: in the SUM below they change the last digit, .34 to .33 and
  // ...890 to ...891, so a rounded sum would show.
  run("INSERT INTO w VALUES (2, ?, ?)", {"-0.01", "0.000000000000000000000000000001"}, nullptr);
  std::vector<std::string> cells;
  run("SELECT c, x FROM w WHERE c = ? AND x = ?", {c, x}, &cells);
  EXPECT_EQ(cells, (std::vector<std::string>{c, x}));
  // Adding 0.01 turns .34 into .35, and the division by 4 widens scale 2 to 6, hence 253.085000 at
  // the end.
  run("SELECT c + ?, x * 2, c / 4 FROM w WHERE id = 1", {"0.01"}, &cells);
  EXPECT_EQ(cells, (std::vector<std::string>{
                       "1234567890123456789012.35",
                       "24691357802469135780246913578024690.246913578024691357802469135780",
                       "308641972530864197253.085000"}));
  run("SELECT SUM(c), SUM(x) FROM w", {}, &cells);
  EXPECT_EQ(cells, (std::vector<std::string>{
                       "1234567890123456789012.33",
                       "12345678901234567890123456789012345.123456789012345678901234567891"}));
}

}  // namespace
}  // namespace brenvik::e2e
