// Grants through a real client, as ordinary accounts would try to widen
// their rights: a grant never gives more than its granter holds at its
// level with the grant option there, every right is its own privilege, and
// an accounts file written with the earlier privilege bits keeps each
// account's effective rights. The expected answers are the ones a
// reference server gives to the same statements.
#include <gtest/gtest.h>
#include <mysql.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

// One statement of one account and what it must answer.
struct Step {
  std::string who;
  std::string sql;
  std::string expected;
};

class GrantsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
    for (const char* sql : {
             "CREATE DATABASE shop",
             "CREATE TABLE shop.t (a INT)",
             "INSERT INTO shop.t VALUES (1)",
             "CREATE DATABASE other",
             "CREATE TABLE other.secret (s INT)",
             "CREATE PROCEDURE other.p() SELECT 1",
             "CREATE PROCEDURE shop.q() SELECT 2",
             "CREATE FUNCTION shop.f(x INT) RETURNS INT RETURN x + 1",
         }) {
      ASSERT_OK(root.Execute(sql)) << sql;
    }
  }

  // Creates each account with password "pw" and runs its grants as root.
  void Accounts(const std::map<std::string, std::vector<std::string>>& grants) {
    ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
    for (const auto& [name, statements] : grants) {
      ASSERT_OK(root.Execute("CREATE USER " + name + " IDENTIFIED BY 'pw'")) << name;
      for (const std::string& sql : statements) ASSERT_OK(root.Execute(sql)) << sql;
    }
  }

  // Runs the steps in order, each in a session of its account (kept open
  // across steps), and compares every answer.
  void Run(const std::vector<Step>& steps) {
    std::map<std::string, Connection> sessions;
    for (const Step& s : steps) {
      auto it = sessions.find(s.who);
      if (it == sessions.end()) {
        auto conn = s.who == "root" ? server_->Connect() : server_->Connect(s.who, "pw");
        ASSERT_OK(conn) << s.who;
        it = sessions.emplace(s.who, std::move(*conn)).first;
      }
      EXPECT_EQ(CompactAnswer(it->second, s.sql), s.expected) << s.who << ": " << s.sql;
    }
  }

  std::string Grants(const std::string& account) {
    auto root = server_->Connect();
    if (!root.has_value()) return "no root session";
    return CompactAnswer(*root, "SHOW GRANTS FOR " + account);
  }
};

