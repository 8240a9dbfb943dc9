// Transactions between sessions, through the real client: row locks held
// until COMMIT or ROLLBACK, lock waits, deadlocks and the lock-wait
// timeout, committed reads (scans and index lookups), READ ONLY, the
// isolation level, and the binary log of committed work replayed onto a
// second server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_test_util.h"
#include "platform/fs.h"

namespace brenvik::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class TxnSessionsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
    ASSERT_OK(root.Execute("CREATE DATABASE bank"));
    ASSERT_OK(root.Execute(
        "CREATE TABLE bank.t (id INT PRIMARY KEY, v VARCHAR(40), n INT, UNIQUE KEY uv (v))"));
    ASSERT_OK(root.Execute("INSERT INTO bank.t VALUES (1, 'one', 10), (3, 'three', 30)"));
  }

  Connection Connect() {
    auto conn = server_->Connect("root", std::nullopt, "bank");
    EXPECT_OK(conn);
    return std::move(*conn);
  }

};

TEST_F(TxnSessionsTest, OtherSessionsSeeOnlyCommittedRowsThroughScansAndIndexes) {
  Connection writer = Connect();
  Connection reader = Connect();
  ASSERT_OK(writer.Execute("CREATE INDEX tn ON t (n)"));
  ASSERT_OK(writer.Execute("BEGIN"));
  ASSERT_OK(writer.Execute("UPDATE t SET v = 'uno', n = 11 WHERE id = 1"));
  ASSERT_OK(writer.Execute("INSERT INTO t VALUES (2, 'two', 20)"));
  ASSERT_OK(writer.Execute("DELETE FROM t WHERE id = 3"));

  // The writer sees its own changes.
  EXPECT_EQ(RowsText(writer, "SELECT id, v, n FROM t ORDER BY id"), "1,uno,11|2,two,20");
  EXPECT_EQ(RowsText(writer, "SELECT id FROM t WHERE v = 'uno'"), "1");

  // The reader: a scan, a primary-key lookup, a unique-index lookup on the
  // committed key the writer changed, a range.
  EXPECT_EQ(RowsText(reader, "SELECT id, v, n FROM t ORDER BY id"), "1,one,10|3,three,30");
  EXPECT_EQ(RowsText(reader, "SELECT v FROM t WHERE id = 1"), "one");
  EXPECT_EQ(RowsText(reader, "SELECT v FROM t WHERE id = 2"), "");
  EXPECT_EQ(RowsText(reader, "SELECT v FROM t WHERE id = 3"), "three");
  EXPECT_EQ(RowsText(reader, "SELECT id FROM t WHERE v = 'one'"), "1");
  EXPECT_EQ(RowsText(reader, "SELECT id FROM t WHERE v = 'uno'"), "");
  EXPECT_EQ(RowsText(reader, "SELECT id FROM t WHERE v = 'three'"), "3");
  EXPECT_EQ(RowsText(reader, "SELECT id FROM t WHERE id BETWEEN 1 AND 3 ORDER BY id"), "1|3");
  EXPECT_EQ(RowsText(reader, "SELECT id FROM t WHERE n > 5 ORDER BY id"), "1|3");
  // The writer's new integer key finds the row, whose committed version
  // does not match: a lone integer equality or BETWEEN, which an index
  // otherwise answers exactly, must not return it.
  EXPECT_EQ(RowsText(reader, "SELECT id, n FROM t WHERE n = 11"), "");
  EXPECT_EQ(RowsText(reader, "SELECT id, n FROM t WHERE n BETWEEN 11 AND 11"), "");
  EXPECT_EQ(RowsText(reader, "SELECT id, n FROM t WHERE n = 10"), "1,10");
  // So does a reader inside its own transaction.
  ASSERT_OK(reader.Execute("BEGIN"));
  EXPECT_EQ(RowsText(reader, "SELECT id, v FROM t ORDER BY id"), "1,one|3,three");
  ASSERT_OK(reader.Execute("COMMIT"));

  ASSERT_OK(writer.Execute("COMMIT"));
  EXPECT_EQ(RowsText(reader, "SELECT id, v, n FROM t ORDER BY id"), "1,uno,11|2,two,20");
  EXPECT_EQ(RowsText(reader, "SELECT id FROM t WHERE v = 'one'"), "");
}

