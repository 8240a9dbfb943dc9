#include "binlog/binlog_scanner.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

#include "platform/fs.h"
#include "platform/mutex.h"
#include "platform/processors.h"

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
      RETURN_IF_ERROR(file_.ReadAt(offset, std::max(length, window_), &buffer_));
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

// A rows event's payload to check: its offset and length.
struct PayloadRange {
  uint64_t at = 0;
  uint32_t length = 0;
};

// Whether `payload` passes the CRC-32 of its last four bytes.
bool PassesCrc(std::string_view payload) {
  if (payload.size() < 4) return false;
  const std::string_view body = payload.substr(0, payload.size() - 4);
  uint32_t stored = 0;
  for (size_t i = 4; i-- > 0;) {
    stored = stored << 8 | static_cast<uint8_t>(payload[payload.size() - 4 + i]);
  }
  return static_cast<uint32_t>(crc32_z(0L, reinterpret_cast<const Bytef*>(body.data()),
                                       body.size())) == stored;
}

// The index of the first of `ranges[from, to)` (ascending offsets) whose
// payload fails its CRC, or `to`. Reads runs of nearby payloads with one
// read of up to a window each.
common::Result<size_t> FirstFailingPayload(const platform::AppendFile& file,
                                           const std::vector<PayloadRange>& ranges, size_t from,
                                           size_t to) {
  constexpr size_t kWindow = size_t{4} << 20;
  std::string buffer;
  uint64_t start = 0;
  for (size_t i = from; i < to; ++i) {
    const PayloadRange& r = ranges[i];
    if (r.length < 4) return i;
    if (r.at < start || r.at + r.length > start + buffer.size()) {
      // As far as the window reaches, up to the end of the last payload that fits.
      size_t length = r.length;
      for (size_t j = i + 1; j < to && ranges[j].at + ranges[j].length - r.at <= kWindow; ++j) {
        length = static_cast<size_t>(ranges[j].at + ranges[j].length - r.at);
      }
      RETURN_IF_ERROR(file.ReadAt(r.at, length, &buffer));
      start = r.at;
      if (buffer.size() < r.length) return i;  // cut short: it does not read
    }
    if (!PassesCrc(std::string_view(buffer).substr(r.at - start, r.length))) return i;
  }
  return to;
}

// The index of the first range whose payload fails its CRC, or
// ranges.size(). Large amounts are checked by several threads, each over a
// run of ranges with about the same number of bytes.
common::Result<size_t> FirstFailingPayload(const platform::AppendFile& file,
                                           const std::vector<PayloadRange>& ranges) {
  constexpr uint64_t kBytesPerThread = uint64_t{16} << 20;
  constexpr size_t kMaxThreads = 8;
  uint64_t total = 0;
  for (const PayloadRange& r : ranges) total += r.length;
  const size_t threads = static_cast<size_t>(std::min<uint64_t>(
      {std::max<uint64_t>(1, total / kBytesPerThread), kMaxThreads,
       std::max<size_t>(1, platform::ProcessorCount())}));
  if (threads <= 1) return FirstFailingPayload(file, ranges, 0, ranges.size());
  // Cut points: each part ends once it holds its share of the bytes.
  std::vector<size_t> bounds{0};
  uint64_t sum = 0;
  for (size_t i = 0; i < ranges.size() && bounds.size() < threads; ++i) {
    sum += ranges[i].length;
    if (sum >= total / threads * bounds.size()) bounds.push_back(i + 1);
  }
  bounds.push_back(ranges.size());
  const size_t parts = bounds.size() - 1;
  std::vector<common::Result<size_t>> found(parts, size_t{0});
  std::vector<std::thread> helpers;
  size_t run_here = 0;
  for (size_t k = 1; k < parts; ++k) {
    try {
      helpers.emplace_back([&, k] { found[k] = FirstFailingPayload(file, ranges, bounds[k], bounds[k + 1]); });
    } catch (const std::system_error&) {
      run_here = k;  // no thread to be had: this thread checks the rest
      break;
    }
  }
  found[0] = FirstFailingPayload(file, ranges, bounds[0], bounds[1]);
  if (run_here > 0) {
    for (size_t k = run_here; k < parts; ++k) {
      found[k] = FirstFailingPayload(file, ranges, bounds[k], bounds[k + 1]);
    }
  }
  for (std::thread& t : helpers) t.join();
  for (size_t k = 0; k < parts; ++k) {
    if (!found[k].has_value()) return common::Error(found[k].error());
    if (*found[k] < bounds[k + 1]) return *found[k];
  }
  return ranges.size();
}

}  // namespace