// The escalations an account holding ALL ON *.* WITH GRANT OPTION less
// SUPER and PROCESS, or a grant option on one database, or ALL on one
// database without the option, could try; and the levels a privilege may
// not be granted at.
TEST_F(GrantsTest, AGrantIsBoundedByWhatTheGranterHolds) {
  Accounts({
      {"g", {"GRANT ALL ON *.* TO g WITH GRANT OPTION", "REVOKE SUPER, PROCESS ON *.* FROM g"}},
      {"u_none", {}},
      {"dbg", {"GRANT SELECT ON shop.* TO dbg WITH GRANT OPTION"}},
      {"dbu", {"GRANT ALL ON shop.* TO dbu"}},
  });
  Run({
      {"g", "GRANT SUPER ON *.* TO g", "E1045"},
      {"g", "GRANT PROCESS ON *.* TO u_none", "E1045"},
      {"g", "GRANT SUPER ON shop.* TO u_none", "E1045"},
      {"g", "REVOKE PROCESS ON *.* FROM u_none", "E1045"},
      {"g", "GRANT SELECT ON *.* TO u_none", "OK"},
      {"g", "REVOKE SELECT ON *.* FROM u_none", "OK"},
      {"g", "GRANT SELECT ON shop.* TO u_none", "OK"},
      {"g", "REVOKE SELECT ON shop.* FROM u_none", "OK"},
      {"g", "CREATE USER made_by_g", "OK"},
      {"dbg", "GRANT INSERT ON shop.* TO u_none", "E1044"},
      {"dbg", "GRANT INSERT ON shop.t TO u_none", "E1142"},
      {"dbg", "GRANT SELECT ON other.* TO u_none", "E1044"},
      {"dbg", "GRANT SELECT ON other.secret TO u_none", "E1142"},
      {"dbg", "GRANT SELECT ON *.* TO u_none", "E1045"},
      {"dbg", "GRANT SELECT ON shop.t TO u_none", "OK"},
      {"dbg", "REVOKE INSERT ON shop.t FROM u_none", "E1142"},
      {"dbg", "REVOKE SELECT ON shop.t FROM u_none", "OK"},
      {"dbg", "CREATE USER made_by_dbg", "E1227"},
      {"dbu", "GRANT SELECT ON shop.* TO u_none", "E1044"},
      {"dbu", "GRANT SELECT ON shop.t TO u_none", "E1142"},
      {"u_none", "GRANT FILE ON shop.* TO u_none", "E1045"},
      {"u_none", "GRANT EXECUTE ON shop.t TO u_none", "E1142"},
      {"u_none", "GRANT SELECT ON shop.t TO u_none", "E1142"},
      {"u_none", "REVOKE ALL PRIVILEGES, GRANT OPTION FROM u_none", "E1227"},
      // Another account's password needs UPDATE on mysql: CREATE USER is
      // not enough, ALL on *.* is.
      {"u_none", "SET PASSWORD FOR dbg = 'taken'", "E1044"},
      {"dbg", "SET PASSWORD FOR u_none = 'taken'", "E1044"},
      {"g", "SET PASSWORD FOR u_none = 'pw2'", "OK"},
      {"u_none", "SET PASSWORD = 'pw'", "OK"},
      // Privileges the level does not have.
      {"root", "GRANT FILE ON shop.* TO u_none", "E1221"},
      {"root", "GRANT CREATE USER ON shop.* TO u_none", "E1221"},
      {"root", "REVOKE FILE ON shop.* FROM u_none", "E1221"},
      {"root", "GRANT EXECUTE ON shop.t TO u_none", "E1144"},
      {"root", "GRANT LOCK TABLES ON shop.t TO u_none", "E1144"},
      {"root", "GRANT SELECT ON shop.t TO nobody_here", "E1133"},
      // Grants on one routine are refused by name, not misread.
      {"root", "GRANT EXECUTE ON PROCEDURE shop.q TO u_none", "E1235"},
      {"root", "GRANT CREATE ROUTINE, ALTER ROUTINE ON shop.* TO u_none", "OK"},
      {"root", "REVOKE CREATE ROUTINE, ALTER ROUTINE ON shop.* FROM u_none", "OK"},
  });
  EXPECT_EQ(Grants("u_none"), "GRANT USAGE ON *.* TO 'u_none'@'%'");
  EXPECT_EQ(Grants("g").find("SUPER"), std::string::npos) << Grants("g");

  // The refusals name the account as filed, as the reference does.
  ASSERT_OK_AND_ASSIGN(Connection g, server_->Connect("g", "pw"));
  auto refused = g.Execute("GRANT SUPER ON *.* TO g");
  ASSERT_TRUE(FailsWith(refused, 1045));
  EXPECT_EQ(refused.error().sqlstate, "28000");
  EXPECT_TRUE(
      refused.error().message.ends_with("Access denied for user 'g'@'%' (using password: YES)"))
      << refused.error().message;
  ASSERT_OK_AND_ASSIGN(Connection dbg, server_->Connect("dbg", "pw"));
  refused = dbg.Execute("GRANT INSERT ON shop.* TO u_none");
  ASSERT_TRUE(FailsWith(refused, 1044));
  EXPECT_TRUE(
      refused.error().message.ends_with("Access denied for user 'dbg'@'%' to database 'shop'"))
      << refused.error().message;
  refused = dbg.Execute("GRANT SELECT ON other.secret TO u_none");
  ASSERT_TRUE(FailsWith(refused, 1142));
  EXPECT_NE(refused.error().message.find("SELECT, GRANT command denied to user 'dbg'@"),
            std::string::npos)
      << refused.error().message;
}

