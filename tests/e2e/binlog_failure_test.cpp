// A commit the binary log did not take is not a commit: the log decides what
// a restart keeps, so a failed append fails the statement or COMMIT with ERR
// 1026 and leaves none of its changes, now and after a restart. The failure
// is injected through the server's test hook: while the file named by
// BRENVIK_TEST_BINLOG_FAIL_FILE exists, every append to the log fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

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

  // `how` "unannounced": the appends fail without the log knowing it
  // before a statement runs.
  void FailAppends(bool on, const char* how = "x") {
    if (on) {
      std::ofstream(trigger_) << how;
    } else {
      ASSERT_OK(platform::RemoveAll(trigger_));
    }
  }

  // Relaunches the server with every append of more than `limit` bytes
  // failing (0: none fails), the rest of the environment as it was.
  void RelaunchFailingAbove(size_t limit) {
    ASSERT_OK(server_->Stop());
    auto& env = server_->mutable_options().env;
    std::erase_if(env, [](const std::string& e) {
      return e.starts_with("BRENVIK_TEST_BINLOG_FAIL_ABOVE=");
    });
    if (limit != 0) env.push_back("BRENVIK_TEST_BINLOG_FAIL_ABOVE=" + std::to_string(limit));
    ASSERT_OK(server_->Launch());
  }

  // What the definitions of the user databases and the accounts are: every
  // definition file's bytes (the table data files aside) with the list of
  // all files, each table's definition and rows, and the stored objects as
  // the server describes them.
  std::string Definitions(Connection& c) {
    std::string out;
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    for (const char* top : {"d", "d2", "auth", "z"}) {
      const fs::path dir = fs::path(server_->data_dir()) / top;
      if (!fs::exists(dir)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        const std::string path = fs::relative(entry.path(), server_->data_dir()).string();
        const bool table_data = entry.path().parent_path().filename() == "tables" &&
                                (ext == ".dat" || ext == ".idx" || ext == ".wal");
        auto bytes = platform::ReadFile(entry.path().string());
        files[path] = table_data ? "" : bytes.value_or("unreadable");
      }
    }
    for (const auto& [path, bytes] : files) out += "file " + path + "\n" + bytes + "\n";
    out += RowsText(c, "SHOW DATABASES") + "\n";
    for (const char* db : {"d", "d2"}) {
      auto tables = c.Query(std::string("SHOW FULL TABLES FROM ") + db);
      if (!tables.has_value()) continue;
      for (const Row& r : tables->rows) {
        const std::string name = std::string(db) + ".`" + r[0].value_or("") + "`";
        out += r[1].value_or("") + " " + name + ": " + RowsText(c, "SHOW CREATE TABLE " + name) +
               " rows " + RowsText(c, "SELECT * FROM " + name + " ORDER BY 1") + "\n";
      }
    }
    out += RowsText(c, "SELECT ROUTINE_SCHEMA, ROUTINE_NAME, ROUTINE_TYPE, ROUTINE_DEFINITION, "
                       "ROUTINE_COMMENT FROM information_schema.ROUTINES ORDER BY 1, 2, 3") + "\n";
    out += RowsText(c, "SELECT TABLE_SCHEMA, TABLE_NAME, VIEW_DEFINITION FROM "
                       "information_schema.VIEWS ORDER BY 1, 2") + "\n";
    out += RowsText(c, "SELECT TRIGGER_SCHEMA, TRIGGER_NAME, ACTION_STATEMENT FROM "
                       "information_schema.TRIGGERS ORDER BY 1, 2") + "\n";
    out += RowsText(c, "SHOW EVENTS FROM d") + "\n";
    out += RowsText(c, "SHOW GRANTS FOR u") + "\n";
    return out;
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

// Every kind of definition whose log write fails (here: every statement's
// events are larger than the log may take) answers 1026 and leaves the
// databases, the stored objects and the accounts as they were, now and
// after a restart, and the log lacks it.
TEST_F(BinlogFailureTest, NoKindOfDefinitionIsMadeWhenItsLogWriteFails) {
  {
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
    for (const char* sql : {
             "CREATE DATABASE d", "USE d", "CREATE TABLE t (id INT PRIMARY KEY, v INT, KEY i (v))",
             "INSERT INTO t VALUES (1, 10), (2, 20)", "CREATE TABLE t2 (a INT)",
             "INSERT INTO t2 VALUES (5)", "CREATE VIEW v AS SELECT 1 AS one",
             "CREATE PROCEDURE p() SELECT 1", "CREATE FUNCTION f() RETURNS INT RETURN 1",
             "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.v = NEW.v + 1",
             "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO DELETE FROM t2 WHERE a < 0",
             "CREATE DATABASE d2", "CREATE TABLE d2.x (a INT)",
             "CREATE USER u IDENTIFIED BY 'old'", "GRANT SELECT ON d.* TO u"}) {
      ASSERT_OK(c.Execute(sql)) << sql;
    }
  }
  // The smallest statement's events (its SET TIMESTAMP and its text) are
  // larger than this; the log's own first event is not.
  RelaunchFailingAbove(64);
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("root", std::nullopt, "d"));
  const std::string before = Definitions(c);
  const std::vector<std::string> statements = {
      "DROP TABLE t2", "DROP TABLE IF EXISTS t2, missing", "TRUNCATE TABLE t",
      "ALTER TABLE t ADD COLUMN c INT", "ALTER TABLE t DROP COLUMN v", "ALTER TABLE t RENAME TO t3",
      "RENAME TABLE t2 TO t4, t TO t2, t4 TO t", "CREATE INDEX j ON t (v)", "DROP INDEX i ON t",
      "DROP DATABASE d2", "CREATE DATABASE IF NOT EXISTS z", "CREATE TABLE IF NOT EXISTS n (a INT)",
      "CREATE OR REPLACE VIEW v AS SELECT 2 AS one", "ALTER VIEW v AS SELECT 3 AS one",
      "DROP VIEW v", "CREATE OR REPLACE PROCEDURE p() SELECT 9", "ALTER PROCEDURE p COMMENT 'x'",
      "DROP PROCEDURE p", "CREATE OR REPLACE FUNCTION f() RETURNS INT RETURN 2",
      "DROP FUNCTION IF EXISTS f",
      "CREATE OR REPLACE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.v = 0",
      "DROP TRIGGER tr", "ALTER EVENT e ON SCHEDULE EVERY 2 DAY", "DROP EVENT e",
      "CREATE USER IF NOT EXISTS w", "CREATE USER w2", "ALTER USER u IDENTIFIED BY 'new'",
      "SET PASSWORD FOR u = 'new'", "RENAME USER u TO u2", "GRANT INSERT ON d.* TO u",
      "REVOKE SELECT ON d.* FROM u", "REVOKE ALL PRIVILEGES, GRANT OPTION FROM u", "DROP USER u",
  };
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    EXPECT_TRUE(FailsWith(c.Execute(sql), 1026));
    EXPECT_EQ(Definitions(c), before);
  }
  // The account still logs in with its old password.
  EXPECT_OK(server_->Connect("u", "old", "d"));

  RelaunchFailingAbove(0);
  ASSERT_OK_AND_ASSIGN(Connection after, server_->Connect("root", std::nullopt, "d"));
  EXPECT_EQ(Definitions(after), before);
  const std::vector<std::string> logged = WithoutContextEvents(LoggedStatements(*server_));
  for (const char* sql : {"CREATE TABLE t2", "CREATE USER", "GRANT SELECT"}) {
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [&](const std::string& l) { return l.starts_with(sql); }),
              1)
        << sql;
  }
  for (const std::string& l : logged) {
    for (const char* absent : {"DROP", "TRUNCATE", "ALTER", "RENAME", "REVOKE", "OR REPLACE",
                               "IF NOT EXISTS", "GRANT INSERT", "w2"}) {
      EXPECT_EQ(l.find(absent), std::string::npos) << l;
    }
  }
}

