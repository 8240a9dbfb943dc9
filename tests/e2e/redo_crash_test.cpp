// Commits whose row images the binary log carries wait for the log's sync
// alone; their data files are synced later, in the background. These tests
// play a crash of the machine before that sync: the server is killed right
// after acknowledged commits and every table data file is cut back to its
// size before them (as a power loss takes the unsynced tail), and the
// restart must bring every acknowledged commit back from the log, ending
// with the tables a replay of the log into a fresh server gives. The
// background sync is held off for the run (BRENVIK_TEST_CHECKPOINT_MS).
// Also: a damaged rows event stops the start rather than be applied.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"
#include "platform/fs.h"

namespace brenvik::e2e {
namespace {

namespace fs = std::filesystem;

// Every row of the test's tables, as text, table by table.
std::string TablesText(Connection& c) {
  return RowsText(c, "SELECT id, tag, n FROM r.a ORDER BY id") + " // " +
         RowsText(c, "SELECT id, v FROM r.b ORDER BY id");
}

class RedoCrashTest : public ServerTest {
 protected:
  ServerOptions Options() override {
    ServerOptions o;
    o.env.push_back("BRENVIK_TEST_CHECKPOINT_MS=600000");
    return o;
  }

  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_NE(server_, nullptr);
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
    ASSERT_OK(c.Execute("CREATE DATABASE r"));
    ASSERT_OK(c.Execute("USE r"));
    ASSERT_OK(c.Execute(
        "CREATE TABLE a (id INT PRIMARY KEY AUTO_INCREMENT, tag VARCHAR(32), n INT, "
        "UNIQUE KEY by_tag (tag))"));
    ASSERT_OK(c.Execute("CREATE TABLE b (id INT PRIMARY KEY, v VARCHAR(200))"));
    ASSERT_OK(c.Execute("INSERT INTO a (tag, n) VALUES ('base1', 1), ('base2', 2)"));
    ASSERT_OK(c.Execute("INSERT INTO b VALUES (1, 'one'), (2, 'two'), (3, 'three')"));
  }

  // The data files of the test's tables and their sizes now.
  std::map<std::string, uintmax_t> DataFileSizes() {
    std::map<std::string, uintmax_t> out;
    for (const auto& e : fs::directory_iterator(server_->data_dir() + "/r/tables")) {
      if (e.path().extension() == ".dat") out[e.path().string()] = fs::file_size(e.path());
    }
    return out;
  }

  // Acknowledged commits of every kind: autocommit inserts, updates and
  // deletes, and transactions over both tables and of several statements.
  void Commit(Connection& c) {
    ASSERT_OK(c.Execute("INSERT INTO a (tag, n) VALUES ('x1', 10)"));
    ASSERT_OK(c.Execute("INSERT INTO a (tag, n) VALUES ('x2', 20), ('x3', 30)"));
    ASSERT_OK(c.Execute("UPDATE a SET n = n + 100 WHERE tag IN ('base1', 'x2')"));
    ASSERT_OK(c.Execute("DELETE FROM b WHERE id = 2"));
    ASSERT_OK(c.Execute("BEGIN"));
    ASSERT_OK(c.Execute("INSERT INTO a (tag, n) VALUES ('t1', 1)"));
    ASSERT_OK(c.Execute("UPDATE b SET v = 'uno' WHERE id = 1"));
    ASSERT_OK(c.Execute(fmt::format("INSERT INTO b VALUES (4, '{}')", std::string(150, 'v'))));
    ASSERT_OK(c.Execute("UPDATE a SET n = 7 WHERE tag = 't1'"));
    ASSERT_OK(c.Execute("COMMIT"));
    // The same rows again, so the redo order matters; and a unique key
    // freed and taken again.
    ASSERT_OK(c.Execute("UPDATE a SET n = n * 2 WHERE tag = 'x2'"));
    ASSERT_OK(c.Execute("DELETE FROM a WHERE tag = 'x1'"));
    ASSERT_OK(c.Execute("INSERT INTO a (tag, n) VALUES ('x1', 11)"));
  }

  static constexpr const char* kExpected =
      "1,base1,101|2,base2,2|4,x2,240|5,x3,30|6,t1,7|7,x1,11 // "
      "1,uno|3,three|4,vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"
      "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv";

