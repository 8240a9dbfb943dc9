// Crash tests for large writes: the server is killed (SIGKILL) while a long
// multi-row INSERT or a long UPDATE runs. After the restart the statement's
// effect is there whole or not at all (it had not returned, and ran in
// autocommit mode), and every change acknowledged before it is there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "executor/large_writes_helpers.h"

namespace brenvik::e2e {
namespace {

class WriteCrashTest : public ServerTest {
 protected:
  Connection Open() {
    auto c = server_->Connect("root", "vemq", "w");
    EXPECT_OK(c);
    return std::move(*c);
  }
  // Runs `sql` on its own connection and kills the server `delay` later.
  // Returns whether the statement had been answered before the kill.
  bool KillDuring(const std::string& sql, std::chrono::milliseconds delay) {
    Connection conn = Open();
    std::atomic<bool> answered{false};
    std::thread runner([&] {
      if (conn.Execute(sql).has_value()) answered = true;
    });
    std::this_thread::sleep_for(delay);
    EXPECT_OK(server_->Kill());
    runner.join();
    EXPECT_OK(server_->Launch());
    return answered;
  }
};

TEST_F(WriteCrashTest, AKilledLongInsertLeavesAllOrNothingAndKeepsEarlierRows) {
  auto setup = server_->Connect();
  ASSERT_OK(setup);
  ASSERT_OK(setup->Execute("CREATE DATABASE w"));
  ASSERT_OK(setup->Execute("CREATE TABLE w.t (id INT PRIMARY KEY AUTO_INCREMENT, k INT, s VARCHAR(20))"));
  ASSERT_OK(setup->Execute("USE w"));
  // Acknowledged rows before the crash, one statement each.
  for (int i = 1; i <= 5; ++i) {
    ASSERT_OK(setup->Execute(fmt::format("INSERT INTO t (k, s) VALUES ({}, 'before')", -i)));
  }
  constexpr uint64_t kRows = 200000;
  const std::string big = BigInsert("INSERT INTO t (k, s)", kRows, [](uint64_t i) {
    return fmt::format("({}, 'row {}')", i, i);
  });
  int64_t expected = 5;
  bool saw_partial_window = false;
  for (int delay_ms : {30, 300, 1200, 4000}) {
    SCOPED_TRACE("kill after " + std::to_string(delay_ms) + " ms");
    const bool answered = KillDuring(big, std::chrono::milliseconds(delay_ms));
    Connection conn = Open();
    const int64_t n = CountOf(conn, "SELECT id FROM t");
    const int64_t before_rows = CountOf(conn, "SELECT id FROM t WHERE s = 'before'");
    EXPECT_EQ(before_rows, 5);
    // All of the statement or none of it.
    EXPECT_TRUE(n == expected || n == expected + static_cast<int64_t>(kRows)) << n;
    if (answered) {
      EXPECT_EQ(n, expected + static_cast<int64_t>(kRows));
    }
    if (!answered && n == expected) saw_partial_window = true;
    expected = n;
    // The table still takes writes after the restart.
    ASSERT_OK(conn.Execute("INSERT INTO t (k, s) VALUES (0, 'after')"));
    ASSERT_OK(conn.Execute("DELETE FROM t WHERE s = 'after'"));
  }
  // At least the early kills came before the statement finished.
  EXPECT_TRUE(saw_partial_window);
}

TEST_F(WriteCrashTest, AKilledLongUpdateLeavesEveryRowOldOrEveryRowNew) {
  auto setup = server_->Connect();
  ASSERT_OK(setup);
  ASSERT_OK(setup->Execute("CREATE DATABASE w"));
  ASSERT_OK(setup->Execute("USE w"));
  ASSERT_OK(setup->Execute("CREATE TABLE t (id INT PRIMARY KEY, v INT NOT NULL)"));
  constexpr uint64_t kRows = 60000;
  ASSERT_OK(setup->Execute(BigInsert("INSERT INTO t (id, v)", kRows, [](uint64_t i) {
    return fmt::format("({}, 0)", i);
  })));
  ASSERT_OK(setup->Execute("UPDATE t SET v = 1 WHERE id = 7"));  // acknowledged
  int64_t round = 0;  // how many full-table increments are durable
  for (int delay_ms : {20, 150, 600, 2500}) {
    SCOPED_TRACE("kill after " + std::to_string(delay_ms) + " ms");
    const bool answered = KillDuring("UPDATE t SET v = v + 1", std::chrono::milliseconds(delay_ms));
    Connection conn = Open();
    const std::vector<Row> rows = RowsOf(conn, "SELECT id, v FROM t");
    ASSERT_EQ(rows.size(), kRows);
    // Every row moved by the same number of increments, row 7 one ahead.
    std::set<int64_t> offsets;
    for (const Row& r : rows) {
      const int64_t id = std::stoll(*r[0]);
      offsets.insert(std::stoll(*r[1]) - (id == 7 ? 1 : 0));
    }
    ASSERT_EQ(offsets.size(), 1u) << "half an UPDATE is visible";
    const int64_t now = *offsets.begin();
    EXPECT_TRUE(now == round || now == round + 1) << now;
    if (answered) {
      EXPECT_EQ(now, round + 1);
    }
    round = now;
  }
}

}  // namespace
}  // namespace brenvik::e2e
