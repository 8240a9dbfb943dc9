// Statements that can be stopped, end to end: the process list shows what
// each session runs; KILL QUERY ends a long statement (a join, a CALL, an
// INSERT ... SELECT, a row-lock wait, a metadata-lock wait) with 1317 and
// the session goes on; KILL ends the connection; a client that goes away
// ends its statement; SIGTERM stops a server that runs one and the open
// transaction is rolled back; accounts without PROCESS see only their own
// sessions and no account kills another's without SUPER.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_test_util.h"
#include "server_core/raw_client.h"

namespace brenvik::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A join of three copies of a 2,000-row table whose condition is never
// true: 8 * 10^9 rows to look at, so it runs until it is stopped.
constexpr std::string_view kEndless =
    "SELECT COUNT(*) FROM t a, t b, t c WHERE a.v LIKE CONCAT(b.v, c.v, 'zz')";

using Reply = ClientResult<StatementResult>;

// One session's row of information_schema.PROCESSLIST.
struct ProcessEntry {
  std::string command;
  int64_t time = 0;
  std::string state;
  std::optional<std::string> info;
  std::optional<std::string> db;
};

class QueryStopTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
    ASSERT_OK(root.Execute("CREATE DATABASE big"));
    ASSERT_OK(root.Execute("CREATE TABLE big.t (id INT PRIMARY KEY, v VARCHAR(40))"));
    for (int batch = 0; batch < 4; ++batch) {
      std::string sql = "INSERT INTO big.t VALUES ";
      for (int i = 1; i <= 500; ++i) {
        const int id = batch * 500 + i;
        sql += (i > 1 ? ", (" : "(") + std::to_string(id) + ", 'row " + std::to_string(id) + "')";
      }
      ASSERT_OK(root.Execute(sql));
    }
  }

  Connection Connect(const std::string& user = "root",
                     std::optional<std::string> password = std::nullopt) {
    auto conn = server_->Connect(user, std::move(password), "big");
    EXPECT_OK(conn);
    return std::move(*conn);
  }

  // Runs `sql` on `c` on another task; `c` is that task's until the reply.
  static std::future<Reply> Start(Connection& c, std::string sql) {
    return std::async(std::launch::async, [&c, sql = std::move(sql)] { return c.Query(sql); });
  }

  // The process-list entry of session `id` as `observer` sees it; nullopt
  // when it has none.
  static std::optional<ProcessEntry> Entry(Connection& observer, unsigned long id) {
    auto r = observer.Query(
        "SELECT COMMAND, TIME, STATE, INFO, DB FROM information_schema.PROCESSLIST WHERE ID = " +
        std::to_string(id));
    EXPECT_OK(r);
    if (!r.has_value() || r->rows.empty()) return std::nullopt;
    const Row& row = r->rows[0];
    return ProcessEntry{row[0].value_or(""), std::stoll(row[1].value_or("0")),
                        row[2].value_or(""), row[3], row[4]};
  }

  // Waits until `done()` holds.
  template <typename Done>
  static bool Eventually(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits until `pred` holds of session `id`'s entry (nullopt when gone).
  template <typename Pred>
  static bool WaitFor(Connection& observer, unsigned long id, Pred pred) {
    return Eventually([&] { return pred(Entry(observer, id)); });
  }

  // Waits until session `id` runs `sql`.
  static bool WaitUntilRunning(Connection& observer, unsigned long id, std::string_view sql) {
    return WaitFor(observer, id, [&](const std::optional<ProcessEntry>& e) {
      return e.has_value() && e->command == "Query" && e->info == sql;
    });
  }

  static bool WaitUntilGone(Connection& observer, unsigned long id) {
    return WaitFor(observer, id, [](const std::optional<ProcessEntry>& e) { return !e; });
  }

  static void ExpectInterrupted(const Reply& reply) {
    ASSERT_FALSE(reply.has_value()) << "the statement ran to its end";
    EXPECT_EQ(reply.error().number, 1317u) << reply.error().ToString();
    EXPECT_EQ(reply.error().sqlstate, "70100");
    EXPECT_EQ(reply.error().message, "Query execution was interrupted");
  }

  // The row of session `id` in `list` (SHOW [FULL] PROCESSLIST).
  static const Row* RowOf(const StatementResult& list, unsigned long id) {
    for (const Row& row : list.rows) {
      if (row[0] == std::to_string(id)) return &row;
    }
    return nullptr;
  }
};

