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

// Compares the metadata a server announces for result columns with fixed expectations, and then
// reads the rows to see that the cells fit it. The fixture fills pay and bits in database dt over
// conn_, and the tests add the tables, functions, variables or views they need on the same
// connection. Prepared tests follow one path: prepare, look at the metadata, execute, bind the
// output, fetch until the rows end, close. Results read unbuffered have to be drained before the
// connection takes its next statement, which the fetch loops see to.
constexpr int kRows = 1300;
// The first 1,200 rows hold multiples of 100 cents; the rest do not.
constexpr int kWholeRows = 1200;

class DeclaredTypesTest : public ServerTest {
 protected:
  // The USE stays in force on conn_, which is why the tests can name tables without a database.
  // The values 21 and 300 in bits need 5 and 9 bits, so the second one spills into a second byte.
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
    // All rows go in as one statement: the first pass writes the INSERT head and later passes a
    // comma before their row.
    std::string insert;
    for (int id = 1; id <= kRows; ++id) {
      // Row 1200 has 120000 cents and is a whole 1200.00; row 1201 has 120150, written as 1201.50
      // for c and 1201.5 for d. The last row is (1300, 130050, 1300.50, 1300.5, 1300).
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

// One query and what its second column must be. The queries sort by their first column, so the
// first and last cells belong to ids 1 and 1300: cents / 100 there is 100 / 100 = 1.0000 and
// 130050 / 100 = 1300.5000. The UNION still yields 1300 rows, because bits holds only id 1 and the
// second arm supplies 2 to 1300.
struct Case {
  const char* sql;
  enum_field_types type;
  // A division adds four decimals to those of its left operand, so an INT gives 4. For a DOUBLE,
  // MySQL reports 31, its mark for a number of decimals that is not fixed.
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

// Runs the cases as plain queries and checks the field list while the rows are still unread, then
// walks the rows to catch a failure after row 1200.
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
      // The counter is tested before it is raised, so only the first row sets first, while last is
      // overwritten until the loop ends.
      if (rows++ == 0) first = row[1];
      last = row[1];
    }
    // With an unbuffered result a null row means either the end or an error, and only the error
    // number tells them apart.
    EXPECT_EQ(mysql_errno(raw), 0u) << c.sql << ": " << mysql_error(raw);
    EXPECT_EQ(rows, kRows) << c.sql;
    EXPECT_EQ(first, c.first) << c.sql;
    EXPECT_EQ(last, c.last) << c.sql;
    mysql_free_result(res);
  }
}

// Asks for the metadata twice, before and after the execute, and expects the same type both times.
// The rows are then fetched to the end, so that a cell which does not fit the announced type would
// surface as an error or a wrong text.
TEST_F(DeclaredTypesTest, PrepareAndExecuteAnnounceOneType) {
  for (const Case& c : kCases) {
    MYSQL_STMT* stmt = mysql_stmt_init(conn_->raw());
    ASSERT_EQ(mysql_stmt_prepare(stmt, c.sql, strlen(c.sql)), 0) << mysql_stmt_error(stmt);
    MYSQL_RES* prepared = mysql_stmt_result_metadata(stmt);
    ASSERT_NE(prepared, nullptr) << c.sql;
    EXPECT_EQ(mysql_fetch_fields(prepared)[1].type, c.type) << c.sql << " at PREPARE";
    EXPECT_EQ(mysql_fetch_fields(prepared)[1].decimals, c.decimals) << c.sql << " at PREPARE";
    // Each metadata call hands out a result of its own, so this one is freed here and the one
    // taken after the execute separately.
    mysql_free_result(prepared);
    ASSERT_EQ(mysql_stmt_execute(stmt), 0) << c.sql << ": " << mysql_stmt_error(stmt);
    MYSQL_RES* executed = mysql_stmt_result_metadata(stmt);
    ASSERT_NE(executed, nullptr) << c.sql;
    EXPECT_EQ(mysql_fetch_fields(executed)[1].type, c.type) << c.sql << " at EXECUTE";
    mysql_free_result(executed);
    char cell[64] = {};
    unsigned long length = 0;
    int64_t id = 0;
    // The first column is an INT in all the cases and the client widens it to 64 bits. The second
    // is taken as text, so that trailing zeros such as those of 1300.5000 can be compared.
    MYSQL_BIND out[2] = {Bind(MYSQL_TYPE_LONGLONG, &id), Bind(MYSQL_TYPE_STRING, cell, sizeof cell)};
    out[1].length = &length;
    ASSERT_FALSE(mysql_stmt_bind_result(stmt, out)) << mysql_stmt_error(stmt);
    int rows = 0;
    std::string first, last;
    int r = 0;
    while ((r = mysql_stmt_fetch(stmt)) == 0) {
      // The next fetch writes over the same buffer and length, so the cell is copied out before
      // the loop goes on.
      const std::string got(cell, length);
      if (rows++ == 0) first = got;
      last = got;
    }
    // An error or a truncated cell ends the loop too; only MYSQL_NO_DATA means that the rows ran
    // out.
    EXPECT_EQ(r, MYSQL_NO_DATA) << c.sql << ": " << mysql_stmt_error(stmt);
    EXPECT_EQ(rows, kRows) << c.sql;
    if (c.type != MYSQL_TYPE_DOUBLE) {  // a double's text form is the client's
      EXPECT_EQ(first, c.first) << c.sql;
      EXPECT_EQ(last, c.last) << c.sql;
    }
    mysql_stmt_close(stmt);
  }
}

