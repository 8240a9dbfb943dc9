// Changes that wait for another transaction's row lock, through the real
// client: a DELETE, UPDATE or REPLACE whose rows another transaction has
// deleted, inserted again, inserted or moved to another key waits for it
// and then changes what its commit left (so a DELETE then INSERT of the
// same key never answers 1062), and many sessions doing that on a few hot
// rows lose and repeat none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

class TxnRowsReplacedTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
    ASSERT_OK(root.Execute("CREATE DATABASE hot"));
  }

  Connection Connect() {
    auto conn = server_->Connect("root", std::nullopt, "hot");
    EXPECT_OK(conn);
    return std::move(*conn);
  }

  // Whether `pending` is still running a while later: a statement that
  // waits for a row lock is; one that found nothing to wait for is done
  // long before (SHOW PROCESSLIST does not show running statements).
  template <typename T>
  static bool StillWaiting(std::future<T>& pending) {
    return pending.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
  }
};

// One case: what the first transaction does (and leaves uncommitted),
// then the second's statements, the first of which must wait for it.
struct ReplacedCase {
  const char* name;
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::vector<uint64_t> affected;  // of each of the second's statements
  const char* rows_after;          // once both committed
};

TEST_F(TxnRowsReplacedTest, AChangeWaitsForTheRowsHolderAndChangesWhatItsCommitLeft) {
  const std::vector<ReplacedCase> cases = {
      {"deleted and inserted again, DELETE then INSERT by primary key",
       {"DELETE FROM t WHERE id = 1", "INSERT INTO t VALUES (1, 10, 'first')"},
       {"DELETE FROM t WHERE id = 1", "INSERT INTO t VALUES (1, 12, 'second')"},
       {1, 1},
       "1,12,second|2,20,b|3,30,c"},
      {"deleted and inserted again, UPDATE by primary key",
       {"DELETE FROM t WHERE id = 1", "INSERT INTO t VALUES (1, 10, 'first')"},
       {"UPDATE t SET c = CONCAT(c, '+second') WHERE id = 1"},
       {1},
       "1,10,first+second|2,20,b|3,30,c"},
      {"deleted and inserted again, DELETE by secondary index",
       {"DELETE FROM t WHERE id = 1", "INSERT INTO t VALUES (1, 10, 'first')"},
       {"DELETE FROM t WHERE k = 10"},
       {1},
       "2,20,b|3,30,c"},
      {"deleted and inserted again, DELETE by range",
       {"DELETE FROM t WHERE id = 1", "INSERT INTO t VALUES (1, 10, 'first')"},
       {"DELETE FROM t WHERE id BETWEEN 1 AND 2"},
       {2},
       "3,30,c"},
      {"deleted and inserted again, UPDATE by scan",
       {"DELETE FROM t WHERE id = 1", "INSERT INTO t VALUES (1, 10, 'first')"},
       {"UPDATE t SET k = k + 1 WHERE c = 'first'"},
       {1},
       "1,11,first|2,20,b|3,30,c"},
      {"inserted, DELETE then INSERT by primary key",
       {"INSERT INTO t VALUES (5, 50, 'first')"},
       {"DELETE FROM t WHERE id = 5", "INSERT INTO t VALUES (5, 51, 'second')"},
       {1, 1},
       "1,10,a|2,20,b|3,30,c|5,51,second"},
      {"inserted, UPDATE by secondary index",
       {"INSERT INTO t VALUES (5, 50, 'first')"},
       {"UPDATE t SET c = 'second' WHERE k = 50"},
       {1},
       "1,10,a|2,20,b|3,30,c|5,50,second"},
      {"moved to a new key, DELETE by the old one then INSERT",
       {"UPDATE t SET id = 7 WHERE id = 1"},
       {"DELETE FROM t WHERE id = 1", "INSERT INTO t VALUES (1, 12, 'second')"},
       {0, 1},
       "1,12,second|2,20,b|3,30,c|7,10,a"},
      {"moved to a new key, DELETE by the new one",
       {"UPDATE t SET id = 7 WHERE id = 1"},
       {"DELETE FROM t WHERE id = 7"},
       {1},
       "2,20,b|3,30,c"},
      {"another row moved into the key, DELETE then INSERT",
       {"DELETE FROM t WHERE id = 1", "UPDATE t SET id = 1 WHERE id = 2"},
       {"DELETE FROM t WHERE id = 1", "INSERT INTO t VALUES (1, 12, 'second')"},
       {1, 1},
       "1,12,second|3,30,c"},
      {"secondary key changed, UPDATE by the new one",
       {"UPDATE t SET k = 99 WHERE id = 1"},
       {"UPDATE t SET c = 'second' WHERE k = 99"},
       {1},
       "1,99,second|2,20,b|3,30,c"},
      {"deleted, INSERT of its key",
       {"DELETE FROM t WHERE id = 1"},
       {"INSERT INTO t VALUES (1, 12, 'second')"},
       {1},
       "1,12,second|2,20,b|3,30,c"},
      {"deleted, REPLACE of its key",
       {"DELETE FROM t WHERE id = 1"},
       {"REPLACE INTO t VALUES (1, 12, 'second')"},
       {1},
       "1,12,second|2,20,b|3,30,c"},
      {"deleted and inserted again, REPLACE of its key",
       {"DELETE FROM t WHERE id = 1", "INSERT INTO t VALUES (1, 10, 'first')"},
       {"REPLACE INTO t VALUES (1, 12, 'second')"},
       {2},
       "1,12,second|2,20,b|3,30,c"},
  };
  for (const ReplacedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Connection setup = Connect();
    ASSERT_OK(setup.Execute("DROP TABLE IF EXISTS t"));
    ASSERT_OK(
        setup.Execute("CREATE TABLE t (id INT PRIMARY KEY, k INT, c VARCHAR(40), KEY kk (k))"));
    ASSERT_OK(setup.Execute("INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, 'c')"));
    Connection first = Connect();
    Connection second = Connect();
    ASSERT_OK(first.Execute("BEGIN"));
    for (const std::string& sql : c.first) ASSERT_OK(first.Execute(sql)) << sql;
    ASSERT_OK(second.Execute("BEGIN"));
    auto waiting = std::async(std::launch::async, [&] {
      std::vector<ClientResult<StatementResult>> out;
      for (const std::string& sql : c.second) {
        out.push_back(second.Query(sql));
        if (!out.back().has_value()) break;
      }
      return out;
    });
    EXPECT_TRUE(StillWaiting(waiting));
    ASSERT_OK(first.Execute("COMMIT"));
    std::vector<ClientResult<StatementResult>> results = waiting.get();
    ASSERT_EQ(results.size(), c.second.size());
    for (size_t i = 0; i < results.size(); ++i) {
      ASSERT_OK(results[i]) << c.second[i];
      EXPECT_EQ(results[i]->affected_rows, c.affected[i]) << c.second[i];
    }
    ASSERT_OK(second.Execute("COMMIT"));
    EXPECT_EQ(RowsText(setup, "SELECT id, k, c FROM t ORDER BY id"), c.rows_after);
  }
}