TEST_F(QueryStopTest, TheProcessListShowsEachSessionsCommandTimeAndStatement) {
  Connection observer = Connect();
  Connection idle = Connect();
  Connection worker = Connect();
  const std::string sql = std::string(kEndless) + " /* " + std::string(120, 'x') + " */";
  std::future<Reply> reply = Start(worker, sql);
  ASSERT_TRUE(WaitUntilRunning(observer, worker.thread_id(), sql));
  // Time counts the seconds the statement has run.
  ASSERT_TRUE(WaitFor(observer, worker.thread_id(),
                      [](const std::optional<ProcessEntry>& e) { return e && e->time >= 1; }));

  ASSERT_OK_AND_ASSIGN(StatementResult list, observer.Query("SHOW PROCESSLIST"));
  ASSERT_EQ(list.columns.size(), 8u);
  const Row* running = RowOf(list, worker.thread_id());
  ASSERT_NE(running, nullptr);
  EXPECT_EQ((*running)[1], "root");
  EXPECT_EQ((*running)[3], "big");
  EXPECT_EQ((*running)[4], "Query");
  EXPECT_GE(std::stoll(running->at(5).value_or("0")), 1);
  EXPECT_EQ((*running)[6], "executing");
  EXPECT_EQ((*running)[7], sql.substr(0, 100));  // cut without FULL
  const Row* sleeping = RowOf(list, idle.thread_id());
  ASSERT_NE(sleeping, nullptr);
  EXPECT_EQ((*sleeping)[4], "Sleep");
  EXPECT_EQ((*sleeping)[6], "");
  EXPECT_EQ((*sleeping)[7], std::nullopt);
  const Row* self = RowOf(list, observer.thread_id());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ((*self)[4], "Query");
  EXPECT_EQ((*self)[7], "SHOW PROCESSLIST");

  ASSERT_OK_AND_ASSIGN(StatementResult full, observer.Query("SHOW FULL PROCESSLIST"));
  running = RowOf(full, worker.thread_id());
  ASSERT_NE(running, nullptr);
  EXPECT_EQ((*running)[7], sql);
  std::optional<ProcessEntry> entry = Entry(observer, worker.thread_id());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->info, sql);
  EXPECT_EQ(entry->state, "executing");
  EXPECT_EQ(entry->db, "big");

  ASSERT_OK(observer.Execute("KILL QUERY " + std::to_string(worker.thread_id())));
  ExpectInterrupted(reply.get());
  // The session goes on, its next statement whole, and then sleeps again.
  EXPECT_EQ(RowsText(worker, "SELECT COUNT(*) FROM t"), "2000");
  entry = Entry(observer, worker.thread_id());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->command, "Sleep");
  EXPECT_EQ(entry->info, std::nullopt);
}

TEST_F(QueryStopTest, KillQueryEndsALongStatementAndTheSessionGoesOn) {
  Connection root = Connect();
  ASSERT_OK(root.Execute("CREATE TABLE sink (n INT)"));
  ASSERT_OK(root.Execute("CREATE PROCEDURE slow(OUT n INT) " +
                         std::string(kEndless).insert(15, " INTO n")));
  const std::vector<std::string> statements = {
      std::string(kEndless),
      "CALL slow(@n)",
      "INSERT INTO sink " + std::string(kEndless),
  };
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    Connection worker = Connect();
    std::future<Reply> reply = Start(worker, sql);
    ASSERT_TRUE(WaitUntilRunning(root, worker.thread_id(), sql));
    ASSERT_OK(root.Execute("KILL QUERY " + std::to_string(worker.thread_id())));
    ExpectInterrupted(reply.get());
    EXPECT_EQ(RowsText(worker, "SELECT COUNT(*) FROM sink"), "0");
  }
}

// The first rows of an ORDER BY ... LIMIT chosen under a WHERE whose LIKE
// takes milliseconds a row (the whole statement takes seconds even in an
// optimised build): KILL QUERY stops it within a few rows.
TEST_F(QueryStopTest, KillQueryEndsATopNUnderACostlyWhere) {
  Connection root = Connect();
  ASSERT_OK(root.Execute("CREATE TABLE w (id INT PRIMARY KEY, v TEXT)"));
  const std::string text(20000, 'a');
  for (int batch = 0; batch < 20; ++batch) {
    std::string sql = "INSERT INTO w VALUES ";
    for (int i = 0; i < 20; ++i) {
      sql += (i > 0 ? ", (" : "(") + std::to_string(batch * 20 + i) + ", '" + text + "')";
    }
    ASSERT_OK(root.Execute(sql));
  }
  std::string pattern = "%";
  for (int i = 0; i < 500; ++i) pattern += "a_";
  pattern += "b%";
  const std::string sql = "SELECT id FROM w WHERE v LIKE '" + pattern + "' ORDER BY id LIMIT 3";
  Connection worker = Connect();
  std::future<Reply> reply = Start(worker, sql);
  ASSERT_TRUE(WaitUntilRunning(root, worker.thread_id(), sql));
  const auto killed = Clock::now();
  ASSERT_OK(root.Execute("KILL QUERY " + std::to_string(worker.thread_id())));
  ExpectInterrupted(reply.get());
  EXPECT_LT(Clock::now() - killed, std::chrono::seconds(5));
  EXPECT_EQ(RowsText(worker, "SELECT id FROM w ORDER BY id DESC LIMIT 1"), "399");
}

