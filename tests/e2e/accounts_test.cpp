// Account statements through the real server and Connector/C: logins and
// privileges follow CREATE USER, GRANT, SET PASSWORD, RENAME and DROP at
// once, accounts survive a restart, and the binary log holds no clear
// password yet replays to the same stored password hashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"
#include "e2e/test_server.h"
#include "platform/fs.h"

namespace brenvik::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class AccountsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_NE(server_, nullptr);
    auto root = server_->Connect();
    ASSERT_OK(root);
    root_.emplace(std::move(*root));
    ASSERT_OK(root_->Execute("CREATE DATABASE shop"));
    ASSERT_OK(root_->Execute("CREATE TABLE shop.items (id INT PRIMARY KEY, name TEXT)"));
    ASSERT_OK(root_->Execute("INSERT INTO shop.items VALUES (1, 'apple')"));
  }
  void TearDown() override {
    root_.reset();
    ServerTest::TearDown();
  }

  // Logs in and runs one statement, returning its error number (0 on
  // success, the login's error when the login fails).
  unsigned RunAs(const std::string& user, const std::string& password, std::string_view sql,
                 const std::string& database = "") {
    auto conn = server_->Connect(user, password, database);
    if (!conn) return conn.error().number;
    auto st = conn->Execute(sql);
    return st ? 0 : st.error().number;
  }

  std::optional<Connection> root_;
};

// Every byte of every binary-log file of the server's working directory.
std::string BinlogBytes(const TestServer& server) {
  std::string dir = platform::JoinPath(server.directory(), "binlog");
  std::string all;
  auto names = platform::ListDir(dir);
  if (!names) return all;
  for (const std::string& name : *names) {
    all += platform::ReadFile(platform::JoinPath(dir, name)).value_or("");
  }
  return all;
}

// The account `key` ("user@host") of the server's accounts file.
nlohmann::json AccountOf(const TestServer& server, const std::string& key) {
  auto text = platform::ReadFile(platform::JoinPath(server.data_dir(), "auth/users.json"));
  if (!text) return nullptr;
  auto all = nlohmann::json::parse(*text, nullptr, false);
  if (all.is_discarded() || !all.contains(key)) return nullptr;
  return all[key];
}

TEST_F(AccountsTest, LoginsAndPrivilegesFollowTheStatementsAtOnce) {
  EXPECT_EQ(RunAs("bob", "pw1", "SELECT 1"), 1045u);
  ASSERT_OK(root_->Execute("CREATE USER bob IDENTIFIED BY 'pw1'"));
  EXPECT_EQ(RunAs("bob", "pw1", "SELECT 1"), 0u);
  EXPECT_EQ(RunAs("bob", "wrong", "SELECT 1"), 1045u);

  // No privilege until GRANT, also for a session opened before it.
  ASSERT_OK_AND_ASSIGN(Connection bob, server_->Connect("bob", "pw1"));
  EXPECT_TRUE(FailsWith(bob.Execute("SELECT * FROM shop.items"), 1142));
  EXPECT_TRUE(FailsWith(bob.Execute("INSERT INTO shop.items VALUES (2, 'x')"), 1142));
  EXPECT_TRUE(FailsWith(bob.Execute("USE shop"), 1044));
  EXPECT_TRUE(FailsWith(server_->Connect("bob", "pw1", "shop"), 1044));
  ASSERT_OK(root_->Execute("GRANT SELECT ON shop.* TO bob"));
  ASSERT_OK_AND_ASSIGN(StatementResult rows, bob.Query("SELECT name FROM shop.items"));
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0][0], "apple");
  EXPECT_OK(bob.Execute("USE shop"));
  EXPECT_TRUE(FailsWith(bob.Execute("INSERT INTO shop.items VALUES (2, 'x')"), 1142));

  // Own password: changes it for the next login.
  ASSERT_OK(bob.Execute("SET PASSWORD = 'pw2'"));
  EXPECT_EQ(RunAs("bob", "pw1", "SELECT 1"), 1045u);
  EXPECT_EQ(RunAs("bob", "pw2", "SELECT 1"), 0u);
  // Another account's password needs UPDATE on mysql: root's stays.
  EXPECT_TRUE(FailsWith(bob.Execute("SET PASSWORD FOR root = 'taken'"), 1044));
  EXPECT_EQ(RunAs("root", "taken", "SELECT 1"), 1045u);
  EXPECT_EQ(RunAs("root", "vemq", "SELECT 1"), 0u);

  ASSERT_OK(root_->Execute("RENAME USER bob TO rob"));
  EXPECT_EQ(RunAs("bob", "pw2", "SELECT 1"), 1045u);
  EXPECT_EQ(RunAs("rob", "pw2", "SELECT * FROM shop.items"), 0u);  // privileges moved too
  ASSERT_OK(root_->Execute("DROP USER rob"));
  EXPECT_EQ(RunAs("rob", "pw2", "SELECT 1"), 1045u);
  // The session still open under the dropped account holds nothing now.
  EXPECT_TRUE(FailsWith(bob.Execute("SELECT * FROM shop.items"), 1142));
}

