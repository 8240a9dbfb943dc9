/*
 * Pins the built-in configuration and the way an INI file is turned into one. The file tests write
 * text into a fresh directory, load it, and look at the record or the error that comes back. A
 * successful load also replaces the process-wide configuration, while a failed one must leave it
 * alone, so the fixture puts the built-in values back around each of its tests. Expected paths are
 * worked out from the running executable, because relative paths in a file are resolved against
 * its directory.
 */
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
    // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/brenvik-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SetConfig(DefaultConfig());
  }
  void TearDown() override {
    (void)platform::RemoveAll(dir_);
    // The configuration outlives the fixture, so a port or marker set by one test would otherwise
    // still be in force for later tests in the same process.
    SetConfig(DefaultConfig());
  }

  // Reuses one path and truncates it, so a second call in a test replaces the first file. The
  // temporary stream is closed at the end of its statement, which flushes the text before the
  // caller loads it.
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
  // Without a file the relative path stays as written; loading a file turns the same default into
  // an absolute one.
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
  EXPECT_EQ(c.storage.server_memory_limit, -1);  // sized to the machine at start
  EXPECT_EQ(c.storage.checkpoint_interval, seconds(60));
  EXPECT_EQ(c.log.file_path, "./logs/brenvik.log");
  EXPECT_EQ(c.root_password, "vemq");
  EXPECT_EQ(c.default_cipher_key, "quill_morph");
}

TEST_F(ConfigFileTest, MissingFileFailsAndStoresNothing) {
  Config marker = DefaultConfig();
  // Port 1 differs from the default 3306, so finding it afterwards shows that the failed load
  // neither stored a record nor reset the old one.
  marker.port = 1;
  SetConfig(marker);
  auto got = LoadConfigFromFile(dir_ + "/absent.ini");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), common::ErrorKind::kNotFound);
  EXPECT_TRUE(got.error().message().starts_with("failed to read config file: ")) << got.error().message();
  EXPECT_EQ(GetConfig().GetPort(), 1);
}

// Keys absent from a file do not simply take the DefaultConfig values: sync_binlog becomes 1
// instead of 0, the replication password is empty, and the data and binlog directories move beside
// the executable.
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
  EXPECT_EQ(c.storage.server_memory_limit, -1);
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
  // Section and key names are matched without regard to case, blanks around the equals sign are
  // optional, and booleans are given here as TRUE, off and yes.
  auto got = LoadConfigFromFile(Write(
      "; comment\n"
      "[SERVER]\nData_Dir = /srv/brenvik\nbind_address=127.0.0.1\nroot_password = s3cret\n"
      "default_cipher_key = k\n"
      "[connection]\nmax_connections = 10\n"
      "[binlog]\nenabled = TRUE\nlog_dir = logs/bin\nserver_id = 7\nmax_file_size = 1.5K\n"
      "[cluster]\ndiscovery_addrs = a:1, b:2 ,,c\nread_timeout = 5\nmaster_address = m\n"
      "[ha]\nauto_failover = off\npriority = -3\n"
      "[memory]\nbuffer_pool_size = 64k\nserver_memory_limit = 2G\n"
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
  // The file has server_id under [binlog] alone, yet the top-level field follows it, so both must
  // read 7.
  EXPECT_EQ(c.server_id, 7u);
  // Fractions are scaled before conversion to whole bytes: 1.5 * 1024 = 1536.
  EXPECT_EQ(c.binlog.max_file_size, 1536);
  // The list is split at commas and each item trimmed. The two adjacent commas yield an empty item
  // that is kept, so the text gives four entries, not three.
  EXPECT_EQ(c.cluster.discovery_addrs, (std::vector<std::string>{"a:1", "b:2", "", "c"}));
  EXPECT_EQ(c.cluster.read_timeout, seconds(5));
  EXPECT_EQ(c.cluster.master_address, "m");
  EXPECT_FALSE(c.ha.auto_failover);
  EXPECT_EQ(c.ha.priority, -3);
  EXPECT_EQ(c.storage.buffer_pool_size, 65536);
  // The 64-bit type is needed because 2 << 30 is 2147483648, one more than a 32-bit int can hold.
  EXPECT_EQ(c.storage.server_memory_limit, int64_t{2} << 30);
  EXPECT_EQ(c.storage.lru_cache_capacity, 5);
  EXPECT_TRUE(c.storage.enable_lru_cache);
  EXPECT_EQ(c.storage.cache_eviction_policy, "LFU");
}

TEST_F(ConfigFileTest, RefusedSizeFails) {
  // The four fail in different ways: a unit with no number, a word that is no decimal number, a
  // number too large for a double, and 9e18, which fits in 64 bits until G multiplies it by 2^30.
  for (const char* size : {"K", "inf", "1e400", "9e18G"}) {
    auto got = LoadConfigFromFile(Write(std::string("[binlog]\nmax_file_size = ") + size + "\n"));
    ASSERT_FALSE(got.has_value()) << size;
    EXPECT_NE(got.error().message().find("line 2: binlog.max_file_size: "), std::string::npos)
        << got.error().message();
  }
}

// The message names the file, the line of the value and its key, so the
// owner can mend it; a missing file is told apart as kNotFound.
TEST_F(ConfigFileTest, ErrorsNameFileLineAndKey) {
  // The cause is the text expected right after the file path. It is compared as a prefix, so a row
  // may stop before the end of the message.
  struct Case {
    std::string text;
    std::string cause;
  };
  const Case cases[] = {
      {"[server]\nport = 3306\n\n[ha]\n; comment\npriority = high\n",
       "line 6: ha.priority: not a 64-bit integer: \"high\""},
      {"[HA]\nPriority: high\n", "line 2: ha.priority: not a 64-bit integer"},
      {"[connection]\nmax_connections = 0\n", "line 2: connection.max_connections: 0 is not between"},
      {"[connection]\nconnect_timeout = soon\n", "line 2: connection.connect_timeout: not a 64-bit"},
      {"[memory]\nbuffer_pool_size = lots\n", "line 2: memory.buffer_pool_size: invalid size"},
      // A unit the server does not take is not read as bytes, nor an empty
      // size as no bound.
      {"[memory]\nstatement_memory_limit = 1GB\n",
       "line 2: memory.statement_memory_limit: invalid size format: 1GB"},
      {"[memory]\nstatement_memory_limit =\n",
       "line 2: memory.statement_memory_limit: invalid size format: "},
      {"[binlog]\nmax_file_size = 64 MiB\n", "line 2: binlog.max_file_size: invalid size"},
      // The server's budget must leave statements room beside the caches.
      {"[memory]\nserver_memory_limit = 128M\n",
       "line 2: memory.server_memory_limit: 134217728 leaves nothing beside "
       "memory.buffer_pool_size (134217728)"},
      {"[binlog]\nenabled = 1\nenabled = maybe\n", "line 3: binlog.enabled: not a boolean"},
      {"[server]\njust words\n", "line 2: not INI"},
      // A misspelt key or section would otherwise run on its default.
      {"[server]\nport = 1\nprot = 2\n", "line 3: server.prot: unknown key"},
      {"[Connection]\nMax_Conections = 2\n", "line 2: connection.max_conections: unknown key"},
      {"[server]\nport = 1\n[sever]\n", "line 3: [sever]: unknown section"},
      {"[log]\nlevel = info\n", "line 1: [log]: unknown section"},
      {"port = 1\n[server]\n", "line 1: port: key outside any section"},
  };
  for (const Case& c : cases) {
    std::string path = Write(c.text);
    auto got = LoadConfigFromFile(path);
    ASSERT_FALSE(got.has_value()) << c.text;
    // Bad content of every sort listed shares this kind, which is what sets it apart from the
    // absent file checked after the loop.
    EXPECT_EQ(got.error().kind(), common::ErrorKind::kInvalidArgument) << c.text;
    std::string expected = "failed to read config file: " + path + ": " + c.cause;
    EXPECT_TRUE(got.error().message().starts_with(expected))
        << got.error().message() << "\n  wanted " << expected;
  }
  auto missing = LoadConfigFromFile(dir_ + "/absent.ini");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), common::ErrorKind::kNotFound);
}

