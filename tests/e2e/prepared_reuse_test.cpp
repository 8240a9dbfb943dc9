// One prepared statement executed many times through Connector/C: new
// values of every kind each time, tables dropped and altered between
// executes, rights revoked between executes, the statement filter at
// prepare, and what the binary log receives. The writes (INSERT, REPLACE,
// UPDATE, DELETE) are judged against the same statement prepared afresh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"
#include "e2e/test_server.h"

namespace brenvik::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// One parameter value: nullopt is NULL; `type` says how it is bound.
struct Param {
  enum_field_types type = MYSQL_TYPE_NULL;
  std::optional<std::string> text;  // the bytes of a string, blob or decimal
  int64_t number = 0;               // MYSQL_TYPE_LONGLONG
  MYSQL_TIME time{};                // MYSQL_TYPE_DATE
};

Param Int(int64_t v) { return {MYSQL_TYPE_LONGLONG, std::string(), v, {}}; }
Param Text(std::string v) { return {MYSQL_TYPE_STRING, std::move(v), 0, {}}; }
Param Blob(std::string v) { return {MYSQL_TYPE_BLOB, std::move(v), 0, {}}; }
Param Decimal(std::string v) { return {MYSQL_TYPE_NEWDECIMAL, std::move(v), 0, {}}; }
Param Null() { return {MYSQL_TYPE_NULL, std::nullopt, 0, {}}; }
Param Date(unsigned y, unsigned m, unsigned d) {
  Param p{MYSQL_TYPE_DATE, std::string(), 0, {}};
  p.time.year = y;
  p.time.month = m;
  p.time.day = d;
  p.time.time_type = MYSQL_TIMESTAMP_DATE;
  return p;
}

// A prepared statement of a connection, closed on destruction.
class Stmt {
 public:
  explicit Stmt(MYSQL* mysql) : stmt_(mysql_stmt_init(mysql)) {}
  ~Stmt() { mysql_stmt_close(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // The error number of the prepare, 0 on success.
  unsigned Prepare(const std::string& sql) {
    if (mysql_stmt_prepare(stmt_, sql.data(), sql.size()) == 0) return 0;
    return mysql_stmt_errno(stmt_);
  }

  // Binds `params` (which must outlive the call), executes, and fetches
  // every row with each column read as text. The error number of the
  // execute or fetch, 0 on success.
  unsigned Run(std::vector<Param>& params) {
    rows_.clear();
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<my_bool> nulls(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      Param& p = params[i];
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      b.buffer_type = p.type;
      nulls[i] = p.type == MYSQL_TYPE_NULL;
      b.is_null = &nulls[i];
      if (p.type == MYSQL_TYPE_LONGLONG) {
        b.buffer = &p.number;
      } else if (p.type == MYSQL_TYPE_DATE) {
        b.buffer = &p.time;
      } else if (p.text.has_value()) {
        b.buffer = p.text->data();
        lengths[i] = p.text->size();
        b.buffer_length = p.text->size();
        b.length = &lengths[i];
      }
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt_, binds.data())) {
      return mysql_stmt_errno(stmt_);
    }
    if (mysql_stmt_execute(stmt_) != 0) return mysql_stmt_errno(stmt_);
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_);
    if (meta == nullptr) return 0;  // no result set
    const unsigned columns = mysql_num_fields(meta);
    mysql_free_result(meta);
    std::vector<MYSQL_BIND> out(columns);
    std::vector<std::vector<char>> buffers(columns, std::vector<char>(256));
    std::vector<my_bool> out_nulls(columns);
    std::vector<unsigned long> out_lengths(columns);
    for (unsigned i = 0; i < columns; ++i) {
      std::memset(&out[i], 0, sizeof out[i]);
      out[i].buffer_type = MYSQL_TYPE_STRING;
      out[i].buffer = buffers[i].data();
      out[i].buffer_length = buffers[i].size();
      out[i].is_null = &out_nulls[i];
      out[i].length = &out_lengths[i];
    }
    if (mysql_stmt_bind_result(stmt_, out.data())) return mysql_stmt_errno(stmt_);
    for (;;) {
      int fetched = mysql_stmt_fetch(stmt_);
      if (fetched == MYSQL_NO_DATA) break;
      if (fetched == 1) return mysql_stmt_errno(stmt_);
      Row row;
      for (unsigned i = 0; i < columns; ++i) {
        if (out_nulls[i]) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(buffers[i].data(), out_lengths[i]));
        }
      }
      rows_.push_back(std::move(row));
    }
    return 0;
  }
  unsigned Run(std::vector<Param>&& params) { return Run(params); }

  const std::vector<Row>& rows() const { return rows_; }
  uint64_t affected_rows() { return mysql_stmt_affected_rows(stmt_); }

 private:
  MYSQL_STMT* stmt_;
  std::vector<Row> rows_;
};

class PreparedReuseTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    auto root = server_->Connect();
    ASSERT_OK(root);
    root_.emplace(std::move(*root));
    for (const char* sql : {
             "CREATE DATABASE shop",
             "USE shop",
             "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(40), price DECIMAL(10,2),"
             " made DATE, data BLOB)",
         }) {
      ASSERT_OK(root_->Execute(sql));
    }
  }
  void TearDown() override {
    root_.reset();
    ServerTest::TearDown();
  }

  std::optional<Connection> root_;
};