  // Kills the server and cuts every data file back to `sizes`.
  void LoseTails(const std::map<std::string, uintmax_t>& sizes) {
    ASSERT_OK(server_->Kill());
    for (const auto& [path, size] : sizes) {
      ASSERT_GT(fs::file_size(path), size) << path << " was not written";
      fs::resize_file(path, size);
    }
  }
};

TEST_F(RedoCrashTest, AcknowledgedCommitsComeBackFromTheLogAfterDataFilesLostTheirTails) {
  const std::map<std::string, uintmax_t> before = DataFileSizes();
  ASSERT_EQ(before.size(), 2u);
  {
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("root", std::nullopt, "r"));
    Commit(c);
    EXPECT_EQ(TablesText(c), kExpected);
  }
  LoseTails(before);
  ASSERT_OK(server_->Launch());
  EXPECT_NE(server_->Stderr().find("Redid 8 committed transaction(s)"), std::string::npos)
      << server_->StderrTail();
  {
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("root", std::nullopt, "r"));
    EXPECT_EQ(TablesText(c), kExpected);
    // The indexes hold the redone rows, and the counters passed them.
    EXPECT_EQ(RowsText(c, "SELECT id FROM a WHERE tag = 'x2'"), "4");
    EXPECT_TRUE(FailsWith(c.Execute("INSERT INTO a (tag, n) VALUES ('x3', 0)"), 1062));
    ASSERT_OK(c.Execute("INSERT INTO a (tag, n) VALUES ('after', 0)"));
    EXPECT_EQ(RowsText(c, "SELECT id > 7 FROM a WHERE tag = 'after'"), "1");
    ASSERT_OK(c.Execute("DELETE FROM a WHERE tag = 'after'"));
  }
  // The redone state was recorded as on disk: a kill now redoes nothing
  // again over the changes made since.
  ASSERT_OK(server_->Kill());
  ASSERT_OK(server_->Launch());
  {
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("root", std::nullopt, "r"));
    EXPECT_EQ(TablesText(c), kExpected);
  }

  // A replay of the log into a fresh server gives the same tables.
  auto fresh = TestServer::Start();
  ASSERT_OK(fresh);
  {
    ASSERT_OK_AND_ASSIGN(Connection replay, (*fresh)->Connect());
    for (const std::string& statement : LoggedStatements(*server_)) {
      ASSERT_OK(replay.Execute(statement)) << statement;
    }
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("root", std::nullopt, "r"));
    EXPECT_EQ(TablesText(replay), TablesText(c));
  }
  EXPECT_OK((*fresh)->Stop());
}