// The grant option comes only from WITH GRANT OPTION, is shown by SHOW
// GRANTS only then, is taken by REVOKE GRANT OPTION alone, and survives a
// restart; a replayed SHOW GRANTS line gives exactly the same rights.
TEST_F(GrantsTest, TheGrantOptionIsKeptOnlyWhereItWasGiven) {
  Accounts({
      {"plain", {"GRANT ALL ON shop.* TO plain"}},
      {"granter", {"GRANT SELECT, INSERT ON shop.* TO granter WITH GRANT OPTION"}},
      {"tabler", {"GRANT ALL PRIVILEGES ON shop.t TO tabler"}},
      {"copy", {}},
      {"copy2", {}},
  });
  EXPECT_EQ(Grants("plain"),
            "GRANT USAGE ON *.* TO 'plain'@'%'|GRANT ALL PRIVILEGES ON `shop`.* TO 'plain'@'%'");
  EXPECT_EQ(Grants("granter"), "GRANT USAGE ON *.* TO 'granter'@'%'|GRANT SELECT, INSERT ON "
                               "`shop`.* TO 'granter'@'%' WITH GRANT OPTION");
  EXPECT_EQ(Grants("tabler"),
            "GRANT USAGE ON *.* TO 'tabler'@'%'|GRANT ALL PRIVILEGES ON `shop`.`t` TO 'tabler'@'%'");
  Run({
      {"plain", "GRANT SELECT ON shop.t TO copy", "E1142"},
      {"granter", "GRANT SELECT ON shop.t TO copy", "OK"},
      {"granter", "GRANT INSERT ON shop.* TO copy WITH GRANT OPTION", "OK"},
      {"copy", "GRANT INSERT ON shop.* TO copy2", "OK"},
      {"copy", "GRANT SELECT ON shop.* TO copy2", "E1044"},
  });
  ASSERT_OK(server_->Restart());
  EXPECT_EQ(Grants("copy"), "GRANT USAGE ON *.* TO 'copy'@'%'|GRANT INSERT ON `shop`.* TO "
                            "'copy'@'%' WITH GRANT OPTION|GRANT SELECT ON `shop`.`t` TO 'copy'@'%'");
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK(root.Execute("REVOKE GRANT OPTION ON shop.* FROM copy"));
  EXPECT_EQ(Grants("copy"), "GRANT USAGE ON *.* TO 'copy'@'%'|GRANT INSERT ON `shop`.* TO "
                            "'copy'@'%'|GRANT SELECT ON `shop`.`t` TO 'copy'@'%'");
  Run({
      {"copy", "GRANT INSERT ON shop.* TO copy2", "E1044"},
      {"granter", "SELECT PRIVILEGE_TYPE, IS_GRANTABLE FROM information_schema.SCHEMA_PRIVILEGES",
       "SELECT,YES|INSERT,YES"},
      {"tabler", "SELECT TABLE_NAME, IS_GRANTABLE FROM information_schema.TABLE_PRIVILEGES "
                 "WHERE PRIVILEGE_TYPE = 'TRIGGER'",
       "t,NO"},
  });

  // Replaying what SHOW GRANTS printed for one account onto another gives
  // the same lines.
  ASSERT_OK(root.Execute("CREATE USER replayed IDENTIFIED BY 'pw'"));
  ASSERT_OK_AND_ASSIGN(auto lines, root.Query("SHOW GRANTS FOR granter"));
  for (const Row& row : lines.rows) {
    std::string line = row[0].value_or("");
    line.replace(line.find("'granter'"), 9, "'replayed'");
    ASSERT_OK(root.Execute(line)) << line;
  }
  std::string expected = Grants("granter");
  for (size_t at; (at = expected.find("'granter'")) != std::string::npos;) {
    expected.replace(at, 9, "'replayed'");
  }
  EXPECT_EQ(Grants("replayed"), expected);

  ASSERT_OK(root.Execute("REVOKE ALL PRIVILEGES, GRANT OPTION FROM granter, copy"));
  EXPECT_EQ(Grants("granter"), "GRANT USAGE ON *.* TO 'granter'@'%'");
  EXPECT_EQ(Grants("copy"), "GRANT USAGE ON *.* TO 'copy'@'%'");
  EXPECT_TRUE(FailsWith(root.Execute("REVOKE ALL PRIVILEGES, GRANT OPTION FROM plain, nobody_here"),
                        1269));
  EXPECT_EQ(Grants("plain"),
            "GRANT USAGE ON *.* TO 'plain'@'%'|GRANT ALL PRIVILEGES ON `shop`.* TO 'plain'@'%'");
}

