// Reclaiming dead row versions: OPTIMIZE TABLE and the background
// compaction rewrite a table's data file with its live rows. A kill at any
// step of the rewrite leaves the table's rows exact after the restart, the
// data file stays within a bound of the live rows under a long run of
// updates, and OPTIMIZE needs SELECT and INSERT on the table.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_test_util.h"
#include "e2e/test_server.h"

namespace brenvik::e2e {
namespace {

constexpr int kRows = 100;
const std::string kInsertLate =
    "INSERT INTO cdb.t (n, pad) VALUES (500, '" + std::string(700, 'z') + "')";

uint64_t FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string TablePath(const TestServer& server, const std::string& suffix) {
  return server.data_dir() + "/cdb/tables/t" + suffix;
}

// Every row as "id,n,MD5 of pad"; a failed read fails the test.
std::string Rows(Connection& c) {
  std::string rows = RowsText(c, "SELECT id, n, MD5(pad) FROM cdb.t ORDER BY id");
  EXPECT_FALSE(rows.starts_with("ERROR")) << rows;
  return rows;
}

// A table of kRows rows of about 1 KB, each updated `rounds` times, the
// one with the largest id deleted (only dead records hold its id).
void Fill(Connection& c, int rounds) {
  ASSERT_OK(c.Execute("CREATE DATABASE cdb"));
  ASSERT_OK(c.Execute(
      "CREATE TABLE cdb.t (id INT AUTO_INCREMENT PRIMARY KEY, n INT, pad TEXT, KEY by_n (n))"));
  std::string insert = "INSERT INTO cdb.t (n, pad) VALUES ";
  for (int i = 0; i <= kRows; ++i) {
    insert += (i > 0 ? ", (" : "(") + std::to_string(i) + ", '" +
              std::string(1000, static_cast<char>('a' + i % 26)) + "')";
  }
  ASSERT_OK(c.Execute(insert));
  ASSERT_OK(c.Execute("DELETE FROM cdb.t WHERE id = " + std::to_string(kRows + 1)));
  for (int r = 0; r < rounds; ++r) ASSERT_OK(c.Execute("UPDATE cdb.t SET n = n + 1"));
}

// Sets the crash point and the pause after the copy for the servers
// launched while it lives.
class CrashEnv {
 public:
  CrashEnv(TestServer& server, const std::string& step) : server_(server) {
    saved_ = server_.mutable_options().env;
    server_.mutable_options().env.push_back("BRENVIK_CRASH_POINT=" + step);
    server_.mutable_options().env.push_back("BRENVIK_TEST_COMPACT_PAUSE_MS=1500");
  }
  ~CrashEnv() { server_.mutable_options().env = saved_; }

