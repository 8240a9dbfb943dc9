// A commit the binary log did not take is not a commit: the log decides what
// a restart keeps, so a failed append fails the statement or COMMIT with ERR
// 1026 and leaves none of its changes, now and after a restart. The failure
// is injected through the server's test hook: while the file named by
// BRENVIK_TEST_BINLOG_FAIL_FILE exists, every append to the log fails.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/e2e_test_util.h"
#include "platform/fs.h"

namespace brenvik::e2e {
namespace {

class BinlogFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TestServer::Create();
    ASSERT_OK(made);
    server_ = std::move(*made);
    trigger_ = server_->directory() + "/fail-binlog";
    server_->mutable_options().env.push_back("BRENVIK_TEST_BINLOG_FAIL_FILE=" + trigger_);
    // And every append larger than this fails, as past a file-size limit.
    server_->mutable_options().env.push_back("BRENVIK_TEST_BINLOG_FAIL_ABOVE=40000");
    ASSERT_OK(server_->Launch());
  }

  void TearDown() override {
    if (server_ == nullptr) return;
    if (server_->running()) {
      auto code = server_->Stop();
      EXPECT_OK(code);
      if (code) {
        EXPECT_EQ(*code, 0) << server_->StderrTail();
      }
    }
    if (HasFailure()) server_->KeepDirectory(true);
  }

  void FailAppends(bool on) {
    if (on) {
      std::ofstream(trigger_) << "x";
    } else {
      ASSERT_OK(platform::RemoveAll(trigger_));
    }
  }

  std::unique_ptr<TestServer> server_;
  std::string trigger_;
};

