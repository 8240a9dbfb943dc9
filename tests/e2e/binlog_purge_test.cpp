// The binary log stays bounded: FLUSH BINARY LOGS and the configured file
// size end files, PURGE BINARY LOGS TO / BEFORE and the configured expiry
// remove the older ones (never the files start-up recovery reads), and
// SHOW BINARY LOGS lists what the directory holds. Checked through the
// client and against the files on disk, across restarts and a kill -9.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

namespace fs = std::filesystem;

std::string FileName(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "brenvik%08d.bin", n);
  return buf;
}

class BinlogPurgeTest : public ServerTest {
 protected:
  ServerOptions Options() override {
    ServerOptions o;
    o.settings = settings_;
    return o;
  }

  std::string Dir() const { return server_->directory() + "/binlog"; }

  // The log's file names in the directory, ascending.
  std::vector<std::string> OnDisk() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir())) {
      const std::string n = e.path().filename().string();
      if (n.starts_with("brenvik") && n.ends_with(".bin")) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // SHOW BINARY LOGS' names, in its order.
  std::vector<std::string> Listed(Connection& c) {
    std::vector<std::string> names;
    auto r = c.Query("SHOW BINARY LOGS");
    EXPECT_OK(r);
    if (!r) return names;
    EXPECT_EQ(r->columns.size(), 2u);
    for (const Row& row : r->rows) names.push_back(row[0].value_or("NULL"));
    return names;
  }

  std::vector<ConfigSetting> settings_;
};

TEST_F(BinlogPurgeTest, FlushRotatesAndPurgeToRemovesOlderFilesOnly) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  ASSERT_OK(c.Execute("CREATE DATABASE d"));
  ASSERT_OK(c.Execute("CREATE TABLE d.t (a INT PRIMARY KEY, b VARCHAR(20))"));
  for (int i = 1; i <= 5; ++i) {
    ASSERT_OK(c.Execute("INSERT INTO d.t VALUES (" + std::to_string(i) + ", 'r')"));
    const char* flush = i == 5       ? "FLUSH TABLES, LOGS"
                        : i % 2 == 0 ? "FLUSH LOGS"
                                     : "FLUSH BINARY LOGS";
    ASSERT_OK(c.Execute(flush)) << flush;
  }
  // The single logs are not the binary log.
  for (const char* other : {"FLUSH ERROR LOGS", "FLUSH RELAY LOGS", "FLUSH SLOW LOGS",
                            "FLUSH TABLES", "FLUSH PRIVILEGES", "FLUSH GENERAL LOGS"}) {
    ASSERT_OK(c.Execute(other)) << other;
  }
  // Files 1..6: each FLUSH ended one.
  std::vector<std::string> all;
  for (int n = 1; n <= 6; ++n) all.push_back(FileName(n));
  EXPECT_EQ(OnDisk(), all);
  EXPECT_EQ(Listed(c), all);

  // Sizes are those of the files' events; every finished file holds a
  // format description (39 bytes) and ends in a rotate event.
  auto r = c.Query("SHOW BINARY LOGS LIKE 'brenvik00000002%'");
  ASSERT_OK(r);
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(r->rows[0][1].value_or(""), std::to_string(fs::file_size(Dir() + "/" + FileName(2))));
  EXPECT_EQ(r->columns[1].type, MYSQL_TYPE_LONGLONG);

  // An unknown name removes nothing.
  EXPECT_TRUE(FailsWith(c.Query("PURGE BINARY LOGS TO 'brenvik00000042.bin'"), 1373));
  EXPECT_TRUE(FailsWith(c.Query("PURGE BINARY LOGS TO 'brenvik3.bin'"), 1373));
  EXPECT_TRUE(FailsWith(c.Query("PURGE BINARY LOGS TO ''"), 1373));
  EXPECT_EQ(OnDisk(), all);

  ASSERT_OK(c.Execute("PURGE BINARY LOGS TO 'brenvik00000003.bin'"));
  std::vector<std::string> rest(all.begin() + 2, all.end());
  EXPECT_EQ(OnDisk(), rest);
  EXPECT_EQ(Listed(c), rest);
  // Again: nothing older is left.
  ASSERT_OK(c.Execute("PURGE MASTER LOGS TO 'brenvik00000003.bin'"));
  EXPECT_EQ(OnDisk(), rest);
  // A purged name is no longer known.
  EXPECT_TRUE(FailsWith(c.Query("PURGE BINARY LOGS TO 'brenvik00000001.bin'"), 1373));

  // Up to the newest: the newest two stay, start-up recovery reads them.
  ASSERT_OK(c.Execute("PURGE BINARY LOGS TO '" + FileName(6) + "'"));
  EXPECT_EQ(OnDisk(), (std::vector<std::string>{FileName(5), FileName(6)}));

  // The rows and the log continue across a restart and a kill -9.
  ASSERT_OK(c.Execute("INSERT INTO d.t VALUES (6, 'after')"));
  ASSERT_OK(server_->Restart());
  ASSERT_OK_AND_ASSIGN(c, server_->Connect());
  ASSERT_OK(c.Execute("INSERT INTO d.t VALUES (7, 'x')"));
  ASSERT_OK(server_->Kill());
  ASSERT_OK(server_->Launch());
  ASSERT_OK_AND_ASSIGN(c, server_->Connect());
  EXPECT_EQ(RowsText(c, "SELECT COUNT(*), SUM(a) FROM d.t"), "7,28");
  EXPECT_EQ(Listed(c), (std::vector<std::string>{FileName(5), FileName(6)}));
}

