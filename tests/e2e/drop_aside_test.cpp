// DROP TABLE, DROP DATABASE and TRUNCATE keep what they destroy aside until
// the binary log has them: an append that fails after they ran (an I/O
// error the log did not know of before) answers ERR 1026 and leaves every
// table with its rows, keys, auto-increment counter and triggers, now and
// after a restart; a kill between the steps leaves what the log says, and
// a replay of the log gives the same tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"
#include "platform/fs.h"

namespace brenvik::e2e {
namespace {

using ::testing::Not;

// Sets the crash point for the servers launched while it lives.
class CrashPointEnv {
 public:
  explicit CrashPointEnv(const std::string& step) {
    setenv("BRENVIK_CRASH_POINT", step.c_str(), 1);
  }
  ~CrashPointEnv() { unsetenv("BRENVIK_CRASH_POINT"); }
  CrashPointEnv(const CrashPointEnv&) = delete;
  CrashPointEnv& operator=(const CrashPointEnv&) = delete;
};

// Two databases: d with a table holding keys, a gap in its auto-increment
// values and a trigger, and d2 with several tables; an account with just
// the rights the statements need.
const char* const kSetup[] = {
    "CREATE DATABASE d",
    "CREATE TABLE d.t (id INT AUTO_INCREMENT PRIMARY KEY, a INT NOT NULL, b VARCHAR(20), "
    "UNIQUE KEY ua (a), KEY kb (b))",
    "INSERT INTO d.t (a, b) VALUES (1, 'x'), (2, 'y'), (3, 'z')",
    "DELETE FROM d.t WHERE id = 3",
    "CREATE TABLE d.t2 (k INT PRIMARY KEY, n INT)",
    "INSERT INTO d.t2 VALUES (7, 0), (8, 1)",
    "CREATE TRIGGER d.tr BEFORE INSERT ON d.t2 FOR EACH ROW SET NEW.n = NEW.k * 10",
    "CREATE DATABASE d2",
    "CREATE TABLE d2.a (id INT PRIMARY KEY)",
    "CREATE TABLE d2.b (id INT AUTO_INCREMENT PRIMARY KEY, v TEXT)",
    "CREATE TABLE d2.c (x INT, KEY kx (x))",
    "INSERT INTO d2.a VALUES (1), (2)",
    "INSERT INTO d2.b (v) VALUES ('one'), ('two')",
    "INSERT INTO d2.c VALUES (5), (5), (6)",
    "CREATE USER lim IDENTIFIED BY 'pw'",
    "CREATE PROCEDURE d.dropper() BEGIN DROP TABLE d.t2; TRUNCATE TABLE d.t; END",
    "GRANT SELECT, INSERT, DROP, ALTER, CREATE, EXECUTE ON d.* TO lim",
    "GRANT SELECT, INSERT, DROP, ALTER, CREATE ON d2.* TO lim",
};

// Every user table: its definition, its rows in order, and the triggers.
std::string Tables(Connection& c) {
  std::string out = RowsText(c, "SHOW DATABASES") + "\n";
  for (const char* db : {"d", "d2"}) {
    auto tables = c.Query(std::string("SHOW TABLES FROM ") + db);
    if (!tables.has_value()) continue;
    for (const Row& r : tables->rows) {
      const std::string name = std::string(db) + ".`" + r[0].value_or("") + "`";
      out += name + ": " + RowsText(c, "SHOW CREATE TABLE " + name) + " rows " +
             RowsText(c, "SELECT * FROM " + name + " ORDER BY 1") + "\n";
    }
  }
  out += RowsText(c, "SELECT TRIGGER_SCHEMA, TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_STATEMENT "
                     "FROM information_schema.TRIGGERS ORDER BY 1, 2");
  return out;
}

// Every user table and its rows, sorted: what a replay must end with.
std::map<std::string, std::vector<std::string>> Snapshot(Connection& c) {
  std::map<std::string, std::vector<std::string>> out;
  auto tables = c.Query(
      "SELECT TABLE_SCHEMA, TABLE_NAME FROM information_schema.TABLES WHERE "
      "TABLE_SCHEMA NOT IN ('information_schema', 'mysql', 'performance_schema', 'sys')");
  EXPECT_OK(tables);
  if (!tables.has_value()) return out;
  for (const Row& row : tables->rows) {
    const std::string name = "`" + row[0].value_or("") + "`.`" + row[1].value_or("") + "`";
    std::vector<std::string>& rows = out[name];
    auto read = c.Query("SELECT * FROM " + name);
    EXPECT_OK(read) << name;
    if (!read.has_value()) continue;
    for (const Row& r : read->rows) {
      std::string line;
      for (const auto& cell : r) AppendJoined(line, ',', cell.value_or("NULL"));
      rows.push_back(line);
    }
    std::sort(rows.begin(), rows.end());
  }
  return out;
}

class DropAsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TestServer::Create();
    ASSERT_OK(made);
    server_ = std::move(*made);
    trigger_ = server_->directory() + "/fail-binlog";
    server_->mutable_options().env.push_back("BRENVIK_TEST_BINLOG_FAIL_FILE=" + trigger_);
    ASSERT_OK(server_->Launch());
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
    for (const char* sql : kSetup) ASSERT_OK(c.Execute(sql)) << sql;
  }

