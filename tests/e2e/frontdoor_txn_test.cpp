// Statements interrupted by KILL QUERY, and transactions a session leaves
// open: they are rolled back however the session ends (quit, a lost
// connection, KILL, the server's stop), as another session sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_test_util.h"
#include "server_core/raw_client.h"

namespace brenvik::e2e {
namespace {

using ::testing::HasSubstr;

class SessionTxnTest : public ServerTest {
 protected:
  Connection Connect() {
    auto conn = server_->Connect("root", std::nullopt, "bank");
    EXPECT_OK(conn);
    return std::move(*conn);
  }

  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
    ASSERT_OK(root.Execute("CREATE DATABASE bank"));
    ASSERT_OK(root.Execute("CREATE TABLE bank.t (id INT PRIMARY KEY, v VARCHAR(40))"));
    ASSERT_OK(root.Execute("INSERT INTO bank.t VALUES (1, 'kept')"));
  }

  // The ids in t, in order, as one text ("1,2").
  static std::string Ids(Connection& c) {
    auto r = c.Query("SELECT id FROM t ORDER BY id");
    if (!r.has_value()) return "ERROR " + r.error().ToString();
    std::string out;
    for (const Row& row : r->rows) AppendJoined(out, ',', row[0].value_or("NULL"));
    return out;
  }

