/*
 * Keeps the process's one temporary directory, hands out file names in it and counts a statement's
 * bytes against its limit.
 */
#include "sql/executor/spill/temp_files.h"

#include <fmt/format.h>

#include <atomic>

#include "common/error_kind.h"
#include "metadata/names.h"
#include "platform/fs.h"

namespace brenvik::sql::executor::spill {

namespace {

// Set once at start, before any session reads it.
std::string& Directory() {
  static std::string dir;
  return dir;
}

std::atomic<uint64_t> next_file{0};

}  // namespace

common::Status PrepareTempDirectory(const std::string& data_dir) {
  const std::string dir = platform::JoinPath(data_dir, metadata::kTempFilesDir);
  RETURN_IF_ERROR(platform::MakeDirs(dir, 0700));
  ASSIGN_OR_RETURN(std::vector<std::string> names, platform::ListDir(dir));
  // Directory() is set only after this succeeds, so a failed start leaves TempFiles::Available()
  // false.
  for (const std::string& name : names) {
    RETURN_IF_ERROR(platform::RemoveAll(platform::JoinPath(dir, name)));
  }
  Directory() = dir;
  return {};
}

const std::string& TempDirectory() { return Directory(); }

common::Status TempFiles::Take(uint64_t bytes, std::string_view table) {
  // Reaching the limit exactly is allowed: with 90 of 100 used, 10 more pass, while 11 fail and
  // used_ stays 90.
  if (limit_ == 0 || used_ + bytes <= limit_) {
    used_ += bytes;
    return {};
  }
  return common::Status(common::ErrorKind::kTableFull,
                        fmt::format("The table '{}' is full", table));
}

std::string TempFiles::NewPath() {
  // The atomic increment gives concurrent sessions different numbers.
  return platform::JoinPath(
      Directory(), fmt::format("spill-{}", next_file.fetch_add(1)));
}

}  // namespace brenvik::sql::executor::spill
