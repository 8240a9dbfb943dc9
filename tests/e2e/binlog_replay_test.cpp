// The binary log as a record to replay: a workload with unqualified names
// in two databases, user variables, routines that write (one failing part
// way), transactions, partly failing DROPs and a DROP DATABASE that waits
// for an open transaction is run on one server; its log files are read as
// documented (docs/formats/binlog.md) and every query event is fed through
// a real client into a fresh server, which must end with the same tables,
// row by row. Also: definition statements wait for other sessions'
// transactions on their tables (lock_wait_timeout, ERR 1205), and
// statements arriving meanwhile queue behind them.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Every user table of the server and its rows, sorted, as text; views by
// name only.
std::map<std::string, std::vector<std::string>> Snapshot(Connection& c) {
  std::map<std::string, std::vector<std::string>> out;
  auto tables = c.Query(
      "SELECT TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE "
      "TABLE_SCHEMA NOT IN ('information_schema', 'mysql', 'performance_schema', 'sys')");
  EXPECT_OK(tables);
  if (!tables.has_value()) return out;
  for (const Row& row : tables->rows) {
    std::string name = row[0].value_or("") + "." + row[1].value_or("");
    if (row[2].value_or("") == "VIEW") {
      out["view " + name] = {};
      continue;
    }
    std::vector<std::string>& rows = out["table " + name];
    auto read = c.Query("SELECT * FROM `" + row[0].value_or("") + "`.`" + row[1].value_or("") + "`");
    EXPECT_OK(read) << name;
    if (!read.has_value()) continue;
    for (const Row& r : read->rows) {
      std::string line;
      for (const auto& cell : r) AppendJoined(line, ',', cell.value_or("NULL"));
      rows.push_back(line);
    }
    std::sort(rows.begin(), rows.end());
  }
  return out;
}

class BinlogReplayTest : public ServerTest {
 protected:
  Connection Connect(const std::string& db = "") {
    auto conn = server_->Connect("root", std::nullopt, db);
    EXPECT_OK(conn);
    return std::move(*conn);
  }
};