  // Waits until the session `id` has left the process list (its task has
  // ended and its transaction is rolled back).
  void WaitUntilGone(Connection& c, unsigned long id) {
    std::string query = "KILL QUERY " + std::to_string(id);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = c.Query(query);
      if (FailsWith(r, 1094)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "session " << id << " did not end";
  }
};

TEST_F(SessionTxnTest, KillQueryInterruptsTheRunningStatementOnly) {
  Connection c = Connect();
  // Enough rows that one scan takes a while.
  constexpr int kBatches = 40, kPerBatch = 500;
  for (int b = 0; b < kBatches; ++b) {
    std::string sql = "INSERT INTO t VALUES ";
    for (int i = 0; i < kPerBatch; ++i) {
      int id = 100 + b * kPerBatch + i;
      sql += (i ? ", (" : "(") + std::to_string(id) + ", 'row number " + std::to_string(id) + "')";
    }
    ASSERT_OK(c.Execute(sql));
  }
  const std::string scan = "SELECT id FROM t WHERE v LIKE '%never%' OR v LIKE '%absent%'";
  Connection worker = Connect();
  Connection killer = Connect();
  const std::string kill = "KILL QUERY " + std::to_string(worker.thread_id());

  // A KILL QUERY that finds no running statement is ignored: the next
  // statement runs to its end.
  EXPECT_OK(killer.Execute(kill));
  ASSERT_OK_AND_ASSIGN(auto before, worker.Query(scan));
  EXPECT_TRUE(before.rows.empty());

  // The worker scans over and over; the killer sends KILL QUERY until a
  // scan fails. The scan that fails must fail with 1317, and no other way.
  std::atomic<bool> done{false};
  std::optional<ClientError> failure;
  int scans = 0;
  std::thread run([&] {
    for (; scans < 200 && !failure; ++scans) {
      auto r = worker.Query(scan);
      if (!r.has_value()) failure = r.error();
    }
    done.store(true);
  });
  while (!done.load()) {
    EXPECT_OK(killer.Execute(kill));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.join();
  ASSERT_TRUE(failure.has_value()) << "no scan of " << scans << " was interrupted";
  EXPECT_EQ(failure->number, 1317u) << failure->ToString();
  EXPECT_EQ(failure->sqlstate, "70100");
  EXPECT_EQ(failure->message, "Query execution was interrupted");
  // The session stays usable and its next statement is not interrupted.
  ASSERT_OK_AND_ASSIGN(auto after, worker.Query(scan));
  EXPECT_TRUE(after.rows.empty());
  ASSERT_OK_AND_ASSIGN(auto all, worker.Query("SELECT id FROM t WHERE id >= 100"));
  EXPECT_EQ(all.rows.size(), static_cast<size_t>(kBatches * kPerBatch));
}

TEST_F(SessionTxnTest, OpenTransactionsAreRolledBackWhenTheSessionEnds) {
  Connection observer = Connect();
  // Quit (COM_QUIT from the client library's close).
  {
    Connection quitter = Connect();
    ASSERT_OK(quitter.Execute("BEGIN"));
    ASSERT_OK(quitter.Execute("INSERT INTO t VALUES (2, 'quit')"));
    ASSERT_OK(quitter.Execute("UPDATE t SET v = 'changed' WHERE id = 1"));
    unsigned long id = quitter.thread_id();
    quitter = Connect();  // the old session quits
    WaitUntilGone(observer, id);
  }
  EXPECT_EQ(Ids(observer), "1");
  ASSERT_OK_AND_ASSIGN(auto v, observer.Query("SELECT v FROM t WHERE id = 1"));
  EXPECT_EQ(v.rows[0][0], "kept");

  // A connection that is lost without a word; autocommit=0 opened the
  // transaction implicitly.
  {
    ASSERT_OK_AND_ASSIGN(testing::RawClient raw, testing::RawClient::Connect(server_->port()));
    ASSERT_OK_AND_ASSIGN(auto login, raw.Login("root", server_->options().root_password));
    ASSERT_EQ(login.payload[0], '\0');
    ASSERT_OK_AND_ASSIGN(auto set, raw.Command(0x03, "SET autocommit = 0"));
    ASSERT_EQ(set.payload[0], '\0');
    ASSERT_OK_AND_ASSIGN(auto ins, raw.Command(0x03, "INSERT INTO bank.t VALUES (3, 'lost')"));
    ASSERT_EQ(ins.payload[0], '\0');
  }  // the socket closes here
  // KILL of a session with an open transaction.
  Connection victim = Connect();
  ASSERT_OK(victim.Execute("START TRANSACTION"));
  ASSERT_OK(victim.Execute("INSERT INTO t VALUES (4, 'killed')"));
  ASSERT_OK(victim.Execute("DELETE FROM t WHERE id = 1"));
  ASSERT_OK(observer.Execute("KILL " + std::to_string(victim.thread_id())));
  WaitUntilGone(observer, victim.thread_id());
  EXPECT_FALSE(victim.Ping().has_value());

  // The lost connection's session ends once the server notices; every
  // session but the observer's is gone when the list shows only it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto list = observer.Query("SHOW PROCESSLIST");
    ASSERT_OK(list);
    if (list->rows.size() == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Ids(observer), "1");
  ASSERT_OK_AND_ASSIGN(v, observer.Query("SELECT v FROM t WHERE id = 1"));
  EXPECT_EQ(v.rows[0][0], "kept");
}

TEST_F(SessionTxnTest, ServerStopRollsBackOpenTransactionsAndKeepsCommittedOnes) {
  {
    Connection committed = Connect();
    ASSERT_OK(committed.Execute("BEGIN"));
    ASSERT_OK(committed.Execute("INSERT INTO t VALUES (2, 'committed')"));
    ASSERT_OK(committed.Execute("COMMIT"));
    Connection open = Connect();
    ASSERT_OK(open.Execute("SET autocommit = 0"));
    ASSERT_OK(open.Execute("INSERT INTO t VALUES (3, 'open')"));
    ASSERT_OK(open.Execute("UPDATE t SET v = 'open' WHERE id = 2"));
    ASSERT_OK(server_->Restart());
    EXPECT_FALSE(open.Ping().has_value());
  }
  Connection c = Connect();
  EXPECT_EQ(Ids(c), "1,2");
  ASSERT_OK_AND_ASSIGN(auto v, c.Query("SELECT v FROM t WHERE id = 2"));
  EXPECT_EQ(v.rows[0][0], "committed");
}

}  // namespace
}  // namespace brenvik::e2e