// When the holder rolls back instead, the waiting change finds the rows as
// they were before it.
TEST_F(TxnRowsReplacedTest, AfterTheHoldersRollbackTheWaitingChangeFindsTheOldRows) {
  Connection setup = Connect();
  ASSERT_OK(setup.Execute("CREATE TABLE t (id INT PRIMARY KEY, k INT, c VARCHAR(40), KEY kk (k))"));
  ASSERT_OK(setup.Execute("INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b')"));
  Connection first = Connect();
  Connection second = Connect();
  ASSERT_OK(first.Execute("BEGIN"));
  ASSERT_OK(first.Execute("DELETE FROM t WHERE id = 1"));
  ASSERT_OK(first.Execute("INSERT INTO t VALUES (1, 11, 'first')"));
  ASSERT_OK(first.Execute("INSERT INTO t VALUES (4, 40, 'first')"));
  const std::string update = "UPDATE t SET c = CONCAT(c, '+second') WHERE id IN (1, 4)";
  auto waiting = std::async(std::launch::async, [&] { return second.Query(update); });
  EXPECT_TRUE(StillWaiting(waiting));
  ASSERT_OK(first.Execute("ROLLBACK"));
  auto r = waiting.get();
  ASSERT_OK(r);
  EXPECT_EQ(r->affected_rows, 1u);
  EXPECT_EQ(RowsText(setup, "SELECT id, k, c FROM t ORDER BY id"), "1,10,a+second|2,20,b");
}

