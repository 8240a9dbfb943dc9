#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

// The server's configuration record, its built-in defaults, the reader of
// "config.ini" and the process-wide instance.
namespace brenvik::config {

using Duration = std::chrono::nanoseconds;

// Binary-log settings as read from the file. The binary log takes its
// directory, its file size and its files' age from here (expire_logs_days:
// files last changed longer ago are removed at start and at each rotation,
// 0 keeps them); the other keys are kept, not acted on.
struct BinlogConfig {
  bool enabled = false;
  std::string log_dir = "./binlog";
  int64_t max_file_size = 2147483648;  // bytes
  uint32_t server_id = 1;
  int64_t sync_binlog = 0;
  std::string format = "STATEMENT";
  int64_t expire_logs_days = 7;
};

// Replication settings. Kept, not acted on.
struct ClusterConfig {
  bool enabled = false;
  std::string role = "master";
  std::string master_address;
  int64_t master_port = 3306;
  std::string replication_user = "repl";
  std::string replication_password = "kwtz804";
  Duration reconnect_interval = std::chrono::seconds(10);
  Duration read_timeout = std::chrono::seconds(30);
  Duration write_timeout = std::chrono::seconds(30);
  std::string discovery_type = "static";
  std::vector<std::string> discovery_addrs;
  std::string cluster_name = "brenvik_cluster";
  Duration heartbeat_interval = std::chrono::seconds(5);
  Duration heartbeat_timeout = std::chrono::seconds(15);
};

// High-availability settings. Kept, not acted on.
struct HAConfig {
  bool enabled = false;
  std::string mode = "async";
  Duration election_timeout = std::chrono::seconds(30);
  Duration failover_timeout = std::chrono::seconds(60);
  bool auto_failover = true;
  int64_t priority = 100;
  int64_t semi_sync_master_wait_for_slave_count = 1;
  Duration semi_sync_master_timeout = std::chrono::seconds(10);
  bool group_replication_single_primary_mode = true;
  std::string group_replication_consistency = "BEFORE_ON_PRIMARY_FAILOVER";
};

// Storage settings. Kept, not acted on, but for the memory limits and
// compaction.
struct StorageConfig {
  std::string engine = "memory";
  int64_t page_size = 4096;
  int64_t buffer_pool_size = 134217728;  // bytes
  // What one statement's sorts, groupings, DISTINCT, UNION and join lookups
  // may hold (bytes; 0: no bound). Drives the statement_memory_limit
  // variable's default.
  int64_t statement_memory_limit = 1073741824;
  // What one statement's temporary files (sorts, groupings and sets past
  // statement_memory_limit) may hold on disk (bytes; 0: no bound). Drives
  // the statement_tmp_file_limit variable's default.
  int64_t statement_tmp_file_limit = int64_t{16} << 30;
  // Whether a table's data file is rewritten with its live rows in the
  // background once its dead row versions take more bytes than its live
  // rows and at least compact_min_dead_bytes.
  bool auto_compact = true;
  int64_t compact_min_dead_bytes = 16 << 20;
  // What all statements together may hold, the row caches' share
  // (buffer_pool_size) included (bytes; 0: no bound; -1: sized to the
  // machine at start, when memory.server_memory_limit is not set).
  int64_t server_memory_limit = -1;
  int64_t max_log_file_size = 134217728;  // bytes
  Duration checkpoint_interval = std::chrono::seconds(60);
  bool sync_log = true;
  int64_t lru_cache_capacity = 100000;
  bool enable_lru_cache = false;
  std::string cache_eviction_policy = "LRU";
};

// Log settings. Kept, not acted on (the logger writes to standard error).
struct LogConfig {
  std::string level = "info";
  std::string file_path = "./logs/brenvik.log";
  int64_t max_size = 100;
  int64_t max_backups = 3;
  int64_t max_age = 28;
  bool compress = true;
};

// The root password a first start gives root@% when config.ini sets none.
// Everyone who has read the README knows it, so while root keeps it a login
// with it is accepted from a loopback address only.
inline constexpr std::string_view kBuiltInRootPassword = "vemq";

// The configuration record. A plain value: copyable, not synchronised.
// The member initialisers are the built-in defaults (`DefaultConfig`).
struct Config {
  uint32_t server_id = 1;  // copy of binlog.server_id once the file is read
  std::string bind_address = "0.0.0.0";
  int64_t port = 3306;
  std::string data_dir = "./data";
  // Connections served at once; the next one is refused (ERR 1040).
  int64_t max_connections = 151;
  // Time a client has to complete its login before it is disconnected.
  Duration connect_timeout = std::chrono::seconds(10);
  // Statements prepared at once on the whole server (COM_STMT_PREPARE and
  // PREPARE); the next is refused (ERR 1461).
  int64_t max_prepared_stmt_count = 16382;
  BinlogConfig binlog;
  ClusterConfig cluster;
  HAConfig ha;
  StorageConfig storage;
  LogConfig log;
  // Initial password of the administrator account root@%, used only when
  // the accounts file holds no account. Never print or log it.
  std::string root_password{kBuiltInRootPassword};
  // Key of AES_ENCRYPT / AES_DECRYPT when their key argument is empty.
  std::string default_cipher_key = "quill_morph";

  const std::string& GetBindAddress() const { return bind_address; }
  int64_t GetPort() const { return port; }
  const std::string& GetDataDir() const { return data_dir; }
};

// Returns a new record holding the built-in defaults. Stores nothing.
Config DefaultConfig();

// Reads the INI file at `path` and returns the record it describes; keys the
// file lacks take their file defaults (which differ from the built-in ones
// for data_dir, log_dir, sync_binlog and replication_password). Relative
// data_dir and binlog.log_dir are joined to the running executable's
// directory when that can be found. On success the record also becomes the
// process-wide one (`SetConfig`).
// Fails, storing nothing, with "failed to read config file: <cause>" when the
// file is missing (kNotFound in the cause), unreadable or not INI, when a
// line is longer than the INI reader takes, or when a value does not convert
// to its key's kind (an integer key holding letters, a boolean that is not
// true/false/1/0/yes/no/on/off, an integer out of its field's range, a size
// that `ParseSize` refuses). The cause names the file, then the line and the
// key ("config.ini: line 3: ha.priority: not a 64-bit integer: \"high\"").
// A section or key the server does not know, or a key outside any section,
// fails too ("config.ini: line 4: server.prot: unknown key"): a misspelt key
// would otherwise run on its default.
// Section and key names are matched without regard to letter case; of a
// key given twice the last one holds.
// REQUIRES: no other thread uses the process-wide record (start-up only).
common::Result<Config> LoadConfigFromFile(const std::string& path);

// Parses a byte count: a decimal floating-point number and an optional
// suffix K, M or G (either case; 1024-based) right after it, white space at
// both ends trimmed. The product is truncated toward zero.
// Fails with kInvalidArgument "invalid size format: <text>" when the text is
// anything else (empty, another unit such as "1GB", characters after the
// number), and "size out of range: <text>" when the value is not finite or
// does not fit in a signed 64-bit integer.
common::Result<int64_t> ParseSize(std::string_view text);

// Returns the process-wide record: the one given to `SetConfig`, else the
// built-in defaults (set on the first call).
// Thread-safety: the record is replaced only at start-up, on the main thread,
// before any other thread exists; afterwards it is only read, so reads need
// no lock. The reference stays valid until the next `SetConfig`.
const Config& GetConfig();

// Makes `config` the process-wide record.
// REQUIRES: no other thread is running or holds a reference from `GetConfig`
// (start-up and single-threaded tests only).
void SetConfig(Config config);

}  // namespace brenvik::config
