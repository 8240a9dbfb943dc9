// The index files under kills: a writer changes a table with several
// indexes (inserts, key updates, deletes, transactions, some rolled back)
// while the background pass rewrites the table's index file often, and the
// server is killed with SIGKILL at sampled moments, also while a file is
// being written. After each start, every answer through an index equals the
// answer of a full scan, and equals what a start that ignored the index
// files (building every index from the rows) answers. A clean stop then
// leaves a file that the next start uses without rebuilding.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIgnoreFiles = "BRENVIK_TEST_IGNORE_INDEX_FILES=1";

class IndexFileCrashTest : public ServerTest {
 protected:
  ServerOptions Options() override {
    ServerOptions o;
    // The pass looks every 20 ms and writes once the data file grew by half
    // of what the file covers (and by a byte), so files are written
    // throughout the run instead of only past 32 MiB.
    o.env = {"BRENVIK_TEST_INDEX_FILE_MS=20", "BRENVIK_TEST_INDEX_FILE_TAIL=1"};
    return o;
  }

  Connection Open() {
    auto c = server_->Connect();
    EXPECT_OK(c);
    return std::move(*c);
  }

  std::string KeysPath() const { return server_->data_dir() + "/d/tables/t.keys"; }

  // Runs changes until `stop`: each statement's outcome is whatever the
  // server answers (a kill ends the connection mid-way).
  static void Write(Connection c, uint32_t seed, const std::atomic<bool>& stop, int* next_id) {
    std::mt19937 rng(seed);
    while (!stop.load()) {
      const int op = static_cast<int>(rng() % 10);
      const int id = 1 + static_cast<int>(rng() % static_cast<uint32_t>(*next_id));
      ClientStatus st;
      if (op < 4) {
        // Three rows in one statement; some groups lack g, which leaves
        // them out of the two-column index.
        std::string values;
        for (int i = 0; i < 3; ++i) {
          const int n = (*next_id)++;
          values += fmt::format("{}({}, {}, 'u{}', {}, 'row {}')", i ? ", " : "", n, n % 17, n,
                                n % 5 == 0 ? "NULL" : std::to_string(n % 3), n);
        }
        st = c.Execute("INSERT INTO d.t (id, k, u, g, s) VALUES " + values);
      } else if (op < 6) {
        st = c.Execute(fmt::format("UPDATE d.t SET k = {}, g = {} WHERE id = {}", rng() % 17,
                                   rng() % 2 ? "NULL" : std::to_string(rng() % 3), id));
      } else if (op < 7) {
        st = c.Execute(fmt::format("UPDATE d.t SET u = 'v{}-{}' WHERE id = {}", id, rng() % 1000, id));
      } else if (op < 8) {
        st = c.Execute(fmt::format("DELETE FROM d.t WHERE id BETWEEN {} AND {}", id, id + 1));
      } else {
        // A transaction, committed or rolled back.
        const bool commit = rng() % 2 == 0;
        st = c.Execute("BEGIN");
        if (st.has_value()) {
          (void)c.Execute(fmt::format("UPDATE d.t SET k = k + 1 WHERE id = {}", id));
          (void)c.Execute(fmt::format("DELETE FROM d.t WHERE id = {}", id + 2));
          const int n = (*next_id)++;
          (void)c.Execute(fmt::format("INSERT INTO d.t VALUES ({}, {}, 'u{}', 1, 'txn')", n, n % 17, n));
          st = c.Execute(commit ? "COMMIT" : "ROLLBACK");
        }
      }
      if (!st.has_value() && !c.Ping().has_value()) return;  // the server is gone
    }
  }