TEST_F(BinlogReplayTest, ReplayingTheLogGivesTheSameTables) {
  Connection a = Connect();
  auto run = [&](std::string_view sql) { ASSERT_OK(a.Execute(sql)) << sql; };

  run("CREATE DATABASE shop");
  run("CREATE DATABASE hr");
  run("USE shop");
  run("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(40), n DOUBLE)");
  run("USE hr");
  // The same name in the other database: only the USE events tell them apart.
  run("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(40), n DOUBLE)");
  run("INSERT INTO t VALUES (1, 'hr one', 10)");
  run("USE shop");
  run("INSERT INTO t VALUES (1, 'shop one', 100)");

  // User variables: the values read replay, whatever the variables hold later.
  run("SET @x = 5, @name = 'it''s \\\\ a name', @f = 2.5, @nothing = NULL");
  run("INSERT INTO t VALUES (@x, @name, @f * 2)");
  run("INSERT INTO t VALUES (@x + 1, @nothing, @unset)");
  run("SET @x = 7");
  run("UPDATE t SET n = @x, v = CONCAT(v, @x) WHERE id = 1");
  run("SET @x = 'changed later'");

  // A procedure that inserts twice and then fails: the two INSERTs stay,
  // in the tables and in the log (with its parameter and local as values).
  run("CREATE PROCEDURE p(IN k INT) BEGIN DECLARE label VARCHAR(20) DEFAULT 'from p'; "
      "INSERT INTO t VALUES (k, label, k); INSERT INTO t VALUES (k + 1, label, k * 2); "
      "INSERT INTO t VALUES (k, 'duplicate', 0); END");
  EXPECT_TRUE(FailsWith(a.Execute("CALL p(20)"), 1062));
  // A procedure run inside a transaction joins its group.
  run("CREATE PROCEDURE q(IN k INT) INSERT INTO hr.t VALUES (k, 'from q', @f)");
  run("BEGIN");
  run("CALL q(50)");
  run("COMMIT");

  // A stored function that inserts: its calling statement is logged once.
  run("CREATE FUNCTION f(k INT) RETURNS INT BEGIN INSERT INTO t VALUES (k, 'from f', k); "
      "RETURN k; END");
  run("SELECT f(30)");
  run("INSERT INTO hr.t VALUES (31, 'calls f', f(32))");

  // Transactions: one commits across both databases, one rolls back.
  run("BEGIN");
  run("INSERT INTO t VALUES (40, 'in a transaction', 1)");
  run("USE hr");
  run("UPDATE t SET n = n + 1");
  run("COMMIT");
  run("BEGIN");
  run("INSERT INTO t VALUES (41, 'rolled back', 1)");
  run("ROLLBACK");
  run("USE shop");

  // DROPs naming a missing object drop the others and answer 1051.
  run("CREATE VIEW v1 AS SELECT id FROM t");
  run("CREATE VIEW v2 AS SELECT v FROM t");
  EXPECT_TRUE(FailsWith(a.Execute("DROP VIEW v1, missing_view"), 1051));
  run("CREATE TABLE gone (a INT)");
  run("INSERT INTO gone VALUES (1)");
  EXPECT_TRUE(FailsWith(a.Execute("DROP TABLE gone, missing_table"), 1051));
  EXPECT_TRUE(FailsWith(a.Query("SELECT * FROM gone"), 1146));
  EXPECT_TRUE(FailsWith(a.Query("SELECT * FROM v1"), 1146));

  // DROP DATABASE waits for the open transaction on it, so that COMMIT's
  // rows are in the log before the DROP and the replay ends without them.
  run("CREATE DATABASE tmp");
  run("CREATE TABLE tmp.x (a INT)");
  Connection b = Connect();
  ASSERT_OK(b.Execute("BEGIN"));
  ASSERT_OK(b.Execute("INSERT INTO tmp.x VALUES (1)"));
  auto dropped = std::async(std::launch::async, [&] { return a.Execute("DROP DATABASE tmp"); });
  EXPECT_EQ(dropped.wait_for(500ms), std::future_status::timeout) << "DROP did not wait";
  ASSERT_OK(b.Execute("INSERT INTO tmp.x VALUES (2)"));  // its own table: no queue
  ASSERT_OK(b.Execute("COMMIT"));
  ASSERT_OK(dropped.get());
  EXPECT_TRUE(FailsWith(b.Query("SELECT * FROM tmp.x"), 1146));

  // Last: a statement after the DROP of the current database runs in none.
  run("CREATE DATABASE scratch");
  run("USE scratch");
  run("DROP DATABASE scratch");
  run("CREATE DATABASE hr2");
  run("CREATE TABLE hr2.t (a INT)");
  run("SET @x = 99");
  run("INSERT INTO hr2.t VALUES (@x)");

  std::vector<std::string> logged = LoggedStatements(*server_);
  for (const std::string& s : logged) {
    EXPECT_THAT(s, ::testing::Not(HasSubstr("CALL"))) << "a CALL is never logged";
    EXPECT_THAT(s, ::testing::Not(HasSubstr("rolled back")));
  }
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "DROP VIEW v1"), 1);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "DROP TABLE gone"), 1);
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& s) { return s.find("f(32)") != std::string::npos; }),
            1);
  auto drop_at = std::find(logged.begin(), logged.end(), "DROP DATABASE tmp");
  ASSERT_NE(drop_at, logged.end());
  EXPECT_THAT(std::vector<std::string>(logged.begin(), drop_at),
              testing::Contains(HasSubstr("INSERT INTO tmp.x VALUES (2)")));

  std::map<std::string, std::vector<std::string>> original = Snapshot(a);
  ASSERT_EQ(original.count("table shop.t"), 1u);
  ASSERT_EQ(original.count("table hr.t"), 1u);
  for (const char* row : {"5,it's \\ a name,5", "6,NULL,NULL", "1,shop one7,7", "20,from p,20",
                          "21,from p,40", "30,from f,30", "32,from f,32",
                          "40,in a transaction,1"}) {
    EXPECT_THAT(original["table shop.t"], testing::Contains(row));
  }
  for (const char* row : {"1,hr one,11", "50,from q,3.5", "31,calls f,33"}) {
    EXPECT_THAT(original["table hr.t"], testing::Contains(row));
  }
  EXPECT_EQ(original["table shop.t"].size(), 8u);
  EXPECT_THAT(original["table hr2.t"], ElementsAre("99"));

  ASSERT_OK_AND_ASSIGN(auto replica, TestServer::Start());
  {
    ASSERT_OK_AND_ASSIGN(Connection r, replica->Connect());
    for (const std::string& s : logged) ASSERT_OK(r.Execute(s)) << s;
    EXPECT_EQ(Snapshot(r), original);
  }
  ASSERT_OK(replica->Stop());
}

// Runs the log of `source` into a fresh server through one client session
// and expects its tables to equal `original`.
void ExpectReplayGives(const TestServer& source,
                       const std::map<std::string, std::vector<std::string>>& original) {
  std::vector<std::string> logged = LoggedStatements(source);
  ASSERT_OK_AND_ASSIGN(auto replica, TestServer::Start());
  {
    ASSERT_OK_AND_ASSIGN(Connection r, replica->Connect());
    for (const std::string& s : logged) ASSERT_OK(r.Execute(s)) << s;
    EXPECT_EQ(Snapshot(r), original);
  }
  ASSERT_OK(replica->Stop());
}