TEST_F(BinlogPurgeTest, PurgeNeedsSuperAndAReadableDatetime) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  ASSERT_OK(c.Execute("FLUSH BINARY LOGS"));
  ASSERT_OK(c.Execute("FLUSH BINARY LOGS"));
  ASSERT_OK(c.Execute("FLUSH BINARY LOGS"));
  const std::vector<std::string> before = OnDisk();
  ASSERT_EQ(before.size(), 4u);
  ASSERT_OK(c.Execute("CREATE USER 'lim'@'%' IDENTIFIED BY 'pw'"));
  ASSERT_OK(c.Execute("GRANT ALL ON *.* TO 'lim'@'%'"));
  ASSERT_OK(c.Execute("REVOKE SUPER ON *.* FROM 'lim'@'%'"));
  ASSERT_OK(c.Execute("CREATE USER 'none'@'%' IDENTIFIED BY 'pw'"));
  {
    ASSERT_OK_AND_ASSIGN(Connection lim, server_->Connect("lim", "pw"));
    EXPECT_TRUE(FailsWith(lim.Query("PURGE BINARY LOGS TO '" + FileName(3) + "'"), 1227));
    EXPECT_TRUE(FailsWith(lim.Query("PURGE BINARY LOGS BEFORE '2999-01-01'"), 1227));
    EXPECT_TRUE(FailsWith(lim.Query("SHOW BINARY LOGS"), 1227));
    ASSERT_OK_AND_ASSIGN(Connection none, server_->Connect("none", "pw"));
    EXPECT_TRUE(FailsWith(none.Query("FLUSH BINARY LOGS"), 1227));
  }
  EXPECT_EQ(OnDisk(), before);

  for (const char* bad :
       {"yesterday", "2024-13-01", "2024-02-30 00:00:00", "2024-01-01 25:00", "", "2024-01-01x"}) {
    EXPECT_TRUE(FailsWith(c.Query(std::string("PURGE BINARY LOGS BEFORE '") + bad + "'"), 1210))
        << bad;
  }
  EXPECT_TRUE(FailsWith(c.Query("PURGE BINARY LOGS BEFORE NOW()"), 1235));
  EXPECT_EQ(OnDisk(), before);

  // Long ago: nothing is that old.
  ASSERT_OK(c.Execute("PURGE BINARY LOGS BEFORE '2001-01-01 00:00:00'"));
  EXPECT_EQ(OnDisk(), before);
  // Older than files 1 and 2 only (file 3 is newer than the cut: the run
  // stops there, file 4 is newer still).
  const time_t old = std::time(nullptr) - 3 * 86400;
  for (int n : {1, 2}) {
    struct utimbuf t {
      old, old
    };
    ASSERT_EQ(::utime((Dir() + "/" + FileName(n)).c_str(), &t), 0);
  }
  ASSERT_OK(c.Execute("PURGE BINARY LOGS BEFORE '" + [] {
    char buf[32];
    const time_t cut = std::time(nullptr) - 86400;
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&cut));
    return std::string(buf);
  }() + "'"));
  EXPECT_EQ(OnDisk(), (std::vector<std::string>{FileName(3), FileName(4)}));
  // In the future: all but the two recovery reads.
  ASSERT_OK(c.Execute("FLUSH BINARY LOGS"));
  ASSERT_OK(c.Execute("PURGE BINARY LOGS BEFORE '2999-12-31 23:59:59'"));
  EXPECT_EQ(OnDisk(), (std::vector<std::string>{FileName(4), FileName(5)}));
}

