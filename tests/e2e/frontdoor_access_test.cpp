// What the session answers itself, end to end: the privilege checks of the
// maintenance statements, LOCK TABLES and FLUSH (a second account), the
// databases an account may use, table names holding a point, DROP
// TEMPORARY TABLE, the statements refused instead of answered OK, and
// prepared statements of the session's own forms.
#include <gtest/gtest.h>
#include <mysql.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

// A server where root made shop.secret (one row) and shop.open, and the
// account eve (password "pw") holds only SELECT on the table shop.open.
class AccessTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    auto root = server_->Connect();
    ASSERT_OK(root);
    root_.emplace(std::move(*root));
    for (const char* sql : {
             "CREATE DATABASE shop",
             "CREATE DATABASE other",
             "CREATE TABLE shop.secret (v INT)",
             "INSERT INTO shop.secret VALUES (42)",
             "CREATE TABLE shop.open (v INT)",
             "CREATE USER 'eve'@'%' IDENTIFIED BY 'pw'",
             "GRANT SELECT ON shop.open TO 'eve'@'%'",
         }) {
      ASSERT_OK(root_->Execute(sql));
    }
  }
  void TearDown() override {
    root_.reset();
    ServerTest::TearDown();
  }

  ClientResult<Connection> Eve(const std::string& db = "") {
    return server_->Connect("eve", "pw", db);
  }

  std::optional<Connection> root_;
};

// The refusal of `sql` for a table that exists and for one that does not
// read the same, but for the table's name.
void ExpectSameRefusal(Connection& c, const std::string& sql_for, unsigned number,
                       const std::string& after = "") {
  auto existing = c.Query(sql_for + " shop.secret" + after);
  auto missing = c.Query(sql_for + " shop.no_such" + after);
  ASSERT_TRUE(FailsWith(existing, number)) << sql_for;
  ASSERT_TRUE(FailsWith(missing, number)) << sql_for;
  std::string a = existing.error().message;
  std::string b = missing.error().message;
  size_t at = a.find("secret");
  ASSERT_NE(at, std::string::npos) << a;
  EXPECT_EQ(a.replace(at, 6, "no_such"), b) << sql_for;
}

TEST_F(AccessTest, MaintenanceStatementsNeedTheirPrivileges) {
  ASSERT_OK_AND_ASSIGN(Connection eve, Eve());
  // SELECT suffices for CHECKSUM and CHECK; the others also need INSERT.
  for (const char* sql : {"CHECKSUM TABLE", "CHECK TABLE", "ANALYZE TABLE", "OPTIMIZE TABLE",
                          "REPAIR TABLE"}) {
    ExpectSameRefusal(eve, sql, 1142);
  }
  ASSERT_OK_AND_ASSIGN(auto sum, eve.Query("CHECKSUM TABLE shop.open"));
  EXPECT_EQ(sum.rows.size(), 1u);
  ASSERT_OK_AND_ASSIGN(auto check, eve.Query("CHECK TABLE shop.open"));
  ASSERT_EQ(check.rows.size(), 1u);
  EXPECT_EQ(check.rows[0][3], "OK");
  for (const char* sql : {"ANALYZE TABLE shop.open", "OPTIMIZE TABLE shop.open",
                          "REPAIR TABLE shop.open"}) {
    auto refused = eve.Query(sql);
    ASSERT_TRUE(FailsWith(refused, 1142)) << sql;
    EXPECT_EQ(refused.error().message,
              "INSERT command denied to user 'eve'@'127.0.0.1' for table 'shop.open'");
  }
  ASSERT_OK(root_->Execute("GRANT INSERT ON shop.open TO 'eve'@'%'"));
  for (const char* sql : {"ANALYZE TABLE shop.open", "OPTIMIZE TABLE shop.open",
                          "REPAIR TABLE shop.open"}) {
    ASSERT_OK_AND_ASSIGN(auto rows, eve.Query(sql));
    EXPECT_EQ(rows.rows.size(), 1u) << sql;
  }
  // A list is refused whole when one table is not allowed.
  EXPECT_TRUE(FailsWith(eve.Query("CHECKSUM TABLE shop.open, shop.secret"), 1142));
}