TEST_F(PreparedReuseTest, EachExecuteReadsItsOwnValues) {
  Stmt insert(root_->raw());
  ASSERT_EQ(insert.Prepare("INSERT INTO items VALUES (?, ?, ?, ?, ?)"), 0u);
  const std::string zeros("a\0b\\'\"", 6);
  struct Case {
    int64_t id;
    Param name, price, made, data;
    Row row;  // as SELECT returns it
  };
  std::vector<Case> cases = {
      {1, Text("plain"), Decimal("1.50"), Date(2024, 2, 29), Blob("xyz"),
       {"1", "plain", "1.50", "2024-02-29", "xyz"}},
      {2, Text("O'Brien's \"best\""), Decimal("-0.05"), Date(1999, 12, 31), Blob(zeros),
       {"2", "O'Brien's \"best\"", "-0.05", "1999-12-31", zeros}},
      {3, Text("back\\slash \\' ?"), Null(), Null(), Null(),
       {"3", "back\\slash \\' ?", std::nullopt, std::nullopt, std::nullopt}},
      {4, Text("'); DROP TABLE items; --"), Decimal("12345678.99"), Date(2000, 1, 1),
       Blob(""), {"4", "'); DROP TABLE items; --", "12345678.99", "2000-01-01", ""}},
      {5, Null(), Decimal("0"), Date(2024, 1, 1), Blob("\xff\xfe"),
       {"5", std::nullopt, "0.00", "2024-01-01", "\xff\xfe"}},
  };
  for (Case& c : cases) {
    ASSERT_EQ(insert.Run({Int(c.id), c.name, c.price, c.made, c.data}), 0u) << c.id;
    EXPECT_EQ(insert.affected_rows(), 1u);
  }

  // The same statement with each key in turn, then keys it does not find.
  Stmt by_id(root_->raw());
  ASSERT_EQ(by_id.Prepare("SELECT id, name, price, made, data FROM items WHERE id = ?"), 0u);
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      ASSERT_EQ(by_id.Run({Int(c.id)}), 0u);
      EXPECT_THAT(by_id.rows(), ElementsAre(c.row)) << c.id;
    }
  }
  ASSERT_EQ(by_id.Run({Int(99)}), 0u);
  EXPECT_TRUE(by_id.rows().empty());
  ASSERT_EQ(by_id.Run({Null()}), 0u);
  EXPECT_TRUE(by_id.rows().empty());
  ASSERT_EQ(by_id.Run({Text("2")}), 0u);
  EXPECT_THAT(by_id.rows(), ElementsAre(cases[1].row));

  // A key range with new bounds each time: integers, NULL, texts and
  // decimals (which compare as numbers), reversed and huge bounds.
  Stmt by_range(root_->raw());
  ASSERT_EQ(by_range.Prepare("SELECT id FROM items WHERE id BETWEEN ? AND ?"), 0u);
  struct Range {
    Param low, high;
    std::vector<Row> ids;
  };
  const std::vector<Range> ranges = {
      {Int(2), Int(4), {{"2"}, {"3"}, {"4"}}},
      {Int(4), Int(2), {}},
      {Int(5), Int(5), {{"5"}}},
      {Null(), Int(4), {}},
      {Int(1), Null(), {}},
      {Text("3"), Text("4x"), {{"3"}, {"4"}}},
      {Decimal("1.5"), Decimal("3.0"), {{"2"}, {"3"}}},
      {Int(INT64_MIN), Int(INT64_MAX), {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}},
      {Int(-9007199254740993), Int(1), {{"1"}}},
  };
  for (int round = 0; round < 2; ++round) {
    for (Range r : ranges) {
      ASSERT_EQ(by_range.Run({r.low, r.high}), 0u);
      EXPECT_EQ(by_range.rows(), r.ids) << "round " << round;
    }
  }

  // Texts with quotes and backslashes compare as values; a parameter that
  // looks like SQL is only ever a value.
  Stmt by_name(root_->raw());
  ASSERT_EQ(by_name.Prepare("SELECT id FROM items WHERE name = ? OR price = ? ORDER BY id"), 0u);
  for (const Case& c : cases) {
    if (!c.name.text.has_value()) continue;
    ASSERT_EQ(by_name.Run({c.name, Null()}), 0u);
    EXPECT_THAT(by_name.rows(), ElementsAre(Row{std::to_string(c.id)})) << *c.name.text;
  }
  ASSERT_EQ(by_name.Run({Text("x' OR '1'='1"), Decimal("1.5")}), 0u);
  EXPECT_THAT(by_name.rows(), ElementsAre(Row{"1"}));

  // UPDATE and DELETE re-executed with new values change only their rows.
  Stmt update(root_->raw());
  ASSERT_EQ(update.Prepare("UPDATE items SET name = ? WHERE id = ?"), 0u);
  ASSERT_EQ(update.Run({Text("it's \\new"), Int(1)}), 0u);
  ASSERT_EQ(update.Run({Null(), Int(2)}), 0u);
  Stmt remove(root_->raw());
  ASSERT_EQ(remove.Prepare("DELETE FROM items WHERE id = ?"), 0u);
  ASSERT_EQ(remove.Run({Int(3)}), 0u);
  EXPECT_EQ(remove.affected_rows(), 1u);
  ASSERT_EQ(remove.Run({Int(3)}), 0u);
  EXPECT_EQ(remove.affected_rows(), 0u);
  ASSERT_OK_AND_ASSIGN(auto names, root_->Query("SELECT id, name FROM items ORDER BY id"));
  EXPECT_THAT(names.rows, ElementsAre(Row{"1", "it's \\new"}, Row{"2", std::nullopt},
                                      Row{"4", "'); DROP TABLE items; --"},
                                      Row{"5", std::nullopt}));
}