// The mariadb command-line client sees the files and the errors as it shows
// the reference's.
TEST_F(BinlogPurgeTest, TheMariadbClientRotatesListsAndPurges) {
  std::string client;
  for (const char* candidate : {"/usr/bin/mariadb", "/usr/local/bin/mariadb"}) {
    if (::access(candidate, X_OK) == 0) client = candidate;
  }
  if (client.empty()) GTEST_SKIP() << "no mariadb client";
  const std::string dir = server_->directory();
  auto run = [&](const std::string& sql, std::string& out, std::string& err) {
    auto child = ChildProcess::Spawn(
        {{client, "--no-defaults", "-h127.0.0.1", "-P" + std::to_string(server_->port()), "-uroot",
          "-p" + server_->options().root_password, "--batch", "-e", sql},
         dir,
         dir + "/client.out",
         dir + "/client.err"});
    EXPECT_OK(child);
    if (!child.has_value()) return -1;
    std::optional<ExitStatus> status = child->WaitFor(std::chrono::seconds(60));
    auto slurp = [](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    out = slurp(dir + "/client.out");
    err = slurp(dir + "/client.err");
    fs::remove(dir + "/client.out");
    fs::remove(dir + "/client.err");
    if (!status.has_value() || status->signaled) return -1;
    return status->code;
  };
  std::string out, err;
  ASSERT_EQ(
      run("FLUSH BINARY LOGS; FLUSH BINARY LOGS; FLUSH BINARY LOGS; SHOW BINARY LOGS", out, err), 0)
      << err;
  EXPECT_THAT(out, ::testing::StartsWith("Log_name\tFile_size\nbrenvik00000001.bin\t"));
  EXPECT_THAT(out, ::testing::HasSubstr("\nbrenvik00000004.bin\t39\n"));
  EXPECT_NE(run("PURGE BINARY LOGS TO 'brenvik00000009.bin'", out, err), 0);
  EXPECT_THAT(err, ::testing::HasSubstr(
                       "ERROR 1373 (HY000) at line 1: Target log not found in binlog index"));
  EXPECT_EQ(OnDisk().size(), 4u);
  ASSERT_EQ(run("PURGE BINARY LOGS TO 'brenvik00000003.bin'; SHOW BINARY LOGS", out, err), 0)
      << err;
  EXPECT_THAT(out, ::testing::StartsWith("Log_name\tFile_size\nbrenvik00000003.bin\t"));
  EXPECT_EQ(OnDisk(), (std::vector<std::string>{FileName(3), FileName(4)}));
}

// A purge killed part way has removed the oldest files only: the start
// reads the rest, the rows are all there and the next purge finishes.
class BinlogPurgeKillTest : public BinlogPurgeTest {
 protected:
  ServerOptions Options() override {
    ServerOptions o = BinlogPurgeTest::Options();
    o.env = {"BRENVIK_TEST_PURGE_KILL_AFTER=2"};
    return o;
  }
};

TEST_F(BinlogPurgeKillTest, AKilledPurgeLeavesTheNewerFiles) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  ASSERT_OK(c.Execute("CREATE DATABASE d"));
  ASSERT_OK(c.Execute("CREATE TABLE d.t (a INT PRIMARY KEY)"));
  for (int i = 1; i <= 6; ++i) {
    ASSERT_OK(c.Execute("INSERT INTO d.t VALUES (" + std::to_string(i) + ")"));
    ASSERT_OK(c.Execute("FLUSH BINARY LOGS"));
  }
  ASSERT_EQ(OnDisk().size(), 7u);
  // The server dies after removing two of the five files asked for.
  EXPECT_FALSE(c.Execute("PURGE BINARY LOGS TO '" + FileName(6) + "'").has_value());
  auto code = server_->WaitForExit(std::chrono::seconds(30));
  EXPECT_FALSE(code.has_value());  // killed by a signal
  std::vector<std::string> left;
  for (int n = 3; n <= 7; ++n) left.push_back(FileName(n));
  EXPECT_EQ(OnDisk(), left);
  server_->mutable_options().env.clear();
  ASSERT_OK(server_->Launch());
  ASSERT_OK_AND_ASSIGN(c, server_->Connect());
  EXPECT_EQ(RowsText(c, "SELECT COUNT(*), SUM(a) FROM d.t"), "6,21");
  EXPECT_EQ(Listed(c), left);
  ASSERT_OK(c.Execute("PURGE BINARY LOGS TO '" + FileName(6) + "'"));
  EXPECT_EQ(OnDisk(), (std::vector<std::string>{FileName(6), FileName(7)}));
}

