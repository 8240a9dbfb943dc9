// Crash test of the binary log against the tables: autocommit inserters and
// writers of multi-table transactions (some rolled back) run while the server
// is killed (SIGKILL) at a random moment, over several rounds. After every
// restart the tables must equal what a replay of the binary log into a fresh
// server builds, every acknowledged write must be in both, and nothing in
// either may come from a write that was never sent.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

constexpr int kRounds = 5;
constexpr int kInserters = 4;
constexpr int kTransactionWriters = 3;

struct WriterLog {
  std::vector<std::string> acked;  // tags of acknowledged commits
  std::set<std::string> sent;      // every tag sent, acknowledged or not
};

// What a server's tables hold, tags only (ids depend on the order of
// execution, which a replay in commit order need not repeat).
struct Contents {
  std::multiset<std::string> t, u;
  std::map<std::string, std::string> k;  // id -> n
  friend bool operator==(const Contents&, const Contents&) = default;
};

Contents Read(Connection& c) {
  Contents out;
  auto t = c.Query("SELECT tag, part FROM g.t");
  EXPECT_OK(t);
  if (t.has_value()) {
    for (const Row& row : t->rows) out.t.insert(*row[0] + "/" + *row[1]);
  }
  auto u = c.Query("SELECT tag FROM g.u");
  EXPECT_OK(u);
  if (u.has_value()) {
    for (const Row& row : u->rows) out.u.insert(*row[0]);
  }
  auto k = c.Query("SELECT id, n FROM g.k");
  EXPECT_OK(k);
  if (k.has_value()) {
    for (const Row& row : k->rows) out.k[*row[0]] = *row[1];
  }
  return out;
}

std::string Show(const Contents& c) {
  std::string s = "t:";
  for (const std::string& x : c.t) s += " " + x;
  s += "\nu:";
  for (const std::string& x : c.u) s += " " + x;
  s += "\nk:";
  for (const auto& [id, n] : c.k) s += " " + id + "=" + n;
  return s;
}

class BinlogAgreementCrashTest : public ServerTest {
 protected:
  // Inserters write one row per autocommit statement. Transaction writers
  // run BEGIN, two rows into t, one into u, an increment of a shared row of
  // k, then COMMIT, or ROLLBACK every third time. Odd writers work in
  // database g with unqualified names (the log puts USE events before their
  // statements) and take the part number from a user variable (SET events).
  static void Write(Connection conn, int writer, int round, const std::atomic<bool>& stop,
                    WriterLog* log) {
    const bool in_g = writer % 2 == 1;
    if (in_g && !(conn.Execute("USE g").has_value() && conn.Execute("SET @one = 1").has_value())) {
      return;
    }
    const std::string db = in_g ? "" : "g.";
    const std::string one = in_g ? "@one" : "1";
    for (int n = 0; !stop.load(); ++n) {
      const std::string tag = fmt::format("r{}w{}n{}", round, writer, n);
      log->sent.insert(tag);
      bool ok = false;
      if (writer < kInserters) {
        ok = conn.Execute(fmt::format("INSERT INTO {}t (tag, part) VALUES ('{}', {} - 1)", db,
                                      tag, one))
                 .has_value();
      } else {
        const bool rollback = n % 3 == 2;
        ok = conn.Execute("BEGIN").has_value() &&
             conn.Execute(fmt::format("INSERT INTO {0}t (tag, part) VALUES ('{1}', {2}), "
                                      "('{1}', {2} + 1)",
                                      db, tag, one))
                 .has_value() &&
             conn.Execute(fmt::format("INSERT INTO {}u (tag) VALUES ('{}')", db, tag))
                 .has_value() &&
             conn.Execute(fmt::format("UPDATE {}k SET n = n + {} WHERE id = {}", db, one, n % 2))
                 .has_value() &&
             conn.Execute(rollback ? "ROLLBACK" : "COMMIT").has_value();
        if (ok && rollback) continue;
      }
      if (!ok) return;  // the server is gone
      log->acked.push_back(tag);
    }
  }
};

TEST_F(BinlogAgreementCrashTest, TablesEqualAReplayOfTheBinaryLogAfterEveryKill) {
  {
    auto c = server_->Connect();
    ASSERT_OK(c);
    ASSERT_OK(c->Execute("CREATE DATABASE g"));
    ASSERT_OK(c->Execute(
        "CREATE TABLE g.t (id INT PRIMARY KEY AUTO_INCREMENT, tag VARCHAR(32) NOT NULL, "
        "part INT, KEY by_tag (tag))"));
    ASSERT_OK(c->Execute("CREATE TABLE g.u (id INT PRIMARY KEY AUTO_INCREMENT, tag VARCHAR(32))"));
    ASSERT_OK(c->Execute("CREATE TABLE g.k (id INT PRIMARY KEY, n INT)"));
    ASSERT_OK(c->Execute("INSERT INTO g.k VALUES (0, 0), (1, 0)"));
  }
  std::mt19937 rng(20261216);
  std::set<std::string> acked, sent;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<bool> stop{false};
    std::vector<WriterLog> logs(kInserters + kTransactionWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kInserters + kTransactionWriters; ++w) {
      auto conn = server_->Connect();
      ASSERT_OK(conn);
      writers.emplace_back(Write, std::move(*conn), w, round, std::cref(stop), &logs[w]);
    }
    // A random moment once writes are under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 400));
    ASSERT_OK(server_->Kill());
    stop = true;
    for (std::thread& t : writers) t.join();
    ASSERT_OK(server_->Launch());
    for (const WriterLog& l : logs) {
      acked.insert(l.acked.begin(), l.acked.end());
      sent.insert(l.sent.begin(), l.sent.end());
    }

    auto c = server_->Connect();
    ASSERT_OK(c);
    const Contents tables = Read(*c);

    // Every acknowledged write is there whole; nothing unsent is.
    for (const std::string& tag : acked) {
      const bool tx = tag.find('w') != std::string::npos &&
                      std::stoi(tag.substr(tag.find('w') + 1)) >= kInserters;
      if (tx) {
        EXPECT_EQ(tables.t.count(tag + "/1"), 1u) << tag << " was acknowledged";
        EXPECT_EQ(tables.u.count(tag), 1u) << tag << " was acknowledged";
      } else {
        EXPECT_EQ(tables.t.count(tag + "/0"), 1u) << tag << " was acknowledged";
      }
    }
    for (const std::string& row : tables.t) {
      EXPECT_TRUE(sent.contains(row.substr(0, row.find('/')))) << row << " was never written";
    }

    // A fresh server fed the binary log builds the same tables.
    auto replica = TestServer::Start();
    ASSERT_OK(replica);
    {
      auto r = (*replica)->Connect();
      ASSERT_OK(r);
      for (const std::string& statement : LoggedStatements(*server_)) {
        ASSERT_OK(r->Execute(statement)) << statement;
      }
      const Contents replayed = Read(*r);
      EXPECT_TRUE(replayed == tables) << "tables:\n"
                                      << Show(tables) << "\nreplay of the log:\n"
                                      << Show(replayed);
    }
    if (HasFailure()) break;
  }
  EXPECT_GE(acked.size(), 20u);
}

}  // namespace
}  // namespace brenvik::e2e
