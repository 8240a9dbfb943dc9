/*
 * Encodes, decodes and verifies the records of two append-only files: a log of fixed-size entries
 * mapping row ids to data offsets, and a data file of length-framed records that hold either a row
 * or a batch marker. ReplayWal turns the log into an index, one complete batch at a time.
 * DataRecordReader checks each data frame and returns the offset just past it, which the scanners
 * use as the start of the next record. A marker comes before the rows of its batch, so a scan can
 * pair operations with row offsets. FindNextMarker searches byte by byte, for when no record
 * boundary is known.
 */
#include "storage/memory/table_records.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "storage/memory/disk_format.h"
#include "storage/persistence/record_codec.h"

namespace brenvik::storage::memory {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

// Writes the low `width` bytes of `v`, lowest first; higher bytes are dropped silently, so the
// value has to fit.
void PutLe(std::string* out, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// `in` must hold at least `width` bytes.
uint64_t GetLe(std::string_view in, size_t width) {
  uint64_t v = 0;
  // Goes from the highest byte down, so bytes 01 02 00 00 give 0x0201 = 513. The cast to uint8_t
  // keeps a byte of 0x80 or more from sign-extending over the bytes already gathered.
  for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<uint8_t>(in[i]);
  return v;
}

Status Corrupt(std::string what) { return Status(ErrorKind::kCorruption, std::move(what)); }

// Log bytes read per call during replay: whole records only.
constexpr size_t kReplayChunk = kWalRecordSize * 49932;  // about 1 MiB
// Read-ahead for front-to-back scans, so that many small records are served by one file read.
constexpr size_t kTailReadWindow = 1 << 20;

}  // namespace

// The size_t variant of zlib's CRC is used, so a long input's length isn't cut to 32 bits. Empty
// input gives 0.
uint32_t Crc32(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32_z(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Layout: op (1 byte), row id (8), offset (8), then a CRC of those 17 bytes, 21 in all.
void AppendWalRecord(std::string* out, const WalRecord& record) {
  // `out` may already hold earlier records; the CRC must cover only the bytes from here on.
  const size_t start = out->size();
  out->push_back(static_cast<char>(record.op));
  PutLe(out, record.row_id, 8);
  PutLe(out, static_cast<uint64_t>(record.offset), 8);
  PutLe(out, Crc32(std::string_view(*out).substr(start, kWalCrcOffset)), 4);
}

// Bytes beyond the first record are ignored. Nullopt covers a short input, a failed CRC and an
// unknown op alike, so callers can't tell these apart.
std::optional<WalRecord> ParseWalRecord(std::string_view bytes) {
  if (bytes.size() < kWalRecordSize) return std::nullopt;
  if (Crc32(bytes.substr(0, kWalCrcOffset)) != GetLe(bytes.substr(kWalCrcOffset), 4)) {
    return std::nullopt;
  }
  const auto op = static_cast<uint8_t>(bytes[0]);
  if (op != kWalOpWrite && op != kWalOpDelete && op != kWalOpWriteMore &&
      op != kWalOpDeleteMore) {
    return std::nullopt;
  }
  return WalRecord{op, GetLe(bytes.substr(1), 8), static_cast<int64_t>(GetLe(bytes.substr(9), 8))};
}

// Applies the log to `index` in order, so the last operation on a row id wins. Entries already in
// `index` stay unless the log touches them. `valid_end` is the end of the last complete batch: for
// a Write followed by a WriteMore at the end of the log, it is 21 and `applied` is 1.
Result<WalReplay> ReplayWal(const platform::AppendFile& wal, persistence::RowIndexMap* index) {
  WalReplay replay;
  const uint64_t size = wal.size();
  std::optional<uint64_t> bad_at;
  std::vector<WalRecord> pending;  // records of an unfinished batch
  for (uint64_t pos = 0; pos + kWalRecordSize <= size;) {
    // Rounded down to whole records: a trailing fragment shorter than one record is never read and
    // isn't reported as damage.
    const uint64_t whole = (size - pos) / kWalRecordSize * kWalRecordSize;
    ASSIGN_OR_RETURN(std::string chunk,
                     wal.ReadAt(pos, static_cast<size_t>(std::min<uint64_t>(whole, kReplayChunk))));
    // A read too short for one record would leave `pos` where it is and loop forever.
    if (chunk.size() < kWalRecordSize) break;
    for (size_t at = 0; at + kWalRecordSize <= chunk.size(); at += kWalRecordSize, pos += kWalRecordSize) {
      std::optional<WalRecord> rec = ParseWalRecord(std::string_view(chunk).substr(at, kWalRecordSize));
      // After the first bad record nothing more is applied; the rest is read only to learn whether
      // a good record follows.
      if (bad_at) {
        if (rec) {
          // A good record after a bad one shows the log went on past it, so this isn't a torn end.
          // With records 0, 1 and 3 good and 2 bad, `damaged_at` is 42.
          replay.damaged_at = bad_at;
          return replay;
        }
        continue;
      }
      if (!rec) {
        bad_at = pos;
        // A whole record that fails its check is a torn append only if its
        // end never reached the disk (reads as zero); a changed byte is damage.
        if (chunk[at + kWalRecordSize - 1] != 0) replay.damaged_at = pos;
        continue;
      }
      // A batch's records wait for its last one; a batch the log ends
      // inside of is dropped whole (it was never acknowledged).
      pending.push_back(*rec);
      if (rec->op == kWalOpWriteMore || rec->op == kWalOpDeleteMore) continue;
      for (const WalRecord& r : pending) {
        if (r.op == kWalOpDelete || r.op == kWalOpDeleteMore) {
          index->erase(r.row_id);
        } else {
          (*index)[r.row_id] = r.offset;
          // Takes the highest offset, not the latest, and counts writes whose row a later record
          // deletes.
          replay.last_write_offset = std::max(replay.last_write_offset.value_or(r.offset), r.offset);
        }
      }
      replay.applied += pending.size();
      pending.clear();
      replay.valid_end = pos + kWalRecordSize;
    }
  }
  return replay;
}

// Frame: length, payload, CRC of the payload. The length counts its own 4 bytes but not the CRC: a
// 100-byte payload stores 104 and takes 108 bytes. On an oversized row `out` is left untouched.
Status AppendDataRecord(std::string* out, const Row& row) {
  const std::string payload = persistence::EncodeRow(row);
  const uint64_t length = payload.size() + kRecordLengthBytes;
  if (length > kMaxRecordLength) {
    return Status(ErrorKind::kInvalidArgument,
                  fmt::format("row of {} bytes is too large to store", payload.size()));
  }
  PutLe(out, length, kRecordLengthBytes);
  out->append(payload);
  PutLe(out, Crc32(payload), kRecordCrcBytes);
  return Status::OK();
}

// The returned view points into `buffer_` and is good only until the next call that refills it.
Result<std::string_view> DataRecordReader::Bytes(uint64_t offset, size_t length) {
  if (offset >= base_ && offset + length <= base_ + buffer_.size()) {
    return std::string_view(buffer_).substr(offset - base_, length);
  }
  const uint64_t available = offset < file_.size() ? file_.size() - offset : 0;
  // Reads at least a full window where the file has that much, and more when one record is longer
  // than the window.
  const auto want = static_cast<size_t>(std::min<uint64_t>(available, std::max(length, window_)));
  ASSIGN_OR_RETURN(buffer_, file_.ReadAt(offset, want));
  base_ = offset;
  if (buffer_.size() < length) return Error(Corrupt("record runs past the end of the file"));
  return std::string_view(buffer_).substr(0, length);
}

// Returns the payload and the offset just past the record's CRC. The payload is a view into the
// reader's buffer, so use it before reading again.
Result<std::pair<std::string_view, uint64_t>> DataRecordReader::ReadPayload(int64_t offset) {
  if (offset < 0) return Error(Corrupt("negative record offset"));
  const auto at = static_cast<uint64_t>(offset);
  ASSIGN_OR_RETURN(std::string_view head, Bytes(at, kRecordLengthBytes));
  const uint64_t length = GetLe(head, kRecordLengthBytes);
  // The length includes its own field, so a smaller value would make the subtraction below wrap
  // around.
  if (length < kRecordLengthBytes) return Error(Corrupt("record length below 4"));
  // Fetched again from the record's start, which may refill the buffer and invalidate `head`; the
  // length was decoded before that.
  ASSIGN_OR_RETURN(std::string_view record, Bytes(at, length + kRecordCrcBytes));
  std::string_view payload = record.substr(kRecordLengthBytes, length - kRecordLengthBytes);
  // Because the length counts its own field, `length` is also the position of the CRC within the
  // record.
  if (Crc32(payload) != GetLe(record.substr(length), kRecordCrcBytes)) {
    return Error(Corrupt("record fails its CRC"));
  }
  return std::make_pair(payload, at + length + kRecordCrcBytes);
}

Result<Row> DataRecordReader::ReadRow(int64_t offset) {
  ASSIGN_OR_RETURN(auto record, ReadPayload(offset));
  if (IsMarkerPayload(record.first)) {
    return Error(Corrupt("record is a marker, not a row"));
  }
  return persistence::DecodeRow(record.first);
}

// Uses the same frame as a row record, so one reader walks both. The payload is tag, kind and an
// 8-byte log position: 10 bytes, 18 with the frame.
void AppendMarkerRecord(std::string* out, uint8_t kind, uint64_t log_position) {
  std::string payload;
  payload.push_back(static_cast<char>(kMarkerTag));
  payload.push_back(static_cast<char>(kind));
  PutLe(&payload, log_position, 8);
  PutLe(out, payload.size() + kRecordLengthBytes, kRecordLengthBytes);
  out->append(payload);
  PutLe(out, Crc32(payload), kRecordCrcBytes);
}

// Payload: tag, kind, log position (8), count (4), then op and row id (9 bytes each), then the
// journal reference (16) if `journaled` is non-null. Two journaled operations take 14 + 18 + 16 =
// 48 bytes. Pass only kWalOpWrite and kWalOpDelete: ParseOpsMarker rejects the More codes.
void AppendBatchOpsMarker(std::string* out, uint64_t log_position, std::span<const WalRecord> ops,
                          const JournalRef* journaled) {
  std::string payload;
  payload.reserve(kMarkerOpsHeaderSize + ops.size() * kMarkerOpSize + kMarkerJournalRefSize);
  payload.push_back(static_cast<char>(kMarkerTag));
  payload.push_back(
      static_cast<char>(journaled != nullptr ? kMarkerBatchJournaled : kMarkerBatchOps));
  PutLe(&payload, log_position, 8);
  PutLe(&payload, ops.size(), 4);
  // Offsets aren't stored; a scan recovers them from the row records that follow the marker.
  for (const WalRecord& op : ops) {
    payload.push_back(static_cast<char>(op.op));
    PutLe(&payload, op.row_id, 8);
  }
  if (journaled != nullptr) {
    PutLe(&payload, journaled->txn, 8);
    PutLe(&payload, journaled->append, 8);
  }
  PutLe(out, payload.size() + kRecordLengthBytes, kRecordLengthBytes);
  out->append(payload);
  PutLe(out, Crc32(payload), kRecordCrcBytes);
}

namespace {

// Whether `payload` is a marker that lists its batch's operations.
bool IsOpsMarker(std::string_view payload) {
  if (!IsMarkerPayload(payload) || payload.size() < 2) return false;
  const auto kind = static_cast<uint8_t>(payload[1]);
  return kind == kMarkerBatchOps || kind == kMarkerBatchJournaled;
}

// The batch of a kMarkerBatchOps or kMarkerBatchJournaled payload at `at`;
// nullopt when it does not parse.
std::optional<DataTail::Batch> ParseOpsMarker(std::string_view payload, uint64_t at) {
  if (payload.size() < kMarkerOpsHeaderSize) return std::nullopt;
  const bool journaled = static_cast<uint8_t>(payload[1]) == kMarkerBatchJournaled;
  const uint64_t count = GetLe(payload.substr(10), 4);
  const size_t ops_end = kMarkerOpsHeaderSize + count * kMarkerOpSize;
  // The size must match exactly. This also bounds `count` by the bytes present before it is used
  // to reserve memory.
  if (payload.size() != ops_end + (journaled ? kMarkerJournalRefSize : 0)) return std::nullopt;
  DataTail::Batch batch;
  if (journaled) {
    batch.journaled =
        JournalRef{GetLe(payload.substr(ops_end), 8), GetLe(payload.substr(ops_end + 8), 8)};
  }
  batch.at = at;
  batch.log_position = GetLe(payload.substr(2), 8);
  batch.has_ops = true;
  batch.ops.reserve(count);
  size_t writes = 0;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view op = payload.substr(kMarkerOpsHeaderSize + i * kMarkerOpSize, kMarkerOpSize);
    const auto code = static_cast<uint8_t>(op[0]);
    if (code != kWalOpWrite && code != kWalOpDelete) return std::nullopt;
    if (code == kWalOpWrite) ++writes;
    // The offset stays 0 until NoteRowRecord fills it in; for a delete it stays 0.
    batch.ops.push_back({code, GetLe(op.substr(1), 8), 0});
  }
  batch.writes_left = writes;
  // A batch of deletes alone expects no row records, so it is complete at once.
  batch.complete = writes == 0;
  return batch;
}

// Gives the next write of `batch` that has no row record yet the record at `at`.
void NoteRowRecord(DataTail::Batch* batch, uint64_t at) {
  // Deletes have no row record. For write, delete, write, the first record goes to operation 0 and
  // the second to operation 2, and `writes_left` goes 2, 1, 0.
  while (batch->next_op < batch->ops.size() && batch->ops[batch->next_op].op != kWalOpWrite) {
    ++batch->next_op;
  }
  if (batch->next_op == batch->ops.size()) return;
  batch->ops[batch->next_op++].offset = static_cast<int64_t>(at);
  batch->complete = --batch->writes_left == 0;
}

}  // namespace

namespace {

// The batches of the records from `at` on (see DataTail). A log-start
// marker ends the batches before it, or with `keep_log_starts` is kept as a
// batch of its own.
Result<DataTail> ScanRecords(const platform::AppendFile& data, uint64_t at, bool keep_log_starts) {
  DataTail tail;
  DataRecordReader reader(data, kTailReadWindow);
  for (;;) {
    // Ending exactly at the file's end leaves `stop_at` unset; leftover bytes too few for a frame
    // set it.
    if (at + kRecordOverhead > data.size()) {
      if (at < data.size()) tail.stop_at = at;
      break;
    }
    Result<std::pair<std::string_view, uint64_t>> record =
        reader.ReadPayload(static_cast<int64_t>(at));
    if (!record.has_value()) {  // a torn append, or bytes nothing points at
      tail.stop_at = at;
      break;
    }
    std::string_view payload = record->first;
    if (payload.size() == kMarkerPayloadSize && static_cast<uint8_t>(payload[0]) == kMarkerTag) {
      const auto kind = static_cast<uint8_t>(payload[1]);
      if (kind == kMarkerLogStart && !keep_log_starts) tail.batches.clear();
      if (kind == kMarkerBatch || (kind == kMarkerLogStart && keep_log_starts)) {
        DataTail::Batch batch;
        batch.at = at;
        batch.kind = kind;
        batch.log_position = GetLe(payload.substr(2), 8);
        tail.batches.push_back(std::move(batch));
      }
    } else if (IsOpsMarker(payload)) {
      std::optional<DataTail::Batch> batch = ParseOpsMarker(payload, at);
      if (!batch) {  // bytes no writer made: nothing after them is trusted
        tail.stop_at = at;
        break;
      }
      // ParseOpsMarker doesn't fill in the kind.
      batch->kind = static_cast<uint8_t>(payload[1]);
      tail.batches.push_back(std::move(*batch));
    } else if (!IsMarkerPayload(payload) && !tail.batches.empty() && tail.batches.back().has_ops &&
               !tail.batches.back().complete) {
      // Rows are matched to writes purely by order, so row records must follow their marker in the
      // order of its operations.
      NoteRowRecord(&tail.batches.back(), at);
    }
    at = record->second;
    // The last batch's end moves over whatever record follows it, including rows that no operation
    // claims.
    if (!tail.batches.empty()) tail.batches.back().end = at;
  }
  return tail;
}

}  // namespace

// `from` is the offset of a known record and scanning starts just after it; without it, at byte 0.
// If that record can't be read the result is an empty tail, not an error.
Result<DataTail> ScanDataTail(const platform::AppendFile& data, std::optional<int64_t> from) {
  uint64_t at = 0;
  if (from) {
    DataRecordReader reader(data, kTailReadWindow);
    Result<std::pair<std::string_view, uint64_t>> first = reader.ReadPayload(*from);
    if (!first.has_value()) return DataTail{};
    at = first->second;
  }
  return ScanRecords(data, at, /*keep_log_starts=*/false);
}

// `at` must be a record boundary, since the first frame is read right there.
Result<DataTail> ScanBatchesFrom(const platform::AppendFile& data, uint64_t at) {
  return ScanRecords(data, at, /*keep_log_starts=*/true);
}

// Returns the offset of the first marker at or after `from`, which needn't be a record boundary,
// or nullopt if none is found. Only a failed chunk read is an error.
Result<std::optional<uint64_t>> FindNextMarker(const platform::AppendFile& data, uint64_t from) {
  const uint64_t size = data.size();
  // The smallest marker: the frame around a kind-1 or kind-2 payload.
  constexpr size_t kSmallest = kRecordOverhead + kMarkerPayloadSize;
  constexpr size_t kChunk = size_t{1} << 20;
  DataRecordReader check(data, 4096);
  for (uint64_t base = from; base + kSmallest <= size; base += kChunk) {
    // Chunks overlap by the smallest marker's size, so the header of a marker starting near the
    // end of one is still in memory.
    const auto want = static_cast<size_t>(std::min<uint64_t>(kChunk + kSmallest, size - base));
    ASSIGN_OR_RETURN(std::string chunk, data.ReadAt(base, want));
    // Limits the starts to those with room for the smallest marker. With 18 bytes as that size, a
    // final chunk of 30 bytes gives 30 - 18 + 1 = 13 starts.
    const size_t last = std::min(kChunk, chunk.size() - std::min(chunk.size(), kSmallest) + 1);
    for (size_t i = 0; i < last; ++i) {
      // Cheap tests first: the tag, a known kind and a length that fits.
      if (static_cast<uint8_t>(chunk[i + kRecordLengthBytes]) != kMarkerTag) continue;
      const auto kind = static_cast<uint8_t>(chunk[i + kRecordLengthBytes + 1]);
      const uint64_t length = GetLe(std::string_view(chunk).substr(i), kRecordLengthBytes);
      const uint64_t at = base + i;
      if (kind == kMarkerBatch || kind == kMarkerLogStart) {
        if (length != kMarkerPayloadSize + kRecordLengthBytes) continue;
      } else if (kind == kMarkerBatchOps || kind == kMarkerBatchJournaled) {
        if (length < kMarkerOpsHeaderSize + kRecordLengthBytes ||
            at + length + kRecordCrcBytes > size) {
          continue;
        }
      } else {
        continue;
      }
      Result<std::pair<std::string_view, uint64_t>> record =
          check.ReadPayload(static_cast<int64_t>(at));
      // Row bytes can look like a marker's header by chance; the CRC rules out such matches and
      // the search moves on one byte.
      if (!record.has_value()) continue;
      if (IsOpsMarker(record->first) && !ParseOpsMarker(record->first, at)) continue;
      return std::optional<uint64_t>(at);
    }
  }
  return std::optional<uint64_t>();
}

// Stricter than the scans: a torn last record fails here too. Offsets are appended to `row_starts`
// as rows pass, so after an error it holds those found before the failure.
Status CheckEveryRecord(const platform::AppendFile& data, std::vector<int64_t>* row_starts) {
  DataRecordReader reader(data, kTailReadWindow);
  const uint64_t size = data.size();
  for (uint64_t at = 0; at < size;) {
    Result<std::pair<std::string_view, uint64_t>> record =
        reader.ReadPayload(static_cast<int64_t>(at));
    if (!record.has_value()) {
      return record.error().Wrap(fmt::format("the record at byte {} of {} does not read", at,
                                             data.path()));
    }
    std::string_view payload = record->first;
    if (IsMarkerPayload(payload)) {
      const bool plain = payload.size() == kMarkerPayloadSize &&
                         (static_cast<uint8_t>(payload[1]) == kMarkerBatch ||
                          static_cast<uint8_t>(payload[1]) == kMarkerLogStart);
      if (!plain && !(IsOpsMarker(payload) && ParseOpsMarker(payload, at))) {
        return Corrupt(fmt::format("the marker record at byte {} of {} does not parse", at,
                                   data.path()));
      }
    } else {
      // Decoded only as a check; the row itself is discarded.
      if (Result<Row> row = persistence::DecodeRow(payload); !row.has_value()) {
        return row.error().Wrap(fmt::format("the row record at byte {} of {} does not decode",
                                            at, data.path()));
      }
      if (row_starts != nullptr) row_starts->push_back(static_cast<int64_t>(at));
    }
    at = record->second;
  }
  return Status::OK();
}

// Calls `fn` in file order for markers that carry a journal reference. An unreadable record ends
// the walk but still returns OK, so callers must look at `stopped_at` to see how far it got.
Status ForEachJournaledBatch(const platform::AppendFile& data,
                             const std::function<void(const JournalRef&, uint64_t at)>& fn,
                             uint64_t from, uint64_t to, uint64_t* stopped_at) {
  DataRecordReader reader(data, kTailReadWindow);
  uint64_t at = from;
  // Reports the final `at` on each way out of the function. It holds a reference, so it sees the
  // value at exit, not the one at construction.
  struct NoteStop {
    uint64_t* out;
    const uint64_t& at;
    ~NoteStop() {
      if (out != nullptr) *out = at;
    }
  } note{stopped_at, at};
  // `to` limits where a record may start, not where it ends, so `stopped_at` can lie past `to`.
  while (at < to && at + kRecordOverhead <= data.size()) {
    Result<std::pair<std::string_view, uint64_t>> record =
        reader.ReadPayload(static_cast<int64_t>(at));
    if (!record.has_value()) break;  // a torn append, or bytes nothing points at
    std::string_view payload = record->first;
    if (IsOpsMarker(payload)) {
      std::optional<DataTail::Batch> batch = ParseOpsMarker(payload, at);
      if (!batch) break;  // bytes no writer made: nothing after them is trusted
      if (batch->journaled) fn(*batch->journaled, at);
    }
    at = record->second;
  }
  return Status::OK();
}

}  // namespace brenvik::storage::memory
