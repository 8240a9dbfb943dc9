#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/config.h"
#include "platform/fs.h"

namespace brenvik::config {
namespace {

using std::chrono::seconds;

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brenvik-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SetConfig(DefaultConfig());
  }
  void TearDown() override {
    (void)platform::RemoveAll(dir_);
    SetConfig(DefaultConfig());
  }

  std::string Write(const std::string& text) {
    std::string path = dir_ + "/config.ini";
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }

  static std::string ExeDir() { return platform::DirName(*platform::ExecutablePath()); }

  std::string dir_;
};

TEST(DefaultConfigTest, BuiltInValues) {
  Config c = DefaultConfig();
  EXPECT_EQ(c.GetBindAddress(), "0.0.0.0");
  EXPECT_EQ(c.GetPort(), 3306);
  EXPECT_EQ(c.GetDataDir(), "./data");
  EXPECT_EQ(c.server_id, 1u);
  EXPECT_EQ(c.max_connections, 151);
  EXPECT_EQ(c.binlog.log_dir, "./binlog");
  EXPECT_EQ(c.binlog.sync_binlog, 0);
  EXPECT_EQ(c.binlog.max_file_size, 2147483648);
  EXPECT_EQ(c.cluster.replication_password, "kwtz804");
  EXPECT_TRUE(c.cluster.discovery_addrs.empty());
  EXPECT_EQ(c.cluster.heartbeat_timeout, seconds(15));
  EXPECT_EQ(c.ha.group_replication_consistency, "BEFORE_ON_PRIMARY_FAILOVER");
  EXPECT_EQ(c.storage.buffer_pool_size, 134217728);
  EXPECT_EQ(c.storage.checkpoint_interval, seconds(60));
  EXPECT_EQ(c.log.file_path, "./logs/brenvik.log");
  EXPECT_EQ(c.root_password, "vemq");
  EXPECT_EQ(c.default_cipher_key, "quill_morph");
}

TEST_F(ConfigFileTest, MissingFileFailsAndStoresNothing) {
  Config marker = DefaultConfig();
  marker.port = 1;
  SetConfig(marker);
  auto got = LoadConfigFromFile(dir_ + "/absent.ini");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), common::ErrorKind::kNotFound);
  EXPECT_TRUE(got.error().message().starts_with("failed to read config file: ")) << got.error().message();
  EXPECT_EQ(GetConfig().GetPort(), 1);
}

TEST_F(ConfigFileTest, OnlyPortSetTakesFileDefaults) {
  auto got = LoadConfigFromFile(Write("[server]\nport = 3307\n"));
  ASSERT_TRUE(got.has_value()) << got.error().ToString();
  const Config& c = *got;
  EXPECT_EQ(c.port, 3307);
  EXPECT_EQ(c.bind_address, "0.0.0.0");
  EXPECT_EQ(c.data_dir, ExeDir() + "/data");
  EXPECT_EQ(c.binlog.log_dir, ExeDir() + "/binlog");
  EXPECT_EQ(c.binlog.sync_binlog, 1);
  EXPECT_EQ(c.binlog.max_file_size, 2147483648);
  EXPECT_EQ(c.storage.buffer_pool_size, 134217728);
  EXPECT_EQ(c.server_id, 1u);
  EXPECT_EQ(c.cluster.replication_password, "");
  EXPECT_EQ(c.cluster.master_address, "");
  EXPECT_EQ(c.cluster.read_timeout, seconds(30));
  EXPECT_TRUE(c.ha.auto_failover);
  EXPECT_EQ(c.storage.lru_cache_capacity, 100000);
  EXPECT_FALSE(c.storage.enable_lru_cache);
  EXPECT_EQ(c.root_password, "vemq");
  EXPECT_EQ(c.default_cipher_key, "quill_morph");
  // The record read becomes the process-wide one.
  EXPECT_EQ(GetConfig().GetPort(), 3307);
  EXPECT_EQ(GetConfig().GetDataDir(), ExeDir() + "/data");
}

