// Prepared statements through Connector/C, round trip: every parameter type
// bound into an INSERT, and every column type fetched back with
// mysql_stmt_bind_result into buffers of its own type; re-execution with
// new bindings.
#include <gtest/gtest.h>
#include <mysql.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

// Value-initialising t zeroes the fields this helper does not set, so hour, minute, second, neg
// and second_part go out as 0. time_type tells the client library which of the fields carry
// meaning.
MYSQL_TIME Date(unsigned y, unsigned m, unsigned d) {
  MYSQL_TIME t{};
  t.year = y;
  t.month = m;
  t.day = d;
  t.time_type = MYSQL_TIMESTAMP_DATE;
  return t;
}

// Starts from Date and then overwrites time_type, since the copy still says DATE and the clock
// fields would not count as part of the value.
MYSQL_TIME DateTime(unsigned y, unsigned m, unsigned d, unsigned h, unsigned mi, unsigned s) {
  MYSQL_TIME t = Date(y, m, d);
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.time_type = MYSQL_TIMESTAMP_DATETIME;
  return t;
}

// hour is not limited to 23: Time(true, 25, 1, 0) stands for -25:01:00, with the sign in neg and
// the date fields left at 0.
MYSQL_TIME Time(bool neg, unsigned h, unsigned mi, unsigned s) {
  MYSQL_TIME t{};
  t.neg = neg;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.time_type = MYSQL_TIMESTAMP_TIME;
  return t;
}

// One row of the table, as host values.
struct Values {
  int32_t id = 0;
  int8_t ti = 0;
  int16_t si = 0;
  int64_t bi = 0;
  uint64_t ub = 0;
  float f = 0;
  double d = 0;
  std::string dec;
  std::string s;
  std::string b;
  // The braces zero all three structs, so a fresh Values holds no indeterminate time fields.
  MYSQL_TIME dt{}, dtm{}, tm{};
};

class StmtRoundTripTest : public ServerTest {
 protected:
  // The base SetUp has to come first because server_ is used straight after it. A failed ASSERT_OK
  // here makes gtest skip the test body, so the test can dereference conn_ without checking it.
  void SetUp() override {
    ServerTest::SetUp();
    auto conn = server_->Connect();
    ASSERT_OK(conn);
    conn_.emplace(std::move(*conn));
    ASSERT_OK(conn_->Execute("CREATE DATABASE shop"));
    ASSERT_OK(conn_->Execute("USE shop"));
    // The column order is a contract with the test: the 14 placeholders of the INSERT and the
    // bindings in params follow it position by position. The last column, n, has no member in
    // Values and is filled with NULL.
    ASSERT_OK(conn_->Execute(
        "CREATE TABLE all_types (id INT PRIMARY KEY, ti TINYINT, si SMALLINT, bi BIGINT,"
        " ub BIGINT UNSIGNED, f FLOAT, d DOUBLE, dec_ DECIMAL(10,3), s VARCHAR(20), b BLOB,"
        " dt DATE, dtm DATETIME, tm TIME, n INT)"));
  }

  // Optional because the connection can be opened only in SetUp, after the fixture object has been
  // constructed.
  std::optional<Connection> conn_;
};

