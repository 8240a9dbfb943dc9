#include "sql/executor/spill/run_file.h"

#include <algorithm>

#include "common/error_kind.h"
#include "platform/fs.h"

namespace brenvik::sql::executor::spill {

namespace {

// Written when the buffer holds this much; also the reader's block.
constexpr size_t kBlockBytes = 64 * 1024;
// The least buffer worth counting in a share.
constexpr size_t kLeastBuffer = 4 * 1024;

void PutLength(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

common::Status CutShort() {
  return common::Status(common::ErrorKind::kCorruption, "temporary file record cut short");
}

}  // namespace

common::Result<std::unique_ptr<RunFile>> RunFile::Create(TempFiles* files, std::string table,
                                                   MemoryHold* buffer) {
  if (!TempFiles::Available()) {
    return common::Error(common::ErrorKind::kTableFull,
                         "The table '" + table + "' is full");
  }
  const std::string path = TempFiles::NewPath();
  ASSIGN_OR_RETURN(platform::AppendFile file, platform::AppendFile::Open(path, 0600));
  std::unique_ptr<RunFile> run(new RunFile(files, std::move(table), std::move(file)));
  run->flush_at_ = kBlockBytes;
  if (buffer != nullptr) {
    // An operator with many files open at once (a join's partitions) must
    // not hold a block per file beyond its share: a buffer takes at most an
    // eighth of what the share has left, and with less than kLeastBuffer
    // of it the file writes every kLeastBuffer bytes, uncounted (a join's
    // 34 files hold 136 KiB so, within the kRunFloorBytes an operator may
    // pass its share by).
    run->buffer_hold_ = buffer;
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(kBlockBytes, buffer->room() / 8));
    if (bytes >= kLeastBuffer && buffer->Add(bytes).ok()) {
      run->buffer_counted_ = bytes;
      run->flush_at_ = bytes;
    } else {
      run->flush_at_ = kLeastBuffer;
    }
  }
  return run;
}

RunFile::~RunFile() {
  // Removal failing (the directory gone) leaves the file to the next start.
  (void)platform::RemoveFile(file_.path(), file_.path());
  if (files_ != nullptr) files_->Give(taken_);
  if (buffer_hold_ != nullptr) buffer_hold_->Remove(buffer_counted_);
}

common::Status RunFile::Append(std::string_view record) {
  const size_t before = buffer_.size();
  PutLength(buffer_, record.size());
  const uint64_t bytes = buffer_.size() - before + record.size();
  if (files_ != nullptr) {
    if (common::Status st = files_->Take(bytes, table_); !st.ok()) {
      buffer_.resize(before);
      return st;
    }
    taken_ += bytes;
  }
  buffer_.append(record);
  ++records_;
  if (buffer_.size() >= flush_at_) return WriteOut();
  return {};
}

common::Status RunFile::WriteOut() {
  if (buffer_.empty()) return {};
  RETURN_IF_ERROR(file_.Append(buffer_));
  buffer_.clear();
  // A buffer the hold had no room for keeps no more than its least room
  // (a record past it made it grow).
  if (buffer_hold_ != nullptr && buffer_counted_ == 0 && buffer_.capacity() > 2 * kLeastBuffer) {
    buffer_.shrink_to_fit();
  }
  return {};
}

common::Status RunFile::Flush() {
  RETURN_IF_ERROR(WriteOut());
  if (buffer_hold_ != nullptr && buffer_counted_ != 0) {
    // Written whole (records after this go through the least buffer): the
    // buffer's room goes back to the share.
    buffer_.clear();
    buffer_.shrink_to_fit();
    buffer_hold_->Remove(buffer_counted_);
    buffer_counted_ = 0;
    flush_at_ = kLeastBuffer;
  }
  return {};
}

common::Result<bool> RunReader::Fill(size_t n) {
  if (block_.size() - pos_ >= n) return true;
  block_.erase(0, pos_);
  pos_ = 0;
  while (block_.size() < n) {
    if (file_pos_ >= file_->size()) return false;
    const size_t want = std::max(kBlockBytes, n - block_.size());
    ASSIGN_OR_RETURN(std::string more, file_->ReadAt(file_pos_, want));
    if (more.empty()) return false;
    file_pos_ += more.size();
    block_.append(more);
  }
  return true;
}

common::Result<std::optional<std::string_view>> RunReader::Next() {
  uint64_t length = 0;
  int shift = 0;
  for (size_t i = 0;; ++i) {
    ASSIGN_OR_RETURN(bool more, Fill(i + 1));
    if (!more) {
      if (i == 0) return std::optional<std::string_view>();
      return common::Error(CutShort());
    }
    const auto byte = static_cast<unsigned char>(block_[pos_ + i]);
    if (shift > 63) return common::Error(CutShort());
    length |= static_cast<uint64_t>(byte & 0x7F) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) {
      pos_ += i + 1;
      break;
    }
  }
  ASSIGN_OR_RETURN(bool whole, Fill(static_cast<size_t>(length)));
  if (!whole) return common::Error(CutShort());
  std::string_view record(block_.data() + pos_, static_cast<size_t>(length));
  pos_ += static_cast<size_t>(length);
  return std::optional<std::string_view>(record);
}

}  // namespace brenvik::sql::executor::spill