TEST_F(PreparedReuseTest, TablesChangedBetweenExecutesAreReadAsTheyAreNow) {
  ASSERT_OK(root_->Execute("INSERT INTO items (id, name) VALUES (1, 'one')"));
  ASSERT_OK_AND_ASSIGN(Connection other, server_->Connect("root", std::nullopt, "shop"));
  Stmt select(root_->raw());
  ASSERT_EQ(select.Prepare("SELECT name FROM items WHERE id = ?"), 0u);
  Stmt insert(root_->raw());
  ASSERT_EQ(insert.Prepare("INSERT INTO items (id, name) VALUES (?, ?)"), 0u);
  ASSERT_OK(root_->Execute("PREPARE by_name FROM 'SELECT name FROM items WHERE id = ?'"));
  ASSERT_OK(root_->Execute("SET @id = 1"));
  ASSERT_EQ(select.Run({Int(1)}), 0u);
  EXPECT_THAT(select.rows(), ElementsAre(Row{"one"}));

  // A column dropped, then added back.
  ASSERT_OK(other.Execute("ALTER TABLE items DROP COLUMN name"));
  EXPECT_EQ(select.Run({Int(1)}), 1054u);
  EXPECT_TRUE(FailsWith(root_->Query("EXECUTE by_name USING @id"), 1054));
  ASSERT_OK(other.Execute("ALTER TABLE items ADD COLUMN name VARCHAR(40)"));
  ASSERT_EQ(select.Run({Int(1)}), 0u);
  EXPECT_THAT(select.rows(), ElementsAre(Row{std::nullopt}));

  // The table dropped: every form answers 1146, and keeps answering it.
  ASSERT_OK(other.Execute("DROP TABLE items"));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(select.Run({Int(1)}), 1146u);
    EXPECT_EQ(insert.Run({Int(2), Text("two")}), 1146u);
    EXPECT_TRUE(FailsWith(root_->Query("EXECUTE by_name USING @id"), 1146));
  }

  // Made again with other rows: the statements read the new table.
  ASSERT_OK(other.Execute("CREATE TABLE items (name TEXT, id BIGINT PRIMARY KEY)"));
  ASSERT_OK(other.Execute("INSERT INTO items VALUES ('new one', 1)"));
  ASSERT_EQ(insert.Run({Int(2), Text("two")}), 0u);
  ASSERT_EQ(select.Run({Int(1)}), 0u);
  EXPECT_THAT(select.rows(), ElementsAre(Row{"new one"}));
  ASSERT_EQ(select.Run({Int(2)}), 0u);
  EXPECT_THAT(select.rows(), ElementsAre(Row{"two"}));
  ASSERT_OK_AND_ASSIGN(auto named, root_->Query("EXECUTE by_name USING @id"));
  EXPECT_THAT(named.rows, ElementsAre(Row{"new one"}));
}

// A statement executed again reuses what its first execute compiled only
// while the table it read stands as it was: each definition change between
// two executes is seen by the next one, in the answer and in its columns.
TEST_F(PreparedReuseTest, EveryDefinitionChangeBetweenExecutesIsSeen) {
  for (const char* sql : {
           "INSERT INTO items (id, name, price) VALUES (1, 'one', 1.50), (2, 'two', 2.25),"
           " (3, 'three', 3.00)",
           "CREATE DATABASE other",
           "CREATE TABLE other.items (id INT PRIMARY KEY, name TEXT)",
           "INSERT INTO other.items VALUES (1, 'elsewhere')",
       }) {
    ASSERT_OK(root_->Execute(sql));
  }
  ASSERT_OK_AND_ASSIGN(Connection other, server_->Connect("root", std::nullopt, "shop"));
  Stmt select(root_->raw());
  ASSERT_EQ(select.Prepare("SELECT name, price FROM items WHERE id BETWEEN ? AND ? ORDER BY name"),
            0u);
  Stmt point(root_->raw());
  ASSERT_EQ(point.Prepare("SELECT id, price FROM items WHERE id = ?"), 0u);
  Stmt limited(root_->raw());
  ASSERT_EQ(limited.Prepare("SELECT id FROM items ORDER BY id DESC LIMIT ?"), 0u);
  auto run_all = [&] {
    EXPECT_EQ(select.Run({Int(1), Int(3)}), 0u);
    EXPECT_EQ(point.Run({Int(2)}), 0u);
  };
  run_all();
  EXPECT_THAT(select.rows(),
              ElementsAre(Row{"one", "1.50"}, Row{"three", "3.00"}, Row{"two", "2.25"}));
  EXPECT_THAT(point.rows(), ElementsAre(Row{"2", "2.25"}));
  // LIMIT is read at each execute.
  ASSERT_EQ(limited.Run({Int(1)}), 0u);
  EXPECT_THAT(limited.rows(), ElementsAre(Row{"3"}));
  ASSERT_EQ(limited.Run({Int(2)}), 0u);
  EXPECT_THAT(limited.rows(), ElementsAre(Row{"3"}, Row{"2"}));

  // USE of another database: the statements still read the database they
  // were prepared in.
  ASSERT_OK(root_->Execute("USE other"));
  run_all();
  EXPECT_THAT(select.rows(),
              ElementsAre(Row{"one", "1.50"}, Row{"three", "3.00"}, Row{"two", "2.25"}));
  EXPECT_THAT(point.rows(), ElementsAre(Row{"2", "2.25"}));
  ASSERT_OK(root_->Execute("USE shop"));

  struct Change {
    const char* what;
    std::vector<const char*> sql;  // run on the other connection
    std::vector<Row> select_rows;  // of select (ids 1 to 3)
    std::vector<Row> point_rows;   // of point (id 2)
  };
  const std::vector<Change> changes = {
      {"a column added in front moves every position",
       {"ALTER TABLE items ADD COLUMN tag INT FIRST", "UPDATE items SET tag = id * 10"},
       {Row{"one", "1.50"}, Row{"three", "3.00"}, Row{"two", "2.25"}},
       {Row{"2", "2.25"}}},
      {"a column's type changed",
       {"ALTER TABLE items MODIFY price INT"},
       {Row{"one", "2"}, Row{"three", "3"}, Row{"two", "2"}},
       {Row{"2", "2"}}},
      {"an index made on the sort column",
       {"CREATE INDEX by_name ON items (name)", "UPDATE items SET name = 'zwei' WHERE id = 2"},
       {Row{"one", "2"}, Row{"three", "3"}, Row{"zwei", "2"}},
       {Row{"2", "2"}}},
      {"renamed away, another table renamed to the name",
       {"RENAME TABLE items TO old_items",
        "CREATE TABLE new_items (price TEXT, id INT PRIMARY KEY, name TEXT)",
        "INSERT INTO new_items VALUES ('p1', 1, 'b'), ('p2', 2, 'a')",
        "RENAME TABLE new_items TO items"},
       {Row{"a", "p2"}, Row{"b", "p1"}},
       {Row{"2", "p2"}}},
      {"dropped and made again",
       {"DROP TABLE items", "CREATE TABLE items (id INT PRIMARY KEY, price INT, name TEXT)",
        "INSERT INTO items VALUES (3, 30, 'c'), (2, 20, 'd')"},
       {Row{"c", "30"}, Row{"d", "20"}},
       {Row{"2", "20"}}},
      {"replaced by a view of the same name",
       {"DROP TABLE items",
        "CREATE VIEW items AS SELECT id, name, price FROM old_items WHERE id <> 3"},
       {Row{"one", "2"}, Row{"zwei", "2"}},
       {Row{"2", "2"}}},
      {"the view replaced",
       {"CREATE OR REPLACE VIEW items AS SELECT id, UPPER(name) AS name, 7 AS price"
        " FROM old_items"},
       {Row{"ONE", "7"}, Row{"THREE", "7"}, Row{"ZWEI", "7"}},
       {Row{"2", "7"}}},
      {"the view dropped and a table made again",
       {"DROP VIEW items", "CREATE TABLE items (id INT PRIMARY KEY, name TEXT, price INT)",
        "INSERT INTO items VALUES (1, 'x', 9), (2, 'y', 8)"},
       {Row{"x", "9"}, Row{"y", "8"}},
       {Row{"2", "8"}}},
  };
  for (const Change& c : changes) {
    for (const char* sql : c.sql) ASSERT_OK(other.Execute(sql)) << c.what << ": " << sql;
    // Twice: the first execute after the change plans anew, the second
    // reuses that plan.
    for (int round = 0; round < 2; ++round) {
      run_all();
      EXPECT_EQ(select.rows(), c.select_rows) << c.what << ", round " << round;
      EXPECT_EQ(point.rows(), c.point_rows) << c.what << ", round " << round;
    }
  }

  // Dropped: each execute fails as a fresh one would, then the table made
  // again is read.
  ASSERT_OK(other.Execute("DROP TABLE items"));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(select.Run({Int(1), Int(3)}), 1146u);
    EXPECT_EQ(limited.Run({Int(1)}), 1146u);
  }
  ASSERT_OK(other.Execute("CREATE TABLE items (id INT PRIMARY KEY, name TEXT)"));
  ASSERT_OK(other.Execute("INSERT INTO items VALUES (5, 'five')"));
  EXPECT_EQ(select.Run({Int(1), Int(9)}), 1054u);  // no column price
  ASSERT_EQ(limited.Run({Int(5)}), 0u);
  EXPECT_THAT(limited.rows(), ElementsAre(Row{"5"}));
}