// EXECUTE, EVENT, RELOAD, SHUTDOWN, CREATE ROUTINE and ALTER ROUTINE each
// allow what they name and nothing the others name.
TEST_F(GrantsTest, EachRightIsItsOwnPrivilege) {
  Accounts({
      {"rel", {"GRANT RELOAD ON *.* TO rel"}},
      {"ex", {"GRANT EXECUTE ON shop.* TO ex"}},
      {"ev", {"GRANT EVENT ON shop.* TO ev"}},
      {"cr", {"GRANT CREATE ROUTINE ON shop.* TO cr"}},
      {"al", {"GRANT ALTER ROUTINE ON shop.* TO al"}},
  });
  Run({
      {"rel", "CALL other.p()", "E1370"},
      {"rel", "SELECT shop.f(1)", "E1370"},
      {"rel", "CREATE EVENT shop.e1 ON SCHEDULE EVERY 1 DAY DO SELECT 1", "E1044"},
      {"rel", "FLUSH TABLES", "OK"},
      {"ex", "CALL other.p()", "E1370"},
      {"ex", "SELECT shop.f(1)", "2"},
      {"ex", "CALL shop.q()", "2"},
      {"ex", "CREATE EVENT shop.e3 ON SCHEDULE EVERY 1 DAY DO SELECT 1", "E1044"},
      {"ex", "FLUSH TABLES", "E1227"},
      {"ex", "CREATE PROCEDURE shop.p2() SELECT 1", "E1044"},
      {"ev", "CALL shop.q()", "E1370"},
      {"ev", "CREATE EVENT shop.e4 ON SCHEDULE EVERY 1 DAY DO SELECT 1", "OK"},
      {"ev", "ALTER EVENT shop.e4 DISABLE", "OK"},
      {"ev", "DROP EVENT shop.e4", "OK"},
      {"ev", "FLUSH TABLES", "E1227"},
      {"cr", "CREATE PROCEDURE shop.mine() SELECT 3", "OK"},
      // Its maker may run, change and drop it; nobody else's.
      {"cr", "CALL shop.mine()", "3"},
      {"cr", "ALTER PROCEDURE shop.mine COMMENT 'x'", "OK"},
      {"cr", "CALL shop.q()", "E1370"},
      {"cr", "ALTER PROCEDURE shop.q COMMENT 'x'", "E1370"},
      {"cr", "DROP PROCEDURE shop.q", "E1370"},
      {"cr", "DROP PROCEDURE shop.nothing", "E1370"},
      {"cr", "DROP PROCEDURE shop.mine", "OK"},
      {"al", "CREATE PROCEDURE shop.m2() SELECT 1", "E1044"},
      {"al", "CALL shop.q()", "E1370"},
      {"al", "ALTER PROCEDURE shop.q COMMENT 'y'", "OK"},
      {"al", "DROP PROCEDURE shop.nothing", "E1305"},
      {"al", "DROP FUNCTION shop.f", "OK"},
  });
  EXPECT_EQ(Grants("rel"), "GRANT RELOAD ON *.* TO 'rel'@'%'");
  EXPECT_EQ(Grants("ev"), "GRANT USAGE ON *.* TO 'ev'@'%'|GRANT EVENT ON `shop`.* TO 'ev'@'%'");
  EXPECT_EQ(Grants("cr"),
            "GRANT USAGE ON *.* TO 'cr'@'%'|GRANT CREATE ROUTINE ON `shop`.* TO 'cr'@'%'");
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK(root.Execute("GRANT SHUTDOWN, EXECUTE, ALTER ROUTINE ON *.* TO rel"));
  EXPECT_EQ(Grants("rel"), "GRANT RELOAD, SHUTDOWN, EXECUTE, ALTER ROUTINE ON *.* TO 'rel'@'%'");
  // INFORMATION_SCHEMA names each right by itself, to its own account only.
  Run({
      {"rel", "SELECT GRANTEE, PRIVILEGE_TYPE, IS_GRANTABLE FROM information_schema.USER_PRIVILEGES",
       "'rel'@'%',RELOAD,NO|'rel'@'%',SHUTDOWN,NO|'rel'@'%',EXECUTE,NO|'rel'@'%',ALTER ROUTINE,NO"},
      {"ev", "SELECT GRANTEE, TABLE_SCHEMA, PRIVILEGE_TYPE FROM information_schema.SCHEMA_PRIVILEGES",
       "'ev'@'%',shop,EVENT"},
      {"ev", "SELECT PRIVILEGE_TYPE FROM information_schema.USER_PRIVILEGES", "USAGE"},
      {"ex", "SELECT PRIVILEGE_TYPE FROM information_schema.SCHEMA_PRIVILEGES", "EXECUTE"},
      {"ex", "SELECT COUNT(*) FROM information_schema.TABLE_PRIVILEGES", "0"},
      {"root", "SELECT TABLE_SCHEMA, PRIVILEGE_TYPE FROM information_schema.SCHEMA_PRIVILEGES "
               "WHERE GRANTEE = '\\'cr\\'@\\'%\\''",
       "shop,CREATE ROUTINE"},
  });
}