TEST_F(AccessTest, LockTablesAndFlushNeedTheirPrivileges) {
  ASSERT_OK_AND_ASSIGN(Connection eve, Eve("shop"));
  auto no_lock = eve.Query("LOCK TABLES open READ");
  ASSERT_TRUE(FailsWith(no_lock, 1142));
  EXPECT_EQ(no_lock.error().message,
            "LOCK TABLES command denied to user 'eve'@'127.0.0.1' for table 'shop.open'");
  ASSERT_OK(root_->Execute("GRANT LOCK TABLES ON shop.* TO 'eve'@'%'"));
  EXPECT_OK(eve.Execute("LOCK TABLES open READ"));
  EXPECT_OK(eve.Execute("lock table open write"));
  EXPECT_OK(eve.Execute("UNLOCK TABLES"));
  // LOCK TABLES also needs SELECT on each table, and a missing table is
  // refused as an existing one is.
  ExpectSameRefusal(eve, "LOCK TABLES open READ,", 1142, " READ");
  EXPECT_TRUE(FailsWith(root_->Query("LOCK TABLES shop.no_such READ"), 1146));

  auto no_reload = eve.Query("FLUSH TABLES");
  ASSERT_TRUE(FailsWith(no_reload, 1227));
  EXPECT_EQ(no_reload.error().message,
            "Access denied; you need (at least one of) the RELOAD privilege(s) for this "
            "operation");
  ASSERT_OK(root_->Execute("GRANT RELOAD ON *.* TO 'eve'@'%'"));
  EXPECT_OK(eve.Execute("FLUSH TABLES"));
  EXPECT_OK(root_->Execute("FLUSH PRIVILEGES"));
}

TEST_F(AccessTest, AnyGrantInADatabaseLetsTheAccountUseIt) {
  // eve holds a table grant only, yet may choose the database every way.
  ASSERT_OK_AND_ASSIGN(Connection eve, Eve("shop"));
  EXPECT_OK(eve.Execute("USE shop"));
  EXPECT_OK(eve.SelectDatabase("shop"));
  ASSERT_OK_AND_ASSIGN(auto dbs, eve.Query("SHOW DATABASES"));
  std::vector<std::string> names;
  for (const Row& r : dbs.rows) names.push_back(r[0].value_or(""));
  EXPECT_NE(std::find(names.begin(), names.end(), "shop"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "other"), names.end());
  // A database without any grant stays closed.
  EXPECT_TRUE(FailsWith(eve.Query("USE other"), 1044));
  EXPECT_TRUE(FailsWith(eve.SelectDatabase("other"), 1044));
  EXPECT_TRUE(FailsWith(Eve("other"), 1044));
  // Revoking the last grant closes it again.
  ASSERT_OK(root_->Execute("REVOKE SELECT ON shop.open FROM 'eve'@'%'"));
  EXPECT_TRUE(FailsWith(Eve("shop"), 1044));
}