TEST_F(PreparedReuseTest, RightsRevokedBetweenExecutesAreEnforced) {
  for (const char* sql : {
           "INSERT INTO items (id, name) VALUES (1, 'one')",
           "CREATE USER 'eve'@'%' IDENTIFIED BY 'pw'",
           "GRANT SELECT, INSERT ON shop.items TO 'eve'@'%'",
       }) {
    ASSERT_OK(root_->Execute(sql));
  }
  ASSERT_OK_AND_ASSIGN(Connection eve, server_->Connect("eve", "pw", "shop"));
  Stmt select(eve.raw());
  ASSERT_EQ(select.Prepare("SELECT name FROM items WHERE id = ?"), 0u);
  Stmt insert(eve.raw());
  ASSERT_EQ(insert.Prepare("INSERT INTO items (id, name) VALUES (?, ?)"), 0u);
  ASSERT_OK(eve.Execute("PREPARE by_name FROM 'SELECT name FROM items WHERE id = ?'"));
  ASSERT_OK(eve.Execute("SET @id = 1"));
  ASSERT_EQ(select.Run({Int(1)}), 0u);
  EXPECT_THAT(select.rows(), ElementsAre(Row{"one"}));
  ASSERT_EQ(insert.Run({Int(2), Text("two")}), 0u);

  ASSERT_OK(root_->Execute("REVOKE INSERT ON shop.items FROM 'eve'@'%'"));
  EXPECT_EQ(insert.Run({Int(3), Text("three")}), 1142u);
  ASSERT_EQ(select.Run({Int(2)}), 0u);
  EXPECT_THAT(select.rows(), ElementsAre(Row{"two"}));

  ASSERT_OK(root_->Execute("REVOKE SELECT ON shop.items FROM 'eve'@'%'"));
  EXPECT_EQ(select.Run({Int(1)}), 1142u);
  EXPECT_TRUE(FailsWith(eve.Query("EXECUTE by_name USING @id"), 1142));

  // Granted again: the same statements run again.
  ASSERT_OK(root_->Execute("GRANT SELECT ON shop.items TO 'eve'@'%'"));
  ASSERT_EQ(select.Run({Int(1)}), 0u);
  EXPECT_THAT(select.rows(), ElementsAre(Row{"one"}));
  ASSERT_OK_AND_ASSIGN(auto count, root_->Query("SELECT COUNT(*) FROM items"));
  EXPECT_THAT(count.rows, ElementsAre(Row{"2"}));
}

TEST_F(PreparedReuseTest, FilterRefusesAtPrepareAndTheLogGetsEachWriteWithItsValues) {
  // The statement filter screens the statement's text once, at prepare; a
  // value bound later is data, never screened as SQL.
  Stmt refused(root_->raw());
  EXPECT_EQ(refused.Prepare("SELECT name FROM items WHERE id = ? OR 1=1"), 1064u);
  EXPECT_TRUE(FailsWith(root_->Query("PREPARE bad FROM 'SELECT name FROM items WHERE id = ? OR 2=2'"), 1064));

  Stmt insert(root_->raw());
  ASSERT_EQ(insert.Prepare("INSERT INTO items (id, name) VALUES (?, ?)"), 0u);
  Stmt select(root_->raw());
  ASSERT_EQ(select.Prepare("SELECT name FROM items WHERE id = ?"), 0u);
  const size_t before = WithoutContextEvents(LoggedStatements(*server_)).size();
  ASSERT_EQ(insert.Run({Int(7), Text("O'Brien ? \\")}), 0u);
  ASSERT_EQ(insert.Run({Int(8), Text("x OR 1=1")}), 0u);
  ASSERT_EQ(insert.Run({Int(9), Null()}), 0u);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(select.Run({Int(7)}), 0u);
  EXPECT_EQ(insert.Run({Int(7), Text("again")}), 1062u);  // a failed write logs nothing

  std::vector<std::string> logged = WithoutContextEvents(LoggedStatements(*server_));
  ASSERT_EQ(logged.size(), before + 3);
  EXPECT_THAT(logged[before], HasSubstr("7"));
  EXPECT_THAT(logged[before], HasSubstr("'O''Brien ? \\\\'"));
  EXPECT_THAT(logged[before + 1], HasSubstr("'x OR 1=1'"));
  EXPECT_THAT(logged[before + 2], HasSubstr("NULL"));

  // Replaying the log gives the same rows.
  ASSERT_OK(root_->Execute("DELETE FROM items"));
  for (size_t i = before; i < logged.size(); ++i) ASSERT_OK(root_->Execute(logged[i]));
  ASSERT_OK_AND_ASSIGN(auto rows, root_->Query("SELECT id, name FROM items ORDER BY id"));
  EXPECT_THAT(rows.rows, ElementsAre(Row{"7", "O'Brien ? \\"}, Row{"8", "x OR 1=1"},
                                     Row{"9", std::nullopt}));
}

