#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Constants of a table's three files, shared by their writer and reader
// (docs/formats/table-files.md).
namespace brenvik::storage::memory {

inline constexpr std::string_view kDataFileSuffix = ".dat";
inline constexpr std::string_view kWalFileSuffix = ".wal";
inline constexpr std::string_view kIndexFileSuffix = ".idx";
// Added to the log's path for the log as it stood at the last rotation.
inline constexpr std::string_view kOldWalSuffix = ".old";
// Added to the index file's path for the checkpoint being written.
inline constexpr std::string_view kTmpSuffix = ".tmp";
inline constexpr std::string_view kTablesDirName = "tables";

// Data record: u32le L (payload length + 4), payload, u32le CRC-32 of the payload.
inline constexpr size_t kRecordLengthBytes = 4;
inline constexpr size_t kRecordCrcBytes = 4;
inline constexpr size_t kRecordOverhead = kRecordLengthBytes + kRecordCrcBytes;
inline constexpr uint64_t kMaxRecordLength = 0xffffffffu;

// Marker record: a data record whose payload is u8 0xff (never the first
// byte of a row stream), u8 kind, u64le log position. A batch marker opens
// every data append and holds the log's size before the batch's log
// records were appended; a log-start marker is appended when the log
// starts again empty (after a checkpoint that covers it). No row offset
// ever points at a marker; recovery reads them to find log records that
// were lost.
inline constexpr uint8_t kMarkerTag = 0xff;
inline constexpr uint8_t kMarkerBatch = 1;
inline constexpr uint8_t kMarkerLogStart = 2;
inline constexpr size_t kMarkerPayloadSize = 10;
// A batch marker that also lists the batch's operations: after the log
// position, u32le n, then n times u8 operation (kWalOpWrite or
// kWalOpDelete) and u64le row id. The batch's row records follow it, one
// per write in order, so the marker and its records can redo the batch's
// log records when the log lost them (the log is written after the data
// file is synced and is not synced per commit).
inline constexpr uint8_t kMarkerBatchOps = 3;
inline constexpr size_t kMarkerOpsHeaderSize = 14;
inline constexpr size_t kMarkerOpSize = 9;
// The same, followed by the undo-journal append that covers the batch: u64le
// transaction id, u64le append number (JournalRef). Written for the
// deferred batches of transactions; start-up checks that the journal still
// holds every such append of a transaction that neither committed nor ended.
inline constexpr uint8_t kMarkerBatchJournaled = 4;
inline constexpr size_t kMarkerJournalRefSize = 16;

inline bool IsMarkerPayload(std::string_view payload) {
  return !payload.empty() && static_cast<uint8_t>(payload[0]) == kMarkerTag;
}

// Log record: u8 operation, u64le row id, i64le offset, u32le CRC-32 of bytes 0..16.
inline constexpr size_t kWalRecordSize = 21;
inline constexpr size_t kWalCrcOffset = 17;
inline constexpr uint8_t kWalOpWrite = 1;
inline constexpr uint8_t kWalOpDelete = 3;
// The same operations as records of a batch that more records of the same
// batch follow. Replay applies them only once the batch's last record (an
// ordinary write or delete) is read, so a batch torn by a crash applies not
// at all rather than in part.
inline constexpr uint8_t kWalOpWriteMore = 2;
inline constexpr uint8_t kWalOpDeleteMore = 4;

// Once this many log bytes were appended since the last rotation, the next
// append checkpoints the index and starts a new log.
inline constexpr int64_t kWalMaxSize = 64 * 1024 * 1024;

inline constexpr unsigned kTableFileMode = 0640;
inline constexpr unsigned kTableDirMode = 0755;

}  // namespace brenvik::storage::memory