namespace {

// A walk over a file's events, stopped at its end: carried on over the
// bytes appended since when it ended after a whole event.
struct Walk {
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
  BinlogScan scan;
  std::optional<OpenTransaction> open;
  uint64_t offset = 0;
  // Whether every rows payload the walk passed was checked.
  bool checked = true;
  // The offset of the last xid event that reads.
  std::optional<uint64_t> last_xid_at;
};

// While it lives, a thread asks for the bytes of a file from an offset on
// to be read into memory ahead, a slice at a time: a walk that reads every
// payload then finds a file that was not in memory coming in as one
// sequential read, instead of waiting on each header's read in turn.
class ReadAhead {
 public:
  ReadAhead(const platform::AppendFile& file, uint64_t from) {
    constexpr uint64_t kWorthIt = uint64_t{64} << 20;
    const uint64_t size = file.size();
    if (from >= size || size - from < kWorthIt) return;
    try {
      thread_ = std::thread([this, &file, from, size] {
        constexpr uint64_t kSlice = uint64_t{32} << 20;
        for (uint64_t at = from; at < size && !stop_.load(std::memory_order_relaxed);
             at += kSlice) {
          file.AdviseWillRead(at, std::min(kSlice, size - at));
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the walk reads as it goes.
    }
  }
  ~ReadAhead() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Walks `file` from `walk->offset` to its end and fills `walk->scan` in.
// With `check_payloads` the rows payloads passed (those before the first
// xid event that does not read) are checked once the walk is done.
common::Status Continue(const platform::AppendFile& file, bool check_payloads, Walk* walk) {
  const uint64_t size = file.size();
  ChunkReader reader(file);
  BinlogScan& scan = walk->scan;
  std::optional<Walk::OpenTransaction>& open = walk->open;
  using OpenTransaction = Walk::OpenTransaction;
  auto committed = [&](const OpenTransaction& t) {
    scan.committed.push_back(t.xid);
    if (t.has_rows) scan.redo.push_back({t.xid, t.at, t.rows_at, t.rows_length});
  };
  std::vector<PayloadRange> payloads;
  std::optional<uint64_t>& last_xid_at = walk->last_xid_at;
  if (!check_payloads) walk->checked = false;
  uint64_t offset = walk->offset;
  std::optional<ReadAhead> ahead;
  if (check_payloads) ahead.emplace(file, offset);
  scan.tail = BinlogScan::Tail::kClean;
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
        if (xid) last_xid_at = offset;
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
        payloads.push_back({offset + kEventHeaderSize, header.payload_length});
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
  walk->offset = offset;
  scan.valid_size = offset;
  scan.unfinished_at.reset();
  if (open.has_value()) scan.unfinished_at = open->at;
  if (check_payloads) {
    // Every payload checked lies before an xid event that does not read,
    // so a failing one is the first thing that does not read.
    ASSIGN_OR_RETURN(size_t failing, FirstFailingPayload(file, payloads));
    if (failing < payloads.size()) {
      scan.unreadable_at = payloads[failing].at;
      scan.unreadable_what = "the payload of a rows event fails its CRC";
    }
    scan.transaction_after_unreadable =
        scan.unreadable_at && last_xid_at && *last_xid_at > *scan.unreadable_at;
  }
  return common::Status::OK();
}

struct MemoizedWalk {
  uint64_t size = 0;
  Walk walk;
};

struct ScanMemo {
  platform::Mutex mu;
  bool active GUARDED_BY(mu) = false;
  std::map<std::string, MemoizedWalk> walks GUARDED_BY(mu);
};

ScanMemo& Memo() {
  static ScanMemo* memo = new ScanMemo;
  return *memo;
}

}  // namespace

StartScanMemo::StartScanMemo() {
  ScanMemo& memo = Memo();
  platform::MutexLock lock(memo.mu);
  memo.active = true;
  memo.walks.clear();
}

StartScanMemo::~StartScanMemo() {
  ScanMemo& memo = Memo();
  platform::MutexLock lock(memo.mu);
  memo.active = false;
  memo.walks.clear();
}

void ForgetBinlogScans() {
  ScanMemo& memo = Memo();
  platform::MutexLock lock(memo.mu);
  memo.walks.clear();
}

void BinlogFileCutTo(const std::string& path, uint64_t size) {
  ScanMemo& memo = Memo();
  platform::MutexLock lock(memo.mu);
  auto it = memo.walks.find(path);
  if (it == memo.walks.end()) return;
  Walk& walk = it->second.walk;
  if (walk.scan.tail != BinlogScan::Tail::kTorn || walk.offset != size) {
    memo.walks.erase(it);
    return;
  }
  // The walk stopped at the torn bytes, which go: the events before them
  // are the file's, whole.
  walk.scan.tail = BinlogScan::Tail::kClean;
  walk.scan.zero_tail = false;
  it->second.size = size;
}

common::Result<BinlogScan> ScanBinlogFile(const platform::AppendFile& file, bool check_payloads) {
  ScanMemo& memo = Memo();
  Walk walk;
  {
    platform::MutexLock lock(memo.mu);
    if (memo.active) {
      auto it = memo.walks.find(file.path());
      if (it != memo.walks.end() && (it->second.walk.checked || !check_payloads)) {
        const MemoizedWalk& m = it->second;
        if (m.size == file.size()) return m.walk.scan;
        // The log appends to its newest file once it is open (and keeps
        // zeros ahead of the end): the walk goes on from where it ended
        // after a whole event, as a walk from the start would pass there.
        if (m.size < file.size() && m.walk.scan.tail == BinlogScan::Tail::kClean) walk = m.walk;
      }
    }
  }
  RETURN_IF_ERROR(Continue(file, check_payloads, &walk));
  platform::MutexLock lock(memo.mu);
  if (memo.active) memo.walks[file.path()] = MemoizedWalk{file.size(), walk};
  return std::move(walk.scan);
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
