/*
 * Converts events, headers, 8-byte payloads and file names to and from their stored form. Integers
 * are split and joined by shifts, so the bytes don't depend on the host's byte order.
 */
#include "binlog/binlog_format.h"

#include <charconv>

#include <fmt/format.h>

namespace brenvik::binlog {
namespace {

void PutU32(uint32_t v, std::string* out) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Checks no bounds: callers ensure that four bytes exist from `at`. The unsigned char cast keeps
// bytes of 0x80 and above from being sign-extended over the others.
uint32_t GetU32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  }
  return v;
}

}  // namespace

std::string EncodeXidPayload(uint64_t xid) {
  std::string out;
  PutU32(static_cast<uint32_t>(xid & 0xffffffffu), &out);
  PutU32(static_cast<uint32_t>(xid >> 32), &out);
  return out;
}

std::optional<uint64_t> DecodeXidPayload(std::string_view payload) {
  if (payload.size() != kXidPayloadSize) return std::nullopt;
  return uint64_t{GetU32(payload, 0)} | uint64_t{GetU32(payload, 4)} << 32;
}

bool IsKnownEventType(uint32_t type) {
  // Relies on the types running from 0 to kCheckpoint without gaps; a type added after it must
  // take its place here.
  return type <= static_cast<uint32_t>(BinlogEventType::kCheckpoint);
}

std::string EncodeCheckpointPayload(uint64_t offset) { return EncodeXidPayload(offset); }

std::optional<uint64_t> DecodeCheckpointPayload(std::string_view payload) {
  return DecodeXidPayload(payload);
}

void AppendEncodedEvent(const BinlogEvent& event, std::string* out) {
  out->reserve(out->size() + kEventHeaderSize + event.data.size());
  // The order of these four fields must match DecodeEventHeader.
  PutU32(static_cast<uint32_t>(static_cast<uint64_t>(event.timestamp) & 0xffffffffu), out);
  PutU32(static_cast<uint32_t>(event.type), out);
  PutU32(event.server_id, out);
  PutU32(static_cast<uint32_t>(event.data.size()), out);
  out->append(event.data);
}

EventHeader DecodeEventHeader(std::string_view bytes) {
  return EventHeader{GetU32(bytes, 0), GetU32(bytes, 4), GetU32(bytes, 8), GetU32(bytes, 12)};
}

std::string GenerateFileName(uint64_t number) {
  return fmt::format("{}{:0{}}{}", kFileNamePrefix, number, kFileNumberDigits, kFileNameSuffix);
}

std::optional<uint64_t> ParseFileName(std::string_view name) {
  if (!name.starts_with(kFileNamePrefix) || !name.ends_with(kFileNameSuffix)) return std::nullopt;
  // The length can't wrap below zero: the prefix holds no ".", so prefix and suffix never overlap
  // in a name.
  std::string_view digits = name.substr(
      kFileNamePrefix.size(), name.size() - kFileNamePrefix.size() - kFileNameSuffix.size());
  if (digits.empty()) return std::nullopt;
  uint64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size() || number == 0) {
    return std::nullopt;
  }
  // Refuses other spellings of a number: nine digits "000000001" parse as 1, but 1 is written with
  // eight.
  if (GenerateFileName(number) != name) return std::nullopt;
  return number;
}

}  // namespace brenvik::binlog