// A log write that fails only once the definition has run (an I/O error
// of the append itself) takes back the definitions that can be: a CREATE
// that made its object by its DROP, a RENAME TABLE by the renames back, an
// ALTER TABLE of actions that lose nothing by their inverses, an account
// statement by filing its accounts again as they were, and a view,
// routine, trigger or event statement by making its objects again.
TEST_F(BinlogFailureTest, ADefinitionWhoseAppendFailsAfterItRanIsTakenBack) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  for (const char* sql : {
           "CREATE DATABASE d", "USE d", "CREATE TABLE t (id INT PRIMARY KEY)",
           "CREATE TABLE t2 (a INT)", "INSERT INTO t VALUES (1)",
           "CREATE INDEX by_a ON t2 (a DESC)",
           "CREATE USER u IDENTIFIED BY 'old'", "GRANT SELECT ON d.* TO u",
           "CREATE VIEW v0 (one) AS SELECT id FROM t WITH CHECK OPTION",
           "CREATE PROCEDURE p(IN k INT) COMMENT 'first' SELECT k",
           "CREATE FUNCTION f(k INT) RETURNS INT DETERMINISTIC RETURN k + 1",
           "CREATE TRIGGER tr BEFORE INSERT ON t2 FOR EACH ROW SET NEW.a = NEW.a + 1",
           "CREATE EVENT e ON SCHEDULE EVERY 1 DAY COMMENT 'daily' DO DELETE FROM t2"}) {
    ASSERT_OK(c.Execute(sql)) << sql;
  }
  // What the views, routines, triggers and events are, as the server shows
  // them.
  const char* const objects =
      "SELECT TABLE_NAME, VIEW_DEFINITION, CHECK_OPTION, SECURITY_TYPE, DEFINER "
      "FROM information_schema.VIEWS WHERE TABLE_SCHEMA = 'd' "
      "UNION ALL SELECT ROUTINE_NAME, ROUTINE_TYPE, ROUTINE_DEFINITION, ROUTINE_COMMENT, "
      "IS_DETERMINISTIC FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = 'd' "
      "UNION ALL SELECT TRIGGER_NAME, EVENT_MANIPULATION, ACTION_TIMING, ACTION_STATEMENT, "
      "EVENT_OBJECT_TABLE FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = 'd' "
      "ORDER BY 1, 2";
  const char* const events = "SHOW EVENTS FROM d";
  const char* const accounts =
      "SELECT GRANTEE, PRIVILEGE_TYPE FROM information_schema.SCHEMA_PRIVILEGES "
      "UNION ALL SELECT GRANTEE, PRIVILEGE_TYPE FROM information_schema.USER_PRIVILEGES "
      "ORDER BY 1, 2";
  struct Case {
    const char* sql;
    const char* check;  // answers as before the statement
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE n (a INT)", "SHOW TABLES"},
      {"CREATE VIEW v AS SELECT 1", "SHOW TABLES"},
      {"RENAME TABLE t TO t3, t2 TO t, t3 TO t2", "SELECT * FROM t"},
      {"RENAME TABLE t TO t9", "SHOW TABLES"},
      {"CREATE TABLE IF NOT EXISTS n2 (a INT)", "SHOW TABLES"},
      {"CREATE TABLE IF NOT EXISTS t (a INT)", "SELECT * FROM t"},
      {"CREATE DATABASE IF NOT EXISTS z", "SHOW DATABASES"},
      {"CREATE DATABASE IF NOT EXISTS d", "SELECT * FROM t"},
      {"ALTER TABLE t ADD COLUMN c INT", "SHOW CREATE TABLE t"},
      {"ALTER TABLE t ADD COLUMN c INT, ADD UNIQUE INDEX j (c), RENAME TO t7",
       "SHOW CREATE TABLE t"},
      {"DROP INDEX by_a ON t2", "SHOW CREATE TABLE t2"},
      {"ALTER TABLE t2 RENAME COLUMN a TO b, DROP INDEX by_a", "SHOW CREATE TABLE t2"},
      {"CREATE USER w", accounts},
      {"CREATE USER IF NOT EXISTS w", accounts},
      {"GRANT INSERT ON d.* TO u", accounts},
      {"REVOKE SELECT ON d.* FROM u", accounts},
      {"RENAME USER u TO u2", accounts},
      {"DROP USER u", accounts},
      {"ALTER USER u IDENTIFIED BY 'new'", accounts},
      {"SET PASSWORD FOR u = 'new'", accounts},
      {"CREATE OR REPLACE VIEW v0 AS SELECT 2", objects},
      {"ALTER VIEW v0 AS SELECT 3", objects},
      {"DROP VIEW v0", objects},
      {"DROP VIEW IF EXISTS v0, v9", objects},
      {"CREATE OR REPLACE PROCEDURE p() SELECT 9", objects},
      {"CREATE PROCEDURE IF NOT EXISTS p2() SELECT 9", objects},
      {"ALTER PROCEDURE p COMMENT 'second'", objects},
      {"DROP PROCEDURE p", objects},
      {"CREATE OR REPLACE FUNCTION f(k INT) RETURNS INT RETURN k + 2", objects},
      {"DROP FUNCTION f", objects},
      {"CREATE OR REPLACE TRIGGER tr BEFORE INSERT ON t2 FOR EACH ROW SET NEW.a = 0", objects},
      {"DROP TRIGGER tr", objects},
      {"ALTER EVENT e ON SCHEDULE EVERY 2 DAY", events},
      {"CREATE OR REPLACE EVENT e ON SCHEDULE EVERY 3 DAY DO DELETE FROM t", events},
      {"CREATE EVENT IF NOT EXISTS e3 ON SCHEDULE EVERY 3 DAY DO DELETE FROM t", events},
      {"DROP EVENT e", events},
  };
  std::vector<std::string> answers;
  for (const Case& k : cases) {
    answers.push_back(RowsText(c, k.check));
    ASSERT_FALSE(answers.back().starts_with("ERROR")) << k.check << ": " << answers.back();
  }
  ASSERT_THAT(answers[12], ::testing::HasSubstr("'u'@'%',SELECT"));
  ASSERT_THAT(answers.back(), ::testing::HasSubstr("d,e,root@%"));
  FailAppends(true, "unannounced");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].sql);
    EXPECT_TRUE(FailsWith(c.Execute(cases[i].sql), 1026));
    EXPECT_EQ(RowsText(c, cases[i].check), answers[i]);
  }
  EXPECT_OK(server_->Connect("u", "old", "d"));
  FailAppends(false);
  ASSERT_OK(server_->Restart());
  ASSERT_OK_AND_ASSIGN(Connection after, server_->Connect("root", std::nullopt, "d"));
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(RowsText(after, cases[i].check), answers[i]) << cases[i].sql;
  }
  EXPECT_TRUE(FailsWith(server_->Connect("w", "", "d"), 1045));
  EXPECT_OK(server_->Connect("u", "old", "d"));
  // The objects made again work as before.
  EXPECT_EQ(RowsText(after, "SELECT f(1), one FROM v0"), "2,1");
  EXPECT_EQ(RowsText(after, "CALL p(7)"), "7");
  EXPECT_THAT(RowsText(after, "SHOW CREATE VIEW v0"), ::testing::HasSubstr("CHECK OPTION"));
  EXPECT_THAT(RowsText(after, "SHOW CREATE EVENT e"), ::testing::HasSubstr("COMMENT 'daily'"));
  // The names are free: the same statements run once the log takes them.
  ASSERT_OK(after.Execute("CREATE USER w"));
  ASSERT_OK(after.Execute("RENAME TABLE t TO t9"));
  ASSERT_OK(after.Execute("RENAME USER u TO u2"));
}

}  // namespace
}  // namespace brenvik::e2e