// The values a replay cannot take from the statements' texts: the database
// after a DROP DATABASE of the current one, auto-increment values past a
// rolled-back insert and LAST_INSERT_ID() read from them, the statements'
// times (the replay runs later), and a function of another database.
TEST_F(BinlogReplayTest, ReplayGivesTheSameIdsTimesAndDatabases) {
  Connection a = Connect();
  auto run = [&](std::string_view sql) { ASSERT_OK(a.Execute(sql)) << sql; };
  run("CREATE DATABASE a");
  run("USE a");
  run("CREATE TABLE old (x INT)");
  run("DROP DATABASE a");
  run("CREATE DATABASE a");
  run("USE a");
  run("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(20))");
  run("CREATE TABLE u (k INT PRIMARY KEY, last BIGINT)");
  run("INSERT INTO t (v) VALUES ('a')");
  run("BEGIN");
  run("INSERT INTO t (v) VALUES ('rolled')");
  run("ROLLBACK");
  run("INSERT INTO t (v) VALUES ('b')");
  run("INSERT INTO u VALUES (1, LAST_INSERT_ID())");
  run("BEGIN");
  run("INSERT INTO t (v) VALUES ('c'), ('d')");
  run("INSERT INTO u VALUES (2, LAST_INSERT_ID())");
  run("COMMIT");
  EXPECT_EQ(RowsText(a, "SELECT id, v FROM t ORDER BY id"), "1,a|3,b|4,c|5,d");
  EXPECT_EQ(RowsText(a, "SELECT k, last FROM u ORDER BY k"), "1,3|2,4");

  // Times: the clock's, and the ones SET TIMESTAMP gives (DEFAULT: the
  // clock again).
  run("CREATE TABLE times (k INT PRIMARY KEY, at DATETIME, d DATE, "
      "dflt DATETIME DEFAULT CURRENT_TIMESTAMP)");
  run("INSERT INTO times (k, at, d) VALUES (1, NOW(), CURDATE())");
  run("SET TIMESTAMP = 1000000000.5");
  run("INSERT INTO times (k, at, d) VALUES (2, CURRENT_TIMESTAMP, CURRENT_DATE)");
  EXPECT_THAT(RowsText(a, "SELECT at, dflt FROM times WHERE k = 2"), HasSubstr("2001-09-"));
  EXPECT_THAT(RowsText(a, "SELECT NOW()"), HasSubstr("2001-09-"));
  run("SET TIMESTAMP = DEFAULT");
  EXPECT_THAT(RowsText(a, "SELECT NOW()"), ::testing::Not(HasSubstr("2001-")));
  EXPECT_TRUE(FailsWith(a.Execute("SET TIMESTAMP = 'soon'"), 1231));

  // A function of another database, called from this one.
  run("CREATE DATABASE b");
  run("CREATE TABLE b.calls (k INT)");
  run("CREATE FUNCTION b.f(k INT) RETURNS INT BEGIN INSERT INTO b.calls VALUES (k); "
      "RETURN k; END");
  run("INSERT INTO u VALUES (3, b.f(2))");
  run("SELECT b.f(7)");
  std::vector<std::string> logged = LoggedStatements(*server_);
  EXPECT_THAT(logged, testing::Contains("SELECT `b`.`f`(7)"));
  EXPECT_THAT(logged, testing::Contains("SET INSERT_ID = 3"));
  EXPECT_THAT(logged, testing::Contains("SET LAST_INSERT_ID = 3"));

  // Ids a called function's inserts generate, in two tables whose counters
  // passed rolled-back inserts, from statements that write nothing of their
  // own, in and out of a transaction.
  run("CREATE TABLE ai (id INT AUTO_INCREMENT PRIMARY KEY, k INT)");
  run("CREATE TABLE ai2 (id INT AUTO_INCREMENT PRIMARY KEY, k INT, last BIGINT)");
  run("CREATE FUNCTION h(k INT) RETURNS INT BEGIN INSERT INTO ai (k) VALUES (k); "
      "INSERT INTO ai2 (k, last) VALUES (k, LAST_INSERT_ID()), (k + 100, 0); RETURN k; END");
  run("BEGIN");
  run("INSERT INTO ai (k) VALUES (0)");
  run("INSERT INTO ai2 (k) VALUES (0), (0), (0)");
  run("ROLLBACK");
  run("SELECT h(1), h(2)");
  run("DO h(3)");
  run("BEGIN");
  run("SELECT h(4) FROM t WHERE id = 1");
  run("COMMIT");
  EXPECT_THAT(RowsText(a, "SELECT id, k FROM ai ORDER BY id"), "2,1|3,2|4,3|5,4");
  EXPECT_THAT(RowsText(a, "SELECT id, k FROM ai2 ORDER BY id"),
              "4,1|5,101|6,2|7,102|8,3|9,103|10,4|11,104");
  // And from statements that generate none themselves (an INSERT into a
  // table without an auto-increment column, an UPDATE), each after another
  // rolled-back id.
  run("CREATE TABLE keyed (k INT PRIMARY KEY, v INT)");
  for (const char* sql : {"INSERT INTO keyed VALUES (h(5), 0)",
                          "UPDATE keyed SET v = h(6) WHERE k = 5"}) {
    run("BEGIN");
    run("INSERT INTO ai (k) VALUES (0)");
    run("ROLLBACK");
    run(sql);
  }
  EXPECT_THAT(RowsText(a, "SELECT id, k FROM ai WHERE k > 4 ORDER BY id"), "7,5|9,6");
  // One first value per statement in the log cannot give ids to both a
  // statement that may generate its own and the functions it calls:
  // refused, with nothing of it kept, in and out of a transaction.
  auto tables = [&] {
    return RowsText(a, "SELECT id, v FROM t ORDER BY id") + " / " +
           RowsText(a, "SELECT id, k FROM ai ORDER BY id") + " / " +
           RowsText(a, "SELECT id, k FROM ai2 ORDER BY id");
  };
  const std::string before = tables();
  for (const char* sql : {"INSERT INTO t (v) VALUES (h(8))",
                          "INSERT INTO t (id, v) VALUES (100, h(9))",
                          "REPLACE INTO t (v) SELECT h(10)"}) {
    for (bool in_transaction : {false, true}) {
      SCOPED_TRACE(std::string(sql) + (in_transaction ? " in a transaction" : ""));
      if (in_transaction) run("BEGIN");
      EXPECT_TRUE(FailsWith(a.Execute(sql), 1235));
      if (in_transaction) run("COMMIT");
      EXPECT_EQ(tables(), before);
    }
  }
  // A function whose writes generate none is fine there.
  run("INSERT INTO t (v) VALUES (b.f(11))");

  // The replay runs a while later: only the logged times give the same rows.
  std::this_thread::sleep_for(1100ms);
  ExpectReplayGives(*server_, Snapshot(a));
}