// A UNION's column is the aggregate of its arms at PREPARE as at EXECUTE,
// and the DATE arm's cell comes in that type.
TEST_F(DeclaredTypesTest, UnionOfDateAndDatetimeIsDatetimeAtPrepare) {
  for (const char* sql : {"CREATE TABLE dd (id INT PRIMARY KEY, dt DATE, dtt DATETIME(6))",
                          "INSERT INTO dd VALUES (1, '2024-01-15', '2024-01-15 10:30:00.5')"}) {
    ASSERT_OK(conn_->Execute(sql)) << sql;
  }
  const std::string sql = "SELECT dt FROM dd UNION ALL SELECT dtt FROM dd";
  MYSQL_STMT* stmt = mysql_stmt_init(conn_->raw());
  ASSERT_EQ(mysql_stmt_prepare(stmt, sql.data(), sql.size()), 0) << mysql_stmt_error(stmt);
  MYSQL_RES* prepared = mysql_stmt_result_metadata(stmt);
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(mysql_fetch_fields(prepared)[0].type, MYSQL_TYPE_DATETIME);
  // DATE has no fraction and DATETIME(6) has six digits, and the common type takes the larger of
  // the two.
  EXPECT_EQ(mysql_fetch_fields(prepared)[0].decimals, 6u);
  mysql_free_result(prepared);
  ASSERT_EQ(mysql_stmt_execute(stmt), 0) << mysql_stmt_error(stmt);
  MYSQL_RES* executed = mysql_stmt_result_metadata(stmt);
  ASSERT_NE(executed, nullptr);
  EXPECT_EQ(mysql_fetch_fields(executed)[0].type, MYSQL_TYPE_DATETIME);
  mysql_free_result(executed);
  MYSQL_TIME t{};
  // One DATETIME buffer serves both arms. The cell from the DATE arm has to arrive with a zero
  // time, and t is refilled on each fetch.
  MYSQL_BIND out = Bind(MYSQL_TYPE_DATETIME, &t, sizeof t);
  ASSERT_FALSE(mysql_stmt_bind_result(stmt, &out)) << mysql_stmt_error(stmt);
  std::vector<std::string> got;
  while (mysql_stmt_fetch(stmt) == 0) {
    // The numbers are joined without padding and the seconds are left out, so midnight reads
    // 0:0.0. The fraction is in microseconds, which makes .5 come out as 500000.
    got.push_back(std::to_string(t.year) + "-" + std::to_string(t.month) + "-" +
                  std::to_string(t.day) + " " + std::to_string(t.hour) + ":" +
                  std::to_string(t.minute) + "." + std::to_string(t.second_part));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"2024-1-15 0:0.0", "2024-1-15 10:30.500000"}));
  mysql_stmt_close(stmt);
}