TEST_F(QueryStopTest, KillQueryEndsARowLockWaitAndAMetadataLockWait) {
  Connection observer = Connect();
  Connection holder = Connect();
  Connection waiter = Connect();
  // Waits that would last far longer than the test.
  ASSERT_OK(waiter.Execute("SET innodb_lock_wait_timeout = 1000, lock_wait_timeout = 1000"));

  ASSERT_OK(holder.Execute("BEGIN"));
  ASSERT_OK(holder.Execute("UPDATE t SET v = 'held' WHERE id = 1"));
  const std::string update = "UPDATE t SET v = 'waiter' WHERE id = 1";
  std::future<Reply> reply = Start(waiter, update);
  ASSERT_TRUE(WaitUntilRunning(observer, waiter.thread_id(), update));
  // A second in, the one-row update is waiting for the row.
  ASSERT_TRUE(WaitFor(observer, waiter.thread_id(),
                      [](const std::optional<ProcessEntry>& e) { return e && e->time >= 1; }));
  ASSERT_OK(observer.Execute("KILL QUERY " + std::to_string(waiter.thread_id())));
  ExpectInterrupted(reply.get());
  EXPECT_EQ(RowsText(waiter, "SELECT v FROM t WHERE id = 2"), "row 2");
  ASSERT_OK(holder.Execute("COMMIT"));
  EXPECT_EQ(RowsText(observer, "SELECT v FROM t WHERE id = 1"), "held");

  // A transaction that read t keeps a definition statement waiting.
  ASSERT_OK(holder.Execute("BEGIN"));
  ASSERT_OK(holder.Execute("SELECT v FROM t WHERE id = 1"));
  const std::string alter = "ALTER TABLE t ADD COLUMN extra INT";
  reply = Start(waiter, alter);
  ASSERT_TRUE(WaitFor(observer, waiter.thread_id(), [&](const std::optional<ProcessEntry>& e) {
    return e && e->info == alter && e->state == "Waiting for table metadata lock";
  }));
  ASSERT_OK(observer.Execute("KILL QUERY " + std::to_string(waiter.thread_id())));
  ExpectInterrupted(reply.get());
  ASSERT_OK(holder.Execute("COMMIT"));
  EXPECT_EQ(RowsText(waiter, "SELECT COUNT(*) FROM information_schema.COLUMNS "
                             "WHERE TABLE_SCHEMA = 'big' AND TABLE_NAME = 't'"),
            "2");
}

TEST_F(QueryStopTest, KillEndsTheConnectionOfARunningStatement) {
  Connection observer = Connect();
  Connection worker = Connect();
  const unsigned long id = worker.thread_id();
  std::future<Reply> reply = Start(worker, std::string(kEndless));
  ASSERT_TRUE(WaitUntilRunning(observer, id, kEndless));
  ASSERT_OK(observer.Execute("KILL " + std::to_string(id)));
  Reply r = reply.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().IsConnectionLost()) << r.error().ToString();
  EXPECT_TRUE(WaitUntilGone(observer, id));
  EXPECT_OK(observer.Ping());
}

TEST_F(QueryStopTest, AClientThatDisconnectsEndsItsStatement) {
  Connection observer = Connect();
  unsigned long id = 0;
  {
    ASSERT_OK_AND_ASSIGN(testing::RawClient raw, testing::RawClient::Connect(server_->port()));
    ASSERT_OK_AND_ASSIGN(auto login, raw.Login("root", server_->options().root_password, "big"));
    ASSERT_EQ(login.payload[0], '\0');
    ASSERT_OK(raw.WriteFrame(std::string("\x03") + std::string(kEndless), 0));
    // The raw client's session is the one running the statement.
    ASSERT_TRUE(Eventually([&] {
      auto list = observer.Query("SHOW FULL PROCESSLIST");
      if (!list.has_value()) return false;
      for (const Row& row : list->rows) {
        if (row[7] == kEndless) id = std::stoul(row[0].value_or("0"));
      }
      return id != 0;
    }));
  }  // the socket closes here, the reply unread
  // The statement would run for hours; it ends, and the session with it.
  EXPECT_TRUE(WaitUntilGone(observer, id));
}

