// Access control through a real client, as an attacker with an ordinary
// account would try it: every way a statement reaches a table is refused
// without a privilege on it, and what an account sees of the catalog is
// what it holds a privilege on. Five accounts: one with nothing, one with a
// grant on one table, one with a grant on a database, one with PROCESS only,
// and root.
#include <gtest/gtest.h>
#include <mysql.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

// The accounts of the matrix, in the order of each row's expectations.
enum Who { kNobody, kTable, kDatabase, kProcess, kRoot, kAccounts };
constexpr std::array<const char*, kAccounts> kNames = {"nobody", "tabler", "dber", "proc",
                                                       "root"};

class AccessMatrixTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
    for (const char* sql : {
             "CREATE DATABASE d",
             "CREATE TABLE d.t (id INT PRIMARY KEY, s VARCHAR(20))",
             "INSERT INTO d.t VALUES (1, 'mine')",
             "CREATE TABLE d.u (id INT PRIMARY KEY, salary INT)",
             "INSERT INTO d.u VALUES (1, 5000)",
             "CREATE VIEW d.v AS SELECT id, salary FROM d.u",
             "CREATE DATABASE other",
             "CREATE TABLE other.secret (s VARCHAR(20))",
             "INSERT INTO other.secret VALUES ('top')",
             // Read through a view with its definer's (root's) rights.
             "CREATE VIEW d.sv AS SELECT s FROM other.secret",
             "CREATE PROCEDURE d.readsecret() SQL SECURITY INVOKER "
             "SELECT COUNT(*) INTO @n FROM other.secret",
             "CREATE USER nobody IDENTIFIED BY 'pw'",
             "CREATE USER tabler IDENTIFIED BY 'pw'",
             "GRANT SELECT, INSERT ON d.t TO tabler",
             "CREATE USER dber IDENTIFIED BY 'pw'",
             "GRANT SELECT, INSERT, EXECUTE ON d.* TO dber",
             "CREATE USER proc IDENTIFIED BY 'pw'",
             "GRANT PROCESS ON *.* TO proc",
         }) {
      ASSERT_OK(root.Execute(sql)) << sql;
    }
  }

  // A session of account `who` in database d (the ones without a right on
  // d start without a database).
  ClientResult<Connection> Login(Who who) {
    if (who == kRoot) return server_->Connect("root", std::nullopt, "");
    return server_->Connect(kNames[who], "pw", "");
  }

  // Runs each case as every account and compares with its expectations.
  // `prefix`: compare only that many leading characters of the answer;
  // `first_column`: only the first cell of each row. An expectation "*"
  // takes any answer but a refusal (1142, 1044): root's, for forms this
  // build may not run yet.
  struct Case {
    std::string sql;
    std::array<std::string, kAccounts> expected;
    size_t prefix = 0;
    bool first_column = false;
  };
  void RunMatrix(const std::vector<Case>& cases) {
    for (int who = 0; who < kAccounts; ++who) {
      auto conn = Login(static_cast<Who>(who));
      ASSERT_OK(conn) << kNames[who];
      for (const Case& c : cases) {
        std::string got = CompactAnswer(*conn, c.sql, c.first_column);
        if (c.prefix > 0 && got.size() > c.prefix && !got.starts_with("E")) got.resize(c.prefix);
        if (c.expected[who] == "*") {
          EXPECT_NE(got, "E1142") << kNames[who] << ": " << c.sql;
          EXPECT_NE(got, "E1044") << kNames[who] << ": " << c.sql;
        } else {
          EXPECT_EQ(got, c.expected[who]) << kNames[who] << ": " << c.sql;
        }
      }
    }
  }
};

