#include "binlog/binlog_scanner.h"

#include <algorithm>
#include <string>

namespace brenvik::binlog {
namespace {

constexpr size_t kChunkSize = size_t{1} << 20;

// Positional reads through one chunk-sized buffer.
class ChunkReader {
 public:
  explicit ChunkReader(const platform::AppendFile& file) : file_(file) {}

  // Sets `*out` to the `length` bytes at `offset`; they stay valid until the
  // next call. REQUIRES: offset + length <= file size, length <= kChunkSize.
  common::Status View(uint64_t offset, size_t length, std::string_view* out) {
    if (offset < start_ || offset + length > start_ + buffer_.size()) {
      ASSIGN_OR_RETURN(buffer_, file_.ReadAt(offset, kChunkSize));
      start_ = offset;
      if (buffer_.size() < length) {
        return common::Status(common::ErrorKind::kIo,
                              "binlog file " + file_.path() + " shrank while it was read");
      }
    }
    *out = std::string_view(buffer_).substr(offset - start_, length);
    return common::Status::OK();
  }

 private:
  const platform::AppendFile& file_;
  std::string buffer_;
  uint64_t start_ = 0;
};

// True when every byte in [offset, end) is zero.
common::Result<bool> AllZeroFrom(ChunkReader& reader, uint64_t offset, uint64_t end) {
  while (offset < end) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunkSize, end - offset));
    std::string_view bytes;
    RETURN_IF_ERROR(reader.View(offset, n, &bytes));
    if (bytes.find_first_not_of('\0') != std::string_view::npos) return false;
    offset += n;
  }
  return true;
}

}  // namespace

common::Result<BinlogScan> ScanBinlogFile(const platform::AppendFile& file) {
  const uint64_t size = file.size();
  ChunkReader reader(file);
  BinlogScan scan;
  uint64_t offset = 0;
  while (offset < size) {
    if (size - offset < kEventHeaderSize) {
      scan.tail = BinlogScan::Tail::kTorn;
      break;
    }
    std::string_view bytes;
    RETURN_IF_ERROR(reader.View(offset, kEventHeaderSize, &bytes));
    if (bytes.find_first_not_of('\0') == std::string_view::npos) {
      ASSIGN_OR_RETURN(bool zero_tail, AllZeroFrom(reader, offset, size));
      if (zero_tail) {
        scan.tail = BinlogScan::Tail::kTorn;
        break;
      }
    }
    EventHeader header = DecodeEventHeader(bytes);
    if (!IsKnownEventType(header.type)) {
      scan.tail = BinlogScan::Tail::kUndecodable;
      break;
    }
    uint64_t end = offset + kEventHeaderSize + header.payload_length;
    if (end > size) {
      scan.tail = BinlogScan::Tail::kTorn;
      break;
    }
    scan.last_type = static_cast<BinlogEventType>(header.type);
    ++scan.event_count;
    offset = end;
  }
  scan.valid_size = offset;
  return scan;
}

}  // namespace brenvik::binlog