TEST_F(QueryStopTest, SigtermDuringALongStatementStopsTheServerAndRollsBackItsTransaction) {
  Connection worker = Connect();
  ASSERT_OK(worker.Execute("BEGIN"));
  ASSERT_OK(worker.Execute("INSERT INTO t VALUES (5000, 'open')"));
  std::future<Reply> reply = Start(worker, std::string(kEndless));
  {
    Connection observer = Connect();
    ASSERT_TRUE(WaitUntilRunning(observer, worker.thread_id(), kEndless));
  }
  // Stop sends SIGTERM and fails unless the server exits within its stop
  // timeout, with status 0.
  ASSERT_OK_AND_ASSIGN(int code, server_->Stop());
  EXPECT_EQ(code, 0) << server_->StderrTail();
  Reply r = reply.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().IsConnectionLost() || r.error().number == 1317) << r.error().ToString();

  ASSERT_OK(server_->Launch());
  Connection after = Connect();
  EXPECT_EQ(RowsText(after, "SELECT COUNT(*) FROM t WHERE id = 5000"), "0");
  EXPECT_EQ(RowsText(after, "SELECT COUNT(*) FROM t"), "2000");
}

TEST_F(QueryStopTest, AccountsWithoutProcessSeeTheirOwnAndOnlySuperKillsOthers) {
  Connection root = Connect();
  ASSERT_OK(root.Execute("CREATE USER bob IDENTIFIED BY 'pw'"));
  ASSERT_OK(root.Execute("GRANT SELECT ON big.* TO bob"));
  ASSERT_OK(root.Execute("CREATE USER carol IDENTIFIED BY 'pw'"));
  ASSERT_OK(root.Execute("GRANT PROCESS ON *.* TO carol"));
  ASSERT_OK(root.Execute("CREATE USER nobody IDENTIFIED BY 'pw'"));
  Connection worker = Connect();
  std::future<Reply> reply = Start(worker, std::string(kEndless));
  ASSERT_TRUE(WaitUntilRunning(root, worker.thread_id(), kEndless));

  ASSERT_OK_AND_ASSIGN(Connection bob, server_->Connect("bob", "pw", "big"));
  ASSERT_OK_AND_ASSIGN(Connection bob2, server_->Connect("bob", "pw"));
  ASSERT_OK_AND_ASSIGN(Connection carol, server_->Connect("carol", "pw"));
  ASSERT_OK_AND_ASSIGN(Connection nobody, server_->Connect("nobody", "pw"));
  auto ids = [](Connection& c, const std::string& sql) {
    std::vector<std::string> out;
    auto r = c.Query(sql);
    EXPECT_OK(r);
    if (r.has_value()) {
      for (const Row& row : r->rows) out.push_back(row[0].value_or("") + ":" + row[1].value_or(""));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto entry = [](Connection& c) { return std::to_string(c.thread_id()); };
  std::vector<std::string> bobs = {entry(bob) + ":bob", entry(bob2) + ":bob"};
  std::sort(bobs.begin(), bobs.end());
  EXPECT_EQ(ids(bob, "SHOW PROCESSLIST"), bobs);
  EXPECT_EQ(ids(bob, "SHOW FULL PROCESSLIST"), bobs);
  EXPECT_EQ(ids(bob, "SELECT ID, USER FROM information_schema.PROCESSLIST"), bobs);
  EXPECT_EQ(ids(nobody, "SELECT ID, USER FROM information_schema.PROCESSLIST"),
            std::vector<std::string>{entry(nobody) + ":nobody"});
  EXPECT_EQ(ids(nobody, "SHOW PROCESSLIST"), std::vector<std::string>{entry(nobody) + ":nobody"});
  // PROCESS shows every session, what it runs included.
  EXPECT_EQ(ids(carol, "SHOW PROCESSLIST").size(), 6u);
  ASSERT_OK_AND_ASSIGN(StatementResult all, carol.Query("SHOW FULL PROCESSLIST"));
  const Row* running = RowOf(all, worker.thread_id());
  ASSERT_NE(running, nullptr);
  EXPECT_EQ((*running)[7], kEndless);

  // Killing another account's session needs SUPER; PROCESS is not enough.
  const std::string target = std::to_string(worker.thread_id());
  for (Connection* c : {&bob, &carol, &nobody}) {
    EXPECT_TRUE(FailsWith(c->Query("KILL QUERY " + target), 1095));
    EXPECT_TRUE(FailsWith(c->Query("KILL " + target), 1095));
    EXPECT_TRUE(FailsWith(c->Query("KILL 999999"), 1094));
  }
  std::optional<ProcessEntry> still = Entry(root, worker.thread_id());
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->command, "Query");
  // An account ends its own sessions; SUPER ends any.
  EXPECT_OK(bob.Execute("KILL " + entry(bob2)));
  EXPECT_FALSE(bob2.Ping().has_value());
  ASSERT_OK(root.Execute("KILL QUERY " + target));
  ExpectInterrupted(reply.get());
  EXPECT_TRUE(FailsWith(root.Query("KILL QUERY " + std::to_string(root.thread_id())), 1317));
  EXPECT_OK(root.Ping());
}

}  // namespace
}  // namespace brenvik::e2e
