#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

// Where the operators of a statement put what does not fit their share of
// memory: one directory inside the data directory (`#tmp`), made and
// emptied when the server starts, so that files a killed server left are
// gone after its restart. A statement's files are counted against its
// temporary-file bound (statement_tmp_file_limit) by a TempFiles.
namespace brenvik::sql::executor::spill {

// Makes `<data_dir>/#tmp` (metadata::kTempFilesDir, when missing) and removes everything in it, then
// sends every later temporary file there. Call once at start, before any
// session runs. Fails with the file system's error.
common::Status PrepareTempDirectory(const std::string& data_dir);

// The directory PrepareTempDirectory made; empty before it ran (operators
// then keep to memory and fail past their share as they did before files
// could be used).
const std::string& TempDirectory();

// The bound a session starts with (memory.statement_tmp_file_limit).
inline constexpr uint64_t kDefaultTempFileLimit = uint64_t{16} << 30;

// What one statement's temporary files hold on disk. Owned by one executor
// (reset when its outermost statement starts); not thread-safe.
class TempFiles {
 public:
  // `limit` in bytes; 0 leaves the statement's files unbounded.
  void Reset(uint64_t limit) {
    limit_ = limit;
    used_ = 0;
  }
  uint64_t limit() const { return limit_; }
  uint64_t used() const { return used_; }
  // Whether files can be made at all (PrepareTempDirectory ran).
  static bool Available() { return !TempDirectory().empty(); }

  // Counts `bytes` more written; past the limit fails (counting nothing)
  // with kTableFull "The table '<table>' is full".
  common::Status Take(uint64_t bytes, std::string_view table);
  void Give(uint64_t bytes) { used_ = bytes > used_ ? 0 : used_ - bytes; }

  // A path in the directory no other file of this process has had.
  static std::string NewPath();

 private:
  uint64_t limit_ = kDefaultTempFileLimit;
  uint64_t used_ = 0;
};

}  // namespace brenvik::sql::executor::spill