// A back-quoted part holding a point is refused everywhere, so the
// privilege check and the statement always see the same table.
TEST_F(AccessTest, NamesHoldingAPointAreRefused) {
  ASSERT_OK(root_->Execute("USE shop"));
  const char* statements[] = {
      "CREATE TABLE `shop.made` (v INT)",
      "CREATE TABLE shop.`a.b` (v INT)",
      "DELETE FROM `shop.secret`",
      "UPDATE `shop.secret` SET v = 1",
      "INSERT INTO `shop.secret` VALUES (1)",
      "REPLACE INTO `shop.secret` VALUES (1)",
      "SELECT * FROM `shop.secret`",
      "DROP TABLE `shop.secret`",
      "TRUNCATE TABLE `shop.secret`",
      "ALTER TABLE `shop.secret` ADD COLUMN w INT",
      "RENAME TABLE secret TO `shop.x`",
      "CHECK TABLE `shop.secret`",
      "CHECKSUM TABLE shop.`secret.v`",
  };
  for (const char* sql : statements) {
    auto refused = root_->Query(sql);
    ASSERT_TRUE(FailsWith(refused, 1103)) << sql;
    EXPECT_EQ(refused.error().sqlstate, "42000") << sql;
    EXPECT_TRUE(refused.error().message.starts_with("Incorrect table name '")) << sql;
  }
  EXPECT_EQ(root_->Query("DELETE FROM `shop.secret`").error().message,
            "Incorrect table name 'shop.secret'");
  ASSERT_OK_AND_ASSIGN(auto rows, root_->Query("SELECT v FROM shop.secret"));
  EXPECT_EQ(rows.rows, (std::vector<Row>{{"42"}}));
}

TEST_F(AccessTest, DropTemporaryTableNeverDropsAPermanentOne) {
  auto refused = root_->Query("DROP TEMPORARY TABLE shop.secret");
  ASSERT_TRUE(FailsWith(refused, 1051));
  EXPECT_EQ(refused.error().sqlstate, "42S02");
  EXPECT_TRUE(refused.error().message.ends_with("Unknown table 'shop.secret'"))
      << refused.error().message;
  EXPECT_OK(root_->Execute("DROP TEMPORARY TABLE IF EXISTS shop.secret"));
  ASSERT_OK(root_->Execute("USE shop"));
  EXPECT_TRUE(FailsWith(root_->Query("DROP TEMPORARY TABLE secret"), 1051));
  ASSERT_OK_AND_ASSIGN(auto rows, root_->Query("SELECT v FROM shop.secret"));
  EXPECT_EQ(rows.rows, (std::vector<Row>{{"42"}}));
}

// Statements this server has no meaning for are refused, naming the
// statement, instead of answering OK; DO evaluates what it is given.
TEST_F(AccessTest, NoFalseSuccess) {
  struct Case {
    const char* sql;
    const char* statement;
  };
  const Case refused[] = {
      {"INSTALL PLUGIN p SONAME 'p.so'", "INSTALL PLUGIN"},
      {"UNINSTALL PLUGIN p", "UNINSTALL PLUGIN"},
      {"CREATE SERVER s FOREIGN DATA WRAPPER mysql OPTIONS (HOST 'h')", "CREATE SERVER"},
      {"ALTER SERVER s OPTIONS (USER 'u')", "ALTER SERVER"},
      {"DROP SERVER s", "DROP SERVER"},
      {"DROP SERVER IF EXISTS s", "DROP SERVER"},
      {"HANDLER shop.secret OPEN", "HANDLER"},
      {"HANDLER secret READ FIRST", "HANDLER"},
      {"RESET QUERY CACHE", "RESET"},
  };
  for (const Case& k : refused) {
    auto answer = root_->Query(k.sql);
    ASSERT_TRUE(FailsWith(answer, 1235)) << k.sql;
    EXPECT_EQ(answer.error().message,
              std::string("This version doesn't yet support '") + k.statement + "'")
        << k.sql;
  }
  EXPECT_OK(root_->Execute("DO 1 + 1, 'x'"));
  EXPECT_FALSE(root_->Query("DO no_such_function(1)").has_value());
  EXPECT_FALSE(root_->Query("DO 1, no_such_column").has_value());
  // What stays OK after its check.
  for (const char* sql : {"LOCK TABLES shop.open READ", "UNLOCK TABLES", "FLUSH TABLES"}) {
    EXPECT_OK(root_->Execute(sql)) << sql;
  }
}

