#include "binlog/start_check.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "binlog/binlog_format.h"
#include "binlog/binlog_scanner.h"
#include "platform/append_file.h"
#include "platform/fs.h"

namespace brenvik::binlog {
namespace {

using common::ErrorKind;
using common::Result;
using common::Status;

constexpr std::string_view kRecordMagic = "BVCK";
constexpr size_t kRecordSize = 24;

void PutLe(std::string* out, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t GetLe(std::string_view in, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<uint8_t>(in[at + i]);
  return v;
}

uint32_t Crc(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32_z(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

Status Damaged(const std::string& path, uint64_t at, std::string_view what) {
  return Status(ErrorKind::kCorruption,
                fmt::format("the binary log {} is damaged at byte {}: {}", path, at, what));
}

// Whether a run of whole events of known types starts at `at` and reaches
// the end of the file (or zero bytes running to it): events a crash did
// not stop, past bytes that do not read.
Result<bool> EventsRunToTheEnd(const platform::AppendFile& file, const std::string& bytes,
                               uint64_t base, uint64_t at) {
  const uint64_t size = file.size();
  uint64_t events = 0;
  while (at < size) {
    if (size - at < kEventHeaderSize) return false;
    const std::string_view header_bytes =
        std::string_view(bytes).substr(static_cast<size_t>(at - base), kEventHeaderSize);
    if (header_bytes.find_first_not_of('\0') == std::string_view::npos) {
      const std::string_view rest = std::string_view(bytes).substr(static_cast<size_t>(at - base));
      return events > 0 && rest.find_first_not_of('\0') == std::string_view::npos;
    }
    const EventHeader header = DecodeEventHeader(header_bytes);
    if (!IsKnownEventType(header.type)) return false;
    const uint64_t end = at + kEventHeaderSize + header.payload_length;
    if (end > size) return false;
    ++events;
    at = end;
  }
  return events > 0;
}

// The offset past `from` where whole events resume and run to the end of
// the file, if any. Reads the bytes from `from` to the end: what follows a
// stop is a torn event (small) unless it is damage.
Result<std::optional<uint64_t>> FindEventsAfter(const platform::AppendFile& file, uint64_t from) {
  const uint64_t size = file.size();
  if (from >= size) return std::optional<uint64_t>();
  // More than any torn event leaves (a unit is one append, at most the
  // largest statement): damage, wherever the events resume.
  constexpr uint64_t kLargestTornEnd = uint64_t{1} << 30;
  if (size - from > kLargestTornEnd) return std::optional<uint64_t>(size);
  ASSIGN_OR_RETURN(std::string bytes, file.ReadAt(from, static_cast<size_t>(size - from)));
  if (bytes.find_first_not_of('\0') == std::string::npos) return std::optional<uint64_t>();
  for (uint64_t at = from + 1; at + kEventHeaderSize <= size; ++at) {
    ASSIGN_OR_RETURN(bool runs, EventsRunToTheEnd(file, bytes, from, at));
    if (runs) return std::optional<uint64_t>(at);
  }
  return std::optional<uint64_t>();
}

}  // namespace

std::string EncodeCheckpointRecord(const CheckpointRecord& record) {
  std::string out(kRecordMagic);
  PutLe(&out, record.file, 8);
  PutLe(&out, record.offset, 8);
  PutLe(&out, Crc(out), 4);
  return out;
}

std::optional<CheckpointRecord> DecodeCheckpointRecord(std::string_view bytes) {
  if (bytes.size() != kRecordSize || bytes.substr(0, kRecordMagic.size()) != kRecordMagic) {
    return std::nullopt;
  }
  if (Crc(bytes.substr(0, kRecordSize - 4)) != GetLe(bytes, kRecordSize - 4, 4)) {
    return std::nullopt;
  }
  return CheckpointRecord{GetLe(bytes, 4, 8), GetLe(bytes, 12, 8)};
}

Status WriteCheckpointRecord(const std::string& dir, const CheckpointRecord& record, bool sync) {
  const std::string path = platform::JoinPath(dir, std::string(kCheckpointRecordName));
  const std::string bytes = EncodeCheckpointRecord(record);
  if (sync) return platform::WriteFileAtomic(path, bytes, kFileMode);
  // In place and unsynced: the background passes write it several times a
  // second, and a sync of it (or a cut and a rewrite, which changes its
  // blocks) would put a disk flush beside the commits' own each time.
  return platform::OverwriteFile(path, bytes, kFileMode);
}

Status CheckNewestFile(const std::string& dir) {
  if (!platform::Exists(dir)) return Status::OK();
  std::optional<CheckpointRecord> record;
  const std::string record_path = platform::JoinPath(dir, std::string(kCheckpointRecordName));
  if (Result<std::string> bytes = platform::ReadFile(record_path); bytes.has_value()) {
    record = DecodeCheckpointRecord(*bytes);
  }
  ASSIGN_OR_RETURN(std::vector<std::string> names, platform::ListDir(dir));
  std::optional<uint64_t> newest;
  for (const std::string& name : names) {
    if (std::optional<uint64_t> n = ParseFileName(name)) newest = std::max(newest.value_or(*n), *n);
  }
  if (!newest) {
    if (record) {
      return Status(ErrorKind::kCorruption,
                    fmt::format("the binary log in {} holds no file, but its last checkpoint "
                                "({}) was taken at byte {} of {}",
                                dir, record_path, record->offset, GenerateFileName(record->file)));
    }
    return Status::OK();
  }
  const std::string path = platform::JoinPath(dir, GenerateFileName(*newest));
  ASSIGN_OR_RETURN(platform::AppendFile file, platform::AppendFile::Open(path, kFileMode));
  ASSIGN_OR_RETURN(BinlogScan scan, ScanBinlogFile(file, /*check_payloads=*/true));
  if (scan.unreadable_at && scan.transaction_after_unreadable) {
    return Damaged(path, *scan.unreadable_at,
                   fmt::format("{}, with later transactions after it", scan.unreadable_what));
  }
  if (scan.tail != BinlogScan::Tail::kClean && !scan.zero_tail) {
    ASSIGN_OR_RETURN(std::optional<uint64_t> resumes, FindEventsAfter(file, scan.valid_size));
    if (resumes) {
      return Damaged(path, scan.valid_size,
                     fmt::format("its events stop reading there, but whole events follow from "
                                 "byte {}: not the torn end a crash leaves",
                                 *resumes));
    }
  }
  if (!record) return Status::OK();
  if (record->file > *newest) {
    return Damaged(path, scan.valid_size,
                   fmt::format("it is the newest file, but the last checkpoint ({}) was taken at "
                               "byte {} of the later file {}",
                               record_path, record->offset, GenerateFileName(record->file)));
  }
  if (record->file < *newest) return Status::OK();
  if (scan.valid_size < record->offset) {
    return Damaged(path, scan.valid_size,
                   fmt::format("its whole events end there, before byte {} where the last "
                               "checkpoint ({}) was taken: committed transactions are missing",
                               record->offset, record_path));
  }
  if (scan.unfinished_at && *scan.unfinished_at < record->offset) {
    return Damaged(path, *scan.unfinished_at,
                   fmt::format("the transaction there is not whole, though the last checkpoint "
                               "({}) was taken after it, at byte {}",
                               record_path, record->offset));
  }
  if (scan.unreadable_at && *scan.unreadable_at < record->offset) {
    return Damaged(path, *scan.unreadable_at,
                   fmt::format("{}, before byte {} where the last checkpoint ({}) was taken",
                               scan.unreadable_what, record->offset, record_path));
  }
  return Status::OK();
}

}  // namespace brenvik::binlog