 private:
  TestServer& server_;
  std::vector<std::string> saved_;
};

struct Step {
  const char* name;
  bool writes_in_pause;  // the kill comes after the pause that follows the copy
  bool switched;         // the kill comes after the new data file took the name
};

void PrintTo(const Step& step, std::ostream* os) { *os << step.name; }

class CompactionCrashTest : public ServerTest, public ::testing::WithParamInterface<Step> {};

TEST_P(CompactionCrashTest, RowsAreExactAfterAKillAtEachStep) {
  const Step step = GetParam();
  {
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
    Fill(c, 20);
  }
  ASSERT_OK(server_->Stop());
  const uint64_t bloated = FileBytes(TablePath(*server_, ".dat"));
  ASSERT_GT(bloated, uint64_t{kRows} * 1000 * 15);
  std::string expected;
  {
    CrashEnv env(*server_, step.name);
    ASSERT_OK(server_->Launch());
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
    ASSERT_OK_AND_ASSIGN(Connection writer, server_->Connect());
    std::thread optimize([&] { (void)c.Execute("OPTIMIZE TABLE cdb.t"); });
    if (step.writes_in_pause) {
      // Changes made after the copy: the switch carries them over itself.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_OK(writer.Execute("UPDATE cdb.t SET n = -1, pad = 'short' WHERE id = 7"));
      EXPECT_OK(writer.Execute("DELETE FROM cdb.t WHERE id = 8"));
      EXPECT_OK(writer.Execute(kInsertLate));
      expected = Rows(writer);
    }
    optimize.join();
    ASSERT_OK_AND_ASSIGN(int code, server_->WaitForExit(std::chrono::seconds(60)));
    EXPECT_EQ(code, 137) << "the server should have ended at " << step.name;
  }
  ASSERT_OK(server_->Launch());
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  if (!step.writes_in_pause) {
    ASSERT_OK(c.Execute("UPDATE cdb.t SET n = -1, pad = 'short' WHERE id = 7"));
    ASSERT_OK(c.Execute("DELETE FROM cdb.t WHERE id = 8"));
    ASSERT_OK(c.Execute(kInsertLate));
    expected = Rows(c);
  }
  EXPECT_EQ(Rows(c), expected);
  EXPECT_EQ(RowsText(c, "SELECT id FROM cdb.t WHERE n = 500"), std::to_string(kRows + 2))
      << "the id of the deleted last row is not handed out again";
  EXPECT_EQ(RowsText(c, "SELECT COUNT(*) FROM cdb.t WHERE n BETWEEN 20 AND 200"),
            std::to_string(kRows - 2))
      << "the index finds every row";
  EXPECT_FALSE(Exists(TablePath(*server_, ".dat.compact")));
  EXPECT_FALSE(Exists(TablePath(*server_, ".idx.compact")));
  const uint64_t now = FileBytes(TablePath(*server_, ".dat"));
  if (step.switched) {
    EXPECT_LT(now, uint64_t{kRows} * 1200);
  } else {
    EXPECT_GT(now, bloated);
  }
  // The table goes on: compacted (again), changed, and read back after a
  // clean restart and after a kill.
  EXPECT_EQ(CompactAnswer(c, "OPTIMIZE TABLE cdb.t"), "cdb.t,optimize,status,OK");
  EXPECT_LT(FileBytes(TablePath(*server_, ".dat")), uint64_t{kRows} * 1200);
  ASSERT_OK(c.Execute("UPDATE cdb.t SET n = n + 1 WHERE id <= 10"));
  expected = Rows(c);
  ASSERT_OK(server_->Restart());
  ASSERT_OK_AND_ASSIGN(Connection again, server_->Connect());
  EXPECT_EQ(Rows(again), expected);
  ASSERT_OK(again.Execute("UPDATE cdb.t SET n = n + 1 WHERE id > 90"));
  expected = Rows(again);
  ASSERT_OK(server_->Kill());
  ASSERT_OK(server_->Launch());
  ASSERT_OK_AND_ASSIGN(Connection last, server_->Connect());
  EXPECT_EQ(Rows(last), expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, CompactionCrashTest,
                         ::testing::Values(Step{"compact-before-seal", false, false},
                                           Step{"compact-after-seal", false, false},
                                           Step{"compact-before-switch", true, false},
                                           Step{"compact-after-switch", true, true},
                                           Step{"compact-after-log", true, true}),
                         [](const auto& param_info) {
                           std::string name = param_info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

// The background compaction: a long run of updates of a small table keeps
// its data file within a bound of its live rows, and the rows are exact
// after the run and after a restart.
class BackgroundCompactionTest : public ServerTest {
 protected:
  ServerOptions Options() override {
    ServerOptions o;
    o.env.push_back("BRENVIK_TEST_COMPACT_MS=100");
    o.settings.push_back({"storage", "compact_min_dead_bytes", "1M"});
    return o;
  }
};

TEST_F(BackgroundCompactionTest, DataFileStaysBoundedUnderUpdates) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  Fill(c, 0);
  const uint64_t live = FileBytes(TablePath(*server_, ".dat"));
  // 20,000 row versions of about 1 KB (20 MB without compaction).
  uint64_t largest = 0;
  for (int r = 0; r < 200; ++r) {
    ASSERT_OK(c.Execute("UPDATE cdb.t SET n = n + 1"));
    largest = std::max(largest, FileBytes(TablePath(*server_, ".dat")));
  }
  // Dead bytes may pass the live ones and the 1 MiB minimum before a pass
  // comes (each 100 ms), by what the updates add meanwhile; on a loaded
  // machine a compaction whose drain keeps meeting an update gives up after
  // 2 s and comes back a pass later. Without compaction the run ends at
  // about 20 MB.
  EXPECT_LT(largest, 2 * live + (10u << 20));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (FileBytes(TablePath(*server_, ".dat")) >= 2 * live + (1u << 20) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(FileBytes(TablePath(*server_, ".dat")), 2 * live + (1u << 20));
  EXPECT_EQ(RowsText(c, "SELECT COUNT(*), MIN(n), MAX(n) FROM cdb.t"),
            std::to_string(kRows) + ",200," + std::to_string(kRows - 1 + 200));
  const std::string expected = Rows(c);
  ASSERT_OK(server_->Restart());
  ASSERT_OK_AND_ASSIGN(Connection again, server_->Connect());
  EXPECT_EQ(Rows(again), expected);
  EXPECT_NE(server_->Stderr().find("Compacted table cdb.t"), std::string::npos);
}

// Commits after a compaction name byte ranges of the new file in the binary
// log: with the background data sync held off, a kill that also takes the
// data file's unsynced tail (as a power loss would) brings them back from
// the log at the restart.
class CompactionLostTailTest : public ServerTest {
 protected:
  ServerOptions Options() override {
    ServerOptions o;
    o.env.push_back("BRENVIK_TEST_CHECKPOINT_MS=600000");
    o.settings.push_back({"storage", "auto_compact", "false"});
    return o;
  }
};

TEST_F(CompactionLostTailTest, CommitsAfterACompactionComeBackFromTheLog) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  Fill(c, 10);
  EXPECT_EQ(CompactAnswer(c, "OPTIMIZE TABLE cdb.t"), "cdb.t,optimize,status,OK");
  const std::string data = TablePath(*server_, ".dat");
  const uint64_t compacted = FileBytes(data);
  ASSERT_LT(compacted, uint64_t{kRows} * 1200);
  ASSERT_OK(c.Execute("UPDATE cdb.t SET n = n * 2 WHERE id <= 30"));
  ASSERT_OK(c.Execute("DELETE FROM cdb.t WHERE id = 40"));
  ASSERT_OK(c.Execute(kInsertLate));
  ASSERT_OK(c.Execute("BEGIN"));
  ASSERT_OK(c.Execute("UPDATE cdb.t SET n = 0, pad = 'again' WHERE id = 50"));
  ASSERT_OK(c.Execute("UPDATE cdb.t SET n = n + 1 WHERE id = 30"));
  ASSERT_OK(c.Execute("COMMIT"));
  const std::string expected = Rows(c);
  ASSERT_OK(server_->Kill());
  ASSERT_GT(FileBytes(data), compacted);
  ASSERT_EQ(::truncate(data.c_str(), static_cast<off_t>(compacted)), 0);
  ASSERT_OK(server_->Launch());
  EXPECT_NE(server_->Stderr().find("Redid 4 committed transaction(s)"), std::string::npos)
      << server_->StderrTail();
  ASSERT_OK_AND_ASSIGN(Connection again, server_->Connect());
  EXPECT_EQ(Rows(again), expected);
  // Through the index: every row but the deleted one and the one set to 0.
  EXPECT_EQ(RowsText(again, "SELECT COUNT(*) FROM cdb.t WHERE n BETWEEN 20 AND 300"),
            std::to_string(kRows - 2));
}

// OPTIMIZE TABLE needs SELECT and INSERT on the table, as the reference
// asks; an account with either alone, or nothing, gets ERR 1142 and the
// file is not touched.
TEST_F(BackgroundCompactionTest, OptimizeNeedsSelectAndInsert) {
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  Fill(root, 5);
  for (const char* sql :
       {"CREATE USER 'none'@'%'", "CREATE USER 'sel'@'%'", "CREATE USER 'ins'@'%'",
        "CREATE USER 'both'@'%'", "GRANT SELECT ON cdb.* TO 'sel'@'%'",
        "GRANT INSERT ON cdb.* TO 'ins'@'%'", "GRANT SELECT, INSERT ON cdb.t TO 'both'@'%'"}) {
    ASSERT_OK(root.Execute(sql));
  }
  const uint64_t before = FileBytes(TablePath(*server_, ".dat"));
  for (const char* user : {"none", "sel", "ins"}) {
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect(user));
    EXPECT_TRUE(FailsWith(c.Execute("OPTIMIZE TABLE cdb.t"), 1142)) << user;
  }
  EXPECT_EQ(FileBytes(TablePath(*server_, ".dat")), before);
  ASSERT_OK_AND_ASSIGN(Connection both, server_->Connect("both"));
  EXPECT_EQ(CompactAnswer(both, "OPTIMIZE TABLE cdb.t"), "cdb.t,optimize,status,OK");
  EXPECT_LT(FileBytes(TablePath(*server_, ".dat")), before);
  // Inside a transaction OPTIMIZE commits it first (as MySQL does), so its
  // own locked rows do not hold the rewrite off.
  ASSERT_OK(root.Execute("BEGIN"));
  ASSERT_OK(root.Execute("UPDATE cdb.t SET n = 1000 WHERE id = 1"));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(CompactAnswer(root, "OPTIMIZE TABLE cdb.t"), "cdb.t,optimize,status,OK");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  ASSERT_OK(root.Execute("ROLLBACK"));
  EXPECT_EQ(RowsText(root, "SELECT n FROM cdb.t WHERE id = 1"), "1000");
  // Another session's open transaction holds it off until it ends: the
  // answer tells so, and the table is as it was.
  ASSERT_OK_AND_ASSIGN(Connection other, server_->Connect());
  ASSERT_OK(other.Execute("BEGIN"));
  ASSERT_OK(other.Execute("UPDATE cdb.t SET n = 2000 WHERE id = 2"));
  ASSERT_OK(root.Execute("UPDATE cdb.t SET n = n + 1 WHERE id > 2"));
  std::string busy = CompactAnswer(root, "OPTIMIZE TABLE cdb.t");
  EXPECT_TRUE(busy.starts_with("cdb.t,optimize,Error,") &&
              busy.ends_with("|cdb.t,optimize,status,Operation failed"))
      << busy;
  ASSERT_OK(other.Execute("COMMIT"));
  EXPECT_EQ(RowsText(root, "SELECT n FROM cdb.t WHERE id = 2"), "2000");
  EXPECT_EQ(CompactAnswer(root, "OPTIMIZE TABLE cdb.t, cdb.missing"),
            "cdb.t,optimize,status,OK|cdb.missing,optimize,Error,Table 'cdb.missing' doesn't "
            "exist|cdb.missing,optimize,status,Operation failed");
}

}  // namespace
}  // namespace brenvik::e2e