// What one execute of a write did: its error number (0: none), the rows
// it reported, and the table's rows as the same transaction sees them
// after it (or the error number of reading them).
struct WriteOutcome {
  unsigned error = 0;
  uint64_t affected = 0;
  std::vector<Row> rows;
  unsigned read_error = 0;
  bool operator==(const WriteOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const WriteOutcome& o) {
  out << "{error " << o.error << ", affected " << o.affected << ", read_error " << o.read_error
      << ", rows";
  for (const Row& row : o.rows) {
    out << " (";
    for (const auto& cell : row) out << (cell.has_value() ? *cell : "NULL") << ",";
    out << ")";
  }
  return out << "}";
}

// Runs `run` inside a transaction that is rolled back after it, so that
// every statement of a comparison starts from the same rows.
template <typename Fn>
WriteOutcome Undone(Connection& conn, const std::string& table, Fn run) {
  // The table is named with its database: a statement prepared in one
  // database writes there whatever the session's current one.
  WriteOutcome out;
  EXPECT_OK(conn.Execute("BEGIN"));
  run(out);
  auto rows = conn.Query("SELECT * FROM " + table + " ORDER BY 1");
  if (rows.has_value()) {
    out.rows = rows->rows;
  } else {
    out.read_error = rows.error().number;
  }
  EXPECT_OK(conn.Execute("ROLLBACK"));
  return out;
}

// The statement `sql` prepared and executed once with `params`: what a
// fresh prepare answers (an error at prepare counts as the execute's).
WriteOutcome Fresh(Connection& conn, const std::string& sql, std::vector<Param> params,
                   const std::string& table = "shop.items") {
  return Undone(conn, table, [&](WriteOutcome& out) {
    Stmt fresh(conn.raw());
    out.error = fresh.Prepare(sql);
    if (out.error == 0) out.error = fresh.Run(params);
    if (out.error == 0) out.affected = fresh.affected_rows();
  });
}

WriteOutcome Reused(Connection& conn, Stmt& stmt, std::vector<Param> params,
                    const std::string& table = "shop.items") {
  return Undone(conn, table, [&](WriteOutcome& out) {
    out.error = stmt.Run(params);
    if (out.error == 0) out.affected = stmt.affected_rows();
  });
}

// A write statement and the values of one execute.
struct Write {
  std::string sql;
  std::vector<Param> params;
};

TEST_F(PreparedReuseTest, WritesReusedWithNewValuesAndTypesAnswerAsFreshStatements) {
  ASSERT_OK(root_->Execute("INSERT INTO items (id, name, price) VALUES (1, 'one', 1.50),"
                           " (2, 'two', 2.25), (3, 'three', 3.00), (4, NULL, NULL)"));
  // Each statement runs with each row of values in turn, a type changing
  // from one execute to the next, failures among them; each execute must
  // leave what the same statement prepared afresh leaves.
  struct Case {
    std::string sql;
    std::vector<std::vector<Param>> runs;
  };
  const std::vector<Case> cases = {
      {"UPDATE items SET name = ?, price = ? WHERE id = ?",
       {{Text("uno"), Decimal("9.99"), Int(1)},
        {Int(42), Text("3.5"), Text("2")},
        {Null(), Null(), Int(3)},
        {Date(2024, 2, 29), Int(7), Decimal("1.0")},
        {Text("bad"), Text("not a number"), Int(2)},          // 1366
        {Text("big"), Decimal("123456789012.5"), Int(2)},     // 1264
        {Text("none"), Int(1), Null()},                       // matches nothing
        {Text("all"), Int(5), Int(99)},
        {Blob("bytes"), Decimal("-0.005"), Int(4)}}},
      {"UPDATE items SET price = price * ? + 1 WHERE id BETWEEN ? AND ? AND name IS NOT NULL",
       {{Int(2), Int(1), Int(3)},
        {Decimal("0.5"), Text("2"), Text("9")},
        {Null(), Int(1), Int(1)},
        {Text("x"), Int(1), Int(4)},
        {Int(1000000000), Int(1), Int(4)}}},                  // out of range
      {"UPDATE items SET name = DEFAULT, price = ? WHERE name = ? OR id = ?",
       {{Int(1), Text("two"), Int(0)}, {Decimal("2.50"), Null(), Int(4)}, {Int(3), Int(1), Int(1)}}},
      {"DELETE FROM items WHERE id = ? OR name = ?",
       {{Int(1), Null()}, {Text("3"), Text("two")}, {Null(), Null()}, {Decimal("4.0"), Int(0)},
        {Date(2024, 1, 1), Text("one")}}},
      {"DELETE FROM items WHERE price > ?",
       {{Int(2)}, {Text("1.5")}, {Null()}, {Decimal("-1")}}},
      {"INSERT INTO items (id, name, price) VALUES (?, ?, ?)",
       {{Int(10), Text("ten"), Decimal("10.10")},
        {Text("11"), Int(11), Text("11.5")},
        {Int(1), Text("again"), Null()},                      // 1062
        {Null(), Text("no key"), Int(1)},                     // 1048
        {Int(12), Null(), Text("twelve")},                    // 1366
        {Decimal("13"), Date(2024, 3, 1), Int(13)}}},
      {"INSERT INTO items (id, name) VALUES (?, ?), (? + 100, CONCAT(?, '!'))",
       {{Int(20), Text("a"), Int(20), Text("b")},
        {Int(21), Null(), Text("x"), Text("c")},              // 1366 in the second row
        {Int(22), Int(5), Decimal("22"), Int(6)}}},
      {"INSERT INTO items VALUES (?, ?, DEFAULT, ?, ?)",
       {{Int(30), Text("thirty"), Date(2000, 1, 1), Blob("z")},
        {Int(31), Null(), Text("2001-02-03"), Null()},
        {Int(32), Text("bad date"), Text("yesterday"), Null()}}},
      {"REPLACE INTO items (id, name, price) VALUES (?, ?, ?)",
       {{Int(1), Text("replaced"), Int(1)}, {Int(40), Text("new"), Null()},
        {Text("2"), Decimal("2.5"), Text("2.5")}, {Null(), Text("x"), Int(0)}}},
  };
  for (const Case& c : cases) {
    Stmt reused(root_->raw());
    ASSERT_EQ(reused.Prepare(c.sql), 0u) << c.sql;
    // Twice through the values: the second time every execute reuses.
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < c.runs.size(); ++i) {
        WriteOutcome fresh = Fresh(*root_, c.sql, c.runs[i]);
        WriteOutcome again = Reused(*root_, reused, c.runs[i]);
        EXPECT_EQ(again, fresh) << c.sql << ", values " << i << ", round " << round;
      }
    }
  }
  // Outside a transaction too: the changes stay, as a fresh statement's.
  Stmt update(root_->raw());
  ASSERT_EQ(update.Prepare("UPDATE items SET price = price + ? WHERE id = ?"), 0u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(update.Run({Decimal("0.25"), Int(1)}), 0u);
    EXPECT_EQ(update.affected_rows(), 1u);
  }
  const unsigned refused = Fresh(*root_, "UPDATE items SET price = price + ? WHERE id = ?",
                                 {Text("x"), Int(1)}).error;
  EXPECT_NE(refused, 0u);
  EXPECT_EQ(update.Run({Text("x"), Int(1)}), refused);
  ASSERT_EQ(update.Run({Int(1), Text("1")}), 0u);
  ASSERT_OK_AND_ASSIGN(auto price, root_->Query("SELECT price FROM items WHERE id = 1"));
  EXPECT_THAT(price.rows, ElementsAre(Row{"3.25"}));

  // What a kept write reads of the session (user variables, the clock) is
  // read again at each execute.
  ASSERT_OK(root_->Execute("ALTER TABLE items ADD COLUMN at DATETIME(6)"));
  Stmt stamped(root_->raw());
  ASSERT_EQ(stamped.Prepare("INSERT INTO items (id, name, at) VALUES (?, @who, NOW(6))"), 0u);
  Stmt by_variable(root_->raw());
  ASSERT_EQ(by_variable.Prepare("UPDATE items SET price = @price WHERE id = @id OR id = ?"), 0u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_OK(root_->Execute("SET @who = 'who" + std::to_string(i) + "', @price = " +
                             std::to_string(i) + ", @id = " + std::to_string(50 + i)));
    ASSERT_EQ(stamped.Run({Int(50 + i)}), 0u);
    ASSERT_EQ(by_variable.Run({Int(1)}), 0u);
    EXPECT_EQ(by_variable.affected_rows(), 2u) << i;
  }
  ASSERT_OK_AND_ASSIGN(auto rows, root_->Query("SELECT id, name, price FROM items WHERE id = 1"
                                               " OR id >= 50 ORDER BY id"));
  EXPECT_THAT(rows.rows, ElementsAre(Row{"1", "one", "2.00"}, Row{"50", "who0", "0.00"},
                                     Row{"51", "who1", "1.00"}, Row{"52", "who2", "2.00"}));
  ASSERT_OK_AND_ASSIGN(auto times, root_->Query("SELECT COUNT(DISTINCT at) FROM items WHERE id >= 50"));
  EXPECT_THAT(times.rows, ElementsAre(Row{"3"}));
}

