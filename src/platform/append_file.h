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
//
// A file synced after every append can keep written zeros ahead of its end
// (KeepZerosAhead): appends then overwrite blocks that are already part of
// the file, so its length does not change and a sync writes the appended
// data alone, without the file's length (one write to the disk instead of
// two). On disk such a file is its appended bytes followed by zeros; its
// reader must take zero bytes from a record boundary to the end for the end.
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
  // From now on, an append that would pass the file's length on disk first
  // extends the file by at least `chunk` zero bytes (written, not synced:
  // the next Sync writes them and the new length once) and then writes in
  // place (when the zeros do not fit, a full disk, the append
  // still goes in and grows the file as a plain one does). The zeros are not part of size() and not read by
  // ReadAt. Call once, before the first append; `chunk` > 0.
  common::Status KeepZerosAhead(uint64_t chunk);
  // Cuts the zeros kept ahead of the end off the file and syncs, so that
  // the file on disk is exactly its appended bytes (a clean close). A later
  // append extends it again.
  common::Status TrimZerosAhead();
  // Makes every appended byte durable (fdatasync).
  common::Status Sync();
  // Cuts the file to `size` bytes and syncs (the zeros kept ahead go too).
  common::Status Truncate(uint64_t size);
  // Cuts the file to `size` bytes without syncing: a later Sync makes the
  // new size durable.
  common::Status TruncateUnsynced(uint64_t size);
  // Reads up to `length` bytes at `offset`; a short result means end of file.
  common::Result<std::string> ReadAt(uint64_t offset, size_t length) const;
  // The same into `*out`, whose room is reused: a reader going through a
  // file in windows of one size touches no fresh memory per window.
  common::Status ReadAt(uint64_t offset, size_t length, std::string* out) const;

  // Asks the system to bring [offset, offset + length) into memory ahead of
  // the reads that will want it (a hint: it may not, and nothing fails).
  void AdviseWillRead(uint64_t offset, uint64_t length) const;

  // The current size in bytes (kept in memory, exact after Open): the
  // appended bytes, without the zeros kept ahead.
  uint64_t size() const { return size_; }
  // The file's length on disk: size() plus the zeros kept ahead.
  uint64_t length_on_disk() const { return on_disk_; }
  const std::string& path() const { return path_; }

 private:
  AppendFile(int fd, std::string path, uint64_t size)
      : fd_(fd), path_(std::move(path)), size_(size), on_disk_(size) {}
  void CloseFd();
  // Writes zeros from the file's length on disk until it holds `end`
  // bytes, rounded up to the chunk (not synced).
  common::Status ExtendWithZeros(uint64_t end);

  int fd_ = -1;
  std::string path_;
  uint64_t size_ = 0;
  uint64_t on_disk_ = 0;
  // KeepZerosAhead's chunk; 0 while appends go to the end of the file.
  uint64_t zero_chunk_ = 0;
};

}  // namespace brenvik::platform
