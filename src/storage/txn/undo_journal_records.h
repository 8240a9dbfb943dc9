#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "storage/txn/transaction.h"

// The byte-level records of the undo journal (docs/formats/undo-journal.md).
namespace brenvik::storage::txn::journal {

// An undo entry as the journal's first layout wrote it, each record an
// append of its own (still read; never written).
inline constexpr uint8_t kRecordUndoSingle = 1;
inline constexpr uint8_t kRecordEnd = 2;
// An undo entry that knows its place in its append: record `index` of
// `count`, so an append cut short at a record boundary is seen (still
// read; never written).
inline constexpr uint8_t kRecordUndo = 3;
// The same with the append's number: appends are numbered in file order,
// and the batch marker of the change in the table's data file names the
// number, so the tables show which appends the journal must hold.
inline constexpr uint8_t kRecordUndoNumbered = 4;
// The journal's first record: the number of the first append it may hold
// and the transactions whose older appends it kept (a rewrite keeps the
// records of open transactions). Every change the data files show from a
// numbered append at or past that number, or of a kept transaction, has
// its append in the journal, unless the transaction ended.
inline constexpr uint8_t kRecordStart = 5;

// One decoded record: an undo entry of `txn_id`, or its end.
struct JournalRecord {
  uint8_t type = kRecordUndo;
  TransactionID txn_id = 0;
  UndoLogEntry entry;  // for the undo records
  // The record's place in its append (kRecordUndo and kRecordUndoNumbered;
  // 0 of 1 for the others).
  uint32_t index = 0;
  uint32_t count = 1;
  // kRecordUndoNumbered: the append's number; kRecordStart: the number of
  // the first append the journal may hold. 0 for the others.
  uint64_t append = 0;
  // kRecordStart: the transactions whose appends before `append` were kept.
  std::vector<TransactionID> kept;
};

// Appends the framed records of append number `append` of transaction
// `id`'s undo entries (record i of entries.size()) / of its end / of the
// journal's start to `out`.
void AppendUndoRecords(std::string* out, TransactionID id, uint64_t append,
                       std::span<const UndoLogEntry> entries);

// The records of one append, encoded before its number is known (outside
// the journal's lock), then numbered: the number's bytes and each record's
// CRC are filled in place.
class NumberedAppend {
 public:
  NumberedAppend(TransactionID id, std::span<const UndoLogEntry> entries);
  void SetNumber(uint64_t append);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  // Per record: where its frame starts and where its number sits.
  std::vector<std::pair<size_t, size_t>> records_;
};
void AppendEndRecord(std::string* out, TransactionID id);
void AppendStartRecord(std::string* out, uint64_t first_append,
                       std::span<const TransactionID> kept);
// Records of the older layouts (kRecordUndo without a number), for tests
// of files they wrote.
void AppendUnnumberedUndoRecords(std::string* out, TransactionID id,
                                 std::span<const UndoLogEntry> entries);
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
  // The append's number (kRecordUndoNumbered), when the cut left it.
  std::optional<uint64_t> append;
  bool has_old_row = false;  // the entry carries an old row (whole or not)
  std::string old_row_prefix;  // the bytes of the old row's stream that are there
  uint64_t old_row_size = 0;   // the size of the whole old row's stream
};
std::optional<TornUndo> ReadTornUndo(std::string_view bytes);
// The same description of a whole record: what its change looks like.
TornUndo WholeUndo(const JournalRecord& record);

}  // namespace brenvik::storage::txn::journal