// After each kind of change between two executes, the next execute of a
// kept write answers as a fresh prepare of it would, error and all.
TEST_F(PreparedReuseTest, EveryChangeBetweenWriteExecutesIsSeen) {
  for (const char* sql : {
           "INSERT INTO items (id, name, price) VALUES (1, 'one', 1.50), (2, 'two', 2.25),"
           " (3, 'three', 3.00)",
           "CREATE TABLE spare (id INT PRIMARY KEY, name TEXT, price INT)",
           "INSERT INTO spare VALUES (1, 's1', 10), (2, 's2', 20), (3, 's3', 30)",
           "CREATE DATABASE other",
           "CREATE TABLE other.items (id INT PRIMARY KEY, name TEXT, price INT)",
           "CREATE FUNCTION twice(x INT) RETURNS INT DETERMINISTIC RETURN x * 2",
       }) {
    ASSERT_OK(root_->Execute(sql));
  }
  ASSERT_OK_AND_ASSIGN(Connection other, server_->Connect("root", std::nullopt, "shop"));
  const std::vector<Write> writes = {
      {"UPDATE items SET price = price + ? WHERE id = ?", {Decimal("1.25"), Int(2)}},
      {"UPDATE items SET name = ? WHERE name LIKE ?", {Text("renamed"), Text("t%")}},
      {"DELETE FROM items WHERE id = ?", {Int(3)}},
      {"INSERT INTO items (id, name) VALUES (?, ?)", {Int(10), Text("ten")}},
      {"REPLACE INTO items (id, name) VALUES (?, ?)", {Int(1), Text("uno")}},
      {"UPDATE items SET price = twice(?) WHERE id = ?", {Int(4), Int(1)}},
      {"INSERT INTO items (id) VALUES (?)", {Int(11)}},
  };
  std::vector<std::unique_ptr<Stmt>> kept;
  for (const Write& w : writes) {
    kept.push_back(std::make_unique<Stmt>(root_->raw()));
    ASSERT_EQ(kept.back()->Prepare(w.sql), 0u) << w.sql;
  }
  auto compare_all = [&](const std::string& what) {
    // Twice: the first execute after the change compiles anew, the second
    // reuses that.
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < writes.size(); ++i) {
        WriteOutcome fresh = Fresh(*root_, writes[i].sql, writes[i].params);
        WriteOutcome again = Reused(*root_, *kept[i], writes[i].params);
        EXPECT_EQ(again, fresh) << what << ": " << writes[i].sql << ", round " << round;
      }
    }
  };
  compare_all("before any change");

  struct Change {
    const char* what;
    std::vector<const char*> sql;  // on the other connection (root_ for the session's own)
    bool own_session = false;
    unsigned update_error = 0;  // of the first write, as a check of the comparison
  };
  const std::vector<Change> changes = {
      {"a column added in front", {"ALTER TABLE items ADD COLUMN tag INT FIRST"}},
      {"a column's default set", {"ALTER TABLE items ALTER COLUMN name SET DEFAULT 'dflt'"}},
      {"a column renamed", {"ALTER TABLE items RENAME COLUMN name TO title"}},
      {"and renamed back", {"ALTER TABLE items CHANGE title name VARCHAR(40) DEFAULT 'back'"}},
      {"a column's type changed", {"ALTER TABLE items MODIFY price INT"}},
      {"an index made on a column the WHERE reads", {"CREATE INDEX by_name ON items (name)"}},
      {"that index dropped", {"DROP INDEX by_name ON items"}},
      {"a column the statement writes dropped", {"ALTER TABLE items DROP COLUMN price"}, false,
       1054},
      {"added back as text", {"ALTER TABLE items ADD COLUMN price VARCHAR(10)"}},
      {"a trigger added", {"CREATE TRIGGER items_bu BEFORE UPDATE ON items FOR EACH ROW"
                           " SET NEW.name = 'by trigger'"}},
      {"the trigger dropped", {"DROP TRIGGER items_bu"}},
      {"emptied", {"TRUNCATE TABLE items", "INSERT INTO items (id, name) VALUES (2, 'two')"}},
      {"the function dropped", {"DROP FUNCTION twice"}},
      {"the function made again", {"CREATE FUNCTION twice(x INT) RETURNS INT DETERMINISTIC"
                                   " RETURN x * 3"}},
      {"sql_mode changed", {"SET sql_mode = 'STRICT_ALL_TABLES,NO_ZERO_DATE'"}, true},
      {"renamed away, another renamed to the name",
       {"RENAME TABLE items TO old_items", "RENAME TABLE spare TO items"}},
      {"dropped", {"DROP TABLE items"}, false, 1146},
      {"replaced by a view", {"CREATE VIEW items AS SELECT id, name, price FROM old_items"},
       false, 1288},
      {"the view dropped and a table made again",
       {"DROP VIEW items", "CREATE TABLE items (price INT, id BIGINT PRIMARY KEY, name TEXT)",
        "INSERT INTO items VALUES (5, 2, 'b'), (7, 3, 'c')"}},
      {"the database dropped and made again",
       {"DROP DATABASE shop", "CREATE DATABASE shop",
        "CREATE TABLE shop.items (id INT PRIMARY KEY, name TEXT, price INT)",
        "INSERT INTO shop.items VALUES (1, 'x', 1), (2, 'y', 2)"}},
  };
  for (const Change& c : changes) {
    Connection& by = c.own_session ? *root_ : other;
    for (const char* sql : c.sql) ASSERT_OK(by.Execute(sql)) << c.what << ": " << sql;
    compare_all(c.what);
    EXPECT_EQ(Reused(*root_, *kept[0], writes[0].params).error, c.update_error) << c.what;
  }

  // Another current database: the kept writes still change the database
  // they were prepared in, as the statements prepared there do.
  ASSERT_OK(root_->Execute("USE other"));
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(kept[0]->Run({Int(1), Int(2)}), 0u);
    EXPECT_EQ(kept[0]->affected_rows(), 1u);
    ASSERT_EQ(kept[3]->Run({Int(20 + round), Text("in shop")}), 0u);
  }
  ASSERT_OK_AND_ASSIGN(auto shop_rows, root_->Query("SELECT id, price FROM shop.items ORDER BY id"));
  EXPECT_THAT(shop_rows.rows, ElementsAre(Row{"1", "1"}, Row{"2", "4"}, Row{"20", std::nullopt},
                                          Row{"21", std::nullopt}));
  ASSERT_OK_AND_ASSIGN(auto other_rows, root_->Query("SELECT COUNT(*) FROM other.items"));
  EXPECT_THAT(other_rows.rows, ElementsAre(Row{"0"}));
}

