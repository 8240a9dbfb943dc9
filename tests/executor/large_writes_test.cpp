// Large INSERT, UPDATE and DELETE statements end to end: value rows
// prepared on workers keep the statement's order, any bad value fails the
// whole statement, UPDATE and DELETE on big tables run on workers and apply
// wholly or not at all, and concurrent increments lose nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "executor/large_writes_helpers.h"

namespace brenvik::e2e {
namespace {

class LargeWritesTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_NE(server_, nullptr);
    auto c = server_->Connect();
    ASSERT_OK(c);
    conn_.emplace(std::move(*c));
    ASSERT_OK(conn_->Execute("CREATE DATABASE w"));
    ASSERT_OK(conn_->Execute("USE w"));
    ASSERT_OK(conn_->Execute(
        "CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, k INT NOT NULL, "
        "s VARCHAR(8), c INT NOT NULL DEFAULT 0, UNIQUE (k))"));
  }
  // Inserts rows k = 1..n, s = 's<k>'.
  void Fill(uint64_t n) {
    auto r = conn_->Query(BigInsert("INSERT INTO t (k, s)", n, [](uint64_t i) {
      return fmt::format("({}, 's{}')", i, i);
    }));
    ASSERT_OK(r);
    ASSERT_EQ(r->affected_rows, n);
  }
  std::vector<Row> Everything() { return RowsOf(*conn_, "SELECT id, k, s, c FROM t"); }

  std::optional<Connection> conn_;
};

TEST_F(LargeWritesTest, WorkerPreparedInsertKeepsTheStatementOrder) {
  // 5000 literal rows are prepared on workers; ids and auto-increment values
  // follow the value rows' order all the same.
  auto r = conn_->Query(BigInsert("INSERT INTO t (k, s)", 5000, [](uint64_t i) {
    return fmt::format("({}, 'v{}')", i, i % 100);
  }));
  ASSERT_OK(r);
  EXPECT_EQ(r->affected_rows, 5000u);
  EXPECT_EQ(r->insert_id, 1u);  // the first generated value
  EXPECT_EQ(CountOf(*conn_, "SELECT id FROM t WHERE id <> k"), 0);
  EXPECT_EQ(CountOf(*conn_, "SELECT id FROM t"), 5000);
  r = conn_->Query(BigInsert("INSERT INTO t (k)", 1500, [](uint64_t i) {
    return fmt::format("({})", 10000 + i);
  }));
  ASSERT_OK(r);
  EXPECT_EQ(r->insert_id, 5001u);
  EXPECT_EQ(CountOf(*conn_, "SELECT id FROM t WHERE id > 5000 AND k - id <> 5000"), 0);
}