// A placeholder compared with a date column reads as a date whatever it is
// bound as: a DATETIME at midnight, a text, a number; through an index and
// through a scan alike.
TEST_F(DeclaredTypesTest, PlaceholdersCompareWithDatesAsDates) {
  // Both tables hold the same two rows, but only dk has a key on dt, so the same lookups run once
  // with an index available and once without.
  for (const char* sql : {"CREATE TABLE dk (id INT PRIMARY KEY, dt DATE, KEY (dt))",
                          "CREATE TABLE ds (id INT PRIMARY KEY, dt DATE)",
                          "INSERT INTO dk VALUES (1, '2024-01-15'), (2, '2024-01-16')",
                          "INSERT INTO ds SELECT * FROM dk"}) {
    ASSERT_OK(conn_->Execute(sql)) << sql;
  }
  for (const char* table : {"dk", "ds"}) {
    const std::string sql = std::string("SELECT id FROM ") + table + " WHERE dt = ?";
    MYSQL_STMT* stmt = mysql_stmt_init(conn_->raw());
    ASSERT_EQ(mysql_stmt_prepare(stmt, sql.data(), sql.size()), 0) << mysql_stmt_error(stmt);
    // Executes the one prepared statement again with a new parameter, whose type may differ from
    // the last. The MYSQL_BIND is a copy but its buffer still belongs to the caller. EXPECT is
    // used because the lambda returns a value, and a failing ASSERT would need a plain return.
    auto run = [&](MYSQL_BIND param) {
      EXPECT_FALSE(mysql_stmt_bind_param(stmt, &param)) << mysql_stmt_error(stmt);
      EXPECT_EQ(mysql_stmt_execute(stmt), 0) << mysql_stmt_error(stmt);
      int32_t id = 0;
      MYSQL_BIND out = Bind(MYSQL_TYPE_LONG, &id);
      EXPECT_FALSE(mysql_stmt_bind_result(stmt, &out)) << mysql_stmt_error(stmt);
      std::vector<int32_t> ids;
      while (mysql_stmt_fetch(stmt) == 0) ids.push_back(id);
      // Ends this result so that the same statement can be bound and executed again by the next
      // call.
      mysql_stmt_free_result(stmt);
      return ids;
    };
    // The braces zero the time fields, so only the date has to be set; 16 January is the row with
    // id 2.
    MYSQL_TIME midnight{};
    midnight.year = 2024;
    midnight.month = 1;
    midnight.day = 16;
    midnight.time_type = MYSQL_TIMESTAMP_DATETIME;
    EXPECT_EQ(run(Bind(MYSQL_TYPE_DATETIME, &midnight, sizeof midnight)), std::vector<int32_t>{2})
        << table;
    // The array size counts the closing NUL, which is not part of the value, hence the minus one.
    // The zero time must not keep the text from matching 15 January, id 1.
    char text[] = "2024-01-15 00:00:00";
    EXPECT_EQ(run(Bind(MYSQL_TYPE_STRING, text, sizeof text - 1)), std::vector<int32_t>{1}) << table;
    // The digits read as year, month and day: 2024, 01, 16.
    int64_t number = 20240116;
    EXPECT_EQ(run(Bind(MYSQL_TYPE_LONGLONG, &number)), std::vector<int32_t>{2}) << table;
    mysql_stmt_close(stmt);
  }
}