// Another account's grants are shown only with SELECT on the mysql
// database (there or globally); no other privilege, administrative or with
// the grant option, tells which accounts exist.
TEST_F(GrantsTest, ShowGrantsForAnotherAccountNeedsSelectOnTheSystemDatabase) {
  Accounts({
      {"cu", {"GRANT CREATE USER ON *.* TO cu"}},
      {"gs", {"GRANT SELECT ON mysql.* TO gs"}},
      {"go", {"GRANT INSERT ON *.* TO go WITH GRANT OPTION"}},
      {"su", {"GRANT SUPER, PROCESS, RELOAD ON *.* TO su"}},
      {"sel", {"GRANT SELECT ON *.* TO sel"}},
      {"target", {"GRANT SELECT ON shop.t TO target"}},
  });
  const std::string shown =
      "GRANT USAGE ON *.* TO 'target'@'%'|GRANT SELECT ON `shop`.`t` TO 'target'@'%'";
  Run({
      {"cu", "SHOW GRANTS FOR target", "E1044"},
      {"go", "SHOW GRANTS FOR target", "E1044"},
      {"su", "SHOW GRANTS FOR target", "E1044"},
      {"su", "SHOW GRANTS FOR nobody_here", "E1044"},
      {"gs", "SHOW GRANTS FOR target", shown},
      {"gs", "SHOW GRANTS FOR nobody_here", "E1141"},
      {"sel", "SHOW GRANTS FOR 'target'@'%'", shown},
      {"target", "SHOW GRANTS FOR target", shown},
      {"target", "SHOW GRANTS", shown},
      {"target", "SHOW GRANTS FOR cu", "E1044"},
      {"root", "SHOW GRANTS FOR target", shown},
  });
  ASSERT_OK_AND_ASSIGN(Connection su, server_->Connect("su", "pw"));
  auto refused = su.Query("SHOW GRANTS FOR target");
  ASSERT_TRUE(FailsWith(refused, 1044));
  EXPECT_TRUE(refused.error().message.ends_with(
      "Access denied for user 'su'@'%' to database 'mysql'"))
      << refused.error().message;
}