// A statement and the writes of the stored functions it calls are one
// unit: a statement that fails keeps none of them, inside a transaction or
// not, and one that succeeds is logged once, by its text.
TEST_F(BinlogReplayTest, AStatementAndItsFunctionsWritesCommitTogetherOrNotAtAll) {
  Connection a = Connect();
  auto run = [&](std::string_view sql) { ASSERT_OK(a.Execute(sql)) << sql; };
  run("CREATE DATABASE d");
  run("USE d");
  run("CREATE TABLE log (k INT PRIMARY KEY)");
  run("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10))");
  run("CREATE TABLE counts (n INT)");
  run("CREATE FUNCTION f(k INT) RETURNS INT BEGIN INSERT INTO log VALUES (k); RETURN k; END");
  // Reads its own statement's writes before they commit (log.k: a bare k
  // would be the parameter).
  run("CREATE FUNCTION g(k INT) RETURNS INT BEGIN INSERT INTO log VALUES (k); "
      "INSERT INTO counts SELECT COUNT(*) FROM log WHERE log.k >= 100; RETURN k; END");
  struct Case {
    const char* sql;
    unsigned error;  // 0: succeeds
  };
  const Case autocommit[] = {
      {"SELECT f(50), f(50)", 1062},
      {"INSERT INTO t VALUES (f(70), 'x'), (f(70), 'y')", 1062},
      {"INSERT INTO t VALUES (1, 'one'), (1, CONCAT('dup', f(71)))", 1062},
      {"SELECT f(80)", 0},
      {"INSERT INTO t VALUES (f(81), 'ok')", 0},
      {"UPDATE t SET v = CONCAT(f(72), f(72))", 1062},
      {"DELETE FROM t WHERE id = f(73) OR id = f(73)", 1062},
      {"SELECT g(100), g(101)", 0},
      {"DO f(90)", 0},
  };
  for (const Case& c : autocommit) {
    SCOPED_TRACE(c.sql);
    if (c.error == 0) {
      EXPECT_OK(a.Execute(c.sql));
    } else {
      EXPECT_TRUE(FailsWith(a.Execute(c.sql), c.error));
    }
  }
  EXPECT_EQ(RowsText(a, "SELECT k FROM log ORDER BY k"), "80|81|90|100|101");
  EXPECT_EQ(RowsText(a, "SELECT id, v FROM t ORDER BY id"), "81,ok");
  EXPECT_EQ(RowsText(a, "SELECT n FROM counts ORDER BY n"), "1|2");

  // Inside a transaction: the failed statement's function rows go, the
  // transaction's other work stays and commits.
  run("BEGIN");
  run("INSERT INTO t VALUES (2, 'two')");
  EXPECT_TRUE(FailsWith(a.Execute("SELECT f(60), f(60)"), 1062));
  EXPECT_TRUE(FailsWith(a.Execute("INSERT INTO t VALUES (f(61), 'a'), (2, 'dup')"), 1062));
  run("SELECT f(62)");
  run("COMMIT");
  EXPECT_EQ(RowsText(a, "SELECT k FROM log ORDER BY k"), "62|80|81|90|100|101");
  EXPECT_EQ(RowsText(a, "SELECT id FROM t ORDER BY id"), "2|81");

  std::vector<std::string> logged = LoggedStatements(*server_);
  for (const char* gone : {"f(50)", "f(70)", "f(71)", "f(72)", "f(73)", "f(60)", "f(61)"}) {
    for (const std::string& s : logged) EXPECT_THAT(s, ::testing::Not(HasSubstr(gone))) << s;
  }
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "SELECT f(80)"), 1);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "DO f(90)"), 1);
  ExpectReplayGives(*server_, Snapshot(a));
}

