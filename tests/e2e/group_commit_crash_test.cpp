// Crash test for group commit: eight sessions write at once (autocommit
// inserts and multi-statement transactions over two tables) and the server
// is killed (SIGKILL) while they run. After the restart every acknowledged
// row is there, no row appears that no session wrote, a transaction's rows
// are there all or none, and the binary log holds every acknowledged
// statement, with nothing in it or the tables beyond the writes still in
// flight at the kill.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

constexpr int kWriters = 8;

// What one writer did: the tags of its acknowledged writes and the one it
// had sent when the server went away (unacknowledged, may or may not be in).
// Only the writer touches `acked` and `in_flight` until it is joined; the
// main thread watches progress through `acked_count`.
struct WriterLog {
  std::vector<std::string> acked;
  std::string in_flight;
  std::atomic<size_t> acked_count{0};
};

class GroupCommitCrashTest : public ServerTest {
 protected:
  Connection Open() {
    auto c = server_->Connect("root", "vemq", "g");
    EXPECT_OK(c);
    return std::move(*c);
  }

  // Even writers insert one row per statement in autocommit mode; odd ones
  // run BEGIN, a two-row insert into t, one insert into u, COMMIT. Each
  // write's rows carry one tag, unique over the test.
  static void Write(Connection conn, int writer, int round, const std::atomic<bool>& stop,
                    WriterLog* log) {
    for (int n = 0; !stop.load(); ++n) {
      const std::string tag = fmt::format("r{}w{}n{}", round, writer, n);
      log->in_flight = tag;
      bool ok = false;
      if (writer % 2 == 0) {
        ok = conn.Execute(fmt::format("INSERT INTO t (tag, part) VALUES ('{}', 0)", tag)).has_value();
      } else {
        ok = conn.Execute("BEGIN").has_value() &&
             conn.Execute(fmt::format("INSERT INTO t (tag, part) VALUES ('{0}', 0), ('{0}', 1)", tag))
                 .has_value() &&
             conn.Execute(fmt::format("INSERT INTO u (tag) VALUES ('{}')", tag)).has_value() &&
             conn.Execute("COMMIT").has_value();
      }
      if (!ok) return;  // the server is gone
      log->acked.push_back(tag);
      log->acked_count.fetch_add(1, std::memory_order_relaxed);
      log->in_flight.clear();
    }
  }

  // Tag -> number of rows with it, in `table`.
  std::map<std::string, int> TagCounts(Connection& c, const std::string& table) {
    std::map<std::string, int> counts;
    auto r = c.Query("SELECT tag FROM " + table);
    EXPECT_OK(r);
    if (!r.has_value()) return counts;
    for (const Row& row : r->rows) ++counts[*row[0]];
    return counts;
  }
};

TEST_F(GroupCommitCrashTest, EveryAcknowledgedWriteSurvivesAKillUnderEightWriters) {
  {
    auto setup = server_->Connect();
    ASSERT_OK(setup);
    ASSERT_OK(setup->Execute("CREATE DATABASE g"));
  }
  {
    auto c = server_->Connect("root", "vemq", "g");
    ASSERT_OK(c);
    ASSERT_OK(c->Execute(
        "CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, tag VARCHAR(32) NOT NULL, part INT, "
        "KEY by_tag (tag))"));
    ASSERT_OK(c->Execute("CREATE TABLE u (id INT PRIMARY KEY AUTO_INCREMENT, tag VARCHAR(32))"));
  }
  std::set<std::string> acked, in_flight;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<bool> stop{false};
    std::vector<WriterLog> logs(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back(Write, Open(), w, round, std::cref(stop), &logs[w]);
    }
    // Kill once every writer has had a few writes acknowledged.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto enough = [&] {
      size_t total = 0;
      for (const WriterLog& l : logs) total += l.acked_count.load(std::memory_order_relaxed);
      return total >= static_cast<size_t>(40 * (round + 1));
    };
    while (!enough() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_OK(server_->Kill());
    stop = true;
    for (std::thread& t : writers) t.join();
    ASSERT_OK(server_->Launch());
    for (const WriterLog& l : logs) {
      acked.insert(l.acked.begin(), l.acked.end());
      if (!l.in_flight.empty()) in_flight.insert(l.in_flight);
    }
    ASSERT_GE(acked.size(), 40u);

    Connection c = Open();
    const std::map<std::string, int> t_rows = TagCounts(c, "t");
    const std::map<std::string, int> u_rows = TagCounts(c, "u");
    auto is_tx = [](const std::string& tag) {
      const int writer = std::stoi(tag.substr(tag.find('w') + 1));
      return writer % 2 == 1;
    };
    for (const std::string& tag : acked) {
      ASSERT_TRUE(t_rows.contains(tag)) << tag << " was acknowledged";
      EXPECT_EQ(t_rows.at(tag), is_tx(tag) ? 2 : 1) << tag;
      if (is_tx(tag)) {
        EXPECT_TRUE(u_rows.contains(tag)) << tag;
      }
    }
    for (const auto& [tag, n] : t_rows) {
      ASSERT_TRUE(acked.contains(tag) || in_flight.contains(tag)) << tag << " was never written";
      // A transaction in flight is there whole or not at all.
      EXPECT_EQ(n, is_tx(tag) ? 2 : 1) << tag;
      if (is_tx(tag)) {
        EXPECT_TRUE(u_rows.contains(tag)) << tag << ": half a transaction";
      }
    }
    for (const auto& [tag, n] : u_rows) {
      EXPECT_TRUE(t_rows.contains(tag)) << tag << ": half a transaction";
      EXPECT_EQ(n, 1) << tag;
    }

    // The binary log: every acknowledged write, a transaction as one
    // BEGIN..COMMIT group, and no tag nobody wrote.
    // The USE events that put statements in their database are left out.
    std::vector<std::string> logged = WithoutContextEvents(LoggedStatements(*server_));
    std::erase_if(logged, [](const std::string& s) { return s.starts_with("USE "); });
    std::set<std::string> logged_tags;
    for (size_t i = 0; i < logged.size(); ++i) {
      const size_t q = logged[i].find("'r");
      if (q == std::string::npos) continue;
      const std::string tag = logged[i].substr(q + 1, logged[i].find('\'', q + 1) - q - 1);
      EXPECT_TRUE(acked.contains(tag) || in_flight.contains(tag)) << logged[i];
      if (is_tx(tag) && logged[i].starts_with("INSERT INTO t")) {
        ASSERT_GE(i, 1u);
        EXPECT_EQ(logged[i - 1], "BEGIN") << tag;
        ASSERT_LT(i + 2, logged.size()) << tag;
        EXPECT_NE(logged[i + 1].find(tag), std::string::npos) << tag;
        EXPECT_EQ(logged[i + 2], "COMMIT") << tag;
      }
      logged_tags.insert(tag);
    }
    for (const std::string& tag : acked) EXPECT_TRUE(logged_tags.contains(tag)) << tag;

    // The tables take writes after the restart.
    ASSERT_OK(c.Execute("INSERT INTO t (tag, part) VALUES ('after', 0)"));
    ASSERT_OK(c.Execute("DELETE FROM t WHERE tag = 'after'"));
  }
}

}  // namespace
}  // namespace brenvik::e2e