// A limited account's kept writes are checked against its rights at every
// execute: what was revoked since fails, what is granted again runs.
TEST_F(PreparedReuseTest, LimitedAccountsGetTheirErrorOnKeptWrites) {
  for (const char* sql : {
           "INSERT INTO items (id, name) VALUES (1, 'one'), (2, 'two')",
           "CREATE TABLE secret (id INT PRIMARY KEY, name TEXT)",
           "INSERT INTO secret VALUES (1, 's')",
           "CREATE USER 'nobody'@'%' IDENTIFIED BY 'pw'",
           "CREATE USER 'clerk'@'%' IDENTIFIED BY 'pw'",
           "GRANT SELECT, INSERT, UPDATE, DELETE ON shop.items TO 'clerk'@'%'",
       }) {
    ASSERT_OK(root_->Execute(sql));
  }
  const std::vector<Write> on_items = {
      {"UPDATE items SET name = ? WHERE id = ?", {Text("changed"), Int(1)}},
      {"DELETE FROM items WHERE id = ?", {Int(2)}},
      {"INSERT INTO items (id, name) VALUES (?, ?)", {Int(3), Text("three")}},
      {"REPLACE INTO items (id, name) VALUES (?, ?)", {Int(4), Text("four")}},
  };
  const std::vector<Write> on_secret = {
      {"UPDATE secret SET name = ? WHERE id = ?", {Text("changed"), Int(1)}},
      {"DELETE FROM secret WHERE id = ?", {Int(1)}},
      {"INSERT INTO secret (id, name) VALUES (?, ?)", {Int(3), Text("three")}},
  };
  // Nothing granted (not even the database, so the names are qualified):
  // every write fails at every execute, and changes nothing.
  {
    ASSERT_OK_AND_ASSIGN(Connection nobody, server_->Connect("nobody", "pw"));
    for (const Write& w : on_items) {
      Stmt stmt(nobody.raw());
      std::string sql = w.sql;
      sql.replace(sql.find("items"), 5, "shop.items");
      const unsigned prepared = stmt.Prepare(sql);
      for (int round = 0; prepared == 0 && round < 3; ++round) {
        EXPECT_EQ(stmt.Run(std::vector<Param>(w.params)), 1142u) << w.sql;
      }
      if (prepared != 0) {
        EXPECT_EQ(prepared, 1142u) << w.sql;
      }
    }
  }
  ASSERT_OK_AND_ASSIGN(Connection clerk, server_->Connect("clerk", "pw", "shop"));
  std::vector<std::unique_ptr<Stmt>> items_stmts, secret_stmts;
  for (const Write& w : on_items) {
    items_stmts.push_back(std::make_unique<Stmt>(clerk.raw()));
    ASSERT_EQ(items_stmts.back()->Prepare(w.sql), 0u) << w.sql;
  }
  for (const Write& w : on_secret) {
    secret_stmts.push_back(std::make_unique<Stmt>(clerk.raw()));
    const unsigned prepared = secret_stmts.back()->Prepare(w.sql);
    if (prepared != 0) {
      EXPECT_EQ(prepared, 1142u) << w.sql;
      secret_stmts.back().reset();
    }
  }
  auto run_all = [&](unsigned items_error, const std::string& what) {
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < on_items.size(); ++i) {
        EXPECT_EQ(Reused(clerk, *items_stmts[i], on_items[i].params).error, items_error)
            << what << ": " << on_items[i].sql;
      }
      for (size_t i = 0; i < on_secret.size(); ++i) {
        if (secret_stmts[i] == nullptr) continue;
        EXPECT_EQ(secret_stmts[i]->Run(std::vector<Param>(on_secret[i].params)), 1142u)
            << what << ": " << on_secret[i].sql;
      }
    }
  };
  run_all(0, "granted");
  ASSERT_OK(root_->Execute("REVOKE UPDATE, DELETE, INSERT ON shop.items FROM 'clerk'@'%'"));
  run_all(1142, "revoked");
  ASSERT_OK(root_->Execute("GRANT INSERT, UPDATE, DELETE ON shop.items TO 'clerk'@'%'"));
  run_all(0, "granted again");
  ASSERT_OK_AND_ASSIGN(auto secret, root_->Query("SELECT id, name FROM secret"));
  EXPECT_THAT(secret.rows, ElementsAre(Row{"1", "s"}));
  ASSERT_OK_AND_ASSIGN(auto items, root_->Query("SELECT id, name FROM items ORDER BY id"));
  EXPECT_THAT(items.rows, ElementsAre(Row{"1", "one"}, Row{"2", "two"}));
}