  void TearDown() override {
    if (server_ == nullptr) return;
    if (server_->running()) {
      auto code = server_->Stop();
      EXPECT_OK(code);
    }
    if (HasFailure()) server_->KeepDirectory(true);
  }

  // Appends fail without the log knowing it before a statement runs, as
  // an I/O error does.
  void FailAppends(bool on) {
    if (on) {
      std::ofstream(trigger_) << "unannounced";
    } else {
      ASSERT_OK(platform::RemoveAll(trigger_));
    }
  }

  // The units of set-aside files left in the data directory.
  std::vector<std::string> AsideLeft() const {
    std::vector<std::string> out;
    const std::filesystem::path dir = std::filesystem::path(server_->data_dir()) / "#aside";
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  // The tables as they were: next auto-increment values, unique keys.
  void ExpectTablesWork(Connection& c) {
    ASSERT_OK(c.Execute("INSERT INTO d.t (a, b) VALUES (9, 'w')"));
    EXPECT_EQ(RowsText(c, "SELECT LAST_INSERT_ID()"), "4");
    EXPECT_TRUE(FailsWith(c.Execute("INSERT INTO d.t (a, b) VALUES (1, 'dup')"), 1062));
    EXPECT_EQ(RowsText(c, "SELECT b FROM d.t WHERE b = 'y'"), "y");
    EXPECT_TRUE(FailsWith(c.Execute("INSERT INTO d.t2 VALUES (7, 0)"), 1062));
    ASSERT_OK(c.Execute("INSERT INTO d2.b (v) VALUES ('three')"));
    EXPECT_EQ(RowsText(c, "SELECT LAST_INSERT_ID()"), "3");
  }

  std::unique_ptr<TestServer> server_;
  std::string trigger_;
};

const char* const kDestroying[] = {
    "DROP TABLE d.t",
    "DROP TABLE d.t, d.t2",
    "DROP TABLE IF EXISTS d.t2, d.nope",
    "DROP TABLE d.t, d.nope",  // drops t, then fails: logged as the drop of t
    "TRUNCATE TABLE d.t",
    "TRUNCATE TABLE d2.b",
    "DROP DATABASE d2",
    "DROP DATABASE IF EXISTS d",
    // ALTER TABLE forms without an inverse that loses nothing: rows
    // rewritten, or only keys added.
    "ALTER TABLE d.t DROP COLUMN b",
    "ALTER TABLE d.t MODIFY b VARCHAR(40) NOT NULL DEFAULT ''",
    "ALTER TABLE d2.a DROP PRIMARY KEY",
    "ALTER TABLE d.t2 ADD UNIQUE (n)",
    "ALTER TABLE d.t DROP COLUMN b, RENAME TO d.t9",
    "ALTER TABLE d.t2 MODIFY n BIGINT, RENAME TO d.t8",  // its trigger moves and comes back
    "ALTER TABLE d2.a ADD UNIQUE (id), RENAME TO d2.a2",  // no row changes, then a rename
    "ALTER TABLE d2.b ALTER COLUMN v SET DEFAULT 'z'",
    "CALL d.dropper()",  // each statement of a procedure is logged alone
};

TEST_F(DropAsideTest, AFailedAppendLeavesEveryTableAsItWas) {
  std::string before;
  {
    ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
    before = Tables(root);
  }
  ASSERT_THAT(before, ::testing::HasSubstr("UNIQUE KEY"));
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("lim", "pw", "d"));
  FailAppends(true);
  for (const char* sql : kDestroying) {
    SCOPED_TRACE(sql);
    EXPECT_TRUE(FailsWith(c.Execute(sql), 1026));
    ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
    EXPECT_EQ(Tables(root), before);
    EXPECT_EQ(AsideLeft(), std::vector<std::string>{});
  }
  FailAppends(false);
  ASSERT_OK(server_->Restart());
  {
    ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
    EXPECT_EQ(Tables(root), before);
    ExpectTablesWork(root);
  }
  // The log took none of them; now each goes through.
  for (const std::string& s : LoggedStatements(*server_)) {
    EXPECT_THAT(s, Not(::testing::StartsWith("DROP"))) << s;
    EXPECT_THAT(s, Not(::testing::StartsWith("TRUNCATE"))) << s;
  }
  ASSERT_OK_AND_ASSIGN(Connection after, server_->Connect("lim", "pw", "d"));
  ASSERT_OK(after.Execute("TRUNCATE TABLE d.t"));
  ASSERT_OK(after.Execute("INSERT INTO d.t (a, b) VALUES (5, 'v')"));
  EXPECT_EQ(RowsText(after, "SELECT id, a FROM d.t"), "1,5");
  ASSERT_OK(after.Execute("DROP DATABASE d2"));
  ASSERT_OK(after.Execute("DROP TABLE d.t2"));
  EXPECT_TRUE(FailsWith(after.Execute("SELECT * FROM d.t2"), 1146));
  EXPECT_EQ(AsideLeft(), std::vector<std::string>{});
  ASSERT_OK(server_->Restart());
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  EXPECT_EQ(RowsText(root, "SHOW TABLES FROM d"), "t");
  EXPECT_TRUE(FailsWith(root.Execute("USE d2"), 1049));
  EXPECT_EQ(RowsText(root, "SELECT id, a FROM d.t"), "1,5");
}

