#include "auth/default_auth_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "auth/user_manager.h"
#include "config/config.h"
#include "platform/fs.h"

namespace brenvik::auth {
namespace {

// The process-wide registry is created once per process, so the whole
// lifecycle is one test.
TEST(DefaultAuthManagerTest, CreatedOnceUnderTheConfiguredDataDir) {
  char tmpl[] = "/tmp/brenvik-default-auth-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string data = tmpl;
  config::Config cfg = config::DefaultConfig();
  cfg.data_dir = data;
  cfg.root_password = "configured";
  config::SetConfig(cfg);

  // An undecodable file refuses, nothing is kept, and the file stays.
  ASSERT_TRUE(platform::MakeDirs(data + "/auth").ok());
  std::ofstream(data + "/auth/users.json") << "{ not json";
  auto failed = LoadDefaultAuthManager();
  EXPECT_EQ(failed.kind(), common::ErrorKind::kCorruption);
  EXPECT_FALSE(DefaultAuthManager().has_value());
  EXPECT_EQ(*platform::ReadFile(data + "/auth/users.json"), "{ not json");

  // Once the file is gone, the next call creates it; concurrent first
  // calls all get the same registry.
  ASSERT_TRUE(platform::RemoveAll(data + "/auth/users.json").ok());
  std::vector<std::thread> threads;
  std::vector<AuthManager*> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = DefaultAuthManager().value_or(nullptr); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<AuthManager*>(seen.begin(), seen.end()).size(), 1u);
  ASSERT_NE(seen[0], nullptr);
  EXPECT_TRUE(LoadDefaultAuthManager().ok());
  EXPECT_EQ(*DefaultAuthManager(), seen[0]);
  EXPECT_EQ(seen[0]->FilePath(), data + "/auth/users.json");
  EXPECT_TRUE(platform::Exists(data + "/auth/users.json"));

  auto users = DefaultUserManager();
  ASSERT_TRUE(users.has_value());
  EXPECT_EQ(&users->registry(), seen[0]);
  EXPECT_TRUE(users->AddUser("x", "pw", "%").ok());
  EXPECT_EQ(seen[0]->FindUser("x", "%")->privileges, 0u);
  (void)platform::RemoveAll(data);
}

}  // namespace
}  // namespace brenvik::auth