// An accounts file written with the earlier privilege bits (one bit for
// EXECUTE, EVENT, RELOAD and SHUTDOWN; ALL with the grant bit at every
// level) loads with each account's effective rights, and the next write
// stores the new bits.
TEST_F(GrantsTest, AnOldAccountsFileKeepsEachAccountsRights) {
  Accounts({{"runner", {}}, {"admin", {}}, {"dbuser", {}}, {"maker", {}}, {"reader", {}}});
  ASSERT_OK_AND_ASSIGN(int code, server_->Stop());
  ASSERT_EQ(code, 0);
  const std::string path = server_->data_dir() + "/auth/users.json";
  nlohmann::ordered_json file;
  {
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    in >> file;
  }
  // The masks as the earlier bits stored them.
  const std::map<std::string, std::pair<uint32_t, nlohmann::ordered_json>> old = {
      {"root@%", {131071, nlohmann::ordered_json::object()}},
      {"runner@%", {0, {{"shop", 0x8000}}}},
      {"admin@%", {0x8000 | 0x400, nlohmann::ordered_json::object()}},
      {"dbuser@%", {0, {{"shop", 131071}}}},
      {"maker@%", {0, {{"shop", 0x10}}}},
      {"reader@%", {0x1, nlohmann::ordered_json::object()}},
  };
  for (auto& [key, account] : file.items()) {
    ASSERT_TRUE(account.contains("PrivilegeFormat")) << key;
    account.erase("PrivilegeFormat");
    auto it = old.find(key);
    ASSERT_NE(it, old.end()) << key;
    account["Privileges"] = it->second.first;
    account["DBPrivileges"] = it->second.second;
  }
  {
    std::ofstream out(path, std::ios::trunc);
    out << file.dump(2) << "\n";
  }
  ASSERT_OK(server_->Launch());

  const std::vector<Step> rights = {
      {"runner", "CALL shop.q()", "2"},
      {"runner", "SELECT shop.f(1)", "2"},
      {"runner", "CREATE EVENT shop.e ON SCHEDULE EVERY 1 DAY DO SELECT 1", "OK"},
      {"runner", "CREATE PROCEDURE shop.r() SELECT 1", "E1044"},
      {"runner", "FLUSH TABLES", "E1227"},
      {"admin", "FLUSH TABLES", "OK"},
      {"admin", "CALL other.p()", "1"},
      {"admin", "SELECT COUNT(*) > 0 FROM information_schema.PROCESSLIST", "1"},
      {"admin", "SELECT * FROM shop.t", "E1142"},
      {"dbuser", "SELECT * FROM shop.t", "1"},
      {"dbuser", "CALL shop.q()", "2"},
      // GRANT ALL once set the grant bit without anybody asking; it never
      // let the account grant, and does not now.
      {"dbuser", "GRANT SELECT ON shop.t TO reader", "E1142"},
      {"maker", "CREATE PROCEDURE shop.made() SELECT 4", "OK"},
      {"maker", "CALL shop.made()", "4"},
      {"reader", "SELECT * FROM other.secret", ""},
      {"reader", "CALL shop.q()", "E1370"},
      {"root", "GRANT SUPER ON *.* TO reader", "OK"},
      {"root", "REVOKE SUPER ON *.* FROM reader", "OK"},
  };
  Run(rights);
  EXPECT_EQ(Grants("runner"),
            "GRANT USAGE ON *.* TO 'runner'@'%'|GRANT EXECUTE, EVENT ON `shop`.* TO 'runner'@'%'");
  EXPECT_EQ(Grants("dbuser"),
            "GRANT USAGE ON *.* TO 'dbuser'@'%'|GRANT ALL PRIVILEGES ON `shop`.* TO 'dbuser'@'%'");
  EXPECT_EQ(Grants("admin"), "GRANT RELOAD, SHUTDOWN, PROCESS, EXECUTE, EVENT ON *.* TO 'admin'@'%'");

  // The root's REVOKE above rewrote the file in the new bits: the rights
  // stay the same across another start.
  {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"PrivilegeFormat\": 2"), std::string::npos) << text.str();
  }
  ASSERT_OK(server_->Restart());
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK(root.Execute("DROP EVENT shop.e"));
  ASSERT_OK(root.Execute("DROP PROCEDURE shop.made"));
  Run(rights);
}

}  // namespace
}  // namespace brenvik::e2e