TEST_F(TxnSessionsTest, ASecondWriterWaitsAndWinsAfterTheFirstRollsBack) {
  Connection first = Connect();
  Connection second = Connect();
  ASSERT_OK(first.Execute("BEGIN"));
  ASSERT_OK(first.Execute("UPDATE t SET n = n + 1 WHERE id = 1"));
  std::atomic<bool> done{false};
  auto waiting = std::async(std::launch::async, [&] {
    auto r = second.Query("UPDATE t SET n = n + 100 WHERE id = 1");
    done = true;
    return r;
  });
  // Readers and writers of other rows go on meanwhile.
  Connection other = Connect();
  EXPECT_OK(other.Execute("UPDATE t SET n = 31 WHERE id = 3"));
  EXPECT_EQ(RowsText(other, "SELECT n FROM t WHERE id = 1"), "10");
  EXPECT_FALSE(done.load());
  ASSERT_OK(first.Execute("ROLLBACK"));
  auto r = waiting.get();
  ASSERT_OK(r);
  EXPECT_EQ(r->affected_rows, 1u);
  EXPECT_EQ(RowsText(other, "SELECT id, n FROM t ORDER BY id"), "1,110|3,31");
}

TEST_F(TxnSessionsTest, ATwoSessionDeadlockRollsBackExactlyTheYoungerOne) {
  Connection older = Connect();
  Connection younger = Connect();
  ASSERT_OK(older.Execute("BEGIN"));
  ASSERT_OK(older.Execute("UPDATE t SET n = 1 WHERE id = 1"));
  ASSERT_OK(younger.Execute("BEGIN"));
  ASSERT_OK(younger.Execute("UPDATE t SET n = 3 WHERE id = 3"));
  auto older_wait =
      std::async(std::launch::async, [&] { return older.Query("UPDATE t SET n = 2 WHERE id = 3"); });
  // Give the first wait a head start; the cycle is found either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto younger_result = younger.Query("UPDATE t SET n = 4 WHERE id = 1");
  auto older_result = older_wait.get();
  ASSERT_TRUE(FailsWith(younger_result, 1213));
  EXPECT_EQ(younger_result.error().sqlstate, "40001");
  EXPECT_EQ(younger_result.error().message,
            "Deadlock found when trying to get lock; try restarting transaction");
  ASSERT_OK(older_result);
  // The victim was rolled back whole; its session is out of the transaction.
  EXPECT_EQ(RowsText(younger, "SELECT id, n FROM t ORDER BY id"), "1,10|3,30");
  ASSERT_OK(older.Execute("COMMIT"));
  EXPECT_EQ(RowsText(younger, "SELECT id, n FROM t ORDER BY id"), "1,1|3,2");
}