// Eight sessions run short transactions on three hot rows: each deletes a
// row and inserts it again (as sysbench's write transactions do), or
// updates it by primary key, by secondary index or by range, sometimes
// after updating another hot row (so deadlocks happen and are retried).
// Every committed state holds each hot row once, so every DELETE and
// UPDATE finds exactly one row and no INSERT finds its key taken; at the
// end each row is there once.
TEST_F(TxnRowsReplacedTest, ManySessionsReplacingAndUpdatingHotRowsLoseAndRepeatNone) {
  constexpr int kHot = 3, kThreads = 8, kTransactions = 30;
  {
    Connection c = Connect();
    ASSERT_OK(c.Execute("CREATE TABLE h (id INT PRIMARY KEY, k INT, w VARCHAR(20), KEY kk (k))"));
    ASSERT_OK(c.Execute("INSERT INTO h VALUES (1, 10, 'init'), (2, 20, 'init'), (3, 30, 'init')"));
  }
  std::atomic<int> deadlocks{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w) {
    workers.emplace_back([&, w] {
      Connection c = Connect();
      ASSERT_OK(c.Execute("SET innodb_lock_wait_timeout = 20"));
      std::mt19937 rnd(w);
      for (int t = 0; t < kTransactions; ++t) {
        const std::string id = std::to_string(rnd() % kHot + 1);
        const std::string other = std::to_string(rnd() % kHot + 1);
        const std::string mark = "'w" + std::to_string(w) + "." + std::to_string(t) + "'";
        std::vector<std::string> steps;  // each changes exactly one row
        if (t % 3 == 0 && other != id) {
          steps.push_back("UPDATE h SET w = " + mark + " WHERE id = " + other);
        }
        switch (t % 4) {
          case 0:
            steps.push_back("DELETE FROM h WHERE id = " + id);
            steps.push_back("INSERT INTO h VALUES (" + id + ", " + id + "0, " + mark + ")");
            break;
          case 1:
            steps.push_back("UPDATE h SET w = " + mark + " WHERE id = " + id);
            break;
          case 2:
            steps.push_back("UPDATE h SET w = " + mark + " WHERE k = " + id + "0");
            break;
          default:
            steps.push_back("DELETE FROM h WHERE id BETWEEN " + id + " AND " + id);
            steps.push_back("INSERT INTO h VALUES (" + id + ", " + id + "0, " + mark + ")");
            break;
        }
        for (;;) {
          ASSERT_OK(c.Execute("BEGIN"));
          bool deadlocked = false;
          for (const std::string& sql : steps) {
            auto r = c.Query(sql);
            if (!r.has_value() && r.error().number == 1213) {
              deadlocked = true;
              break;
            }
            ASSERT_OK(r) << sql;
            ASSERT_EQ(r->affected_rows, 1u) << sql;
          }
          if (!deadlocked) {
            ASSERT_OK(c.Execute("COMMIT"));
            break;
          }
          ++deadlocks;
          ASSERT_OK(c.Execute("ROLLBACK"));
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  Connection c = Connect();
  EXPECT_EQ(RowsText(c, "SELECT id, k FROM h ORDER BY id"), "1,10|2,20|3,30");
  EXPECT_EQ(RowsText(c, "SELECT COUNT(*) FROM h WHERE k IN (10, 20, 30)"), "3");
}

}  // namespace
}  // namespace brenvik::e2e
