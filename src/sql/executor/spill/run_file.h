#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "platform/append_file.h"
#include "sql/executor/spill/temp_files.h"
#include "sql/executor/statement_memory.h"

// One temporary file of records, written once from start to end and then
// read back in the order written: a sorted run of an external sort, or a
// partition of rows put aside. Each record is a length (LEB128) and its
// bytes. The file is removed, and its bytes given back to the statement's
// TempFiles, when the RunFile goes (a statement that ends, fails or is
// killed destroys its operators and so their files).
namespace brenvik::sql::executor::spill {

class RunFile {
 public:
  // Makes a new empty file in the temporary directory. `files` counts its
  // bytes and must outlive it; `table` names it in the error past the
  // bound. With `buffer` (which must outlive the file too) the write buffer
  // is counted there until the file is flushed; when `buffer` has no room
  // for it, the file writes a few KiB at a time, uncounted. Fails with the
  // file system's error.
  static common::Result<std::unique_ptr<RunFile>> Create(TempFiles* files, std::string table,
                                                         MemoryHold* buffer = nullptr);
  ~RunFile();
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  // Appends one record (buffered). Fails with kTableFull past the
  // statement's temporary-file bound, or the file system's error.
  common::Status Append(std::string_view record);
  // Writes what is buffered; call before reading. A buffer counted in a
  // hold goes back to it (what is appended later is written a few KiB at
  // a time).
  common::Status Flush();

  uint64_t records() const { return records_; }
  // Bytes written to the file (after Flush, all of them).
  uint64_t size() const { return file_.size(); }
  common::Result<std::string> ReadAt(uint64_t offset, size_t length) const {
    return file_.ReadAt(offset, length);
  }

 private:
  // Writes what is buffered, keeping the buffer.
  common::Status WriteOut();

  RunFile(TempFiles* files, std::string table, platform::AppendFile file)
      : files_(files), table_(std::move(table)), file_(std::move(file)) {}

  TempFiles* files_;
  std::string table_;
  platform::AppendFile file_;
  std::string buffer_;
  // Where the buffer is counted (null: nowhere), and what it counts there;
  // the buffer is written once it holds flush_at_ bytes.
  MemoryHold* buffer_hold_ = nullptr;
  size_t buffer_counted_ = 0;
  size_t flush_at_ = 0;
  uint64_t records_ = 0;
  uint64_t taken_ = 0;  // bytes counted in files_
};

// Reads the records of a flushed RunFile from its start, a block at a
// time. The file must outlive the reader and not grow while it reads.
class RunReader {
 public:
  explicit RunReader(const RunFile& file) : file_(&file) {}

  // The next record, viewed in the reader's buffer until the next call;
  // nullopt at the end. Fails with kCorruption for a record cut short, or
  // the file system's error.
  common::Result<std::optional<std::string_view>> Next();

 private:
  // Makes at least `n` bytes available from pos_; false at end of file.
  common::Result<bool> Fill(size_t n);

  const RunFile* file_;
  std::string block_;
  size_t pos_ = 0;          // in block_
  uint64_t file_pos_ = 0;   // where block_ ends in the file
};

}  // namespace brenvik::sql::executor::spill