TEST_F(ConfigFileTest, ReadsEveryKindOfSetting) {
  auto got = LoadConfigFromFile(Write(
      "; comment\n"
      "[SERVER]\nData_Dir = /srv/brenvik\nbind_address=127.0.0.1\nroot_password = s3cret\n"
      "default_cipher_key = k\n"
      "[connection]\nmax_connections = 10\n"
      "[binlog]\nenabled = TRUE\nlog_dir = logs/bin\nserver_id = 7\nmax_file_size = 1.5K\n"
      "[cluster]\ndiscovery_addrs = a:1, b:2 ,,c\nread_timeout = 5\nmaster_address = m\n"
      "[ha]\nauto_failover = off\npriority = -3\n"
      "[memory]\nbuffer_pool_size = 64k\n"
      "[storage]\nlru_cache_capacity = 5\nenable_lru_cache = yes\ncache_eviction_policy = LFU\n"));
  ASSERT_TRUE(got.has_value()) << got.error().ToString();
  const Config& c = *got;
  EXPECT_EQ(c.data_dir, "/srv/brenvik");  // absolute: kept
  EXPECT_EQ(c.bind_address, "127.0.0.1");
  EXPECT_EQ(c.root_password, "s3cret");
  EXPECT_EQ(c.default_cipher_key, "k");
  EXPECT_EQ(c.max_connections, 10);
  EXPECT_TRUE(c.binlog.enabled);
  EXPECT_EQ(c.binlog.log_dir, ExeDir() + "/logs/bin");
  EXPECT_EQ(c.binlog.server_id, 7u);
  EXPECT_EQ(c.server_id, 7u);
  EXPECT_EQ(c.binlog.max_file_size, 1536);
  EXPECT_EQ(c.cluster.discovery_addrs, (std::vector<std::string>{"a:1", "b:2", "", "c"}));
  EXPECT_EQ(c.cluster.read_timeout, seconds(5));
  EXPECT_EQ(c.cluster.master_address, "m");
  EXPECT_FALSE(c.ha.auto_failover);
  EXPECT_EQ(c.ha.priority, -3);
  EXPECT_EQ(c.storage.buffer_pool_size, 65536);
  EXPECT_EQ(c.storage.lru_cache_capacity, 5);
  EXPECT_TRUE(c.storage.enable_lru_cache);
  EXPECT_EQ(c.storage.cache_eviction_policy, "LFU");
}

TEST_F(ConfigFileTest, RefusedSizeKeepsBuiltIn) {
  for (const char* size : {"K", "inf", "1e400", "9e18G"}) {
    auto got = LoadConfigFromFile(Write(std::string("[binlog]\nmax_file_size = ") + size +
                                        "\n[memory]\nbuffer_pool_size = " + size + "\n"));
    ASSERT_TRUE(got.has_value()) << size << ": " << got.error().ToString();
    EXPECT_EQ(got->binlog.max_file_size, 2147483648) << size;
    EXPECT_EQ(got->storage.buffer_pool_size, 134217728) << size;
  }
}

TEST_F(ConfigFileTest, UnconvertibleFilesFail) {
  const std::string bad[] = {
      "[server]\nport = 33o6\n",
      "[server]\nport = 99999999999999999999\n",
      "[binlog]\nenabled = maybe\n",
      "[binlog]\nserver_id = -1\n",
      "[binlog]\nserver_id = 4294967296\n",
      "[cluster]\nread_timeout = 9300000000\n",
      "[server\nport = 1\n",
      "[server]\njust words\n",
      "[server]\nroot_password = " + std::string(300, 'x') + "\n",
      std::string("[server]\nport = 1\0\n", 20),
  };
  for (const std::string& text : bad) {
    Config marker = DefaultConfig();
    marker.port = 1;
    SetConfig(marker);
    auto got = LoadConfigFromFile(Write(text));
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_TRUE(got.error().message().starts_with("failed to read config file: ")) << text;
    EXPECT_EQ(GetConfig().GetPort(), 1) << text;
  }
}

TEST_F(ConfigFileTest, KeysOutsideSectionsIgnoredLastDuplicateWins) {
  auto got = LoadConfigFromFile(Write("port = 1\n[server]\nport = 2\nport = 3\n"));
  ASSERT_TRUE(got.has_value()) << got.error().ToString();
  EXPECT_EQ(got->port, 3);
}

TEST_F(ConfigFileTest, LongestAcceptedLineIsKeptWhole) {
  std::string password(198 - std::string("root_password=").size(), 'p');
  auto got = LoadConfigFromFile(Write("[server]\nroot_password=" + password));
  ASSERT_TRUE(got.has_value()) << got.error().ToString();
  EXPECT_EQ(got->root_password, password);
}

}  // namespace
}  // namespace brenvik::config
