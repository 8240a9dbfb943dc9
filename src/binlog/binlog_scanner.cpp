#include "binlog/binlog_scanner.h"

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/fs.h"

namespace brenvik::binlog {
namespace {

constexpr size_t kChunkSize = size_t{1} << 20;

// Positional reads through one buffer of up to a chunk. A walk over the
// headers of large events (multi-row statements carry hundreds of KiB each)
// would read nearly the whole file a chunk at a time only to look at 16
// bytes per event; so a refill that served one or two views makes the next
// one small, and refills that serve many views make it large again. The
// bytes a view gives are the same either way.
class ChunkReader {
 public:
  explicit ChunkReader(const platform::AppendFile& file) : file_(file) {}

  // Sets `*out` to the `length` bytes at `offset`; they stay valid until the
  // next call. REQUIRES: offset + length <= file size, length <= kChunkSize.
  common::Status View(uint64_t offset, size_t length, std::string_view* out) {
    if (offset < start_ || offset + length > start_ + buffer_.size()) {
      if (refills_ > 0) {
        window_ = views_ <= 2 ? std::max(kMinWindow, window_ / 4)
                              : views_ >= 8 ? std::min(kChunkSize, window_ * 2) : window_;
      }
      ASSIGN_OR_RETURN(buffer_, file_.ReadAt(offset, std::max(length, window_)));
      start_ = offset;
      ++refills_;
      views_ = 0;
      if (buffer_.size() < length) {
        return common::Status(common::ErrorKind::kIo,
                              "binlog file " + file_.path() + " shrank while it was read");
      }
    }
    ++views_;
    *out = std::string_view(buffer_).substr(offset - start_, length);
    return common::Status::OK();
  }

 private:
  static constexpr size_t kMinWindow = size_t{4} << 10;