  // Answers through each index beside the same answers from a full scan
  // (the `+ 0` and string concatenation keep an index from being used).
  std::vector<std::pair<std::string, std::string>> Questions() const {
    std::vector<std::pair<std::string, std::string>> q;
    q.emplace_back("SELECT id, k, u, g, s FROM d.t ORDER BY id", "");
    q.emplace_back("SELECT COUNT(*) FROM d.t", "");
    for (int k : {0, 3, 9, 16}) {
      q.emplace_back(fmt::format("SELECT id FROM d.t WHERE k = {} ORDER BY id", k),
                     fmt::format("SELECT id FROM d.t WHERE k + 0 = {} ORDER BY id", k));
      q.emplace_back(fmt::format("SELECT id FROM d.t WHERE k = {} AND g = 1 ORDER BY id", k),
                     fmt::format("SELECT id FROM d.t WHERE k + 0 = {} AND g + 0 = 1 ORDER BY id", k));
    }
    q.emplace_back("SELECT id FROM d.t WHERE k BETWEEN 4 AND 8 ORDER BY id",
                   "SELECT id FROM d.t WHERE k + 0 BETWEEN 4 AND 8 ORDER BY id");
    q.emplace_back("SELECT id FROM d.t WHERE id BETWEEN 20 AND 90 ORDER BY id",
                   "SELECT id FROM d.t WHERE id + 0 BETWEEN 20 AND 90 ORDER BY id");
    for (int n : {1, 7, 30, 55, 120}) {
      q.emplace_back(fmt::format("SELECT id, s FROM d.t WHERE id = {}", n),
                     fmt::format("SELECT id, s FROM d.t WHERE id + 0 = {}", n));
      q.emplace_back(fmt::format("SELECT id FROM d.t WHERE u = 'u{}'", n),
                     fmt::format("SELECT id FROM d.t WHERE CONCAT(u, '') = 'u{}'", n));
    }
    q.emplace_back("SELECT MIN(k), MAX(k) FROM d.t", "");
    return q;
  }

  // Every question's answer; each index answer must equal its scan's.
  std::vector<std::string> Answers(const std::string& where) {
    Connection c = Open();
    std::vector<std::string> out;
    for (const auto& [indexed, scanned] : Questions()) {
      std::string a = RowsText(c, indexed);
      if (!scanned.empty()) {
        EXPECT_EQ(a, RowsText(c, scanned)) << where << ": " << indexed;
      }
      out.push_back(std::move(a));
    }
    // A unique key still refuses a second holder.
    const std::string u = RowsText(c, "SELECT u FROM d.t WHERE u IS NOT NULL ORDER BY id LIMIT 1");
    if (!u.empty()) {
      auto dup = c.Execute(fmt::format("INSERT INTO d.t (id, k, u) VALUES (999999, 0, '{}')", u));
      EXPECT_FALSE(dup.has_value()) << where << ": a second row took unique key " << u;
      if (!dup.has_value()) {
        EXPECT_EQ(dup.error().number, 1062) << where;
      }
    }
    return out;
  }
};

TEST_F(IndexFileCrashTest, StartsAfterKillsAnswerAsStartsThatRebuilt) {
  {
    Connection c = Open();
    ASSERT_OK(c.Execute("CREATE DATABASE d"));
    ASSERT_OK(c.Execute("CREATE TABLE d.t (id INT PRIMARY KEY, k INT, u VARCHAR(40) UNIQUE, g INT, "
                        "s VARCHAR(200), KEY by_k (k), KEY by_k_g (k, g))"));
  }
  int next_id = 1;
  std::mt19937 rng(7);
  bool used_a_file = false;
  for (int round = 0; round < 8; ++round) {
    const std::string where = fmt::format("round {}", round);
    std::atomic<bool> stop{false};
    std::thread writer(&IndexFileCrashTest::Write, Open(), 100 + round, std::cref(stop), &next_id);
    // Kills at sampled moments: right away, mid-way, and late enough for
    // several file writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 700));
    ASSERT_OK(server_->Kill());
    stop = true;
    writer.join();
    ASSERT_OK(server_->Launch()) << where;
    const bool had_file = fs::exists(KeysPath());
    const std::vector<std::string> from_file = Answers(where + ", from the index file");
    ASSERT_OK(server_->Stop());
    used_a_file = used_a_file || had_file;
    // The same data, every index built from the rows.
    server_->mutable_options().env.push_back(kIgnoreFiles);
    ASSERT_OK(server_->Launch());
    EXPECT_EQ(from_file, Answers(where + ", rebuilt")) << where;
    ASSERT_OK(server_->Stop());
    server_->mutable_options().env.pop_back();
    ASSERT_OK(server_->Launch());
    if (HasFailure()) return;
  }
  EXPECT_TRUE(used_a_file) << "no start found an index file";
  // After a clean stop the file covers everything: the next start builds
  // nothing from the rows and answers as before.
  const std::vector<std::string> before = Answers("before the clean stop");
  ASSERT_OK(server_->Stop());
  ASSERT_TRUE(fs::exists(KeysPath()));
  const size_t log_before = server_->Stderr().size();
  ASSERT_OK(server_->Launch());
  EXPECT_EQ(Answers("after the clean stop"), before);
  EXPECT_EQ(server_->Stderr().substr(log_before).find("built from the rows"), std::string::npos)
      << server_->StderrTail();
}

}  // namespace
}  // namespace brenvik::e2e