TEST_F(TxnSessionsTest, ALockWaitTimesOutAndLeavesTheStatementWithoutEffect) {
  Connection holder = Connect();
  Connection waiter = Connect();
  EXPECT_EQ(RowsText(waiter, "SELECT @@innodb_lock_wait_timeout"), "30");
  ASSERT_OK(waiter.Execute("SET SESSION innodb_lock_wait_timeout = 1"));
  EXPECT_EQ(RowsText(waiter, "SELECT @@innodb_lock_wait_timeout"), "1");
  EXPECT_FALSE(IsOk(waiter.Execute("SET innodb_lock_wait_timeout = 0")));

  ASSERT_OK(holder.Execute("BEGIN"));
  ASSERT_OK(holder.Execute("UPDATE t SET n = 0 WHERE id = 1"));
  ASSERT_OK(holder.Execute("DELETE FROM t WHERE id = 3"));

  ASSERT_OK(waiter.Execute("BEGIN"));
  ASSERT_OK(waiter.Execute("INSERT INTO t VALUES (5, 'five', 50)"));
  // Both rows 1 and 5 would change; row 1 is held, so neither does.
  auto r = waiter.Query("UPDATE t SET n = n + 1 WHERE id IN (1, 5)");
  ASSERT_TRUE(FailsWith(r, 1205));
  EXPECT_EQ(r.error().sqlstate, "HY000");
  EXPECT_EQ(r.error().message, "Lock wait timeout exceeded; try restarting transaction");
  // The committed key of a row the holder deleted is still its own.
  EXPECT_TRUE(FailsWith(waiter.Query("INSERT INTO t VALUES (3, 'drei', 0)"), 1205));
  // The waiter's transaction goes on with its earlier work.
  EXPECT_EQ(RowsText(waiter, "SELECT id, n FROM t ORDER BY id"), "1,10|3,30|5,50");
  ASSERT_OK(waiter.Execute("COMMIT"));
  ASSERT_OK(holder.Execute("COMMIT"));
  EXPECT_EQ(RowsText(waiter, "SELECT id, n FROM t ORDER BY id"), "1,0|5,50");
}

// A row the waiter holds itself, changed to a unique key another
// transaction freed (and keeps for its rollback): the wait is for that
// transaction, with the timeout and deadlock detection of any row wait.
TEST_F(TxnSessionsTest, AWaitForAFreedKeyOnARowHeldAlreadyTimesOutOrDeadlocks) {
  using namespace std::chrono_literals;
  Connection holder = Connect();
  Connection waiter = Connect();
  ASSERT_OK(waiter.Execute("SET innodb_lock_wait_timeout = 1"));
  ASSERT_OK(holder.Execute("BEGIN"));
  ASSERT_OK(holder.Execute("UPDATE t SET v = 'uno' WHERE id = 1"));
  ASSERT_OK(waiter.Execute("BEGIN"));
  ASSERT_OK(waiter.Execute("UPDATE t SET n = 31 WHERE id = 3"));
  auto start = std::chrono::steady_clock::now();
  auto timed_out = std::async(std::launch::async,
                              [&] { return waiter.Query("UPDATE t SET v = 'one' WHERE id = 3"); });
  ASSERT_EQ(timed_out.wait_for(20s), std::future_status::ready) << "the wait did not end";
  EXPECT_TRUE(FailsWith(timed_out.get(), 1205));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);

  // The same wait while the holder waits for the waiter's row: a deadlock,
  // the younger (the waiter) rolled back whole.
  ASSERT_OK(waiter.Execute("SET innodb_lock_wait_timeout = 30"));
  auto closes = std::async(std::launch::async,
                           [&] { return waiter.Query("UPDATE t SET v = 'one' WHERE id = 3"); });
  ASSERT_EQ(closes.wait_for(300ms), std::future_status::timeout) << "did not wait for the key";
  auto holder_write = holder.Query("UPDATE t SET n = 33 WHERE id = 3");
  ASSERT_EQ(closes.wait_for(20s), std::future_status::ready) << "the deadlock was not found";
  EXPECT_TRUE(FailsWith(closes.get(), 1213));
  ASSERT_OK(holder_write);
  ASSERT_OK(holder.Execute("COMMIT"));
  EXPECT_EQ(RowsText(waiter, "SELECT id, v, n FROM t ORDER BY id"), "1,uno,10|3,three,33");
}