class BinlogSizeTest : public BinlogPurgeTest {
 protected:
  BinlogSizeTest() { settings_ = {{"binlog", "max_file_size", "16K"}}; }
};

TEST_F(BinlogSizeTest, FilesEndAtTheConfiguredSizeAndRecoveryStillWorks) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  ASSERT_OK(c.Execute("CREATE DATABASE d"));
  ASSERT_OK(c.Execute("CREATE TABLE d.t (a INT PRIMARY KEY, b TEXT)"));
  const std::string big(1000, 'x');
  for (int i = 1; i <= 100; ++i) {
    ASSERT_OK(c.Execute("INSERT INTO d.t VALUES (" + std::to_string(i) + ", '" + big + "')"));
  }
  const std::vector<std::string> files = OnDisk();
  // About 100 KB of statements in 16 KB files.
  ASSERT_GE(files.size(), 6u);
  // The newest file keeps zeros written ahead of its end on disk while the
  // server runs; its events are what SHOW BINARY LOGS counts.
  for (size_t i = 0; i + 1 < files.size(); ++i) {
    EXPECT_LE(fs::file_size(Dir() + "/" + files[i]), 16384u) << files[i];
  }
  auto sizes = c.Query("SHOW BINARY LOGS");
  ASSERT_OK(sizes);
  for (const Row& row : sizes->rows) {
    EXPECT_LE(std::stoll(row[1].value_or("-1")), 16384) << row[0].value_or("");
    EXPECT_GT(std::stoll(row[1].value_or("-1")), 39) << row[0].value_or("");
  }
  EXPECT_EQ(Listed(c), files);
  ASSERT_OK(c.Execute("PURGE BINARY LOGS TO '" + files.back() + "'"));
  EXPECT_EQ(OnDisk(), (std::vector<std::string>(files.end() - 2, files.end())));
  ASSERT_OK(c.Execute("UPDATE d.t SET b = 'y' WHERE a <= 50"));
  ASSERT_OK(server_->Kill());
  ASSERT_OK(server_->Launch());
  ASSERT_OK_AND_ASSIGN(c, server_->Connect());
  EXPECT_EQ(RowsText(c, "SELECT COUNT(*), SUM(b = 'y') FROM d.t"), "100,50");
  EXPECT_EQ(RowsText(c, "SELECT COUNT(*), MIN(a) FROM d.t WHERE b = '" + big + "'"), "50,51");
}

class BinlogExpiryTest : public BinlogPurgeTest {
 protected:
  BinlogExpiryTest() { settings_ = {{"binlog", "expire_logs_days", "2"}}; }
};

TEST_F(BinlogExpiryTest, ExpiredFilesGoAtStartAndAtRotation) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  for (int i = 0; i < 5; ++i) ASSERT_OK(c.Execute("FLUSH BINARY LOGS"));
  ASSERT_EQ(OnDisk().size(), 6u);
  ASSERT_OK(server_->Stop());
  // Files 1-3 are three days old, 4 one day: the expiry takes 1-3.
  auto age = [&](int n, int days) {
    const time_t t0 = std::time(nullptr) - days * 86400;
    struct utimbuf t {
      t0, t0
    };
    ASSERT_EQ(::utime((Dir() + "/" + FileName(n)).c_str(), &t), 0);
  };
  for (int n : {1, 2, 3}) age(n, 3);
  age(4, 1);
  ASSERT_OK(server_->Launch());
  EXPECT_EQ(OnDisk(), (std::vector<std::string>{FileName(4), FileName(5), FileName(6)}));
  ASSERT_OK_AND_ASSIGN(c, server_->Connect());
  // A file that expires while the server runs goes at the next rotation,
  // but never one of the newest two the rotation found.
  age(4, 3);
  age(5, 3);
  age(6, 3);
  ASSERT_OK(c.Execute("FLUSH BINARY LOGS"));
  EXPECT_EQ(OnDisk(), (std::vector<std::string>{FileName(5), FileName(6), FileName(7)}));
}

}  // namespace
}  // namespace brenvik::e2e