// Every way into other.secret: nobody but root holds a right on it.
TEST_F(AccessMatrixTest, EveryEntryPathChecksTheTablesItReads) {
  const std::string no = "E1142";
  const std::vector<Case> cases = {
      {"SELECT s FROM other.secret", {no, no, no, no, "top"}},
      {"SELECT o.s FROM other.secret o JOIN information_schema.ENGINES e LIMIT 1",
       {no, no, no, no, "top"}},
      {"SELECT e.ENGINE FROM information_schema.ENGINES e JOIN other.secret o LIMIT 0",
       {no, no, no, no, ""}},
      {"SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'none' AND "
       "'top' IN (SELECT s FROM other.secret)",
       {no, no, no, no, "*"}},
      {"SELECT s FROM other.secret UNION ALL SELECT ENGINE FROM information_schema.ENGINES "
       "LIMIT 1",
       {no, no, no, no, "top"}},
      {"SELECT 'top' IN (SELECT s FROM other.secret)", {no, no, no, no, "*"}},
      {"SELECT * FROM (SELECT s FROM other.secret) AS x", {no, no, no, no, "*"}},
      {"WITH c AS (SELECT s FROM other.secret) SELECT s FROM c", {no, no, no, no, "*"}},
      // A WITH entry's own name is no stored table.
      {"WITH c AS (SELECT s FROM d.t) SELECT s FROM c", {no, "*", "*", no, "*"}},
      {"SET @leak = ('top' IN (SELECT s FROM other.secret))", {no, no, no, no, "*"}},
      {"DO 'top' IN (SELECT s FROM other.secret)", {no, no, no, no, "*"}},
      // The view reads with its definer's rights, but the reader needs a
      // right on the view itself.
      {"SELECT s FROM d.sv", {no, no, "top", no, "top"}},
      {"CALL d.readsecret()", {"E1370", "E1370", no, "E1370", "OK"}},
      {"PREPARE p FROM 'SELECT s FROM other.secret'", {no, no, no, no, "OK"}},
      {"INSERT INTO d.t SELECT 7, s FROM other.secret", {no, no, no, no, "OK"}},
      {"DELETE FROM d.t WHERE s IN (SELECT s FROM other.secret)", {no, no, no, no, "*"}},
      {"UPDATE d.t SET s = 'x' WHERE s IN (SELECT s FROM other.secret)", {no, no, no, no, "*"}},
  };
  RunMatrix(cases);
}

// A statement prepared by name before a right was taken away runs with the
// rights held at EXECUTE; so does one prepared through the protocol, and
// the prepare itself does not describe a table the account may not read.
TEST_F(AccessMatrixTest, PreparedStatementsOfBothKindsAreChecked) {
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK(root.Execute("GRANT SELECT ON other.secret TO nobody"));
  ASSERT_OK_AND_ASSIGN(Connection nobody, server_->Connect("nobody", "pw"));
  ASSERT_OK(nobody.Execute("PREPARE p FROM 'SELECT s FROM other.secret'"));
  EXPECT_EQ(CompactAnswer(nobody, "EXECUTE p"), "top");
  ASSERT_OK(root.Execute("REVOKE SELECT ON other.secret FROM nobody"));
  EXPECT_EQ(CompactAnswer(nobody, "EXECUTE p"), "E1142");

  for (const char* sql : {"SELECT s FROM other.secret",
                          "SELECT o.s FROM other.secret o JOIN information_schema.ENGINES e",
                          "SELECT * FROM d.u"}) {
    MYSQL_STMT* stmt = mysql_stmt_init(nobody.raw());
    ASSERT_NE(stmt, nullptr);
    int rc = mysql_stmt_prepare(stmt, sql, std::strlen(sql));
    if (rc == 0) rc = mysql_stmt_execute(stmt);
    EXPECT_NE(rc, 0) << sql;
    EXPECT_EQ(mysql_stmt_errno(stmt), 1142u) << sql << ": " << mysql_stmt_error(stmt);
    mysql_stmt_close(stmt);
  }
}

