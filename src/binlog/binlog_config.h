#pragma once

#include <cstdint>
#include <string>

namespace brenvik::binlog {

// Files grow to at most this many bytes before the log moves to the next one.
inline constexpr int64_t kBinlogFileSize = 2147483648;

// The binary log's own settings. They are not the configuration file's
// binary-log section: the process-wide log runs with `DefaultBinlogConfig()`
// and that section's directory and file size.
struct BinlogConfig {
  bool enabled = true;
  std::string log_dir = "./binlog";
  // An event that would take the current file past this size first moves
  // the log to the next file.
  int64_t max_file_size = kBinlogFileSize;
  uint32_t server_id = 1;
  // Greater than 0: every event is on disk before its write returns.
  int64_t sync_binlog = 1;
  // Recorded for completeness; the log always writes statement events.
  std::string binlog_format = "STATEMENT";
};

// The built-in settings: enabled, "./binlog" (relative to the working
// directory), 2147483648-byte files, server id 1, sync after every event,
// "STATEMENT".
inline BinlogConfig DefaultBinlogConfig() { return BinlogConfig{}; }

}  // namespace brenvik::binlog
