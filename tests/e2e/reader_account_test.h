#pragma once

// A server with a second account, filed before the server starts: bob
// (password "pw") may read the database shop and nothing else. SetUp also
// creates, as root, the databases Databases() names.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/auth_manager.h"
#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {

class ReaderAccountTest : public ::testing::Test {
 protected:
  virtual std::vector<std::string> Databases() { return {"shop"}; }

  void SetUp() override {
    auto created = TestServer::Create();
    ASSERT_OK(created);
    server_ = std::move(*created);
    auto accounts = auth::AuthManager::Open(server_->data_dir() + "/auth", "vemq");
    ASSERT_OK(accounts);
    ASSERT_OK((*accounts)->CreateUser("bob", "pw", "%", 0));
    ASSERT_OK((*accounts)->GrantPrivilege("bob", "%", auth::kLevelDatabase, "shop", "", "",
                                          auth::kPrivilegeSelect));
    ASSERT_OK(server_->Launch());
    auto root = server_->Connect();
    ASSERT_OK(root);
    for (const std::string& db : Databases()) ASSERT_OK(root->Execute("CREATE DATABASE " + db));
  }

  void TearDown() override {
    auto code = server_->Stop();
    EXPECT_OK(code);
    if (code) {
      EXPECT_EQ(*code, 0) << server_->StderrTail();
    }
    if (HasFailure()) server_->KeepDirectory(true);
  }

  std::unique_ptr<TestServer> server_;
};

}  // namespace brenvik::e2e