// What each account sees of the catalog: a table grant shows that table
// and its database, a database grant the database's tables, PROCESS alone
// nothing; the field-list command of a table not visible answers 1142.
TEST_F(AccessMatrixTest, TheCatalogShowsWhatTheAccountHoldsAPrivilegeOn) {
  const std::string denied_db = "E1044";
  const std::string no = "E1142";
  const std::vector<Case> cases = {
      {"SHOW DATABASES LIKE 'd'", {"", "d", "d", "", "d"}, 0, true},
      {"SHOW DATABASES LIKE 'other'", {"", "", "", "", "other"}, 0, true},
      {"SHOW DATABASES LIKE 'information_schema'",
       {"information_schema", "information_schema", "information_schema", "information_schema",
        "information_schema"}, 0, true},
      // PROCESS lets an account list a database, but shows it no table.
      {"SHOW TABLES FROM d", {denied_db, "t", "sv|t|u|v", "", "sv|t|u|v"}},
      {"SHOW FULL TABLES FROM d LIKE 'v'", {denied_db, "", "v,VIEW", "", "v,VIEW"}},
      {"SHOW COLUMNS FROM d.u", {no, no, "id,int(11),NO,PRI,NULL,|salary,int(11),YES,,NULL,",
                                 no, "id,int(11),NO,PRI,NULL,|salary,int(11),YES,,NULL,"}},
      {"DESCRIBE d.t", {no, "id,int(11),NO,PRI,NULL,|s,varchar(20),YES,,NULL,",
                        "id,int(11),NO,PRI,NULL,|s,varchar(20),YES,,NULL,", no,
                        "id,int(11),NO,PRI,NULL,|s,varchar(20),YES,,NULL,"}},
      {"SHOW CREATE TABLE other.secret", {no, no, no, no, "secret,CREATE TABLE `secret`"}, 28},
      {"SHOW CREATE TABLE d.t", {no, "t,CREATE TABLE `t`", "t,CREATE TABLE `t`", no,
                                 "t,CREATE TABLE `t`"}, 18},
      {"SELECT TABLE_SCHEMA, TABLE_NAME FROM information_schema.TABLES "
       "WHERE TABLE_SCHEMA IN ('d', 'other') ORDER BY 1, 2",
       {"", "d,t", "d,sv|d,t|d,u|d,v", "", "d,sv|d,t|d,u|d,v|other,secret"}},
      {"SELECT SCHEMA_NAME FROM information_schema.SCHEMATA "
       "WHERE SCHEMA_NAME IN ('d', 'other') ORDER BY 1",
       {"", "d", "d", "", "d|other"}},
      {"SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS "
       "WHERE TABLE_SCHEMA = 'other'",
       {"", "", "", "", "secret,s"}},
      {"SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = 'd' "
       "AND TABLE_NAME = 'u'",
       {"0", "0", "1", "0", "1"}},
      // The definition only to its definer or with SHOW VIEW and SELECT.
      {"SELECT TABLE_NAME, VIEW_DEFINITION <> '' FROM information_schema.VIEWS "
       "WHERE TABLE_SCHEMA = 'd' ORDER BY 1",
       {"", "", "sv,0|v,0", "", "sv,1|v,1"}},
      {"SHOW INDEX FROM d.u", {no, no, "u,0,PRIMARY", no, "u,0,PRIMARY"}, 11},
      // The definition needs SHOW VIEW and SELECT (or being its definer).
      {"SHOW CREATE VIEW d.v", {no, no, no, no, "v,CREATE"}, 8},
      {"USE d", {denied_db, "OK", "OK", denied_db, "OK"}},
  };
  RunMatrix(cases);

  for (int who = 0; who < kAccounts; ++who) {
    ASSERT_OK_AND_ASSIGN(Connection c, Login(static_cast<Who>(who)));
    auto status = c.Query("SHOW TABLE STATUS FROM d");
    std::string names;
    if (status.has_value()) {
      std::vector<std::string> sorted;
      for (const Row& row : status->rows) sorted.push_back(*row[0]);
      std::sort(sorted.begin(), sorted.end());
      for (const std::string& name : sorted) AppendJoined(names, '|', name);
    } else {
      names = "E" + std::to_string(status.error().number);
    }
    const std::array<std::string, kAccounts> expected = {denied_db, "t", "sv|t|u|v", "",
                                                          "sv|t|u|v"};
    EXPECT_EQ(names, expected[who]) << kNames[who];
  }

  // The field-list command (mysql_list_fields) in database d.
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK(root.Execute("GRANT SELECT ON d.t TO proc"));  // so that proc may USE d
  for (Who who : {kTable, kDatabase, kProcess, kRoot}) {
    ASSERT_OK_AND_ASSIGN(Connection c, Login(who));
    ASSERT_OK(c.Execute("USE d"));
    MYSQL_RES* fields = mysql_list_fields(c.raw(), "u", nullptr);
    if (who == kDatabase || who == kRoot) {
      ASSERT_NE(fields, nullptr) << kNames[who] << ": " << mysql_error(c.raw());
      EXPECT_EQ(mysql_num_fields(fields), 2u);
      mysql_free_result(fields);
    } else {
      EXPECT_EQ(fields, nullptr) << kNames[who];
      EXPECT_EQ(mysql_errno(c.raw()), 1142u) << kNames[who] << ": " << mysql_error(c.raw());
    }
  }
}