TEST_F(ConfigFileTest, ConnectionLimits) {
  // Zero is accepted for max_prepared_stmt_count, although the same value is refused for
  // max_connections.
  auto got = LoadConfigFromFile(Write(
      "[connection]\nmax_connections = 3\nconnect_timeout = 2\nmax_prepared_stmt_count = 0\n"));
  ASSERT_TRUE(got.has_value()) << got.error().ToString();
  EXPECT_EQ(got->max_connections, 3);
  EXPECT_EQ(got->connect_timeout, seconds(2));
  EXPECT_EQ(got->max_prepared_stmt_count, 0);
  // The load above left a limit of 3 in force. Getting 151 here shows that missing keys are filled
  // from the defaults, not from the configuration currently stored.
  auto defaults = LoadConfigFromFile(Write("[server]\n"));
  ASSERT_TRUE(defaults.has_value()) << defaults.error().ToString();
  EXPECT_EQ(defaults->max_connections, 151);
  EXPECT_EQ(defaults->connect_timeout, seconds(10));
  EXPECT_EQ(defaults->max_prepared_stmt_count, 16382);
}

TEST_F(ConfigFileTest, UnconvertibleFilesFail) {
  // Some rows sit just past a limit: 4294967296 is 2^32, one more than a 32-bit server id can
  // hold, and 9300000000 seconds is 9.3e18 nanoseconds, above the 64-bit maximum of about 9.22e18.
  // The last row passes its length explicitly to keep the NUL inside the string; built from the
  // bare literal it would end at "port = 1", which is a valid file.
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
    // The marker is stored again for each text, so every row starts from the same known state
    // whatever the previous one did.
    Config marker = DefaultConfig();
    marker.port = 1;
    SetConfig(marker);
    auto got = LoadConfigFromFile(Write(text));
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_TRUE(got.error().message().starts_with("failed to read config file: ")) << text;
    EXPECT_EQ(GetConfig().GetPort(), 1) << text;
  }
}

TEST_F(ConfigFileTest, LastDuplicateWins) {
  // The two headers differ in case but name one section, so the ports compete and the later 3
  // replaces the 2.
  auto got = LoadConfigFromFile(Write("[server]\nport = 2\n[SERVER]\nport = 3\n"));
  ASSERT_TRUE(got.has_value()) << got.error().ToString();
  EXPECT_EQ(got->port, 3);
}

TEST_F(ConfigFileTest, LongestAcceptedLineIsKeptWhole) {
  // The key and equals sign take 14 characters, leaving 184 for the password and making a line of
  // 198. No newline follows, so the test also covers a last line that ends with the file.
  std::string password(198 - std::string("root_password=").size(), 'p');
  auto got = LoadConfigFromFile(Write("[server]\nroot_password=" + password));
  ASSERT_TRUE(got.has_value()) << got.error().ToString();
  // Comparing the whole value would reveal even one character cut from the end.
  EXPECT_EQ(got->root_password, password);
}

}  // namespace
}  // namespace brenvik::config
