#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "storage/txn/transaction.h"

// The byte-level records of the undo journal (docs/formats/undo-journal.md).
namespace brenvik::storage::txn::journal {

inline constexpr uint8_t kRecordUndo = 1;
inline constexpr uint8_t kRecordEnd = 2;

// One decoded record: an undo entry of `txn_id`, or its end.
struct JournalRecord {
  uint8_t type = kRecordUndo;
  TransactionID txn_id = 0;
  UndoLogEntry entry;  // for kRecordUndo
};

// Appends the framed record of an undo entry / an end to `out`.
void AppendUndoRecord(std::string* out, TransactionID id, const UndoLogEntry& entry);
void AppendEndRecord(std::string* out, TransactionID id);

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
  bool has_old_row = false;  // the entry carries an old row (whole or not)
  std::string old_row_prefix;  // the bytes of the old row's stream that are there
  uint64_t old_row_size = 0;   // the size of the whole old row's stream
};
std::optional<TornUndo> ReadTornUndo(std::string_view bytes);

}  // namespace brenvik::storage::txn::journal