// A view's "SELECT *" stands for the columns there were when it was made: a
// column added later never shows through it, also not to an account that
// may read the view alone.
TEST_F(AccessMatrixTest, AViewOfStarKeepsItsColumns) {
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect("root", std::nullopt, "d"));
  ASSERT_OK(root.Execute("CREATE TABLE staff (id INT PRIMARY KEY, name VARCHAR(10))"));
  ASSERT_OK(root.Execute("INSERT INTO staff VALUES (1, 'ann')"));
  ASSERT_OK(root.Execute("CREATE VIEW everyone AS SELECT * FROM staff"));
  ASSERT_OK(root.Execute("CREATE VIEW joined AS SELECT s.*, t.s FROM staff s JOIN t ON s.id = t.id"));
  ASSERT_OK(root.Execute("GRANT SELECT ON d.everyone TO nobody"));
  ASSERT_OK(root.Execute("ALTER TABLE staff ADD COLUMN salary INT"));
  ASSERT_OK(root.Execute("UPDATE staff SET salary = 9000"));

  EXPECT_EQ(CompactAnswer(root, "SELECT * FROM everyone"), "1,ann");
  EXPECT_EQ(CompactAnswer(root, "SELECT * FROM joined"), "1,ann,mine");
  EXPECT_EQ(CompactAnswer(root, "SELECT salary FROM everyone"), "E1054");
  ASSERT_OK_AND_ASSIGN(auto shown, root.Query("SHOW CREATE VIEW everyone"));
  const std::string text = shown.rows[0][1].value_or("");
  EXPECT_NE(text.find("AS SELECT staff.id AS id, staff.name AS name FROM staff"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('*'), std::string::npos) << text;
  EXPECT_EQ(CompactAnswer(root, "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE "
                         "TABLE_SCHEMA = 'd' AND TABLE_NAME = 'staff' ORDER BY ORDINAL_POSITION"),
            "id|name|salary");

  ASSERT_OK_AND_ASSIGN(Connection nobody, server_->Connect("nobody", "pw", "d"));
  EXPECT_EQ(CompactAnswer(nobody, "SELECT * FROM everyone"), "1,ann");
  EXPECT_EQ(CompactAnswer(nobody, "SELECT salary FROM everyone"), "E1054");
  EXPECT_EQ(CompactAnswer(nobody, "SELECT * FROM staff"), "E1142");
  // A restart reads the expanded definition back.
  ASSERT_OK(server_->Restart());
  ASSERT_OK_AND_ASSIGN(Connection again, server_->Connect("nobody", "pw", "d"));
  EXPECT_EQ(CompactAnswer(again, "SELECT * FROM everyone"), "1,ann");
}

// information_schema is read-only for everybody, root included, and no
// stored object is made where the next start would not load it.
TEST_F(AccessMatrixTest, TheSystemDatabasesTakeNoChange) {
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  for (const char* sql : {
           "INSERT INTO information_schema.ENGINES VALUES ('x','x','x','x','x','x')",
           "UPDATE information_schema.TABLES SET TABLE_NAME = 'x'",
           "DELETE FROM information_schema.SCHEMATA",
           "REPLACE INTO information_schema.ENGINES SELECT * FROM information_schema.ENGINES",
           "TRUNCATE TABLE information_schema.TABLES",
           "CREATE TABLE information_schema.mine (a INT)",
           "ALTER TABLE information_schema.TABLES ADD COLUMN x INT",
           "DROP TABLE information_schema.TABLES",
           "RENAME TABLE information_schema.TABLES TO d.gone",
           "CREATE DATABASE information_schema",
           "DROP DATABASE information_schema",
           "CREATE PROCEDURE information_schema.p() SELECT 1",
           "CREATE FUNCTION information_schema.f() RETURNS INT RETURN 1",
           "CREATE VIEW information_schema.v AS SELECT 1",
           "CREATE EVENT information_schema.e ON SCHEDULE EVERY 1 DAY DO SELECT 1",
       }) {
    auto done = root.Execute(sql);
    ASSERT_TRUE(FailsWith(done, 1044)) << sql;
    EXPECT_EQ(done.error().sqlstate, "42000") << sql;
    EXPECT_TRUE(done.error().message.ends_with(
        "Access denied for user 'root'@'127.0.0.1' to database 'information_schema'"))
        << sql << ": " << done.error().message;
  }
  ASSERT_OK_AND_ASSIGN(Connection process, server_->Connect("proc", "pw"));
  EXPECT_TRUE(FailsWith(process.Execute("DELETE FROM information_schema.TABLES"), 1044));

  for (const char* sql : {
           "CREATE PROCEDURE mysql.p() SELECT 1",
           "CREATE FUNCTION mysql.f() RETURNS INT RETURN 1",
           "CREATE VIEW mysql.v AS SELECT 1",
           "CREATE EVENT mysql.e ON SCHEDULE EVERY 1 DAY DO SELECT 1",
           "CREATE TABLE mysql.t (a INT)",
       }) {
    EXPECT_TRUE(FailsWith(root.Execute(sql), 1044)) << sql;
  }
  ASSERT_OK(server_->Restart());
  ASSERT_OK_AND_ASSIGN(Connection again, server_->Connect());
  EXPECT_TRUE(FailsWith(again.Execute("CALL mysql.p()"), 1305));
  EXPECT_EQ(CompactAnswer(again, "SELECT COUNT(*) FROM information_schema.ROUTINES WHERE "
                          "ROUTINE_SCHEMA IN ('mysql', 'information_schema')"),
            "0");
}

}  // namespace
}  // namespace brenvik::e2e