TEST_F(LargeWritesTest, AnyBadValueFailsTheWholeBigInsertNamingTheFirstBadRow) {
  struct Case {
    const char* what;
    std::function<std::string(uint64_t)> row;
    unsigned error;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"text in an INT column", [](uint64_t i) {
         return i == 2500 ? std::string("('abc', 'x')") : fmt::format("({}, 'x')", i);
       }, 1366, "at row 2500"},
      {"the first of three bad rows counts", [](uint64_t i) {
         if (i == 1200) return std::string("(1200, 'too long a text')");
         if (i == 1900 || i == 2900) return std::string("('bad', 'x')");
         return fmt::format("({}, 'x')", i);
       }, 1406, "at row 1200"},
      {"a short value row", [](uint64_t i) {
         return i == 1500 ? std::string("(1500)") : fmt::format("({}, 'x')", i);
       }, 1136, "at row 1500"},
      {"NULL in a NOT NULL column", [](uint64_t i) {
         return i == 2999 ? std::string("(NULL, 'x')") : fmt::format("({}, 'x')", i);
       }, 1048, ""},
      {"a repeated unique key", [](uint64_t i) {
         return fmt::format("({}, 'x')", i == 2000 ? 7 : i);
       }, 1062, ""},
      {"a bad value among function calls (prepared serially)", [](uint64_t i) {
         return i == 1700 ? std::string("('x', UPPER('a'))")
                          : fmt::format("({}, LOWER('A'))", i);
       }, 1366, "at row 1700"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = conn_->Execute(BigInsert("INSERT INTO t (k, s)", 3000, c.row));
    EXPECT_TRUE(FailsWith(r, c.error));
    if (!r.has_value()) {
      EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(CountOf(*conn_, "SELECT id FROM t"), 0);
  }
  // Nothing was left behind (not even in the unique index): the same keys
  // go in now. Auto-increment values the failed statements took stay taken.
  auto r = conn_->Query(BigInsert("INSERT INTO t (k)", 3000, [](uint64_t i) {
    return fmt::format("({})", i);
  }));
  ASSERT_OK(r);
  EXPECT_EQ(CountOf(*conn_, "SELECT id FROM t"), 3000);
}

TEST_F(LargeWritesTest, BigUpdatesAndDeletesApplyWhollyOrNotAtAll) {
  Fill(3000);
  auto r = conn_->Query("UPDATE t SET c = k * 2 WHERE k % 3 = 0");
  ASSERT_OK(r);
  EXPECT_EQ(r->affected_rows, 1000u);
  EXPECT_EQ(SumOf(*conn_, "SELECT c FROM t"), 2 * 3 * (1000 * 1001 / 2));
  // Setting what is already there changes no row.
  r = conn_->Query("UPDATE t SET c = k * 2 WHERE k % 3 = 0");
  ASSERT_OK(r);
  EXPECT_EQ(r->affected_rows, 0u);

  const std::vector<Row> before = Everything();
  struct Case {
    const char* sql;
    unsigned error;
  };
  const std::vector<Case> failing = {
      {"UPDATE t SET c = c + 1, s = CASE_NOT_A_COLUMN WHERE k = 1", 1054},
      // From row 1000 on the new text is too long for VARCHAR(8).
      {"UPDATE t SET c = c + 1, s = CONCAT(s, 'abcd')", 1406},
      // Row 2001 takes key 1, which row 1 keeps.
      {"UPDATE t SET c = c + 1, k = k % 2000", 1062},
      {"UPDATE t SET c = c + 1 WHERE 10 / (k - 1500) > 0", 1365},
      {"DELETE FROM t WHERE k > 10 AND 10 / (k - 2999) > -100", 1365},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.sql);
    auto f = conn_->Execute(c.sql);
    if (f.has_value() || f.error().number != c.error) {
      ADD_FAILURE() << (f.has_value() ? std::string("succeeded") : f.error().ToString());
    }
    EXPECT_EQ(Everything(), before);
  }

  r = conn_->Query("DELETE FROM t WHERE k > 1500");
  ASSERT_OK(r);
  EXPECT_EQ(r->affected_rows, 1500u);
  EXPECT_EQ(CountOf(*conn_, "SELECT id FROM t"), 1500);
  EXPECT_EQ(CountOf(*conn_, "SELECT id FROM t WHERE k > 1500"), 0);
  // Keys may move as a whole: each row takes the key the next one had.
  r = conn_->Query("UPDATE t SET k = k - 1");
  ASSERT_OK(r);
  EXPECT_EQ(r->affected_rows, 1500u);
  EXPECT_EQ(Cell0(*conn_, "SELECT k FROM t ORDER BY k LIMIT 1"), "0");
  ASSERT_OK(server_->Restart());
  auto again = server_->Connect("root", "vemq", "w");
  ASSERT_OK(again);
  EXPECT_EQ(CountOf(*again, "SELECT id FROM t"), 1500);
  EXPECT_EQ(Cell0(*again, "SELECT k FROM t ORDER BY k DESC LIMIT 1"), "1499");
  r = again->Query("DELETE FROM t");
  ASSERT_OK(r);
  EXPECT_EQ(r->affected_rows, 1500u);
  EXPECT_EQ(CountOf(*again, "SELECT id FROM t"), 0);
}