// Reads the same BIT row as text and then through a prepared GROUP BY, where MAX(b12) must still
// be a BIT and not turn into a number.
TEST_F(DeclaredTypesTest, BitIsTypeSixteenAndItsBytes) {
  // The high byte comes first: 21 is 0x15 and fits one byte, while 300 = 1 * 256 + 44 is 0x01
  // 0x2c. The explicit sizes build the strings from raw bytes rather than up to a NUL.
  const std::string want5("\x15", 1), want12("\x01\x2c", 2);
  MYSQL* raw = conn_->raw();
  ASSERT_EQ(mysql_query(raw, "SELECT b5, b12 FROM bits"), 0) << mysql_error(raw);
  MYSQL_RES* res = mysql_store_result(raw);
  ASSERT_NE(res, nullptr);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  EXPECT_EQ(fields[0].type, MYSQL_TYPE_BIT);
  // For BIT the announced length counts bits, not bytes: 5 and 12, though the cells take one and
  // two bytes.
  EXPECT_EQ(fields[0].length, 5u);
  EXPECT_EQ(fields[1].length, 12u);
  MYSQL_ROW row = mysql_fetch_row(res);
  // BIT cells are raw bytes that may contain a zero, so their size comes from the lengths of the
  // current row and not from a terminator.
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
  // A BLOB buffer takes the bytes as they were sent, with no conversion to digits.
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

// Variables, stored functions and the rest of the function table are typed
// before the first row as the reference types them (wire type, length,
// decimals, binary or text, unsigned), alike in the text protocol, at
// PREPARE and at EXECUTE. The figures are the reference server's.
TEST_F(DeclaredTypesTest, VariablesFunctionsAndBuiltInsAreTypedAsTheReference) {
  // The session variables live on this connection, so the statements below have to run on it as
  // well. Each function has a different return type, and its declaration, not the literal it
  // returns, decides the expected one: f1 gives back an INT argument as DECIMAL(8,3).
  for (const char* sql :
       {"SET @i = 5", "SET @f = 1e0",
        "CREATE FUNCTION f1(x INT) RETURNS DECIMAL(8,3) DETERMINISTIC RETURN x",
        "CREATE FUNCTION f2() RETURNS VARCHAR(10) DETERMINISTIC RETURN 'hi'",
        "CREATE FUNCTION f3() RETURNS INT DETERMINISTIC RETURN 3",
        "CREATE FUNCTION f4() RETURNS DATE DETERMINISTIC RETURN '2024-01-01'",
        "CREATE FUNCTION f5() RETURNS BIGINT UNSIGNED DETERMINISTIC RETURN 3",
        "CREATE FUNCTION f6() RETURNS DOUBLE DETERMINISTIC RETURN 3"}) {
    ASSERT_OK(conn_->Execute(sql)) << sql;
  }
  struct Typed {
    const char* expr;
    enum_field_types type;
    // Length is in bytes for text, at four per character: VARCHAR(10) gives 40, the 32 digits of
    // MD5 give 128, and CONCAT(cents, c) gives (11 + 12) * 4 = 92. A DECIMAL counts its digits
    // plus a sign and, if it has decimals, a point: DECIMAL(8,3) gives 8 + 2 = 10.
    unsigned long length;
    unsigned decimals;
    bool binary;
    bool is_unsigned;
  };
  const Typed cases[] = {
      {"@i", MYSQL_TYPE_LONGLONG, 20, 0, true, false},
      {"@i + 1", MYSQL_TYPE_LONGLONG, 21, 0, true, false},
      {"@f", MYSQL_TYPE_DOUBLE, 23, 31, true, false},
      {"f1(id)", MYSQL_TYPE_NEWDECIMAL, 10, 3, true, false},
      {"f1(id) + 1", MYSQL_TYPE_NEWDECIMAL, 11, 3, true, false},
      {"f2()", MYSQL_TYPE_VAR_STRING, 40, 0, false, false},
      {"f3()", MYSQL_TYPE_LONG, 11, 0, true, false},
      {"f4()", MYSQL_TYPE_DATE, 10, 0, true, false},
      {"f5()", MYSQL_TYPE_LONGLONG, 20, 0, true, true},
      {"f6()", MYSQL_TYPE_DOUBLE, 22, 31, true, false},
      {"NOW(3)", MYSQL_TYPE_DATETIME, 23, 3, true, false},
      {"CURTIME(2)", MYSQL_TYPE_TIME, 13, 2, true, false},
      {"CURDATE()", MYSQL_TYPE_DATE, 10, 0, true, false},
      {"MD5(c)", MYSQL_TYPE_VAR_STRING, 128, 0, false, false},
      {"UPPER(5)", MYSQL_TYPE_VAR_STRING, 4, 0, false, false},
      {"CONCAT(cents, c)", MYSQL_TYPE_VAR_STRING, 92, 0, false, false},
      {"DATABASE()", MYSQL_TYPE_VAR_STRING, 256, 0, false, false},
      {"123456789012345678901234", MYSQL_TYPE_NEWDECIMAL, 25, 0, true, false},
      {"12345678901234567890", MYSQL_TYPE_LONGLONG, 20, 0, true, true},
      {"0x41", MYSQL_TYPE_VAR_STRING, 1, 0, true, false},
      {"'1' + '2'", MYSQL_TYPE_DOUBLE, 23, 31, true, false},
      {"SUM(cents) + 1", MYSQL_TYPE_NEWDECIMAL, 34, 0, true, false},
      {"COUNT(*) * 2", MYSQL_TYPE_LONGLONG, 22, 0, true, false},
      {"MAX(cents) + 1", MYSQL_TYPE_LONGLONG, 12, 0, true, false},
      {"AVG(cents) + 1", MYSQL_TYPE_NEWDECIMAL, 17, 4, true, false},
      {"MIN(c) * 2", MYSQL_TYPE_NEWDECIMAL, 13, 2, true, false},
  };
  auto check = [](const MYSQL_FIELD& f, const Typed& c, const char* where) {
    EXPECT_EQ(f.type, c.type) << c.expr << where;
    EXPECT_EQ(f.length, c.length) << c.expr << where;
    EXPECT_EQ(f.decimals, c.decimals) << c.expr << where;
    // Character set 63 is MySQL's binary one, which numbers and dates carry too; 0x41 is a
    // VAR_STRING that differs from ordinary text by this mark.
    EXPECT_EQ(f.charsetnr == 63, c.binary) << c.expr << where;
    EXPECT_EQ((f.flags & UNSIGNED_FLAG) != 0, c.is_unsigned) << c.expr << where;
  };
  MYSQL* raw = conn_->raw();
  // Sends the same text as a query and as a prepared statement, so the three checks hold one
  // expression to one set of figures.
  for (const Typed& c : cases) {
    const std::string sql = std::string("SELECT ") + c.expr + " FROM pay WHERE id < 3";
    ASSERT_EQ(mysql_query(raw, sql.c_str()), 0) << sql << ": " << mysql_error(raw);
    MYSQL_RES* res = mysql_store_result(raw);
    ASSERT_NE(res, nullptr) << sql;
    check(mysql_fetch_fields(res)[0], c, " (text protocol)");
    mysql_free_result(res);

    MYSQL_STMT* stmt = mysql_stmt_init(raw);
    ASSERT_EQ(mysql_stmt_prepare(stmt, sql.data(), sql.size()), 0) << mysql_stmt_error(stmt);
    MYSQL_RES* prepared = mysql_stmt_result_metadata(stmt);
    ASSERT_NE(prepared, nullptr) << sql;
    check(mysql_fetch_fields(prepared)[0], c, " at PREPARE");
    mysql_free_result(prepared);
    ASSERT_EQ(mysql_stmt_execute(stmt), 0) << sql << ": " << mysql_stmt_error(stmt);
    MYSQL_RES* executed = mysql_stmt_result_metadata(stmt);
    ASSERT_NE(executed, nullptr) << sql;
    check(mysql_fetch_fields(executed)[0], c, " at EXECUTE");
    mysql_free_result(executed);
    // No output is bound, because only the metadata matters here; this still pulls in the rows, so
    // an error while they are sent is noticed before the close.
    ASSERT_EQ(mysql_stmt_store_result(stmt), 0) << sql << ": " << mysql_stmt_error(stmt);
    mysql_stmt_close(stmt);
  }
}

// A variable typed as a BIGINT when the statement starts and set to a text
// part-way (by a function called on each row) neither fails the statement
// nor changes the type: its cells are converted, in both protocols, as the
// reference converts them.
TEST_F(DeclaredTypesTest, AVariableSetToATextPartWayKeepsItsType) {
  for (const char* sql :
       {"SET @v = 5",
        "CREATE FUNCTION setv(x INT) RETURNS INT DETERMINISTIC BEGIN SET @v = 'word'; RETURN x; END"}) {
    ASSERT_OK(conn_->Execute(sql)) << sql;
  }
  // @v stands before setv(id) in the select list, so row 1 reads 5 before the function changes it.
  // Later rows find 'word', which as a BIGINT is 0.
  const std::string sql = "SELECT id, @v, setv(id) FROM pay ORDER BY id";
  MYSQL* raw = conn_->raw();
  ASSERT_EQ(mysql_query(raw, sql.c_str()), 0) << mysql_error(raw);
  MYSQL_RES* res = mysql_use_result(raw);
  ASSERT_NE(res, nullptr) << mysql_error(raw);
  EXPECT_EQ(mysql_fetch_fields(res)[1].type, MYSQL_TYPE_LONGLONG);
  std::vector<std::string> cells;
  while (MYSQL_ROW row = mysql_fetch_row(res)) cells.emplace_back(row[1]);
  EXPECT_EQ(mysql_errno(raw), 0u) << mysql_error(raw);
  mysql_free_result(res);
  // This stops the test on a wrong count, and so keeps front() and back() off an empty vector.
  ASSERT_EQ(cells.size(), static_cast<size_t>(kRows));
  EXPECT_EQ(cells.front(), "5");
  EXPECT_EQ(cells.back(), "0");

  // The text run left 'word' in the variable. It has to be a number again before the prepare,
  // since the column takes its type from what the variable holds then.
  ASSERT_OK(conn_->Execute("SET @v = 5"));
  MYSQL_STMT* stmt = mysql_stmt_init(raw);
  ASSERT_EQ(mysql_stmt_prepare(stmt, sql.data(), sql.size()), 0) << mysql_stmt_error(stmt);
  ASSERT_EQ(mysql_stmt_execute(stmt), 0) << mysql_stmt_error(stmt);
  // v starts at -1, which is neither expected value, so a fetch that wrote nothing would not pass
  // for a 5 or a 0.
  int64_t id = 0, v = -1, same = 0;
  MYSQL_BIND out[3] = {Bind(MYSQL_TYPE_LONGLONG, &id), Bind(MYSQL_TYPE_LONGLONG, &v),
                       Bind(MYSQL_TYPE_LONGLONG, &same)};
  ASSERT_FALSE(mysql_stmt_bind_result(stmt, out)) << mysql_stmt_error(stmt);
  int rows = 0, r = 0;
  std::vector<int64_t> values;
  while ((r = mysql_stmt_fetch(stmt)) == 0) {
    ++rows;
    values.push_back(v);
  }
  EXPECT_EQ(r, MYSQL_NO_DATA) << mysql_stmt_error(stmt);
  EXPECT_EQ(rows, kRows);
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.front(), 5);
  EXPECT_EQ(values.back(), 0);
  mysql_stmt_close(stmt);
}

