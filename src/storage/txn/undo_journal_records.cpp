/*
 * Turns undo, end and start records into framed bytes and back, working on strings and views in
 * memory. On the way out, a payload is built field by field and AppendFrame puts a length before
 * it and a CRC after it. On the way in, ReadFrame checks the frame's size and CRC before
 * DecodePayload parses it, while ReadTornUndo salvages fields from an incomplete frame without a
 * CRC. The field order in AppendUndo, DecodePayload and ReadTornUndo must stay the same, because
 * fields carry no tags.
 */
#include "storage/txn/undo_journal_records.h"

#include <zlib.h>

#include "storage/persistence/record_codec.h"

namespace brenvik::storage::txn::journal {
namespace {

constexpr size_t kFrameOverhead = 8;  // length before, CRC after

uint32_t Crc32(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32_z(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Low byte first: 0x0102 with width 2 becomes 02 01. Bits above `width` bytes are dropped, so the
// width must fit the value.
void PutLe(std::string* out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Does no bounds check: the caller must know that `at + width` lies within `bytes`.
uint64_t GetLe(std::string_view bytes, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    // The cast through uint8_t matters where char is signed: a byte of 0xff would otherwise be
    // sign-extended and set all the higher bits.
    v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  }
  return v;
}

void PutText(std::string* out, std::string_view text) {
  PutLe(out, text.size(), 4);
  out->append(text);
}

// Frames `payload` onto `out`.
void AppendFrame(std::string* out, std::string_view payload) {
  PutLe(out, payload.size(), 4);
  out->append(payload);
  PutLe(out, Crc32(payload), 4);
}

// A reader over a payload that never reads past its end.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  // A failed read does not advance, so a narrower read after it may still succeed on the wrong
  // bytes. Callers must therefore check all results before using them.
  std::optional<uint64_t> Int(int width) {
    // Comparing with what is left, rather than adding to `pos_`, cannot overflow, since `pos_`
    // never exceeds the size.
    if (bytes_.size() - pos_ < static_cast<size_t>(width)) return std::nullopt;
    uint64_t v = GetLe(bytes_, pos_, width);
    pos_ += width;
    return v;
  }
  std::optional<std::string> Text() {
    std::optional<uint64_t> n = Int(4);
    if (!n || bytes_.size() - pos_ < *n) return std::nullopt;
    std::string s(bytes_.substr(pos_, *n));
    pos_ += *n;
    return s;
  }
  std::string_view Rest() {
    std::string_view rest = bytes_.substr(pos_);
    pos_ = bytes_.size();
    return rest;
  }
  bool done() const { return pos_ == bytes_.size(); }
  size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

std::optional<JournalRecord> DecodePayload(std::string_view payload) {
  Cursor in(payload);
  std::optional<uint64_t> type = in.Int(1);
  std::optional<uint64_t> id = in.Int(8);
  if (!type || !id) return std::nullopt;
  JournalRecord record;
  record.type = static_cast<uint8_t>(*type);
  record.txn_id = *id;
  if (record.type == kRecordEnd) {
    if (!in.done()) return std::nullopt;
    return record;
  }
  if (record.type == kRecordStart) {
    // The id's place holds the first append's number.
    record.append = record.txn_id;
    record.txn_id = 0;
    std::optional<uint64_t> kept = in.Int(4);
    // The exact size check is what allows the unchecked dereference in the loop: two kept ids need
    // exactly 16 bytes left. The count came from 4 bytes, so the product fits in 64 bits.
    if (!kept || in.Remaining() != *kept * 8) return std::nullopt;
    for (uint64_t i = 0; i < *kept; ++i) record.kept.push_back(*in.Int(8));
    return record;
  }
  if (record.type != kRecordUndo && record.type != kRecordUndoNumbered &&
      record.type != kRecordUndoSingle) {
    return std::nullopt;
  }
  std::optional<uint64_t> op = in.Int(1);
  std::optional<uint64_t> row_id = in.Int(8);
  std::optional<std::string> db = in.Text();
  std::optional<std::string> table = in.Text();
  std::optional<uint64_t> has_old = in.Int(1);
  // The range check on `op` must come before its cast to OpType, so that a value outside 0 to 2
  // never becomes an entry.
  if (!op || !row_id || !db || !table || !has_old || *op > 2 || *has_old > 1) return std::nullopt;
  if (record.type != kRecordUndoSingle) {
    std::optional<uint64_t> index = in.Int(4);
    std::optional<uint64_t> count = in.Int(4);
    // This also rejects a count of 0, as no index is below it.
    if (!index || !count || *index >= *count) return std::nullopt;
    record.index = static_cast<uint32_t>(*index);
    record.count = static_cast<uint32_t>(*count);
  }
  if (record.type == kRecordUndoNumbered) {
    std::optional<uint64_t> append = in.Int(8);
    if (!append) return std::nullopt;
    record.append = *append;
  }
  UndoLogEntry& e = record.entry;
  e.op_type = static_cast<OpType>(*op);
  e.row_id = *row_id;
  e.db_name = std::move(*db);
  e.table_name = std::move(*table);
  if (*has_old == 1) {
    common::Result<persistence::RowMap> row = persistence::DecodeRow(in.Rest());
    if (!row.has_value()) return std::nullopt;
    e.old_row = std::move(*row);
  }
  // Rest has already consumed everything when there is an old row, so this catches stray bytes
  // after a record without one.
  if (!in.done()) return std::nullopt;
  return record;
}

// One undo record of `type`; `place` is (index, count), null for the first
// layout; `append` is written for kRecordUndoNumbered, and `*number_at`
// (when given) set to where its bytes are in `out`.
void AppendUndo(std::string* out, uint8_t type, TransactionID id, const UndoLogEntry& entry,
                const std::pair<uint32_t, uint32_t>* place, uint64_t append,
                size_t* number_at = nullptr) {
  std::string payload;
  PutLe(&payload, type, 1);
  PutLe(&payload, id, 8);
  PutLe(&payload, static_cast<uint64_t>(entry.op_type), 1);
  PutLe(&payload, entry.row_id, 8);
  PutText(&payload, entry.db_name);
  PutText(&payload, entry.table_name);
  PutLe(&payload, entry.old_row.has_value() ? 1 : 0, 1);
  if (place != nullptr) {
    PutLe(&payload, place->first, 4);
    PutLe(&payload, place->second, 4);
  }
  if (type == kRecordUndoNumbered) {
    // The extra 4 is the length prefix that AppendFrame will put before the payload. With `out`
    // empty, database "a" and table "t", the payload is 29 bytes here, so the number starts at
    // byte 33.
    if (number_at != nullptr) *number_at = out->size() + 4 + payload.size();
    PutLe(&payload, append, 8);
  }
  // The old row goes last because no length is stored for it: it runs to the payload's end.
  if (entry.old_row) payload += persistence::EncodeRow(*entry.old_row);
  AppendFrame(out, payload);
}

}  // namespace

void AppendUndoRecords(std::string* out, TransactionID id, uint64_t append,
                       std::span<const UndoLogEntry> entries) {
  NumberedAppend records(id, entries);
  records.SetNumber(append);
  out->append(records.bytes());
}

// Encodes with number 0 as a placeholder and keeps offsets, not pointers, since `bytes_` may move
// as it grows. No entries give empty bytes.
NumberedAppend::NumberedAppend(TransactionID id, std::span<const UndoLogEntry> entries) {
  const auto count = static_cast<uint32_t>(entries.size());
  records_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const std::pair<uint32_t, uint32_t> place{i, count};
    const size_t frame = bytes_.size();
    size_t number_at = 0;
    AppendUndo(&bytes_, kRecordUndoNumbered, id, entries[i], &place, 0, &number_at);
    records_.emplace_back(frame, number_at);
  }
}

// The number has a fixed width, so no frame changes size and the saved offsets stay valid, even if
// this is called again. The CRC covers the number and must be computed after it is written.
void NumberedAppend::SetNumber(uint64_t append) {
  for (const auto& [frame, number_at] : records_) {
    for (int i = 0; i < 8; ++i)
      bytes_[number_at + i] = static_cast<char>((append >> (8 * i)) & 0xff);
    const size_t length = GetLe(bytes_, frame, 4);
    const uint32_t crc = Crc32(std::string_view(bytes_).substr(frame + 4, length));
    for (int i = 0; i < 4; ++i) {
      bytes_[frame + 4 + length + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
    }
  }
}

void AppendUnnumberedUndoRecords(std::string* out, TransactionID id,
                                 std::span<const UndoLogEntry> entries) {
  const auto count = static_cast<uint32_t>(entries.size());
  for (uint32_t i = 0; i < count; ++i) {
    const std::pair<uint32_t, uint32_t> place{i, count};
    AppendUndo(out, kRecordUndo, id, entries[i], &place, 0);
  }
}

void AppendSingleUndoRecord(std::string* out, TransactionID id, const UndoLogEntry& entry) {
  AppendUndo(out, kRecordUndoSingle, id, entry, nullptr, 0);
}

// The number sits where other records hold their transaction id, so DecodePayload can read the
// common first 9 bytes before looking at the type.
void AppendStartRecord(std::string* out, uint64_t first_append,
                       std::span<const TransactionID> kept) {
  std::string payload;
  PutLe(&payload, kRecordStart, 1);
  PutLe(&payload, first_append, 8);
  PutLe(&payload, kept.size(), 4);
  for (TransactionID id : kept) PutLe(&payload, id, 8);
  AppendFrame(out, payload);
}

void AppendEndRecord(std::string* out, TransactionID id) {
  std::string payload;
  PutLe(&payload, kRecordEnd, 1);
  PutLe(&payload, id, 8);
  AppendFrame(out, payload);
}

// `read.kind` starts as kBad, so the plain returns below report a bad frame.
FrameRead ReadFrame(std::string_view bytes) {
  FrameRead read;
  // Besides catching short or empty input, this keeps the subtraction below from wrapping around.
  if (bytes.size() < kFrameOverhead) {
    read.kind = FrameRead::Kind::kTruncated;
    return read;
  }
  const uint64_t length = GetLe(bytes, 0, 4);
  // A damaged length that is too large also ends up here, so kTruncated alone does not prove a
  // torn append.
  if (length > bytes.size() - kFrameOverhead) {
    read.kind = FrameRead::Kind::kTruncated;
    return read;
  }
  std::string_view payload = bytes.substr(4, length);
  if (GetLe(bytes, 4 + length, 4) != Crc32(payload)) return read;
  // A matching CRC is not enough: eight zero bytes are an empty payload with its correct CRC of 0,
  // and are rejected here for having no type.
  std::optional<JournalRecord> record = DecodePayload(payload);
  if (!record) return read;
  read.kind = FrameRead::Kind::kRecord;
  read.record = std::move(*record);
  read.size = length + kFrameOverhead;
  return read;
}

std::optional<TornUndo> ReadTornUndo(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const uint64_t length = GetLe(bytes, 0, 4);
  std::string_view payload = bytes.substr(4);
  // When the cut falls inside the CRC, its leftover bytes must not be taken for row data: with
  // length 40 and 42 bytes present, the last 2 are dropped.
  if (payload.size() > length) payload = payload.substr(0, length);
  Cursor in(payload);
  std::optional<uint64_t> type = in.Int(1);
  std::optional<uint64_t> id = in.Int(8);
  std::optional<uint64_t> op = in.Int(1);
  std::optional<uint64_t> row_id = in.Int(8);
  std::optional<std::string> db = in.Text();
  std::optional<std::string> table = in.Text();
  std::optional<uint64_t> has_old = in.Int(1);
  if (!type ||
      (*type != kRecordUndo && *type != kRecordUndoNumbered && *type != kRecordUndoSingle) || !id ||
      !op || *op > 2 || !row_id || !db || !table || !has_old || *has_old > 1) {
    return std::nullopt;
  }
  TornUndo torn;
  torn.txn_id = *id;
  // Where the old row starts: after the record's place, which a cut may
  // have taken (the row's fields are enough to look for its change).
  const size_t place_size = *type == kRecordUndoNumbered ? 16 : *type == kRecordUndo ? 8 : 0;
  // Counted from the payload's start, and possibly past what is there. A numbered record for
  // database "a" and table "t" has 29 bytes of fields, so its row starts at 29 + 16 = 45.
  const size_t row_at = payload.size() - in.Remaining() + place_size;
  if (*type != kRecordUndoSingle) {
    std::optional<uint64_t> index = in.Int(4);
    std::optional<uint64_t> count = in.Int(4);
    if (index && count) {
      if (*index >= *count) return std::nullopt;
      torn.index = static_cast<uint32_t>(*index);
      torn.count = static_cast<uint32_t>(*count);
    } else {
      // `index` and `count` keep their defaults of 0 and 1 here, so `place_known` has to be
      // checked before they are trusted.
      torn.place_known = false;
    }
    if (*type == kRecordUndoNumbered) {
      if (std::optional<uint64_t> append = in.Int(8)) torn.append = *append;
    }
  }
  torn.entry.op_type = static_cast<OpType>(*op);
  torn.entry.row_id = *row_id;
  torn.entry.db_name = std::move(*db);
  torn.entry.table_name = std::move(*table);
  torn.has_old_row = *has_old == 1;
  if (torn.has_old_row) {
    // Without the comparison, an unchecked length smaller than `row_at` would wrap to a huge size.
    torn.old_row_size = length > row_at ? length - row_at : 0;
    torn.old_row_prefix = row_at < payload.size() ? std::string(payload.substr(row_at)) : "";
    // The payload is complete when the cut took only CRC bytes. If the row still fails to decode,
    // `has_old_row` stays true while `entry.old_row` stays empty.
    if (payload.size() == length) {
      common::Result<persistence::RowMap> row = persistence::DecodeRow(torn.old_row_prefix);
      if (row.has_value()) torn.entry.old_row = std::move(*row);
    }
  }
  return torn;
}

// Encodes the old row again so that the prefix holds the full stream and its size matches, letting
// whole and torn records be examined the same way. `append` stays null for unnumbered layouts
// instead of showing their 0.
TornUndo WholeUndo(const JournalRecord& record) {
  TornUndo whole;
  whole.txn_id = record.txn_id;
  whole.entry = record.entry;
  whole.index = record.index;
  whole.count = record.count;
  if (record.type == kRecordUndoNumbered) whole.append = record.append;
  whole.has_old_row = record.entry.old_row.has_value();
  if (whole.has_old_row) {
    whole.old_row_prefix = persistence::EncodeRow(*record.entry.old_row);
    whole.old_row_size = whole.old_row_prefix.size();
  }
  return whole;
}

}  // namespace brenvik::storage::txn::journal
