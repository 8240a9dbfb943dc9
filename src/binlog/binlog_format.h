#pragma once

// The binary-log file format, shared by the writer and the start-up check
// (docs/formats/binlog.md).
//
// A file is a plain sequence of events with no file header, magic number or
// checksum. One event is a 16-byte header of four unsigned 32-bit
// little-endian fields (timestamp, type, server id, payload length)
// followed by the payload.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik::binlog {

inline constexpr size_t kEventHeaderSize = 16;
inline constexpr uint64_t kMaxPayloadSize = UINT32_MAX;

// File names are kFileNamePrefix, the file number in decimal zero-padded to
// at least kFileNumberDigits digits, then kFileNameSuffix.
inline constexpr std::string_view kFileNamePrefix = "brenvik";
inline constexpr std::string_view kFileNameSuffix = ".bin";
inline constexpr int kFileNumberDigits = 8;

// Log files are readable by the server's group only: they hold statement text.
inline constexpr unsigned kFileMode = 0640;
inline constexpr unsigned kDirMode = 0755;

// The payload of every format-description event.
inline constexpr std::string_view kFormatDescriptionPayload = "MySQL 8.0 binlog format";

enum class BinlogEventType : uint32_t {
  kQuery = 0,              // payload: the statement text
  kRotate = 1,             // payload: the next file's name, without directory
  kFormatDescription = 2,  // payload: kFormatDescriptionPayload
  kXid = 3,                // payload: u64le transaction id; opens a transaction's events
  kRows = 4,               // payload: the row images of the transaction its xid event opened
  kCheckpoint = 5,         // payload: u64le offset; every change logged before it is on disk
};

// The payload of an xid event: the transaction id, u64 little-endian.
inline constexpr size_t kXidPayloadSize = 8;
std::string EncodeXidPayload(uint64_t xid);
// The id of an xid event's payload; nullopt when it is not 8 bytes.
std::optional<uint64_t> DecodeXidPayload(std::string_view payload);

// The payload of a checkpoint event: the offset in the same file before
// which every logged transaction's table changes are on disk, u64le.
inline constexpr size_t kCheckpointPayloadSize = 8;
std::string EncodeCheckpointPayload(uint64_t offset);
std::optional<uint64_t> DecodeCheckpointPayload(std::string_view payload);

// True for the types above.
bool IsKnownEventType(uint32_t type);

// One event as the writer builds it.
struct BinlogEvent {
  int64_t timestamp = 0;  // Unix seconds; only the low 32 bits are stored
  BinlogEventType type = BinlogEventType::kQuery;
  uint32_t server_id = 0;
  std::string data;  // the payload
};

// An event header as it lies in a file.
struct EventHeader {
  uint32_t timestamp = 0;
  uint32_t type = 0;
  uint32_t server_id = 0;
  uint32_t payload_length = 0;
};

// Appends the encoded header and payload of `event` to `out`.
// REQUIRES: event.data.size() <= kMaxPayloadSize.
void AppendEncodedEvent(const BinlogEvent& event, std::string* out);

// Decodes a header. REQUIRES: bytes.size() >= kEventHeaderSize.
EventHeader DecodeEventHeader(std::string_view bytes);

// "brenvik00000001.bin" for 1; numbers of more than 8 digits are written in full.
std::string GenerateFileName(uint64_t number);

// The file number of a log file name, or nullopt when `name` is not exactly
// what GenerateFileName makes for some number above 0 (so a stray
// "brenvik7.bin" never redirects the log to a file it did not find).
std::optional<uint64_t> ParseFileName(std::string_view name);

}  // namespace brenvik::binlog