// A view's computed columns are described with the types their rows are
// announced with: DESCRIBE, SHOW COLUMNS and INFORMATION_SCHEMA.COLUMNS ask
// the same typing as a SELECT.
TEST_F(DeclaredTypesTest, AViewDescribesItsComputedColumnsAsTheyAreAnnounced) {
  for (const char* sql :
       {"CREATE FUNCTION f1(x INT) RETURNS DECIMAL(8,3) DETERMINISTIC RETURN x",
        "CREATE VIEW vt AS SELECT id, f1(id) AS fd, '1' + cents AS vi, CONCAT(cents, c) AS cc, "
        "NOW(3) AS n3 FROM pay"}) {
    ASSERT_OK(conn_->Execute(sql)) << sql;
  }
  MYSQL* raw = conn_->raw();
  // Returns the second column of each row, which is where DESCRIBE and SHOW COLUMNS put the type.
  // The INFORMATION_SCHEMA query selects the name first to fit the same shape. Without a result it
  // returns an empty list, so the comparison fails and no null is read.
  auto column_types = [&](const std::string& sql) {
    EXPECT_EQ(mysql_query(raw, sql.c_str()), 0) << sql << ": " << mysql_error(raw);
    MYSQL_RES* res = mysql_store_result(raw);
    std::vector<std::string> types;
    if (res == nullptr) return types;
    while (MYSQL_ROW row = mysql_fetch_row(res)) types.emplace_back(row[1]);
    mysql_free_result(res);
    return types;
  };
  // In the order of the view's columns. The varchar counts characters, 11 for the INT plus 12 for
  // the DECIMAL(10,2), and a text added to a number makes a double.
  const std::vector<std::string> want = {"int(11)", "decimal(8,3)", "double", "varchar(23)",
                                         "datetime(3)"};
  EXPECT_EQ(column_types("DESCRIBE vt"), want);
  EXPECT_EQ(column_types("SHOW COLUMNS FROM vt"), want);
  EXPECT_EQ(column_types("SELECT COLUMN_NAME, COLUMN_TYPE FROM INFORMATION_SCHEMA.COLUMNS WHERE "
                         "TABLE_SCHEMA = 'dt' AND TABLE_NAME = 'vt' ORDER BY ORDINAL_POSITION"),
            want);
  ASSERT_EQ(mysql_query(raw, "SELECT fd, vi, cc, n3 FROM vt WHERE id = 1"), 0) << mysql_error(raw);
  MYSQL_RES* res = mysql_store_result(raw);
  ASSERT_NE(res, nullptr);
  MYSQL_FIELD* f = mysql_fetch_fields(res);
  EXPECT_EQ(f[0].type, MYSQL_TYPE_NEWDECIMAL);
  EXPECT_EQ(f[0].decimals, 3u);
  EXPECT_EQ(f[1].type, MYSQL_TYPE_DOUBLE);
  EXPECT_EQ(f[2].type, MYSQL_TYPE_VAR_STRING);
  EXPECT_EQ(f[3].type, MYSQL_TYPE_DATETIME);
  EXPECT_EQ(f[3].decimals, 3u);
  MYSQL_ROW row = mysql_fetch_row(res);
  ASSERT_NE(row, nullptr);
  // Row 1 has 100 cents and c = 1.00: f1(1) takes three decimals, '1' + 100 is 101, and CONCAT
  // joins "100" and "1.00". The value of n3 depends on the clock, so only its type and decimals
  // are checked.
  EXPECT_STREQ(row[0], "1.000");
  EXPECT_STREQ(row[1], "101");
  EXPECT_STREQ(row[2], "1001.00");
  mysql_free_result(res);
}

}  // namespace
}  // namespace brenvik::e2e