// A kill before the append leaves the statement undone, one after it
// leaves it done; either way the log agrees with the tables.
TEST_F(DropAsideTest, AKillBetweenTheStepsLeavesWhatTheLogSays) {
  struct Case {
    const char* sql;
    const char* check;  // and a part of what it answers once the statement is done
    const char* done;
  };
  const std::vector<Case> cases = {
      {"DROP TABLE d2.c", "SHOW TABLES FROM d2", "a|b"},
      {"DROP TABLE d.t2", "SHOW TABLES FROM d", "t"},  // with its trigger
      // Logged as the drop of what it dropped, not as its own text.
      {"DROP TABLE d2.c, d2.nope", "SHOW TABLES FROM d2", "a|b"},
      {"TRUNCATE TABLE d2.b", "SELECT COUNT(*) FROM d2.b", "0"},
      {"DROP DATABASE d2",
       "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'd2'", "0"},
      {"ALTER TABLE d2.b DROP COLUMN v", "SELECT * FROM d2.b", "1|2"},
      {"ALTER TABLE d2.a ADD UNIQUE (id)", "SHOW CREATE TABLE d2.a", "UNIQUE KEY"},
  };
  // The statements of the log, without the events that set their context.
  auto statements = [&] {
    std::vector<std::string> out = WithoutContextEvents(LoggedStatements(*server_));
    std::erase_if(out, [](const std::string& s) { return s.starts_with("USE "); });
    return out;
  };
  for (const Case& k : cases) {
    for (const char* step : {"aside-before-append", "aside-before-removal"}) {
      SCOPED_TRACE(std::string(k.sql) + " " + step);
      std::string before;
      {
        ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
        before = Tables(root);
      }
      const size_t logged_before = statements().size();
      ASSERT_OK(server_->Stop());
      {
        CrashPointEnv env(step);
        ASSERT_OK(server_->Launch());
        ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("lim", "pw", "d"));
        EXPECT_FALSE(c.Execute(k.sql).has_value());
        ASSERT_OK_AND_ASSIGN(int code, server_->WaitForExit(std::chrono::seconds(30)));
        EXPECT_EQ(code, 137);
      }
      ASSERT_OK(server_->Launch());
      EXPECT_EQ(AsideLeft(), std::vector<std::string>{});
      ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
      const std::vector<std::string> logged = statements();
      if (std::string_view(step) == "aside-before-append") {
        EXPECT_EQ(logged.size(), logged_before);
        EXPECT_EQ(Tables(root), before);
        continue;
      }
      ASSERT_EQ(logged.size(), logged_before + 1);
      EXPECT_THAT(logged.back(), ::testing::StartsWith(std::string(k.sql).substr(0, 8)));
      EXPECT_THAT(RowsText(root, k.check), ::testing::HasSubstr(k.done));
      // The state of the setup again, for the next case.
      ASSERT_OK(root.Execute("DROP DATABASE IF EXISTS d2"));
      ASSERT_OK(root.Execute("DROP TABLE IF EXISTS d.t2"));
      for (size_t i = 4; i < 14; ++i) ASSERT_OK(root.Execute(kSetup[i])) << kSetup[i];
    }
  }
  // Every state the kills left is one the log replays to.
  const auto original = [&] {
    auto c = server_->Connect();
    EXPECT_OK(c);
    return Snapshot(*c);
  }();
  std::vector<std::string> logged = LoggedStatements(*server_);
  ASSERT_OK_AND_ASSIGN(auto replica, TestServer::Start());
  {
    ASSERT_OK_AND_ASSIGN(Connection r, replica->Connect());
    for (const std::string& s : logged) ASSERT_OK(r.Execute(s)) << s;
    EXPECT_EQ(Snapshot(r), original);
  }
  ASSERT_OK(replica->Stop());
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ExpectTablesWork(root);
}

}  // namespace
}  // namespace brenvik::e2e