// Everything the binary log files of the server hold, as bytes.
std::string BinlogBytes(const std::string& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/binlog", ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

// Prepares and executes `sql` and fetches every cell as text; the error
// number of the prepare (or execute) instead when one fails.
struct StmtAnswer {
  unsigned error = 0;
  std::string message;
  std::vector<Row> rows;
  unsigned columns = 0;
};

StmtAnswer PrepareAndRun(Connection& c, const std::string& sql) {
  StmtAnswer out;
  MYSQL_STMT* stmt = mysql_stmt_init(c.raw());
  auto fail = [&] {
    out.error = mysql_stmt_errno(stmt);
    out.message = mysql_stmt_error(stmt);
    mysql_stmt_close(stmt);
    return out;
  };
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) return fail();
  if (mysql_stmt_execute(stmt) != 0) return fail();
  out.columns = mysql_stmt_field_count(stmt);
  if (out.columns > 0) {
    std::vector<std::vector<char>> buffers(out.columns, std::vector<char>(1024));
    std::vector<unsigned long> lengths(out.columns);
    std::vector<my_bool> nulls(out.columns);
    std::vector<MYSQL_BIND> binds(out.columns);
    for (unsigned i = 0; i < out.columns; ++i) {
      binds[i] = Bind(MYSQL_TYPE_STRING, buffers[i].data(), buffers[i].size());
      binds[i].length = &lengths[i];
      binds[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(stmt, binds.data()) != 0) return fail();
    while (mysql_stmt_fetch(stmt) == 0) {
      Row row;
      for (unsigned i = 0; i < out.columns; ++i) {
        if (nulls[i]) {
          row.push_back(std::nullopt);
        } else {
          row.push_back(std::string(buffers[i].data(), lengths[i]));
        }
      }
      out.rows.push_back(std::move(row));
    }
  }
  mysql_stmt_close(stmt);
  return out;
}

TEST_F(AccessTest, PreparedSessionAnswersMatchTheTextProtocol) {
  ASSERT_OK(root_->Execute("USE shop"));
  const char* same[] = {
      "CHECK TABLE shop.open",
      "CHECKSUM TABLE shop.secret",
      "SHOW DATABASES",
      "SHOW TABLES",
      "DESCRIBE secret",
      "SELECT @@max_connections",
      "SELECT DATABASE()",
  };
  for (const char* sql : same) {
    ASSERT_OK_AND_ASSIGN(auto text, root_->Query(sql));
    StmtAnswer prepared = PrepareAndRun(*root_, sql);
    ASSERT_EQ(prepared.error, 0u) << sql << ": " << prepared.message;
    EXPECT_EQ(prepared.columns, text.columns.size()) << sql;
    EXPECT_EQ(prepared.rows, text.rows) << sql;
  }
  // Forms with an effect, or with parameters, are refused at prepare.
  for (const char* sql : {"KILL 12345", "FLUSH TABLES", "LOCK TABLES shop.open READ",
                          "UNLOCK TABLES", "SHOW TABLES LIKE ?"}) {
    StmtAnswer refused = PrepareAndRun(*root_, sql);
    EXPECT_EQ(refused.error, 1295u) << sql;
    EXPECT_EQ(refused.message,
              "This command is not supported in the prepared statement protocol yet")
        << sql;
  }
  // A refusal of the text protocol is the prepared statement's as well.
  ASSERT_OK_AND_ASSIGN(Connection eve, server_->Connect("eve", "pw"));
  EXPECT_EQ(PrepareAndRun(eve, "CHECK TABLE shop.secret").error, 1142u);
  EXPECT_EQ(PrepareAndRun(*root_, "INSTALL PLUGIN p SONAME 'p.so'").error, 1235u);
  EXPECT_EQ(PrepareAndRun(*root_, "RESET SLAVE").error, 1235u);
  // None of them reached the binary log.
  std::string log = BinlogBytes(server_->directory());
  for (const char* word : {"CHECK TABLE", "CHECKSUM", "FLUSH", "LOCK TABLES", "KILL"}) {
    EXPECT_EQ(log.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace brenvik::e2e
