/*
 * Turns the text of an INI file into a Config and passes it to SetConfig. The text is parsed, its
 * keys are compared with the two tables below, the file defaults are filled in, and one reader per
 * group of settings then copies values into a Config that starts out as DefaultConfig. The helpers
 * convert and bound the numbers, and report a bad value through KeyError so that the message
 * belongs to its key. The first failure ends the load, and SetConfig is reached only when every
 * reader has succeeded.
 */
#include <cctype>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "config/config.h"
#include "config/ini_file.h"
#include "platform/fs.h"

namespace brenvik::config {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

// The defaults that apply when the file is read but lacks the key. Those of
// data_dir, log_dir, sync_binlog and replication_password differ from the
// built-in values of DefaultConfig.
constexpr std::pair<std::string_view, std::string_view> kFileDefaults[] = {
    {"server.bind_address", "0.0.0.0"},
    {"server.port", "3306"},
    {"server.data_dir", "data"},
    {"server.root_password", kBuiltInRootPassword},
    {"server.default_cipher_key", "quill_morph"},
    {"connection.max_connections", "151"},
    {"connection.connect_timeout", "10"},
    {"connection.max_prepared_stmt_count", "16382"},
    {"binlog.enabled", "false"},
    {"binlog.log_dir", "binlog"},
    {"binlog.max_file_size", "2G"},
    {"binlog.server_id", "1"},
    {"binlog.sync_binlog", "1"},
    {"binlog.binlog_format", "STATEMENT"},
    {"binlog.expire_logs_days", "7"},
    {"cluster.enabled", "false"},
    {"cluster.role", "master"},
    {"cluster.master_port", "3306"},
    {"cluster.replication_user", "repl"},
    {"cluster.replication_password", ""},
    {"cluster.reconnect_interval", "10"},
    {"cluster.read_timeout", "30"},
    {"cluster.write_timeout", "30"},
    {"cluster.discovery_type", "static"},
    {"cluster.cluster_name", "brenvik_cluster"},
    {"cluster.heartbeat_interval", "5"},
    {"cluster.heartbeat_timeout", "15"},
    {"ha.enabled", "false"},
    {"ha.mode", "async"},
    {"ha.election_timeout", "30"},
    {"ha.failover_timeout", "60"},
    {"ha.auto_failover", "true"},
    {"ha.priority", "100"},
    {"ha.semi_sync_master_wait_for_slave_count", "1"},
    {"ha.semi_sync_master_timeout", "10"},
    {"ha.group_replication_single_primary_mode", "true"},
    {"ha.group_replication_consistency", "BEFORE_ON_PRIMARY_FAILOVER"},
    {"memory.buffer_pool_size", "128M"},
    {"memory.statement_memory_limit", "1G"},
    {"memory.statement_tmp_file_limit", "16G"},
    {"storage.auto_compact", "true"},
    {"storage.compact_min_dead_bytes", "16M"},
};

// Keys the file may set that have no file default.
constexpr std::string_view kKeysWithoutDefault[] = {
    "cluster.master_address",     "cluster.discovery_addrs",        "storage.lru_cache_capacity",
    "storage.enable_lru_cache",   "storage.cache_eviction_policy",
    "memory.server_memory_limit",
};

// Joins the keys of both tables for the CheckKnown call in ReadText. A new setting has to be
// entered in one of the tables as well as in its reader. The views point at string literals, so
// they outlive the vector.
std::vector<std::string_view> KnownKeys() {
  std::vector<std::string_view> keys;
  for (const auto& [key, value] : kFileDefaults) keys.push_back(key);
  for (std::string_view key : kKeysWithoutDefault) keys.push_back(key);
  return keys;
}

// Reads a whole number of seconds as a Duration. The bound is the largest count whose nanoseconds
// still fit in int64_t, 9223372036; one second more would overflow when scaled. It is tested
// before the conversion, on both signs.
Result<Duration> GetSeconds(const IniFile& ini, std::string_view key) {
  ASSIGN_OR_RETURN(int64_t seconds, ini.GetInt(key));
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  if (seconds > kMax || seconds < -kMax) {
    return Error(ini.KeyError(key, fmt::format("{} seconds is out of range", seconds)));
  }
  return std::chrono::seconds(seconds);
}

// Reads through int64_t so that values outside the target range can still be told apart. Without
// the test, 4294967296 would be cast to 0 and -1 to 4294967295.
Result<uint32_t> GetUint32(const IniFile& ini, std::string_view key) {
  ASSIGN_OR_RETURN(int64_t value, ini.GetInt(key));
  if (value < 0 || value > std::numeric_limits<uint32_t>::max()) {
    return Error(ini.KeyError(key, fmt::format("{} is not an unsigned 32-bit integer", value)));
  }
  return static_cast<uint32_t>(value);
}

// An integer within [min, max].
Result<int64_t> GetIntIn(const IniFile& ini, std::string_view key, int64_t min, int64_t max) {
  ASSIGN_OR_RETURN(int64_t value, ini.GetInt(key));
  if (value < min || value > max) {
    return Error(ini.KeyError(key, fmt::format("{} is not between {} and {}", value, min, max)));
  }
  return value;
}

// Reads a size with an optional K, M or G unit, so "2G" gives 2147483648. The message of ParseSize
// quotes the value but not the setting, so it is passed on through KeyError.
Result<int64_t> GetSize(const IniFile& ini, std::string_view key) {
  Result<int64_t> size = ParseSize(ini.GetString(key));
  if (!size) return Error(ini.KeyError(key, size.error().message()));
  return size;
}

// The result is a view into the caller's text and must not outlive it. The casts are needed
// because std::isspace is undefined for negative char values, which bytes above 127 can be. A text
// of blanks alone gives an empty view.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits at every comma and trims each piece; empty pieces stay.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // After a trailing comma start equals the size of the text, which substr accepts and answers
    // with an empty piece. So "a, b," gives "a", "b" and "", and an empty text gives one empty
    // piece.
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    out.emplace_back(TrimSpace(piece));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// A relative directory is taken from the executable's directory; it stays
// relative to the working directory when the executable cannot be found.
std::string ResolveAgainstExecutable(const std::string& dir) {
  // Only a leading '/' makes a path absolute. An empty text goes on to the steps below like a
  // relative one.
  if (!dir.empty() && dir.front() == '/') return dir;
  Result<std::string> exe = platform::ExecutablePath();
  if (!exe) return dir;
  return platform::JoinPath(platform::DirName(*exe), dir);
}

// Fills the top-level fields from the server and connection sections. Fields are assigned one by
// one, so an error leaves c half filled; ReadText then returns the error and drops the whole
// Config. The other readers work the same way.
Status ReadServer(const IniFile& ini, Config& c) {
  ASSIGN_OR_RETURN(c.port, ini.GetInt("server.port"));
  c.bind_address = ini.GetString("server.bind_address");
  c.data_dir = ResolveAgainstExecutable(ini.GetString("server.data_dir"));
  c.root_password = ini.GetString("server.root_password");
  c.default_cipher_key = ini.GetString("server.default_cipher_key");
  ASSIGN_OR_RETURN(c.max_connections, GetIntIn(ini, "connection.max_connections", 1, 100000));
  // Read into a plain integer first, because the range is tested in seconds: 1 up to 31536000,
  // which is 365 days. The conversion to a duration follows.
  ASSIGN_OR_RETURN(int64_t connect_timeout,
                   GetIntIn(ini, "connection.connect_timeout", 1, 31536000));
  c.connect_timeout = std::chrono::seconds(connect_timeout);
  // Zero is accepted here, unlike for the two settings above, whose lower bound is 1.
  ASSIGN_OR_RETURN(c.max_prepared_stmt_count,
                   GetIntIn(ini, "connection.max_prepared_stmt_count", 0, 4194304));
  return Status::OK();
}

// Fills the binlog section. The directory is resolved like data_dir, so the default "binlog" ends
// up beside the executable and not in the working directory, as long as the executable can be
// found.
Status ReadBinlog(const IniFile& ini, BinlogConfig& b) {
  ASSIGN_OR_RETURN(b.enabled, ini.GetBool("binlog.enabled"));
  b.log_dir = ResolveAgainstExecutable(ini.GetString("binlog.log_dir"));
  ASSIGN_OR_RETURN(b.server_id, GetUint32(ini, "binlog.server_id"));
  ASSIGN_OR_RETURN(b.sync_binlog, ini.GetInt("binlog.sync_binlog"));
  b.format = ini.GetString("binlog.binlog_format");
  ASSIGN_OR_RETURN(b.expire_logs_days, ini.GetInt("binlog.expire_logs_days"));
  ASSIGN_OR_RETURN(b.max_file_size, GetSize(ini, "binlog.max_file_size"));
  return Status::OK();
}

// Fills the cluster section. Text settings such as role and discovery_type are copied as they are;
// the booleans, numbers and durations are what can fail here.
Status ReadCluster(const IniFile& ini, ClusterConfig& c) {
  ASSIGN_OR_RETURN(c.enabled, ini.GetBool("cluster.enabled"));
  c.role = ini.GetString("cluster.role");
  c.master_address = ini.GetString("cluster.master_address");
  ASSIGN_OR_RETURN(c.master_port, ini.GetInt("cluster.master_port"));
  c.replication_user = ini.GetString("cluster.replication_user");
  c.replication_password = ini.GetString("cluster.replication_password");
  ASSIGN_OR_RETURN(c.reconnect_interval, GetSeconds(ini, "cluster.reconnect_interval"));
  ASSIGN_OR_RETURN(c.read_timeout, GetSeconds(ini, "cluster.read_timeout"));
  ASSIGN_OR_RETURN(c.write_timeout, GetSeconds(ini, "cluster.write_timeout"));
  c.discovery_type = ini.GetString("cluster.discovery_type");
  // An empty text has to be kept from SplitList, which would turn it into a list with one empty
  // address. When it is empty, discovery_addrs keeps the value that DefaultConfig gave it.
  if (std::string addrs = ini.GetString("cluster.discovery_addrs"); !addrs.empty()) {
    c.discovery_addrs = SplitList(addrs);
  }
  c.cluster_name = ini.GetString("cluster.cluster_name");
  ASSIGN_OR_RETURN(c.heartbeat_interval, GetSeconds(ini, "cluster.heartbeat_interval"));
  ASSIGN_OR_RETURN(c.heartbeat_timeout, GetSeconds(ini, "cluster.heartbeat_timeout"));
  return Status::OK();
}

// Fills the ha section. The three timeouts go through GetSeconds, so the file gives them in whole
// seconds; mode and consistency level are copied as text without a check.
Status ReadHA(const IniFile& ini, HAConfig& h) {
  ASSIGN_OR_RETURN(h.enabled, ini.GetBool("ha.enabled"));
  h.mode = ini.GetString("ha.mode");
  ASSIGN_OR_RETURN(h.election_timeout, GetSeconds(ini, "ha.election_timeout"));
  ASSIGN_OR_RETURN(h.failover_timeout, GetSeconds(ini, "ha.failover_timeout"));
  ASSIGN_OR_RETURN(h.auto_failover, ini.GetBool("ha.auto_failover"));
  ASSIGN_OR_RETURN(h.priority, ini.GetInt("ha.priority"));
  ASSIGN_OR_RETURN(h.semi_sync_master_wait_for_slave_count,
                   ini.GetInt("ha.semi_sync_master_wait_for_slave_count"));
  ASSIGN_OR_RETURN(h.semi_sync_master_timeout, GetSeconds(ini, "ha.semi_sync_master_timeout"));
  ASSIGN_OR_RETURN(h.group_replication_single_primary_mode,
                   ini.GetBool("ha.group_replication_single_primary_mode"));
  h.group_replication_consistency = ini.GetString("ha.group_replication_consistency");
  return Status::OK();
}

// Fills the memory and storage settings. buffer_pool_size has to be read before
// server_memory_limit, which is compared with it.
Status ReadStorage(const IniFile& ini, StorageConfig& s) {
  ASSIGN_OR_RETURN(s.buffer_pool_size, GetSize(ini, "memory.buffer_pool_size"));
  ASSIGN_OR_RETURN(s.statement_memory_limit, GetSize(ini, "memory.statement_memory_limit"));
  ASSIGN_OR_RETURN(s.statement_tmp_file_limit, GetSize(ini, "memory.statement_tmp_file_limit"));
  ASSIGN_OR_RETURN(s.auto_compact, ini.GetBool("storage.auto_compact"));
  ASSIGN_OR_RETURN(s.compact_min_dead_bytes, GetSize(ini, "storage.compact_min_dead_bytes"));
  if (ini.IsSet("memory.server_memory_limit")) {
    ASSIGN_OR_RETURN(s.server_memory_limit, GetSize(ini, "memory.server_memory_limit"));
    // Zero is exempt from the comparison. Any other limit must be larger than the pool: with a
    // pool of 128M (134217728) a limit of 128M is refused and 129M is accepted.
    if (s.server_memory_limit != 0 && s.server_memory_limit <= s.buffer_pool_size) {
      return Error(ini.KeyError("memory.server_memory_limit",
                                fmt::format("{} leaves nothing beside memory.buffer_pool_size ({})",
                                            s.server_memory_limit, s.buffer_pool_size)));
    }
  }
  // This key and the two after it have no file default. When the file does not set them, the
  // fields keep what DefaultConfig put there.
  if (ini.IsSet("storage.lru_cache_capacity")) {
    ASSIGN_OR_RETURN(s.lru_cache_capacity, ini.GetInt("storage.lru_cache_capacity"));
  }
  if (ini.IsSet("storage.enable_lru_cache")) {
    ASSIGN_OR_RETURN(s.enable_lru_cache, ini.GetBool("storage.enable_lru_cache"));
  }
  if (ini.IsSet("storage.cache_eviction_policy")) {
    s.cache_eviction_policy = ini.GetString("storage.cache_eviction_policy");
  }
  return Status::OK();
}

// Builds a Config from the text alone, without touching the file system for it or installing the
// result.
Result<Config> ReadText(std::string_view text) {
  ASSIGN_OR_RETURN(IniFile ini, IniFile::Parse(text));
  RETURN_IF_ERROR(ini.CheckKnown(KnownKeys()));
  // Comes before the readers, which fetch these keys without asking IsSet. The keys that are
  // tested with IsSet are absent from this table, so no default is entered for them here.
  for (const auto& [key, value] : kFileDefaults) ini.SetDefault(key, std::string(value));
  Config config = DefaultConfig();
  RETURN_IF_ERROR(ReadServer(ini, config));
  RETURN_IF_ERROR(ReadBinlog(ini, config.binlog));
  RETURN_IF_ERROR(ReadCluster(ini, config.cluster));
  RETURN_IF_ERROR(ReadHA(ini, config.ha));
  RETURN_IF_ERROR(ReadStorage(ini, config.storage));
  // The id is read once, from the binlog section, and kept in both places; it can be copied only
  // after ReadBinlog has run.
  config.server_id = config.binlog.server_id;
  return config;
}

Result<Config> ReadAll(const std::string& path) {
  ASSIGN_OR_RETURN(std::string text, platform::ReadFile(path));
  Result<Config> config = ReadText(text);
  // Errors in the text know the key but not the file, so the path is added here. A failure of
  // ReadFile is returned above as it came.
  if (!config) return Error(config.error().Wrap(path));
  return config;
}

}  // namespace

// Loads the file and makes it the current configuration. On failure SetConfig is not called, so a
// bad file does not replace the configuration in use. The caller also receives the Config that was
// installed.
Result<Config> LoadConfigFromFile(const std::string& path) {
  Result<Config> config = ReadAll(path);
  if (!config) return Error(config.error().Wrap("failed to read config file"));
  SetConfig(*config);
  return config;
}

}  // namespace brenvik::config