TEST_F(StmtRoundTripTest, EveryTypeGoesInAsAParameterAndComesBackThroughBindResult) {
  MYSQL_STMT* insert = mysql_stmt_init(conn_->raw());
  const std::string insert_sql = "INSERT INTO all_types VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  ASSERT_EQ(mysql_stmt_prepare(insert, insert_sql.data(), insert_sql.size()), 0)
      << mysql_stmt_error(insert);
  ASSERT_EQ(mysql_stmt_param_count(insert), 14u);

  // The rows sit at edges on purpose. -9000000000 does not fit in 32 bits, 18446744073709551615 is
  // 2^64-1 and needs the unsigned flag, and 127 and -32768 are limits of their types. The blob is
  // built with an explicit length of 3 because its first byte is NUL. Row 2 has an empty string,
  // which must come back as a non-NULL value of length 0.
  const std::vector<Values> rows = {
      {1, -5, 300, -9000000000LL, 18446744073709551615ULL, 1.5f, -2.25, "12.345",
       "h\xc3\xa9llo", std::string("\0\1\2", 3), Date(2024, 2, 29),
       DateTime(2024, 2, 29, 23, 59, 58), Time(true, 25, 1, 0)},
      {2, 127, -32768, 42, 7, -0.5f, 1e100, "-0.001", "", "blob", Date(1999, 12, 31),
       DateTime(2000, 1, 1, 0, 0, 0), Time(false, 0, 0, 1)},
  };
  // One set of bindings, re-executed with new values in the same buffers.
  Values in;
  my_bool null_flag = 1;
  // The entries for scalars and times point into in, so assigning a new row to in changes what the
  // next execute sends. The decimal, string and blob entries start with no buffer and get one
  // inside the loop.
  std::vector<MYSQL_BIND> params = {
      Bind(MYSQL_TYPE_LONG, &in.id),
      Bind(MYSQL_TYPE_TINY, &in.ti),
      Bind(MYSQL_TYPE_SHORT, &in.si),
      Bind(MYSQL_TYPE_LONGLONG, &in.bi),
      Bind(MYSQL_TYPE_LONGLONG, &in.ub, 0, true),
      Bind(MYSQL_TYPE_FLOAT, &in.f),
      Bind(MYSQL_TYPE_DOUBLE, &in.d),
      Bind(MYSQL_TYPE_NEWDECIMAL, nullptr),
      Bind(MYSQL_TYPE_STRING, nullptr),
      Bind(MYSQL_TYPE_BLOB, nullptr),
      Bind(MYSQL_TYPE_DATE, &in.dt),
      Bind(MYSQL_TYPE_DATETIME, &in.dtm),
      Bind(MYSQL_TYPE_TIME, &in.tm),
      Bind(MYSQL_TYPE_LONG, nullptr),
  };
  // The flag is 1, so the library sends NULL and does not read the null buffer of this parameter.
  params[13].is_null = &null_flag;
  for (const Values& v : rows) {
    in = v;
    // Assigning to in may reallocate a string's storage and usually changes its size, so pointer
    // and length are taken again for each row.
    params[7].buffer = in.dec.data();
    params[7].buffer_length = in.dec.size();
    params[8].buffer = in.s.data();
    params[8].buffer_length = in.s.size();
    params[9].buffer = in.b.data();
    params[9].buffer_length = in.b.size();
    // Binding is repeated per row because the library keeps its own copy of the MYSQL_BIND array.
    // Without this call the new pointers and lengths set just above would not reach it.
    ASSERT_FALSE(mysql_stmt_bind_param(insert, params.data())) << mysql_stmt_error(insert);
    ASSERT_EQ(mysql_stmt_execute(insert), 0) << mysql_stmt_error(insert);
    EXPECT_EQ(mysql_stmt_affected_rows(insert), 1u);
  }
  mysql_stmt_close(insert);

  MYSQL_STMT* select = mysql_stmt_init(conn_->raw());
  const std::string select_sql =
      "SELECT id, ti, si, bi, ub, f, d, dec_, s, b, dt, dtm, tm, n FROM all_types WHERE id = ?";
  ASSERT_EQ(mysql_stmt_prepare(select, select_sql.data(), select_sql.size()), 0)
      << mysql_stmt_error(select);
  ASSERT_EQ(mysql_stmt_field_count(select), 14u);
  int32_t wanted = 0;
  // Bound once for all later executions: the library reads wanted through its address at each
  // execute, so assigning to wanted is enough to change the key.
  MYSQL_BIND key = Bind(MYSQL_TYPE_LONG, &wanted);
  ASSERT_FALSE(mysql_stmt_bind_param(select, &key));

  Values out;
  // DECIMAL(10,3) needs at most 12 characters as text: a sign, 7 digits, the point and 3 digits. A
  // value too long for its buffer would make the fetch report truncation instead of 0.
  char dec[32], s[64], b[64];
  int32_t n = 0;
  // Both arrays run parallel to results by index, so lengths[7] belongs to dec_ and nulls[13] to
  // n. Each fetch rewrites them.
  unsigned long lengths[14] = {};
  my_bool nulls[14] = {};
  std::vector<MYSQL_BIND> results = {
      Bind(MYSQL_TYPE_LONG, &out.id),
      Bind(MYSQL_TYPE_TINY, &out.ti),
      Bind(MYSQL_TYPE_SHORT, &out.si),
      Bind(MYSQL_TYPE_LONGLONG, &out.bi),
      Bind(MYSQL_TYPE_LONGLONG, &out.ub, 0, true),
      Bind(MYSQL_TYPE_FLOAT, &out.f),
      Bind(MYSQL_TYPE_DOUBLE, &out.d),
      Bind(MYSQL_TYPE_STRING, dec, sizeof dec),  // decimals come as text
      Bind(MYSQL_TYPE_STRING, s, sizeof s),
      Bind(MYSQL_TYPE_BLOB, b, sizeof b),
      Bind(MYSQL_TYPE_DATE, &out.dt),
      Bind(MYSQL_TYPE_DATETIME, &out.dtm),
      Bind(MYSQL_TYPE_TIME, &out.tm),
      Bind(MYSQL_TYPE_LONG, &n),
  };
  // The pointers must be in place before mysql_stmt_bind_result, which copies the array.
  for (size_t i = 0; i < results.size(); ++i) {
    results[i].length = &lengths[i];
    results[i].is_null = &nulls[i];
  }
  ASSERT_FALSE(mysql_stmt_bind_result(select, results.data())) << mysql_stmt_error(select);

  // Re-executed with a new key each time.
  for (const Values& v : rows) {
    SCOPED_TRACE("row " + std::to_string(v.id));
    wanted = v.id;
    ASSERT_EQ(mysql_stmt_execute(select), 0) << mysql_stmt_error(select);
    // Buffers the whole result on the client, which is what makes the row count below available
    // before any row is fetched.
    ASSERT_EQ(mysql_stmt_store_result(select), 0) << mysql_stmt_error(select);
    ASSERT_EQ(mysql_stmt_num_rows(select), 1u);
    ASSERT_EQ(mysql_stmt_fetch(select), 0) << mysql_stmt_error(select);
    // The first 13 columns hold values in both rows, and the empty string of row 2 must not be
    // mistaken for NULL. Only n, at index 13, is NULL.
    for (size_t i = 0; i < 13; ++i) EXPECT_FALSE(nulls[i]) << "column " << i;
    EXPECT_TRUE(nulls[13]);
    EXPECT_EQ(out.id, v.id);
    EXPECT_EQ(out.ti, v.ti);
    EXPECT_EQ(out.si, v.si);
    EXPECT_EQ(out.bi, v.bi);
    EXPECT_EQ(out.ub, v.ub);
    EXPECT_FLOAT_EQ(out.f, v.f);
    EXPECT_DOUBLE_EQ(out.d, v.d);
    // The fetched length decides where the value ends, not a NUL byte. The blob of row 1 starts
    // with NUL and would compare as empty if it were read as a C string.
    EXPECT_EQ(std::string(dec, lengths[7]), v.dec);
    EXPECT_EQ(std::string(s, lengths[8]), v.s);
    EXPECT_EQ(std::string(b, lengths[9]), v.b);
    EXPECT_EQ(out.dt.year, v.dt.year);
    EXPECT_EQ(out.dt.month, v.dt.month);
    EXPECT_EQ(out.dt.day, v.dt.day);
    EXPECT_EQ(out.dtm.day, v.dtm.day);
    EXPECT_EQ(out.dtm.hour, v.dtm.hour);
    EXPECT_EQ(out.dtm.minute, v.dtm.minute);
    EXPECT_EQ(out.dtm.second, v.dtm.second);
    EXPECT_EQ(out.tm.neg, v.tm.neg);
    EXPECT_EQ(out.tm.hour, v.tm.hour);
    EXPECT_EQ(out.tm.minute, v.tm.minute);
    EXPECT_EQ(out.tm.second, v.tm.second);
    EXPECT_EQ(mysql_stmt_fetch(select), MYSQL_NO_DATA);
    // Releases the buffered rows so that the statement can be executed again in the next pass.
    mysql_stmt_free_result(select);
  }
  // A key with no row: an empty result, and the statement still works.
  wanted = 99;
  ASSERT_EQ(mysql_stmt_execute(select), 0) << mysql_stmt_error(select);
  EXPECT_EQ(mysql_stmt_fetch(select), MYSQL_NO_DATA);
  // After the loop out.bi still holds 42 from row 2, so reading -9000000000 below shows that this
  // fetch really wrote row 1 into the old bindings.
  wanted = 1;
  ASSERT_EQ(mysql_stmt_execute(select), 0) << mysql_stmt_error(select);
  ASSERT_EQ(mysql_stmt_fetch(select), 0);
  EXPECT_EQ(out.bi, -9000000000LL);
  mysql_stmt_close(select);
}

}  // namespace
}  // namespace brenvik::e2e
