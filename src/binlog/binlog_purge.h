#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

// Keeping the binary log's directory bounded: listing its files, and
// removing the oldest ones on request (PURGE BINARY LOGS) or once they are
// older than the configured age. Only whole files are removed, oldest
// first, and never one start-up recovery reads (docs/formats/binlog.md,
// "Removing old files").
namespace brenvik::binlog {

// One file of the log.
struct BinlogFileInfo {
  uint64_t number = 0;
  std::string name;           // without directory
  int64_t size = 0;           // bytes
  int64_t modified_unix = 0;  // the file's last change, Unix seconds
};

// The files of the log in `dir` (only names of the log's own form), oldest
// first. A missing directory holds none. Fails when the directory cannot be
// listed; a file that vanishes while it is listed is left out.
common::Result<std::vector<BinlogFileInfo>> ListBinlogFiles(const std::string& dir);

// How many of the newest files start-up recovery reads (the transaction ids
// of the newest two: a transaction logged just before a rotation may still
// lack its end in the undo journal when the process stops). None of them
// is ever removed.
inline constexpr size_t kFilesRecoveryReads = 2;

struct PurgeOutcome {
  size_t removed = 0;
  // Files the request covered that were kept because recovery reads them.
  size_t kept_for_recovery = 0;
};

// Removes the files older than the file named `name`: fails with
// kLogNotInIndex "Target log not found in binlog index" when the log holds
// no file of that name, removing nothing. The newest kFilesRecoveryReads
// files stay whatever is named. A removal that fails stops the purge with
// kCantDeleteFile; the files removed before it stay removed.
common::Result<PurgeOutcome> PurgeBinlogTo(const std::string& dir, std::string_view name);

// Removes, oldest first, the files last changed before `unix_seconds`,
// stopping at the first one that is not (so the log stays one unbroken
// run of numbers), and keeping the newest kFilesRecoveryReads.
common::Result<PurgeOutcome> PurgeBinlogBefore(const std::string& dir, int64_t unix_seconds);

// The automatic expiry: `expire_seconds` > 0 purges the files last changed
// more than that long ago, as PurgeBinlogBefore; 0 or less keeps every
// file. Set once at start-up, before the first rotation can run
// PurgeExpiredBinlogs.
void SetBinlogExpiry(std::string dir, int64_t expire_seconds);
// Purges the expired files of the directory SetBinlogExpiry named; OK doing
// nothing without one. Failures are returned (the callers log them: an
// expiry that cannot remove a file must not fail a write).
common::Status PurgeExpiredBinlogs();

// Parses the datetime text of PURGE BINARY LOGS BEFORE ('YYYY-MM-DD
// HH:MM:SS', the time part or its seconds optional, a fraction ignored) as
// the server's local time; nullopt for any other text.
std::optional<int64_t> ParsePurgeDatetime(std::string_view text);

}  // namespace brenvik::binlog