// A server killed while a statement's function writes many rows keeps
// them all (with the statement in the log) or none.
TEST_F(BinlogReplayTest, AKilledFunctionCallLeavesAllOrNothing) {
  Connection a = Connect();
  auto run = [&](std::string_view sql) { ASSERT_OK(a.Execute(sql)) << sql; };
  run("CREATE DATABASE d");
  run("USE d");
  run("CREATE TABLE l1 (k INT PRIMARY KEY)");
  run("CREATE TABLE l2 (k INT PRIMARY KEY)");
  run("CREATE TABLE seed (k INT PRIMARY KEY)");
  run("INSERT INTO seed VALUES (0)");
  for (int n = 1; n < 131072; n *= 2) {
    run("INSERT INTO seed SELECT k + " + std::to_string(n) + " FROM seed");
  }
  run("CREATE FUNCTION g() RETURNS INT BEGIN "
      "INSERT INTO l1 SELECT k FROM seed; INSERT INTO l1 SELECT k + 131072 FROM seed; "
      "INSERT INTO l1 SELECT k + 262144 FROM seed; INSERT INTO l2 SELECT k FROM seed; "
      "RETURN 1; END");
  Connection b = Connect("d");
  auto call = std::async(std::launch::async, [&] { return b.Query("SELECT g()"); });
  // Killed while it runs.
  bool started = false;
  for (int i = 0; i < 200 && !started; ++i) {
    std::this_thread::sleep_for(50ms);
    auto rows = a.Query("SHOW PROCESSLIST");
    for (size_t r = 0; rows.has_value() && r < rows->rows.size(); ++r) {
      for (const auto& cell : rows->rows[r]) started = started || cell.value_or("") == "SELECT g()";
    }
  }
  if (!started) {
    auto done = call.get();
    FAIL() << "SELECT g() not seen running: " << (done.has_value() ? "OK" : done.error().ToString());
  }
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(call.wait_for(0ms), std::future_status::timeout) << "the call ended before the kill";
  ASSERT_OK(server_->Kill());
  (void)call.get();
  ASSERT_OK(server_->Launch());
  Connection after = Connect("d");
  const std::string counts = RowsText(after, "SELECT COUNT(*) FROM l1") + "," +
                             RowsText(after, "SELECT COUNT(*) FROM l2");
  std::vector<std::string> logged = LoggedStatements(*server_);
  const bool in_log = std::find(logged.begin(), logged.end(), "SELECT g()") != logged.end();
  if (in_log) {
    EXPECT_EQ(counts, "393216,131072");
  } else {
    EXPECT_EQ(counts, "0,0");
  }
}

