// Where root's built-in password is good: a server whose config.ini sets no
// root_password seeds root@% with the password every README reader knows,
// and accepts it from a loopback address only, across restarts, until ALTER
// USER or SET PASSWORD gives root one of its own. A password from config.ini
// is good from everywhere. Logins from "elsewhere" are simulated with the
// test-only BRENVIK_TEST_PEER_ADDRESS; all traffic goes to 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/e2e_test_util.h"
#include "e2e/test_server.h"
#include "platform/fs.h"

namespace brenvik::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kBuiltIn[] = "vemq";
constexpr char kElsewhere[] = "BRENVIK_TEST_PEER_ADDRESS=203.0.113.9";
constexpr char kWarning[] = "still has the built-in root password";
constexpr char kRefusal[] = "Refused login of 'root'@'203.0.113.9'";

class RootPasswordTest : public ::testing::Test {
 protected:
  // A server on the built-in password (no root_password in config.ini), or
  // on `configured` when given.
  void StartServer(const std::string& configured = "") {
    ServerOptions options;
    options.root_password = configured.empty() ? kBuiltIn : configured;
    options.root_password_in_config = !configured.empty();
    auto started = TestServer::Start(options);
    ASSERT_OK(started);
    server_ = std::move(*started);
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

  // Restarts the server with logins seen as from loopback (false) or from
  // a public address (true), listening on `bind`.
  void Relaunch(bool from_elsewhere, const std::string& bind = "127.0.0.1") {
    auto stopped = server_->Stop();
    ASSERT_OK(stopped);
    ServerOptions& options = server_->mutable_options();
    options.env.clear();
    if (from_elsewhere) options.env.push_back(kElsewhere);
    options.settings = {{"server", "bind_address", bind}};
    ASSERT_OK(server_->Launch());
  }

  // The error number of a login as root with `password` (0: accepted).
  unsigned RootLogin(const std::string& password) {
    auto conn = server_->Connect("root", password);
    if (!conn) return conn.error().number;
    return RowsText(*conn, "SELECT 1") == "1" ? 0u : 1u;
  }

  // BuiltInPassword of root@% in the accounts file.
  nlohmann::json FileFlag() const {
    auto text = platform::ReadFile(platform::JoinPath(server_->data_dir(), "auth/users.json"));
    if (!text) return nullptr;
    auto all = nlohmann::json::parse(*text, nullptr, false);
    if (all.is_discarded() || !all.contains("root@%")) return nullptr;
    return all["root@%"].value("BuiltInPassword", nlohmann::json());
  }

  // What the server wrote to stderr since its last launch.
  std::string LaunchLog() const { return server_->StderrTail(1 << 20); }

  std::unique_ptr<TestServer> server_;
};

TEST_F(RootPasswordTest, BuiltInPasswordIsGoodFromLoopbackOnlyAcrossRestarts) {
  StartServer();
  EXPECT_EQ(RootLogin(kBuiltIn), 0u);
  EXPECT_EQ(FileFlag(), true);

  Relaunch(/*from_elsewhere=*/true);
  EXPECT_EQ(RootLogin(kBuiltIn), 1045u);
  EXPECT_EQ(RootLogin("wrong"), 1045u);
  EXPECT_THAT(server_->Stderr(), HasSubstr(kRefusal));
  EXPECT_THAT(server_->Stderr(), Not(HasSubstr(std::string("'") + kBuiltIn + "'")));

  Relaunch(/*from_elsewhere=*/false);
  EXPECT_EQ(RootLogin(kBuiltIn), 0u);
}

// Setting the built-in password again, by any statement, is no password of
// root's own: the loopback-only rule stays, also after a restart.
TEST_F(RootPasswordTest, SettingTheBuiltInPasswordAgainKeepsItLoopbackOnly) {
  const char* statements[] = {
      "ALTER USER root@'%' IDENTIFIED BY 'vemq'",
      "SET PASSWORD FOR root@'%' = 'vemq'",
      "SET PASSWORD = 'vemq'",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    StartServer();
    {
      auto root = server_->Connect("root", kBuiltIn);
      ASSERT_OK(root);
      ASSERT_OK(root->Execute(sql));
    }
    EXPECT_EQ(FileFlag(), true);
    Relaunch(/*from_elsewhere=*/true);
    EXPECT_EQ(RootLogin(kBuiltIn), 1045u);
    Relaunch(/*from_elsewhere=*/false);
    EXPECT_EQ(RootLogin(kBuiltIn), 0u);
    TearDown();
    server_.reset();
  }
}

// ALTER USER and SET PASSWORD give root a password of its own: good from
// everywhere from then on, also after a restart.
TEST_F(RootPasswordTest, PasswordSetByStatementIsGoodFromEverywhere) {
  const char* statements[] = {
      "ALTER USER root@'%' IDENTIFIED BY 'fresh-1'",
      "SET PASSWORD FOR root@'%' = 'fresh-1'",
      "SET PASSWORD = 'fresh-1'",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    StartServer();
    {
      auto root = server_->Connect("root", kBuiltIn);
      ASSERT_OK(root);
      ASSERT_OK(root->Execute(sql));
    }
    EXPECT_EQ(FileFlag(), false);
    EXPECT_EQ(RootLogin("fresh-1"), 0u);
    EXPECT_EQ(RootLogin(kBuiltIn), 1045u);
    Relaunch(/*from_elsewhere=*/true);
    EXPECT_EQ(RootLogin("fresh-1"), 0u);
    EXPECT_EQ(RootLogin(kBuiltIn), 1045u);
    EXPECT_THAT(LaunchLog(), Not(HasSubstr("Refused login")));
    TearDown();
    server_.reset();
  }
}

TEST_F(RootPasswordTest, PasswordFromConfigIsGoodFromEverywhere) {
  StartServer("from-config-7");
  EXPECT_EQ(RootLogin("from-config-7"), 0u);
  EXPECT_EQ(FileFlag(), false);
  Relaunch(/*from_elsewhere=*/true);
  EXPECT_EQ(RootLogin("from-config-7"), 0u);
  EXPECT_THAT(server_->Stderr(), Not(HasSubstr("from-config-7")));
}

// Written into config.ini, the built-in password is still the one everyone
// knows: it stays a loopback-only password.
TEST_F(RootPasswordTest, BuiltInPasswordWrittenInConfigIsStillLoopbackOnly) {
  StartServer(kBuiltIn);
  EXPECT_EQ(FileFlag(), true);
  Relaunch(/*from_elsewhere=*/true);
  EXPECT_EQ(RootLogin(kBuiltIn), 1045u);
}

// The start warns when root still holds the built-in password while the
// server listens on more than loopback, and only then.
TEST_F(RootPasswordTest, StartWarnsOfTheBuiltInPasswordOnAPublicAddress) {
  StartServer();
  EXPECT_THAT(LaunchLog(), Not(HasSubstr(kWarning)));  // 127.0.0.1
  Relaunch(/*from_elsewhere=*/false, "0.0.0.0");
  EXPECT_THAT(LaunchLog(), HasSubstr(kWarning));
  EXPECT_THAT(LaunchLog(), HasSubstr("ALTER USER 'root'@'%' IDENTIFIED BY"));
  EXPECT_THAT(LaunchLog(), Not(HasSubstr(std::string("'") + kBuiltIn + "'")));
  EXPECT_EQ(RootLogin(kBuiltIn), 0u);  // over loopback
  {
    auto root = server_->Connect("root", kBuiltIn);
    ASSERT_OK(root);
    ASSERT_OK(root->Execute("ALTER USER root@'%' IDENTIFIED BY 'fresh-2'"));
  }
  server_->mutable_options().root_password = "fresh-2";
  Relaunch(/*from_elsewhere=*/false, "0.0.0.0");
  EXPECT_THAT(LaunchLog(), Not(HasSubstr(kWarning)));
}

}  // namespace
}  // namespace brenvik::e2e