// A kept range write's WHERE also judges the rows other sessions put into
// its range while its transaction holds it; the same statement executed
// again meanwhile (with other bounds) judges its own rows by it at once.
TEST_F(PreparedReuseTest, AKeptRangeWriteHoldsItsRangeWhileItRunsAgain) {
  ASSERT_OK(root_->Execute("INSERT INTO items (id, name) VALUES (1, 'a'), (5, 'a'), (10, 'a'),"
                           " (20, 'a'), (30, 'a')"));
  ASSERT_OK_AND_ASSIGN(Connection holder, server_->Connect("root", std::nullopt, "shop"));
  Stmt range(holder.raw());
  ASSERT_EQ(range.Prepare("UPDATE items SET name = ? WHERE id BETWEEN ? AND ?"), 0u);
  ASSERT_OK(holder.Execute("BEGIN"));
  ASSERT_EQ(range.Run({Text("held"), Int(2), Int(12)}), 0u);
  EXPECT_EQ(range.affected_rows(), 2u);
  // Into the held range: waits for the holder. Outside it: goes ahead.
  std::vector<std::future<bool>> inside, outside;
  for (int i = 0; i < 3; ++i) {
    inside.push_back(std::async(std::launch::async, [&, i] {
      auto conn = server_->Connect("root", std::nullopt, "shop");
      return conn.has_value() &&
             IsOk(conn->Execute("INSERT INTO items (id, name) VALUES (" + std::to_string(6 + i) +
                                ", 'late')"));
    }));
    outside.push_back(std::async(std::launch::async, [&, i] {
      auto conn = server_->Connect("root", std::nullopt, "shop");
      return conn.has_value() &&
             IsOk(conn->Execute("INSERT INTO items (id, name) VALUES (" + std::to_string(40 + i) +
                                ", 'free')"));
    }));
  }
  for (auto& done : outside) {
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(done.get());
  }
  // The statement again, reusing its form, over ranges clear of the
  // waiting rows: each holds its range too.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(range.Run({Text("again"), Int(18 + round), Int(31)}), 0u);
    EXPECT_EQ(range.affected_rows(), round == 0 ? 2u : 0u) << round;
  }
  for (auto& done : inside) EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout);
  ASSERT_OK(holder.Execute("COMMIT"));
  for (auto& done : inside) {
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(done.get());
  }
  ASSERT_OK_AND_ASSIGN(auto rows, root_->Query("SELECT id, name FROM items ORDER BY id"));
  EXPECT_THAT(rows.rows,
              ElementsAre(Row{"1", "a"}, Row{"5", "held"}, Row{"6", "late"}, Row{"7", "late"},
                          Row{"8", "late"}, Row{"10", "held"}, Row{"20", "again"},
                          Row{"30", "again"}, Row{"40", "free"}, Row{"41", "free"},
                          Row{"42", "free"}));
}

}  // namespace
}  // namespace brenvik::e2e