// A range write of an open transaction (UPDATE or DELETE whose WHERE is no
// unique-key equality, or one that found no row) keeps other transactions
// from putting rows into the range it read until it ends; point writes and
// other ranges do not wait.
TEST_F(BinlogReplayTest, RangeWritesHoldTheirRangeUntilTheirTransactionEnds) {
  Connection setup = Connect();
  ASSERT_OK(setup.Execute("CREATE DATABASE d"));
  ASSERT_OK(setup.Execute("CREATE TABLE d.t (id INT PRIMARY KEY, n INT, KEY by_n (n))"));
  struct Case {
    const char* what;
    const char* range_write;  // in the holder's open transaction
    const char* other;        // in another session
    bool waits;
  };
  const Case cases[] = {
      {"delete by a key range", "DELETE FROM t WHERE id > 0", "INSERT INTO t VALUES (3, 0)", true},
      {"update by a key range", "UPDATE t SET n = n + 1 WHERE id > 0",
       "INSERT INTO t VALUES (4, 0)", true},
      {"another range", "DELETE FROM t WHERE id BETWEEN 1 AND 5", "INSERT INTO t VALUES (20, 0)",
       false},
      {"the same range", "DELETE FROM t WHERE id BETWEEN 1 AND 5", "INSERT INTO t VALUES (3, 0)",
       true},
      {"a row moved into the range", "UPDATE t SET n = 7 WHERE n > 100",
       "UPDATE t SET n = 200 WHERE id = 10", true},
      {"a row moved elsewhere", "UPDATE t SET n = 7 WHERE n > 100",
       "UPDATE t SET n = 50 WHERE id = 10", false},
      {"a point write", "UPDATE t SET n = 1 WHERE id = 2", "INSERT INTO t VALUES (3, 0)", false},
      // One that found no row holds its key: the insert would commit first
      // and a replay would then change it.
      {"a point write finding no row", "UPDATE t SET n = 1 WHERE id = 3",
       "INSERT INTO t VALUES (3, 0)", true},
      {"a point delete finding no row", "DELETE FROM t WHERE id = 4", "INSERT INTO t VALUES (4, 7)",
       true},
      {"a point write finding no row, another key", "UPDATE t SET n = 1 WHERE id = 3",
       "INSERT INTO t VALUES (4, 0)", false},
      {"a scan holds the table", "DELETE FROM t WHERE CONCAT(n, '') = 'none'",
       "INSERT INTO t VALUES (99, 0)", true},
      {"a prepared-style IN list of keys", "DELETE FROM t WHERE id IN (1, 2)",
       "INSERT INTO t VALUES (3, 0)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_OK(setup.Execute("DELETE FROM d.t"));
    ASSERT_OK(setup.Execute("INSERT INTO d.t VALUES (1, 0), (2, 0), (5, 0), (10, 0)"));
    Connection holder = Connect("d");
    Connection other = Connect("d");
    ASSERT_OK(holder.Execute("BEGIN"));
    ASSERT_OK(holder.Execute(c.range_write));
    auto started = std::chrono::steady_clock::now();
    auto done = std::async(std::launch::async, [&] { return other.Execute(c.other); });
    if (c.waits) {
      EXPECT_EQ(done.wait_for(700ms), std::future_status::timeout) << "did not wait";
      ASSERT_OK(holder.Execute("COMMIT"));
      ASSERT_OK(done.get());
    } else {
      ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
      ASSERT_OK(done.get());
      EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
      ASSERT_OK(holder.Execute("COMMIT"));
    }
    // The log, replayed in commit order, gives these tables.
    ExpectReplayGives(*server_, Snapshot(setup));
  }
}

// A point UPDATE that waits for a row lock while no range is held, and
// meanwhile another transaction takes a range its row then moves into:
// the move waits for that range's transaction, so it commits after it
// and a replay in commit order leaves the moved row alone.
TEST_F(BinlogReplayTest, ARowMovedIntoARangeTakenWhileItsUpdateWaitedWaitsForIt) {
  Connection setup = Connect();
  ASSERT_OK(setup.Execute("CREATE DATABASE d"));
  ASSERT_OK(setup.Execute("CREATE TABLE d.t (id INT PRIMARY KEY, n INT, KEY by_n (n))"));
  ASSERT_OK(setup.Execute("INSERT INTO d.t VALUES (1, 0), (2, 0), (10, 0)"));
  Connection row_holder = Connect("d");
  Connection mover = Connect("d");
  Connection ranger = Connect("d");
  ASSERT_OK(row_holder.Execute("BEGIN"));
  ASSERT_OK(row_holder.Execute("UPDATE t SET n = 1 WHERE id = 10"));
  auto move = std::async(std::launch::async,
                         [&] { return mover.Execute("UPDATE t SET n = 200 WHERE id = 10"); });
  ASSERT_EQ(move.wait_for(500ms), std::future_status::timeout) << "did not wait for the row";
  ASSERT_OK(ranger.Execute("BEGIN"));
  ASSERT_OK(ranger.Execute("DELETE FROM t WHERE n > 100"));
  ASSERT_OK(row_holder.Execute("COMMIT"));
  EXPECT_EQ(move.wait_for(700ms), std::future_status::timeout) << "did not wait for the range";
  ASSERT_OK(ranger.Execute("COMMIT"));
  ASSERT_EQ(move.wait_for(20s), std::future_status::ready);
  ASSERT_OK(move.get());
  EXPECT_EQ(RowsText(setup, "SELECT id, n FROM d.t ORDER BY id"), "1,0|2,0|10,200");
  ExpectReplayGives(*server_, Snapshot(setup));
}

// An autocommit range write that has changed nothing and loses a deadlock
// gives way and chooses its rows again, keeping its range meanwhile: an
// insert into the range arriving after that choice, while the write still
// waits (here for the range of a third transaction its new rows move
// into), waits for it, rather than committing first and being changed by
// a replay in commit order but not here.
TEST_F(BinlogReplayTest, ARangeWriteThatGivesWayInADeadlockKeepsItsRange) {
  Connection setup = Connect();
  ASSERT_OK(setup.Execute("CREATE DATABASE d"));
  ASSERT_OK(setup.Execute("CREATE TABLE d.t (id INT PRIMARY KEY, n INT, KEY by_n (n))"));
  ASSERT_OK(setup.Execute("INSERT INTO d.t VALUES (1, 0), (2, 0)"));
  Connection row_holder = Connect("d");
  Connection writer = Connect("d");
  Connection ranger = Connect("d");
  Connection late = Connect("d");
  ASSERT_OK(row_holder.Execute("BEGIN"));
  ASSERT_OK(row_holder.Execute("UPDATE t SET n = 100 WHERE id = 1"));
  // The range the writer's rows move into, held by an idle transaction.
  ASSERT_OK(ranger.Execute("BEGIN"));
  ASSERT_OK(ranger.Execute("DELETE FROM t WHERE n = 7"));
  auto write =
      std::async(std::launch::async, [&] { return writer.Execute("UPDATE t SET n = 7 WHERE id >= 0"); });
  ASSERT_EQ(write.wait_for(500ms), std::future_status::timeout) << "did not wait for row 1";
  // The row holder's insert into the writer's range closes a cycle; the
  // writer, which has changed nothing, gives way.
  ASSERT_OK(row_holder.Execute("INSERT INTO t VALUES (50, 0)"));
  ASSERT_OK(row_holder.Execute("COMMIT"));
  // The writer now chooses rows 1, 2 and 50, moves them into the ranger's
  // range and waits for it before it commits.
  ASSERT_EQ(write.wait_for(700ms), std::future_status::timeout) << "did not wait for the range";
  auto insert =
      std::async(std::launch::async, [&] { return late.Execute("INSERT INTO t VALUES (60, 0)"); });
  EXPECT_EQ(insert.wait_for(700ms), std::future_status::timeout)
      << "the insert did not wait for the writer's range";
  ASSERT_OK(ranger.Execute("COMMIT"));
  ASSERT_EQ(write.wait_for(20s), std::future_status::ready);
  ASSERT_OK(write.get());
  ASSERT_EQ(insert.wait_for(20s), std::future_status::ready);
  ASSERT_OK(insert.get());
  EXPECT_EQ(RowsText(setup, "SELECT id, n FROM d.t ORDER BY id"), "1,7|2,7|50,7|60,0");
  ExpectReplayGives(*server_, Snapshot(setup));
}

TEST_F(BinlogReplayTest, RangeLockWaitsEndInTimeoutsAndDeadlocks) {
  Connection setup = Connect();
  ASSERT_OK(setup.Execute("CREATE DATABASE d"));
  ASSERT_OK(setup.Execute("CREATE TABLE d.t (id INT PRIMARY KEY, n INT)"));
  ASSERT_OK(setup.Execute("INSERT INTO d.t VALUES (1, 0), (2, 0)"));
  Connection s1 = Connect("d");
  Connection s0 = Connect("d");

  // Beyond innodb_lock_wait_timeout: 1205, the insert not made, the
  // holder's transaction goes on.
  ASSERT_OK(s0.Execute("SET innodb_lock_wait_timeout = 1"));
  ASSERT_OK(s1.Execute("BEGIN"));
  ASSERT_OK(s1.Execute("DELETE FROM t WHERE id > 0"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(FailsWith(s0.Execute("INSERT INTO t VALUES (3, 0)"), 1205));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  ASSERT_OK(s1.Execute("COMMIT"));
  EXPECT_EQ(RowsText(s0, "SELECT COUNT(*) FROM t"), "0");

  // Two range writers each putting a row into the other's range: one of
  // them is chosen, rolled back whole with 1213, and the other goes on.
  ASSERT_OK(s0.Execute("SET innodb_lock_wait_timeout = 30"));
  ASSERT_OK(s1.Execute("BEGIN"));
  ASSERT_OK(s1.Execute("DELETE FROM t WHERE id > 100"));
  ASSERT_OK(s0.Execute("BEGIN"));
  ASSERT_OK(s0.Execute("DELETE FROM t WHERE id < -100"));
  auto first = std::async(std::launch::async, [&] { return s1.Execute("INSERT INTO t VALUES (-200, 1)"); });
  ASSERT_EQ(first.wait_for(500ms), std::future_status::timeout);
  auto second = s0.Execute("INSERT INTO t VALUES (200, 0)");
  auto first_done = first.wait_for(20s) == std::future_status::ready;
  ASSERT_TRUE(first_done);
  auto first_result = first.get();
  EXPECT_NE(second.has_value(), first_result.has_value()) << "exactly one is the victim";
  Connection& survivor = second.has_value() ? s0 : s1;
  EXPECT_TRUE(second.has_value() ? FailsWith(first_result, 1213) : FailsWith(second, 1213));
  ASSERT_OK(survivor.Execute("COMMIT"));
  EXPECT_EQ(RowsText(setup, "SELECT id FROM d.t ORDER BY id"), second.has_value() ? "200" : "-200");
  ExpectReplayGives(*server_, Snapshot(setup));
}

// Three sessions run random transactions of range writes, point writes and
// inserts at once (a fixed seed); the log replayed in commit order gives
// the tables they made.
TEST_F(BinlogReplayTest, ARandomMultiSessionWorkloadReplaysToTheSameTables) {
  Connection setup = Connect();
  ASSERT_OK(setup.Execute("CREATE DATABASE d"));
  ASSERT_OK(setup.Execute("CREATE TABLE d.t (id INT PRIMARY KEY, n INT, KEY by_n (n))"));
  ASSERT_OK(setup.Execute("INSERT INTO d.t VALUES (1, 0), (5, 0), (9, 0), (13, 0)"));
  constexpr int kSessions = 3;
  std::vector<std::future<void>> runs;
  for (int k = 0; k < kSessions; ++k) {
    runs.push_back(std::async(std::launch::async, [this, k] {
      std::mt19937 random(4600 + k);
      auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
      Connection c = Connect("d");
      ASSERT_OK(c.Execute("SET innodb_lock_wait_timeout = 5"));
      for (int tx = 0; tx < 25; ++tx) {
        const bool open = pick(0, 3) != 0;
        if (open) {
          ASSERT_OK(c.Execute("BEGIN"));
        }
        bool alive = true;
        for (int st = 0, n = pick(1, 3); st < n && alive; ++st) {
          const int a = pick(0, 20);
          std::string sql;
          switch (pick(0, 5)) {
            case 0: sql = fmt::format("DELETE FROM t WHERE id > {} AND id < {}", a, a + pick(1, 6)); break;
            case 1: sql = fmt::format("UPDATE t SET n = n + 1 WHERE id >= {}", a); break;
            case 2: sql = fmt::format("UPDATE t SET n = {} WHERE id = {}", pick(0, 9), a); break;
            case 3: sql = fmt::format("UPDATE t SET n = n * 2 WHERE n BETWEEN {} AND {}", a % 5, a % 5 + 2); break;
            default: sql = fmt::format("INSERT INTO t VALUES ({}, {})", a, pick(0, 9)); break;
          }
          auto r = c.Execute(sql);
          if (!r.has_value()) {
            const unsigned e = r.error().number;
            ASSERT_TRUE(e == 1062 || e == 1205 || e == 1213) << sql << ": " << r.error().ToString();
            // A deadlock victim's transaction is rolled back whole.
            if (e == 1213) alive = false;
          }
        }
        if (open && alive) {
          ASSERT_OK(c.Execute(pick(0, 4) == 0 ? "ROLLBACK" : "COMMIT"));
        }
      }
    }));
  }
  for (auto& r : runs) r.get();
  ExpectReplayGives(*server_, Snapshot(setup));
}

TEST_F(BinlogReplayTest, DefinitionStatementsWaitForOtherSessionsTransactions) {
  Connection setup = Connect();
  ASSERT_OK(setup.Execute("CREATE DATABASE d"));
  ASSERT_OK(setup.Execute("CREATE TABLE d.t (id INT PRIMARY KEY, n INT)"));
  ASSERT_OK(setup.Execute("INSERT INTO d.t VALUES (1, 10), (2, 20)"));
  ASSERT_OK(setup.Execute("CREATE VIEW d.v AS SELECT id FROM d.t"));

  struct Case {
    const char* what;
    const char* open;  // what the other transaction does before the DDL
    const char* ddl;
    const char* check;  // the table afterwards, once the DDL ran
  };
  const Case cases[] = {
      {"a writer", "UPDATE d.t SET n = 11 WHERE id = 1", "ALTER TABLE d.t ADD COLUMN c INT",
       "SELECT id, n, c FROM d.t ORDER BY id"},
      {"a reader", "SELECT * FROM d.t", "TRUNCATE TABLE d.t", "SELECT COUNT(*) FROM d.t"},
      {"a view reader", "SELECT * FROM d.v", "DROP VIEW d.v", "SELECT COUNT(*) FROM d.t"},
      {"an index", "SELECT n FROM d.t", "CREATE INDEX i ON d.t (n)", "SELECT COUNT(*) FROM d.t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connection holder = Connect();
    Connection ddl = Connect();
    ASSERT_OK(ddl.Execute("SET lock_wait_timeout = 1"));
    ASSERT_OK(holder.Execute("BEGIN"));
    ASSERT_OK(holder.Execute(c.open));
    // Beyond lock_wait_timeout: ERR 1205 and nothing changed.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(FailsWith(ddl.Execute(c.ddl), 1205));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    // Within it: the DDL waits until the transaction ends, then runs.
    ASSERT_OK(ddl.Execute("SET lock_wait_timeout = 60"));
    auto waiting = std::async(std::launch::async, [&] { return ddl.Execute(c.ddl); });
    EXPECT_EQ(waiting.wait_for(400ms), std::future_status::timeout);
    ASSERT_OK(holder.Execute("ROLLBACK"));  // a ROLLBACK after a waiting DDL always works
    ASSERT_OK(waiting.get());
    EXPECT_OK(holder.Query(c.check));
  }
}

TEST_F(BinlogReplayTest, StatementsArrivingWhileADefinitionWaitsQueueBehindIt) {
  Connection setup = Connect();
  ASSERT_OK(setup.Execute("CREATE DATABASE d"));
  ASSERT_OK(setup.Execute("CREATE TABLE d.t (id INT PRIMARY KEY)"));
  ASSERT_OK(setup.Execute("INSERT INTO d.t VALUES (1)"));
  Connection holder = Connect();
  Connection ddl = Connect();
  Connection late = Connect();
  ASSERT_OK(holder.Execute("BEGIN"));
  ASSERT_OK(holder.Execute("SELECT * FROM d.t"));
  auto waiting = std::async(std::launch::async, [&] { return ddl.Execute("DROP TABLE d.t"); });
  ASSERT_EQ(waiting.wait_for(500ms), std::future_status::timeout) << "DROP did not wait";
  // A newcomer waits behind the DROP (and gives up at its own timeout)...
  ASSERT_OK(late.Execute("SET lock_wait_timeout = 1"));
  EXPECT_TRUE(FailsWith(late.Query("SELECT * FROM d.t"), 1205));
  // ...while the transaction the DROP waits for goes on with its table.
  EXPECT_EQ(RowsText(holder, "SELECT id FROM d.t"), "1");
  ASSERT_OK(holder.Execute("INSERT INTO d.t VALUES (2)"));
  ASSERT_OK(holder.Execute("COMMIT"));
  ASSERT_OK(waiting.get());
  EXPECT_TRUE(FailsWith(late.Query("SELECT * FROM d.t"), 1146));
}

// Locks are taken after the privilege check: an account without rights on
// a table neither waits for it nor makes others wait.
TEST_F(BinlogReplayTest, ALimitedAccountCannotQueueOnTablesItMayNotTouch) {
  Connection root = Connect();
  ASSERT_OK(root.Execute("CREATE DATABASE d"));
  ASSERT_OK(root.Execute("CREATE TABLE d.t (id INT PRIMARY KEY)"));
  ASSERT_OK(root.Execute("CREATE TABLE d.mine (id INT PRIMARY KEY)"));
  ASSERT_OK(root.Execute("CREATE USER 'u'@'%' IDENTIFIED BY 'pw'"));
  ASSERT_OK(root.Execute("GRANT SELECT, INSERT, DROP ON d.mine TO 'u'@'%'"));
  ASSERT_OK(root.Execute("BEGIN"));
  ASSERT_OK(root.Execute("INSERT INTO d.t VALUES (1)"));
  ASSERT_OK_AND_ASSIGN(Connection u, server_->Connect("u", "pw"));
  for (const char* sql : {"DROP TABLE d.t", "TRUNCATE TABLE d.t", "ALTER TABLE d.t ADD c INT",
                          "DROP DATABASE d", "SELECT * FROM d.t", "RENAME TABLE d.t TO d.t2"}) {
    SCOPED_TRACE(sql);
    auto start = std::chrono::steady_clock::now();
    auto r = u.Execute(sql);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().number, testing::AnyOf(1142, 1044, 1045, 1143));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  // Its own table is not held by root's transaction.
  ASSERT_OK(u.Execute("INSERT INTO d.mine VALUES (1)"));
  ASSERT_OK(u.Execute("DROP TABLE d.mine"));
  ASSERT_OK(root.Execute("COMMIT"));
  EXPECT_EQ(RowsText(root, "SELECT id FROM d.t"), "1");
  // Nothing it was refused reached the log.
  for (const std::string& s : LoggedStatements(*server_)) {
    EXPECT_THAT(s, ::testing::Not(HasSubstr("d.t2"))) << s;
    EXPECT_THAT(s, ::testing::Not(HasSubstr("ADD c"))) << s;
  }
}

}  // namespace
}  // namespace brenvik::e2e