TEST_F(AccountsTest, AccountsAndGrantsSurviveRestart) {
  ASSERT_OK(root_->Execute("CREATE USER ann IDENTIFIED BY 'a1', ben@localhost IDENTIFIED BY 'b1'"));
  ASSERT_OK(root_->Execute("GRANT SELECT, INSERT ON shop.items TO ann"));
  ASSERT_OK(root_->Execute("ALTER USER ann IDENTIFIED BY 'a2'"));
  ASSERT_OK(root_->Execute("DROP USER ben@localhost"));
  root_.reset();
  ASSERT_OK(server_->Restart());
  EXPECT_EQ(RunAs("ann", "a1", "SELECT 1"), 1045u);
  EXPECT_EQ(RunAs("ann", "a2", "INSERT INTO shop.items VALUES (3, 'fig')"), 0u);
  EXPECT_EQ(RunAs("ann", "a2", "DELETE FROM shop.items"), 1142u);
  EXPECT_TRUE(AccountOf(*server_, "ben@localhost").is_null());
}

TEST_F(AccountsTest, BinlogHoldsNoClearPasswordAndReplaysToTheSameHashes) {
  ASSERT_OK(root_->Execute("CREATE USER u IDENTIFIED BY 'Clear-Text-1', v"));
  ASSERT_OK(root_->Execute("ALTER USER u IDENTIFIED BY 'Clear-Text-2'"));
  ASSERT_OK(root_->Execute("GRANT SELECT ON shop.* TO u"));
  ASSERT_OK(root_->Execute("SET PASSWORD FOR v = 'Clear-Text-3'"));
  {
    ASSERT_OK_AND_ASSIGN(Connection u, server_->Connect("u", "Clear-Text-2"));
    ASSERT_OK(u.Execute("SET PASSWORD = 'Clear-Text-4'"));
  }
  // A failed statement is not logged either.
  EXPECT_TRUE(FailsWith(root_->Execute("CREATE USER u IDENTIFIED BY 'Clear-Text-5'"), 1396));

  EXPECT_THAT(BinlogBytes(*server_), Not(HasSubstr("Clear-Text")));
  EXPECT_THAT(server_->Stderr(), Not(HasSubstr("Clear-Text")));
  std::vector<std::string> account_statements;
  for (const std::string& text : LoggedStatements(*server_)) {
    if (text.starts_with("CREATE USER") || text.starts_with("ALTER USER") ||
        text.starts_with("GRANT")) {
      account_statements.push_back(text);
    }
  }
  ASSERT_EQ(account_statements.size(), 5u);
  EXPECT_THAT(account_statements[0], HasSubstr("'u'@'%' IDENTIFIED BY PASSWORD '"));
  EXPECT_THAT(account_statements[4], HasSubstr("ALTER USER 'u'@'%' IDENTIFIED BY PASSWORD '"));

  // Replaying the logged statements on a fresh server files the same
  // password forms, so the last password logs in there.
  ASSERT_OK_AND_ASSIGN(auto replica, TestServer::Start());
  {
    ASSERT_OK_AND_ASSIGN(Connection root, replica->Connect());
    ASSERT_OK(root.Execute("CREATE DATABASE shop"));
    for (const std::string& text : account_statements) ASSERT_OK(root.Execute(text)) << text;
  }
  for (const char* key : {"u@%", "v@%"}) {
    nlohmann::json original = AccountOf(*server_, key);
    nlohmann::json replayed = AccountOf(*replica, key);
    ASSERT_FALSE(original.is_null()) << key;
    ASSERT_FALSE(replayed.is_null()) << key;
    EXPECT_EQ(replayed["PasswordHash"], original["PasswordHash"]) << key;
    EXPECT_EQ(replayed["NativePasswordHash"], original["NativePasswordHash"]) << key;
    EXPECT_EQ(replayed["DBPrivileges"], original["DBPrivileges"]) << key;
  }
  EXPECT_OK(replica->Connect("u", "Clear-Text-4", "shop"));
  EXPECT_OK(replica->Connect("v", "Clear-Text-3"));
  ASSERT_OK_AND_ASSIGN(int code, replica->Stop());
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace brenvik::e2e
