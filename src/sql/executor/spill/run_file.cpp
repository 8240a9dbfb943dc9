#include "sql/executor/spill/run_file.h"

#include "common/error_kind.h"
#include "platform/fs.h"

namespace brenvik::sql::executor::spill {

namespace {

// Written when the buffer holds this much; also the reader's block.
constexpr size_t kBlockBytes = 64 * 1024;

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

common::Result<std::unique_ptr<RunFile>> RunFile::Create(TempFiles* files, std::string table) {
  if (!TempFiles::Available()) {
    return common::Error(common::ErrorKind::kTableFull,
                         "The table '" + table + "' is full");
  }
  const std::string path = TempFiles::NewPath();
  ASSIGN_OR_RETURN(platform::AppendFile file, platform::AppendFile::Open(path, 0600));
  return std::unique_ptr<RunFile>(new RunFile(files, std::move(table), std::move(file)));
}

RunFile::~RunFile() {
  // Removal failing (the directory gone) leaves the file to the next start.
  (void)platform::RemoveFile(file_.path(), file_.path());
  if (files_ != nullptr) files_->Give(taken_);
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
  if (buffer_.size() >= kBlockBytes) return Flush();
  return {};
}

common::Status RunFile::Flush() {
  if (buffer_.empty()) return {};
  RETURN_IF_ERROR(file_.Append(buffer_));
  buffer_.clear();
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