  const platform::AppendFile& file_;
  std::string buffer_;
  uint64_t start_ = 0;
  size_t window_ = kChunkSize;
  uint64_t refills_ = 0;
  size_t views_ = 0;  // served from the current buffer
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

namespace {

// Whether a rows event's payload passes the CRC-32 of its last four bytes.
common::Result<bool> RowsPayloadReads(const platform::AppendFile& file, ChunkReader& reader,
                                      uint64_t at, uint32_t length) {
  if (length < 4) return false;
  std::string owned;
  std::string_view payload;
  if (length <= kChunkSize) {
    RETURN_IF_ERROR(reader.View(at, length, &payload));
  } else {
    ASSIGN_OR_RETURN(owned, file.ReadAt(at, length));
    if (owned.size() != length) return false;
    payload = owned;
  }
  const std::string_view body = payload.substr(0, length - 4);
  uint32_t stored = 0;
  for (size_t i = 4; i-- > 0;) stored = stored << 8 | static_cast<uint8_t>(payload[length - 4 + i]);
  return static_cast<uint32_t>(crc32_z(0L, reinterpret_cast<const Bytef*>(body.data()),
                                       body.size())) == stored;
}

}  // namespace

common::Result<BinlogScan> ScanBinlogFile(const platform::AppendFile& file, bool check_payloads) {
  const uint64_t size = file.size();
  ChunkReader reader(file);
  BinlogScan scan;
  // The transaction whose xid event was read and that is not whole yet.
  struct OpenTransaction {
    uint64_t xid = 0;
    uint64_t at = 0;
    bool in_group = false;
    // Its rows event's payload, when it has one (offset, length). Plain
    // fields: an optional inside the optional below trips g++ 12's
    // uninitialised-use warning in Release builds.
    bool has_rows = false;
    uint64_t rows_at = 0;
    uint32_t rows_length = 0;
  };
  auto committed = [&](const OpenTransaction& t) {
    scan.committed.push_back(t.xid);
    if (t.has_rows) scan.redo.push_back({t.xid, t.at, t.rows_at, t.rows_length});
  };
  std::optional<OpenTransaction> open;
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
        scan.zero_tail = true;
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
    const auto type = static_cast<BinlogEventType>(header.type);
    if (type == BinlogEventType::kXid) {
      std::string_view payload;
      std::optional<uint64_t> xid;
      if (header.payload_length == kXidPayloadSize) {
        RETURN_IF_ERROR(reader.View(offset + kEventHeaderSize, kXidPayloadSize, &payload));
        xid = DecodeXidPayload(payload);
      }
      // An xid event before the last one was whole: that one failed part way.
      open.reset();
      if (xid) open = OpenTransaction{.xid = *xid, .at = offset};
      if (xid) scan.max_xid = std::max(scan.max_xid, *xid);
      if (check_payloads) {
        if (xid && scan.unreadable_at) scan.transaction_after_unreadable = true;
        if (!xid && !scan.unreadable_at) {
          scan.unreadable_at = offset;
          scan.unreadable_what = "an xid event whose payload is not 8 bytes";
        }
      }
    } else if (type == BinlogEventType::kQuery && open.has_value()) {
      std::string_view text;
      if (header.payload_length <= 6) {
        RETURN_IF_ERROR(reader.View(offset + kEventHeaderSize, header.payload_length, &text));
      }
      if (!open->in_group && text == "BEGIN") {
        open->in_group = true;
      } else if (!open->in_group || text == "COMMIT") {
        committed(*open);
        open.reset();
      }
    } else if (type == BinlogEventType::kRows) {
      // Belongs to the transaction its xid event opened (it follows that
      // event directly); one elsewhere is no one's and is skipped.
      if (open.has_value()) {
        open->has_rows = true;
        open->rows_at = offset + kEventHeaderSize;
        open->rows_length = header.payload_length;
      }
      if (check_payloads && !scan.unreadable_at) {
        ASSIGN_OR_RETURN(bool reads, RowsPayloadReads(file, reader, offset + kEventHeaderSize,
                                                      header.payload_length));
        if (!reads) {
          scan.unreadable_at = offset + kEventHeaderSize;
          scan.unreadable_what = "the payload of a rows event fails its CRC";
        }
      }
    } else if (type == BinlogEventType::kCheckpoint) {
      std::string_view payload;
      if (header.payload_length == kCheckpointPayloadSize) {
        RETURN_IF_ERROR(reader.View(offset + kEventHeaderSize, kCheckpointPayloadSize, &payload));
        if (std::optional<uint64_t> covered = DecodeCheckpointPayload(payload)) {
          scan.checkpoint = *covered;
          std::erase_if(scan.redo, [&](const BinlogScan::Redo& r) { return r.at < *covered; });
        }
      }
    } else if (type != BinlogEventType::kQuery) {
      open.reset();  // a format description or rotation ends what was open
    }
    scan.last_type = type;
    ++scan.event_count;
    offset = end;
  }
  scan.valid_size = offset;
  if (open.has_value()) scan.unfinished_at = open->at;
  return scan;
}

namespace {

// The numbers of the log files in `dir`, ascending.
common::Result<std::vector<uint64_t>> FileNumbers(const std::string& dir) {
  auto names = platform::ListDir(dir);
  if (!names.has_value()) {
    return common::Error(names.error().Wrap("failed to list binlog directory"));
  }
  std::vector<uint64_t> numbers;
  for (const std::string& name : *names) {
    if (std::optional<uint64_t> n = ParseFileName(name)) numbers.push_back(*n);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace

common::Result<std::vector<BinlogRedo>> ReadBinlogRedo(const std::string& dir) {
  std::vector<BinlogRedo> out;
  if (!platform::Exists(dir)) return out;
  ASSIGN_OR_RETURN(std::vector<uint64_t> numbers, FileNumbers(dir));
  if (numbers.empty()) return out;
  const std::string path = platform::JoinPath(dir, GenerateFileName(numbers.back()));
  ASSIGN_OR_RETURN(platform::AppendFile file, platform::AppendFile::Open(path, kFileMode));
  ASSIGN_OR_RETURN(BinlogScan scan, ScanBinlogFile(file));
  for (const BinlogScan::Redo& r : scan.redo) {
    ASSIGN_OR_RETURN(std::string payload, file.ReadAt(r.rows_at, r.rows_length));
    if (payload.size() != r.rows_length) {
      return common::Error(common::ErrorKind::kIo,
                           "binlog file " + path + " shrank while it was read");
    }
    out.push_back({r.xid, path, r.rows_at, std::move(payload)});
  }
  return out;
}

common::Result<BinlogCommits> ReadBinlogCommits(const std::string& dir, size_t max_files) {
  BinlogCommits out;
  if (!platform::Exists(dir)) return out;
  ASSIGN_OR_RETURN(std::vector<uint64_t> numbers, FileNumbers(dir));
  const size_t from = numbers.size() > max_files ? numbers.size() - max_files : 0;
  for (size_t i = from; i < numbers.size(); ++i) {
    const std::string path = platform::JoinPath(dir, GenerateFileName(numbers[i]));
    ASSIGN_OR_RETURN(platform::AppendFile file, platform::AppendFile::Open(path, kFileMode));
    ASSIGN_OR_RETURN(BinlogScan scan, ScanBinlogFile(file));
    out.committed.insert(scan.committed.begin(), scan.committed.end());
    out.max_xid = std::max(out.max_xid, scan.max_xid);
  }
  return out;
}

}  // namespace brenvik::binlog
