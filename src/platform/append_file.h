#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace brenvik::platform {

// A file that grows only by appends (data files, logs), with positional reads.
//
// Owned by one object (a disk store, the binary log) which serialises its
// writers; `ReadAt` may run concurrently with itself. Move-only; closes the
// descriptor on destruction.
class AppendFile {
 public:
  // Opens (creating with `mode` when missing) `path` for appending and reading.
  static common::Result<AppendFile> Open(const std::string& path, unsigned mode = 0644);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Appends all of `data` at the end. On failure the file may hold a prefix
  // of `data`; callers detect such torn tails when they read.
  common::Status Append(std::string_view data);
  // Makes every appended byte durable (fdatasync).
  common::Status Sync();
  // Cuts the file to `size` bytes and syncs.
  common::Status Truncate(uint64_t size);
  // Cuts the file to `size` bytes without syncing: a later Sync makes the
  // new size durable.
  common::Status TruncateUnsynced(uint64_t size);
  // Reads up to `length` bytes at `offset`; a short result means end of file.
  common::Result<std::string> ReadAt(uint64_t offset, size_t length) const;

  // The current size in bytes (kept in memory, exact after Open).
  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  AppendFile(int fd, std::string path, uint64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}
  void CloseFd();

  int fd_ = -1;
  std::string path_;
  uint64_t size_ = 0;
};

}  // namespace brenvik::platform