// Eight sessions commit at once (autocommit inserts, and transactions of
// an insert into each table) while the data files are never synced; the
// kill and the lost tails leave every acknowledged commit in the tables,
// each transaction whole or not at all, and nothing nobody wrote.
TEST_F(RedoCrashTest, EveryAcknowledgedCommitOfEightWritersSurvivesLostTails) {
  const std::map<std::string, uintmax_t> before = DataFileSizes();
  constexpr int kWriters = 8;
  std::atomic<bool> stop{false};
  std::atomic<int> acked_total{0};
  std::vector<std::vector<std::string>> acked(kWriters);
  std::vector<std::string> in_flight(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    auto conn = server_->Connect("root", std::nullopt, "r");
    ASSERT_OK(conn);
    writers.emplace_back([&, w, c = std::make_shared<Connection>(std::move(*conn))] {
      for (int n = 0; !stop.load(); ++n) {
        const std::string tag = fmt::format("w{}n{}", w, n);
        in_flight[w] = tag;
        bool ok = false;
        if (w % 2 == 0) {
          ok = c->Execute(fmt::format("INSERT INTO a (tag, n) VALUES ('{}', {})", tag, n))
                   .has_value();
        } else {
          ok = c->Execute("BEGIN").has_value() &&
               c->Execute(fmt::format("INSERT INTO a (tag, n) VALUES ('{}', {})", tag, n))
                   .has_value() &&
               c->Execute(fmt::format("INSERT INTO b VALUES ({}, '{}')", 1000 + w * 100000 + n,
                                      tag))
                   .has_value() &&
               c->Execute("COMMIT").has_value();
        }
        if (!ok) return;
        acked[w].push_back(tag);
        in_flight[w].clear();
        acked_total.fetch_add(1);
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (acked_total.load() < 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  LoseTails(before);
  stop = true;
  for (std::thread& t : writers) t.join();
  ASSERT_OK(server_->Launch());
  EXPECT_NE(server_->Stderr().find("Redid "), std::string::npos) << server_->StderrTail();
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("root", std::nullopt, "r"));
  std::map<std::string, int> in_a, in_b;
  auto a_rows = c.Query("SELECT tag FROM a");
  auto b_rows = c.Query("SELECT v FROM b");
  ASSERT_OK(a_rows);
  ASSERT_OK(b_rows);
  for (const Row& row : a_rows->rows) ++in_a[*row[0]];
  for (const Row& row : b_rows->rows) ++in_b[*row[0]];
  std::set<std::string> all_acked, flying;
  for (int w = 0; w < kWriters; ++w) {
    all_acked.insert(acked[w].begin(), acked[w].end());
    if (!in_flight[w].empty()) flying.insert(in_flight[w]);
  }
  ASSERT_GE(all_acked.size(), 200u);
  auto is_tx = [](const std::string& tag) { return std::stoi(tag.substr(1)) % 2 == 1; };
  for (const std::string& tag : all_acked) {
    EXPECT_EQ(in_a[tag], 1) << tag << " was acknowledged";
    if (is_tx(tag)) {
      EXPECT_EQ(in_b[tag], 1) << tag << " was acknowledged";
    }
  }
  for (const auto& [tag, n] : in_a) {
    if (tag.starts_with("base")) continue;
    EXPECT_TRUE(all_acked.contains(tag) || flying.contains(tag)) << tag << " was never written";
    if (is_tx(tag)) {
      EXPECT_EQ(in_b[tag], 1) << tag << ": half a transaction";
    }
  }
  for (const auto& [tag, n] : in_b) {
    if (tag == "one" || tag == "two" || tag == "three") continue;
    EXPECT_EQ(in_a[tag], 1) << tag << ": half a transaction";
  }
}

// Emptied, dropped and renamed tables: the log's images of the commits
// before no longer describe their files, and a restart after lost tails
// must not bring those rows back; the commits after are redone.
TEST_F(RedoCrashTest, RowsFromBeforeATruncateDropOrRenameDoNotComeBack) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("root", std::nullopt, "r"));
  Commit(c);
  ASSERT_OK(c.Execute("TRUNCATE TABLE a"));
  ASSERT_OK(c.Execute("DROP TABLE b"));
  ASSERT_OK(c.Execute("CREATE TABLE b (id INT PRIMARY KEY, v VARCHAR(200))"));
  ASSERT_OK(c.Execute("CREATE TABLE m (id INT PRIMARY KEY)"));
  ASSERT_OK(c.Execute("INSERT INTO m VALUES (1), (2)"));
  ASSERT_OK(c.Execute("RENAME TABLE m TO m2"));
  ASSERT_OK(c.Execute("CREATE TABLE m (id INT PRIMARY KEY)"));
  ASSERT_OK(c.Execute("INSERT INTO a (tag, n) VALUES ('new1', 1)"));
  ASSERT_OK(c.Execute("INSERT INTO b VALUES (9, 'nine')"));
  ASSERT_OK(c.Execute("INSERT INTO m VALUES (3)"));
  const std::map<std::string, uintmax_t> before = DataFileSizes();
  ASSERT_OK(c.Execute("INSERT INTO a (tag, n) VALUES ('new2', 2)"));
  ASSERT_OK(c.Execute("BEGIN"));
  ASSERT_OK(c.Execute("UPDATE b SET v = 'nueve' WHERE id = 9"));
  ASSERT_OK(c.Execute("INSERT INTO m VALUES (4)"));
  ASSERT_OK(c.Execute("COMMIT"));
  const std::string expected = RowsText(c, "SELECT tag, n FROM a ORDER BY id") + " // " +
                               RowsText(c, "SELECT id, v FROM b ORDER BY id") + " // " +
                               RowsText(c, "SELECT id FROM m ORDER BY id") + " // " +
                               RowsText(c, "SELECT id FROM m2 ORDER BY id");
  EXPECT_EQ(expected, "new1,1|new2,2 // 9,nueve // 3|4 // 1|2");
  ASSERT_OK(server_->Kill());
  for (const auto& [path, size] : before) {
    if (fs::file_size(path) > size) fs::resize_file(path, size);
  }
  ASSERT_OK(server_->Launch());
  ASSERT_OK_AND_ASSIGN(Connection after, server_->Connect("root", std::nullopt, "r"));
  EXPECT_EQ(RowsText(after, "SELECT tag, n FROM a ORDER BY id") + " // " +
                RowsText(after, "SELECT id, v FROM b ORDER BY id") + " // " +
                RowsText(after, "SELECT id FROM m ORDER BY id") + " // " +
                RowsText(after, "SELECT id FROM m2 ORDER BY id"),
            expected);
}

// Without the hold-off, the background sync makes the commits durable and
// says so in the log: a checkpoint event follows them, and a restart after
// a kill has nothing to redo.
class BackgroundSyncTest : public ServerTest {};

TEST_F(BackgroundSyncTest, ACheckpointEventFollowsCommitsAndLeavesNothingToRedo) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  ASSERT_OK(c.Execute("CREATE DATABASE s"));
  ASSERT_OK(c.Execute("CREATE TABLE s.t (id INT PRIMARY KEY, v INT)"));
  for (int i = 0; i < 20; ++i) {
    ASSERT_OK(c.Execute(fmt::format("INSERT INTO s.t VALUES ({}, {})", i, i)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_OK(server_->Kill());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(server_->directory() + "/binlog")) {
    names.push_back(e.path().string());
  }
  std::sort(names.begin(), names.end());
  ASSERT_FALSE(names.empty());
  auto bytes = platform::ReadFile(names.back());
  ASSERT_OK(bytes);
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>((*bytes)[at + static_cast<size_t>(i)]);
    return v;
  };
  size_t last_xid = 0;
  uint64_t covered = 0;
  for (size_t at = 0; at + 16 <= bytes->size();) {
    const uint32_t type = u32(at + 4), length = u32(at + 12);
    if (type == 3) last_xid = at;
    if (type == 5 && length == 8) covered = u32(at + 16) | uint64_t{u32(at + 20)} << 32;
    at += 16 + length;
  }
  EXPECT_GT(covered, last_xid) << "no checkpoint covers the last commit";
  ASSERT_OK(server_->Launch());
  EXPECT_EQ(server_->Stderr().find("Redid "), std::string::npos) << server_->StderrTail();
  ASSERT_OK_AND_ASSIGN(Connection after, server_->Connect());
  EXPECT_EQ(RowsText(after, "SELECT COUNT(*), SUM(v) FROM s.t"), "20,190");
}

// The newest binary-log file's rows events, as (offset of the payload, length).
std::vector<std::pair<size_t, size_t>> RowsEvents(const std::string& bytes) {
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
  };
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = 0; at + 16 <= bytes.size();) {
    const uint32_t length = u32(at + 12);
    if (u32(at + 4) == 4) out.emplace_back(at + 16, length);
    at += 16 + length;
  }
  return out;
}