TEST_F(BinlogFailureTest, AFailedAppendFailsTheCommitAndKeepsNoChange) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  ASSERT_OK(c.Execute("CREATE DATABASE d"));
  ASSERT_OK(c.Execute("USE d"));
  ASSERT_OK(c.Execute("CREATE TABLE t (id INT PRIMARY KEY, v INT, KEY by_v (v))"));
  ASSERT_OK(c.Execute("CREATE TABLE u (id INT PRIMARY KEY AUTO_INCREMENT, w INT)"));
  ASSERT_OK(c.Execute("INSERT INTO t VALUES (1, 10), (2, 20)"));

  FailAppends(true);
  // Autocommit writes of every kind, and transactions of several tables.
  for (const char* sql : {"INSERT INTO t VALUES (3, 30)", "UPDATE t SET v = v + 1",
                          "DELETE FROM t WHERE id = 2", "INSERT INTO u (w) VALUES (5)"}) {
    SCOPED_TRACE(sql);
    EXPECT_TRUE(FailsWith(c.Execute(sql), 1026));
  }
  ASSERT_OK(c.Execute("BEGIN"));
  ASSERT_OK(c.Execute("INSERT INTO t VALUES (4, 40)"));
  ASSERT_OK(c.Execute("UPDATE t SET v = 0 WHERE id = 1"));
  ASSERT_OK(c.Execute("INSERT INTO u (w) VALUES (6)"));
  auto commit = c.Execute("COMMIT");
  EXPECT_TRUE(FailsWith(commit, 1026));
  if (!commit.has_value()) {
    EXPECT_NE(commit.error().message.find("Error writing file"), std::string::npos)
        << commit.error().message;
  }
  // No transaction is left open, and the rows (and their index) are as before.
  EXPECT_EQ(RowsText(c, "SELECT id, v FROM t ORDER BY id"), "1,10|2,20");
  EXPECT_EQ(RowsText(c, "SELECT id FROM t WHERE v = 0"), "");
  EXPECT_EQ(RowsText(c, "SELECT COUNT(*) FROM u"), "0");
  // Another session's view agrees.
  ASSERT_OK_AND_ASSIGN(Connection other, server_->Connect("root", std::nullopt, "d"));
  EXPECT_EQ(RowsText(other, "SELECT id, v FROM t ORDER BY id"), "1,10|2,20");

  FailAppends(false);
  ASSERT_OK(c.Execute("INSERT INTO t VALUES (5, 50)"));
  ASSERT_OK(c.Execute("BEGIN"));
  ASSERT_OK(c.Execute("UPDATE t SET v = 11 WHERE id = 1"));
  ASSERT_OK(c.Execute("COMMIT"));

  // A kill and restart keeps exactly the commits the log took.
  ASSERT_OK(server_->Kill());
  ASSERT_OK(server_->Launch());
  ASSERT_OK_AND_ASSIGN(Connection after, server_->Connect("root", std::nullopt, "d"));
  EXPECT_EQ(RowsText(after, "SELECT id, v FROM t ORDER BY id"), "1,11|2,20|5,50");
  EXPECT_EQ(RowsText(after, "SELECT COUNT(*) FROM u"), "0");
  for (const std::string& logged : WithoutContextEvents(LoggedStatements(*server_))) {
    EXPECT_EQ(logged.find("30"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("40"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("INSERT INTO u"), std::string::npos) << logged;
  }
}

// A definition the log did not take answers 1026 and is not there: never
// made when the log refuses every write, taken back when its own write
// failed (an event too large for what the file may still grow by), now and
// after a restart; the log lacks it and smaller statements go on.
TEST_F(BinlogFailureTest, ADefinitionTheLogDidNotTakeIsNotMade) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  ASSERT_OK(c.Execute("CREATE DATABASE d"));
  ASSERT_OK(c.Execute("USE d"));
  ASSERT_OK(c.Execute("CREATE TABLE t (id INT PRIMARY KEY)"));
  ASSERT_OK(c.Execute("INSERT INTO t VALUES (1)"));
  const std::string big(60000, 'x');
  std::string big_table = "CREATE TABLE tbig (a INT";
  for (int i = 0; i < 1000; ++i) big_table += ", c" + std::to_string(i) + std::string(56, 'x') + " INT";
  big_table += ")";
  struct Case {
    const char* what;
    std::string sql;
    const char* check;  // fails (or answers nothing) while the definition is not made
    unsigned check_error;
  };
  const std::vector<Case> refused = {
      {"view", "CREATE VIEW v AS SELECT 1", "SELECT * FROM v", 1146},
      {"table", "CREATE TABLE n (a INT)", "SELECT * FROM n", 1146},
      {"drop", "DROP TABLE t", "", 0},
      {"procedure", "CREATE PROCEDURE p() SELECT 1", "CALL p()", 1305},
      {"database", "CREATE DATABASE z", "USE z", 1049},
      {"index", "CREATE INDEX i ON t (id)", "", 0},
  };
  const std::vector<Case> too_large = {
      {"big view", "CREATE VIEW vbig AS SELECT '" + big + "' AS b", "SELECT * FROM vbig", 1146},
      {"big procedure", "CREATE PROCEDURE pbig() SELECT '" + big + "'", "CALL pbig()", 1305},
      {"big function", "CREATE FUNCTION fbig() RETURNS INT RETURN LENGTH('" + big + "')",
       "SELECT fbig()", 1305},
      {"big table", big_table, "SELECT * FROM tbig", 1146},
  };
  auto check_absent = [&](const Case& k) {
    if (k.check_error != 0) {
      EXPECT_TRUE(FailsWith(c.Execute(k.check), k.check_error)) << k.check;
    }
  };
  FailAppends(true);
  for (const Case& k : refused) {
    SCOPED_TRACE(k.what);
    EXPECT_TRUE(FailsWith(c.Execute(k.sql), 1026));
    check_absent(k);
  }
  FailAppends(false);
  EXPECT_EQ(RowsText(c, "SELECT id FROM t"), "1");
  ASSERT_OK_AND_ASSIGN(auto indexes, c.Query("SHOW INDEX FROM t"));
  for (const Row& r : indexes.rows) EXPECT_NE(r[2].value_or(""), "i");
  for (const Case& k : too_large) {
    SCOPED_TRACE(k.what);
    EXPECT_TRUE(FailsWith(c.Execute(k.sql), 1026));
    check_absent(k);
  }
  // Smaller statements still go in, and the names are free again.
  ASSERT_OK(c.Execute("CREATE VIEW vbig AS SELECT 1 AS b"));
  ASSERT_OK(c.Execute("CREATE PROCEDURE pbig() SELECT 2"));
  ASSERT_OK(c.Execute("CREATE TABLE n (a INT)"));

  ASSERT_OK(server_->Kill());
  ASSERT_OK(server_->Launch());
  ASSERT_OK_AND_ASSIGN(Connection after, server_->Connect("root", std::nullopt, "d"));
  EXPECT_EQ(RowsText(after, "SELECT * FROM vbig"), "1");
  EXPECT_TRUE(FailsWith(after.Execute("SELECT * FROM v"), 1146));
  EXPECT_TRUE(FailsWith(after.Execute("SELECT * FROM tbig"), 1146));
  EXPECT_TRUE(FailsWith(after.Execute("SELECT fbig()"), 1305));
  EXPECT_EQ(RowsText(after, "SELECT id FROM t"), "1");
  for (const std::string& logged : LoggedStatements(*server_)) {
    EXPECT_EQ(logged.find("xxxxx"), std::string::npos) << logged.substr(0, 80);
    EXPECT_EQ(logged.find("CREATE VIEW v "), std::string::npos) << logged;
    EXPECT_EQ(logged.find("DROP TABLE t"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("DATABASE z"), std::string::npos) << logged;
  }
}

}  // namespace
}  // namespace brenvik::e2e