TEST_F(LargeWritesTest, ConcurrentIncrementsOnABigTableLoseNoUpdate) {
  // Big enough that the table's updates run on workers; few enough rounds
  // that the instrumented build finishes well within the client's timeout.
  Fill(1200);
  constexpr int kClients = 4;
  constexpr int kRounds = 8;
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kClients + 1);
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      auto conn = server_->Connect("root", "vemq", "w");
      if (!conn.has_value()) {
        errors[c] = conn.error().ToString();
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        // A deadlock victim's statement changed nothing; like a client, the
        // writer runs it again (the sum below proves nothing was lost or
        // counted twice).
        auto r = conn->Execute("UPDATE t SET c = c + 1");
        for (int retry = 0; retry < 20 && !r.has_value() && r.error().number == 1213; ++retry) {
          r = conn->Execute("UPDATE t SET c = c + 1");
        }
        if (!r.has_value()) {
          errors[c] = r.error().ToString();
          return;
        }
      }
    });
  }
  // Meanwhile single-row increments through the index.
  threads.emplace_back([&] {
    auto conn = server_->Connect("root", "vemq", "w");
    if (!conn.has_value()) {
      errors[kClients] = conn.error().ToString();
      return;
    }
    for (int i = 0; i < 100; ++i) {
      auto r = conn->Execute("UPDATE t SET c = c + 1 WHERE k = 7");
      for (int retry = 0; retry < 20 && !r.has_value() && r.error().number == 1213; ++retry) {
        r = conn->Execute("UPDATE t SET c = c + 1 WHERE k = 7");
      }
      if (!r.has_value()) {
        errors[kClients] = r.error().ToString();
        return;
      }
    }
  });
  for (std::thread& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(CountOf(*conn_, "SELECT id FROM t WHERE k <> 7 AND c <> " +
                                std::to_string(kClients * kRounds)),
            0);
  EXPECT_EQ(Cell0(*conn_, "SELECT c FROM t WHERE k = 7"),
            std::to_string(kClients * kRounds + 100));
}

TEST_F(LargeWritesTest, BigWritesInATransactionRollBack) {
  Fill(2000);
  const std::vector<Row> before = Everything();
  ASSERT_OK(conn_->Execute("BEGIN"));
  ASSERT_OK(conn_->Execute("UPDATE t SET c = 5"));
  ASSERT_OK(conn_->Execute("DELETE FROM t WHERE k <= 1000"));
  ASSERT_OK(conn_->Execute(BigInsert("INSERT INTO t (k)", 1200, [](uint64_t i) {
    return fmt::format("({})", 5000 + i);
  })));
  EXPECT_EQ(CountOf(*conn_, "SELECT id FROM t"), 2200);
  ASSERT_OK(conn_->Execute("ROLLBACK"));
  EXPECT_EQ(Everything(), before);
}

TEST_F(LargeWritesTest, KillQueryStopsABigUpdateWithNoRowChanged) {
  Fill(30000);
  auto victim = server_->Connect("root", "vemq", "w");
  ASSERT_OK(victim);
  const unsigned long id = victim->thread_id();
  // Kill the statement part way; it ends with 1317 and changes nothing, or
  // (had it finished first) changes every row.
  for (int delay_ms : {40, 150}) {
    SCOPED_TRACE("KILL QUERY after " + std::to_string(delay_ms) + " ms");
    const std::vector<Row> before = Everything();
    std::optional<ClientStatus> outcome;
    std::thread runner([&] { outcome = victim->Execute("UPDATE t SET c = c + 1"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    EXPECT_OK(conn_->Execute("KILL QUERY " + std::to_string(id)));
    runner.join();
    ASSERT_TRUE(outcome.has_value());
    if (outcome->has_value()) {
      EXPECT_EQ(CountOf(*conn_, "SELECT id FROM t WHERE c = 0"), 0);
    } else {
      EXPECT_EQ(outcome->error().number, 1317u) << outcome->error().ToString();
      EXPECT_EQ(Everything(), before);
    }
  }
  // The session takes statements again.
  EXPECT_OK(victim->Execute("UPDATE t SET c = 0 WHERE k = 1"));
}

}  // namespace
}  // namespace brenvik::e2e