// A schema change waits for the other session's transaction on its table,
// so that transaction's ROLLBACK always undoes every change; the index is
// then built over the rows as they were.
TEST_F(TxnSessionsTest, ASchemaChangeWaitsSoARollbackUndoesEveryChange) {
  Connection a = Connect();
  Connection b = Connect();
  ASSERT_OK(a.Execute("BEGIN"));
  ASSERT_OK(a.Execute("UPDATE t SET n = 11 WHERE id = 1"));
  ASSERT_OK(a.Execute("UPDATE t SET n = 31 WHERE id = 3"));
  auto index = std::async(std::launch::async,
                          [&] { return b.Execute("CREATE UNIQUE INDEX un ON t (n)"); });
  EXPECT_EQ(index.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_OK(a.Execute("ROLLBACK"));
  ASSERT_OK(index.get());
  EXPECT_TRUE(FailsWith(b.Query("INSERT INTO t VALUES (7, 'seven', 10)"), 1062));
  EXPECT_EQ(RowsText(a, "SELECT id, n FROM t ORDER BY id"), "1,10|3,30");
}

// Two transactions each hold a table the other then reads, while a schema
// change waits for each table: the read that closes the circle gives way
// with 1213 and its transaction is rolled back, so the rest go on, as in
// MySQL (without the check all four waited for a year).
TEST_F(TxnSessionsTest, ACircleOfMetadataLockWaitsRollsBackTheReadThatClosesIt) {
  Connection root = Connect();
  ASSERT_OK(root.Execute("CREATE TABLE u (id INT PRIMARY KEY, n INT)"));
  ASSERT_OK(root.Execute("INSERT INTO u VALUES (1, 1)"));
  Connection a = Connect();
  Connection b = Connect();
  Connection alter_t = Connect();
  Connection alter_u = Connect();
  ASSERT_OK(a.Execute("BEGIN"));
  EXPECT_EQ(RowsText(a, "SELECT COUNT(*) FROM t"), "2");
  ASSERT_OK(b.Execute("BEGIN"));
  ASSERT_OK(b.Execute("INSERT INTO u VALUES (2, 2)"));
  auto index_t = std::async(std::launch::async,
                            [&] { return alter_t.Execute("CREATE INDEX tn ON t (n)"); });
  auto index_u = std::async(std::launch::async,
                            [&] { return alter_u.Execute("CREATE INDEX un ON u (n)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto a_reads_u =
      std::async(std::launch::async, [&] { return RowsText(a, "SELECT n FROM u ORDER BY id"); });
  EXPECT_EQ(a_reads_u.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  auto closing = b.Query("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(FailsWith(closing, 1213));
  EXPECT_EQ(closing.error().sqlstate, "40001");
  EXPECT_EQ(a_reads_u.get(), "1");
  ASSERT_OK(index_u.get());
  ASSERT_OK(a.Execute("COMMIT"));
  ASSERT_OK(index_t.get());
  // The victim's insert was taken back with its transaction.
  EXPECT_EQ(RowsText(b, "SELECT id FROM u ORDER BY id"), "1");
}

TEST_F(TxnSessionsTest, ReadOnlyTransactionsRefuseWrites) {
  Connection c = Connect();
  ASSERT_OK(c.Execute("START TRANSACTION READ ONLY"));
  EXPECT_EQ(RowsText(c, "SELECT id FROM t ORDER BY id"), "1|3");
  for (const char* sql : {"INSERT INTO t VALUES (9, 'nine', 9)", "UPDATE t SET n = 0",
                          "DELETE FROM t WHERE id = 1"}) {
    auto r = c.Query(sql);
    ASSERT_TRUE(FailsWith(r, 1792)) << sql;
    EXPECT_EQ(r.error().sqlstate, "25006");
    EXPECT_EQ(r.error().message, "Cannot execute statement in a READ ONLY transaction");
  }
  ASSERT_OK(c.Execute("COMMIT"));
  ASSERT_OK(c.Execute("START TRANSACTION READ WRITE"));
  ASSERT_OK(c.Execute("UPDATE t SET n = 0 WHERE id = 1"));
  ASSERT_OK(c.Execute("COMMIT"));
  EXPECT_EQ(RowsText(c, "SELECT n FROM t WHERE id = 1"), "0");
}

TEST_F(TxnSessionsTest, TheIsolationLevelIsReadCommitted) {
  Connection c = Connect();
  EXPECT_EQ(RowsText(c, "SELECT @@transaction_isolation, @@tx_isolation"),
            "READ-COMMITTED,READ-COMMITTED");
  EXPECT_OK(c.Execute("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"));
  EXPECT_OK(c.Execute("SET TRANSACTION ISOLATION LEVEL READ COMMITTED, READ WRITE"));
  for (const char* level : {"REPEATABLE READ", "SERIALIZABLE", "READ UNCOMMITTED"}) {
    auto r = c.Query(std::string("SET SESSION TRANSACTION ISOLATION LEVEL ") + level);
    EXPECT_TRUE(FailsWith(r, 1235)) << level;
  }
}

TEST_F(TxnSessionsTest, TheBinaryLogHoldsCommittedTransactionsAsGroupsAndReplays) {
  Connection a = Connect();
  Connection b = Connect();
  ASSERT_OK(a.Execute("BEGIN"));
  ASSERT_OK(a.Execute("INSERT INTO bank.t VALUES (4, 'four', 40)"));
  ASSERT_OK(b.Execute("BEGIN"));
  ASSERT_OK(b.Execute("INSERT INTO bank.t VALUES (6, 'six', 60)"));
  ASSERT_OK(a.Execute("UPDATE bank.t SET n = 41 WHERE id = 4"));
  ASSERT_OK(b.Execute("ROLLBACK"));
  ASSERT_OK(a.Execute("SAVEPOINT s"));
  ASSERT_OK(a.Execute("DELETE FROM bank.t WHERE id = 1"));
  ASSERT_OK(a.Execute("ROLLBACK TO SAVEPOINT s"));
  ASSERT_OK(a.Execute("COMMIT"));
  ASSERT_OK(b.Execute("UPDATE bank.t SET n = 31 WHERE id = 3"));

  std::vector<std::string> logged = WithoutContextEvents(LoggedStatements(*server_));
  // The USE events between (the sessions' database) are not counted here.
  std::erase_if(logged, [](const std::string& s) { return s.starts_with("USE "); });
  auto begin = std::find(logged.begin(), logged.end(), "BEGIN");
  ASSERT_NE(begin, logged.end());
  std::vector<std::string> tail(begin, logged.end());
  ASSERT_EQ(tail.size(), 5u) << ::testing::PrintToString(tail);
  EXPECT_EQ(tail[0], "BEGIN");
  EXPECT_THAT(tail[1], HasSubstr("INSERT"));
  EXPECT_THAT(tail[2], HasSubstr("UPDATE"));
  EXPECT_EQ(tail[3], "COMMIT");
  EXPECT_THAT(tail[4], HasSubstr("31"));
  for (const std::string& s : logged) EXPECT_THAT(s, ::testing::Not(HasSubstr("six"))) << s;

  // Replaying the log onto an empty server gives the same rows.
  ASSERT_OK_AND_ASSIGN(auto replica, TestServer::Start());
  {
    ASSERT_OK_AND_ASSIGN(Connection r, replica->Connect());
    for (const std::string& s : logged) ASSERT_OK(r.Execute(s)) << s;
    EXPECT_EQ(RowsText(r, "SELECT id, v, n FROM bank.t ORDER BY id"),
              RowsText(a, "SELECT id, v, n FROM bank.t ORDER BY id"));
  }
  ASSERT_OK(replica->Stop());
}

// A value once handed out is never handed out again, whatever happened to
// its row: deleted, rolled back, with a clean stop or a crash in between.
TEST_F(TxnSessionsTest, AutoIncrementValuesAreNotHandedOutAgainAfterRestarts) {
  {
    Connection c = Connect();
    ASSERT_OK(c.Execute("CREATE TABLE a (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(20))"));
    ASSERT_OK(c.Execute("INSERT INTO a (s) VALUES ('x'), ('y'), ('z')"));
    ASSERT_OK(c.Execute("DELETE FROM a WHERE id = 3"));
  }
  ASSERT_OK(server_->Restart());
  {
    Connection c = Connect();
    ASSERT_OK(c.Execute("INSERT INTO a (s) VALUES ('after stop')"));
    EXPECT_EQ(RowsText(c, "SELECT id FROM a WHERE s = 'after stop'"), "4");
    ASSERT_OK(c.Execute("BEGIN"));
    ASSERT_OK(c.Execute("INSERT INTO a (s) VALUES ('rolled back')"));
    ASSERT_OK(c.Execute("ROLLBACK"));
    ASSERT_OK(c.Execute("BEGIN"));
    ASSERT_OK(c.Execute("INSERT INTO a (s) VALUES ('committed')"));
    ASSERT_OK(c.Execute("COMMIT"));
    ASSERT_OK(c.Execute("DELETE FROM a WHERE id = 6"));
  }
  ASSERT_OK(server_->Kill());
  ASSERT_OK(server_->Restart());
  Connection c = Connect();
  ASSERT_OK(c.Execute("INSERT INTO a (s) VALUES ('after crash')"));
  EXPECT_EQ(RowsText(c, "SELECT id FROM a ORDER BY id"), "1|2|4|7");
}

// Many sessions move amounts between rows in transactions, retrying
// deadlocks; readers always see the committed total, and nothing is lost.
TEST_F(TxnSessionsTest, ConcurrentTransfersKeepTheTotal) {
  constexpr int kRows = 6, kThreads = 4, kTransfers = 25;
  {
    Connection c = Connect();
    ASSERT_OK(c.Execute("DELETE FROM t"));
    std::string sql = "INSERT INTO t (id, n) VALUES ";
    for (int i = 0; i < kRows; ++i) sql += (i ? ", (" : "(") + std::to_string(i) + ", 100)";
    ASSERT_OK(c.Execute(sql));
  }
  std::atomic<int> deadlocks{0};
  std::atomic<bool> stop{false};
  std::atomic<int> bad_totals{0};
  std::thread reader([&] {
    Connection c = Connect();
    while (!stop.load()) {
      auto r = c.Query("SELECT n FROM t");
      if (!r.has_value()) continue;
      int total = 0;
      for (const Row& row : r->rows) total += std::stoi(row[0].value_or("0"));
      if (total != kRows * 100) ++bad_totals;
    }
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w) {
    workers.emplace_back([&, w] {
      Connection c = Connect();
      EXPECT_OK(c.Execute("SET innodb_lock_wait_timeout = 20"));
      for (int k = 0; k < kTransfers; ++k) {
        int from = (w + k) % kRows, to = (w * 7 + k * 3 + 1) % kRows;
        if (from == to) to = (to + 1) % kRows;
        for (;;) {
          ASSERT_OK(c.Execute("BEGIN"));
          auto r1 = c.Query("UPDATE t SET n = n - 1 WHERE id = " + std::to_string(from));
          auto r2 = r1.has_value()
                        ? c.Query("UPDATE t SET n = n + 1 WHERE id = " + std::to_string(to))
                        : r1;
          if (r1.has_value() && r2.has_value()) {
            ASSERT_OK(c.Execute("COMMIT"));
            break;
          }
          ASSERT_TRUE(FailsWith(r2, 1213));
          ++deadlocks;
          ASSERT_OK(c.Execute("ROLLBACK"));
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  stop = true;
  reader.join();
  Connection c = Connect();
  auto r = c.Query("SELECT n FROM t");
  ASSERT_OK(r);
  int total = 0;
  for (const Row& row : r->rows) total += std::stoi(row[0].value_or("0"));
  EXPECT_EQ(total, kRows * 100);
  EXPECT_EQ(bad_totals.load(), 0);
}

}  // namespace
}  // namespace brenvik::e2e
