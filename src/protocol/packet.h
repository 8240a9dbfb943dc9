#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/memory_budget.h"
#include "common/status.h"

namespace brenvik::protocol {

inline constexpr uint8_t kProtocolVersion = 10;
inline constexpr size_t kPacketHeaderSize = 4;
// The largest payload one frame carries; a payload of exactly this size is
// continued by the frames that follow it.
inline constexpr size_t kMaxPacketSize = 16777215;
// The largest logical packet (all continuation frames joined) we accept from
// a client; larger ones are refused with ERR 1153 and the connection closed.
inline constexpr size_t kMaxJoinedPacketSize = 64u << 20;
// The largest packet taken before the login succeeded: a handshake response
// (user, auth response, database, plugin, attributes) needs far less, and
// an unauthenticated client must not make the server hold more.
inline constexpr size_t kMaxLoginPacketSize = 16u << 10;

// One logical packet: its payload and the sequence number of its (first) frame.
struct Packet {
  uint8_t sequence = 0;
  std::string data;
  // What `data` draws from the server's memory budget (null for a packet
  // of no more than a read step), given back when the packet goes.
  std::shared_ptr<common::BudgetShare> share;
};

// Payload building blocks; all integers little-endian.
void AppendUint8(std::string& out, uint8_t v);
void AppendUint16(std::string& out, uint16_t v);
void AppendUint24(std::string& out, uint32_t v);
void AppendUint32(std::string& out, uint32_t v);
void AppendUint64(std::string& out, uint64_t v);
void AppendLengthEncodedInt(std::string& out, uint64_t v);
void AppendStringNull(std::string& out, std::string_view s);
void AppendStringLengthEncoded(std::string& out, std::string_view s);

// A bounds-checked cursor over a payload. Every read past the end fails with
// ErrorKind::kMalformedPacket instead of reading out of range.
//
// Borrows the payload: it must outlive the reader.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view payload, size_t offset = 0)
      : data_(payload), offset_(offset) {}

  common::Result<uint8_t> ReadUint8();
  common::Result<uint16_t> ReadUint16();
  common::Result<uint32_t> ReadUint24();
  common::Result<uint32_t> ReadUint32();
  common::Result<uint64_t> ReadUint64();
  // The protocol's length-encoded integer. 0xFB (the NULL marker) reads as 0;
  // 0xFF reads as the value 255 (it is not a valid prefix in this position).
  common::Result<uint64_t> ReadLengthEncodedInt();
  // Exactly `n` bytes.
  common::Result<std::string_view> ReadBytes(size_t n);
  // Up to the next NUL byte (consumed) or the end of the payload.
  std::string_view ReadStringNull();
  // A length-encoded integer and that many bytes.
  common::Result<std::string_view> ReadStringLengthEncoded();
  // Everything not yet read.
  std::string_view ReadRest();

  void Skip(size_t n) { offset_ = n > remaining() ? data_.size() : offset_ + n; }
  size_t offset() const { return offset_; }
  size_t remaining() const { return data_.size() - offset_; }
  bool AtEnd() const { return offset_ >= data_.size(); }

 private:
  common::Result<uint64_t> ReadFixed(size_t width);

  std::string_view data_;
  size_t offset_;
};

}  // namespace brenvik::protocol
