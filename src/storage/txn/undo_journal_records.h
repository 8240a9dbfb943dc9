#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/status.h"
#include "storage/txn/transaction.h"

// The byte-level records of the undo journal (docs/formats/undo-journal.md).
namespace brenvik::storage::txn::journal {

// An undo entry as the journal's first layout wrote it, each record an
// append of its own (still read; never written).
inline constexpr uint8_t kRecordUndoSingle = 1;
inline constexpr uint8_t kRecordEnd = 2;
// An undo entry that knows its place in its append: record `index` of
// `count`, so an append cut short at a record boundary is seen.
inline constexpr uint8_t kRecordUndo = 3;

// One decoded record: an undo entry of `txn_id`, or its end.
struct JournalRecord {
  uint8_t type = kRecordUndo;
  TransactionID txn_id = 0;
  UndoLogEntry entry;  // for kRecordUndo and kRecordUndoSingle
  // The record's place in its append (kRecordUndo; 0 of 1 for the others).
  uint32_t index = 0;
  uint32_t count = 1;
};

// Appends the framed records of one append of transaction `id`'s undo
// entries (record i of entries.size()) / of its end to `out`.
void AppendUndoRecords(std::string* out, TransactionID id, std::span<const UndoLogEntry> entries);
void AppendEndRecord(std::string* out, TransactionID id);
// One record of the first layout (kRecordUndoSingle): for tests of old files.
void AppendSingleUndoRecord(std::string* out, TransactionID id, const UndoLogEntry& entry);

// The outcome of reading one frame at an offset.
struct FrameRead {
  enum class Kind { kRecord, kTruncated, kBad } kind = Kind::kBad;
  JournalRecord record;  // for kRecord
  size_t size = 0;       // bytes the frame takes, for kRecord
};

// Reads the frame at the start of `bytes`: kTruncated when `bytes` ends
// inside it, kBad when its CRC or its payload is wrong.
FrameRead ReadFrame(std::string_view bytes);

// What the frame of an undo entry that `bytes` cuts short still tells: its
// transaction, operation, row id, database and table (`entry.old_row`
// only when the whole old row is there and decodes, else nullopt).
// Nullopt when those fields are not all there, or the frame is no undo
// entry. The bytes are not checked by CRC: callers use them only to look
// for a change the journal should have covered.
struct TornUndo {
  TransactionID txn_id = 0;
  UndoLogEntry entry;
  uint32_t index = 0;  // its place in its append (0 of 1 in the first layout)
  uint32_t count = 1;
  bool place_known = true;  // false when the cut took the place's bytes
  bool has_old_row = false;  // the entry carries an old row (whole or not)
  std::string old_row_prefix;  // the bytes of the old row's stream that are there
  uint64_t old_row_size = 0;   // the size of the whole old row's stream
};
std::optional<TornUndo> ReadTornUndo(std::string_view bytes);
// The same description of a whole record: what its change looks like.
TornUndo WholeUndo(const JournalRecord& record);

}  // namespace brenvik::storage::txn::journal