std::string NewestLogFile(const TestServer& server) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(server.directory() + "/binlog")) {
    names.push_back(e.path().string());
  }
  std::sort(names.begin(), names.end());
  return names.empty() ? "" : names.back();
}

TEST_F(RedoCrashTest, ADamagedRowsEventStopsTheStart) {
  const std::map<std::string, uintmax_t> before = DataFileSizes();
  {
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("root", std::nullopt, "r"));
    Commit(c);
  }
  LoseTails(before);
  const std::string path = NewestLogFile(*server_);
  auto bytes = platform::ReadFile(path);
  ASSERT_OK(bytes);
  const auto events = RowsEvents(*bytes);
  ASSERT_GE(events.size(), 8u);
  // A flipped byte inside a row image of a transaction in the middle.
  const auto [at, length] = events[events.size() / 2];
  std::string damaged = *bytes;
  damaged[at + length / 2] = static_cast<char>(damaged[at + length / 2] ^ 0x20);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
  EXPECT_FALSE(server_->Launch().ok());
  EXPECT_NE(server_->Stderr().find("is damaged at byte " + std::to_string(at)), std::string::npos)
      << server_->StderrTail();
  // Put back, the log starts the server with every commit.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << *bytes;
  ASSERT_OK(server_->Launch());
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("root", std::nullopt, "r"));
  EXPECT_EQ(TablesText(c), kExpected);
}

}  // namespace
}  // namespace brenvik::e2e
