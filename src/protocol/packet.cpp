/*
 * Writes integers and strings into a payload as little-endian bytes and reads them back. The
 * Append functions add to the end of the caller's string. On the reading side, integers go through
 * ReadFixed and counted strings through ReadBytes, and both check the room left before they move
 * the cursor. Strings come back as views into the payload, so they last no longer than it does.
 */
#include "protocol/packet.h"

#include <fmt/format.h>

namespace brenvik::protocol {

using common::Error;
using common::ErrorKind;

void AppendUint8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }

void AppendUint16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void AppendUint24(std::string& out, uint32_t v) {
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void AppendUint32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void AppendUint64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void AppendLengthEncodedInt(std::string& out, uint64_t v) {
  // Values from 251 up need a prefix, since 0xFB and above mean something else as a first byte:
  // 250 is FA, 251 is FC FB 00, 65536 is FD 00 00 01.
  if (v <= 250) {
    AppendUint8(out, static_cast<uint8_t>(v));
  } else if (v <= 0xFFFF) {
    AppendUint8(out, 0xFC);
    AppendUint16(out, static_cast<uint16_t>(v));
  } else if (v <= 0xFFFFFF) {
    AppendUint8(out, 0xFD);
    AppendUint24(out, static_cast<uint32_t>(v));
  } else {
    AppendUint8(out, 0xFE);
    AppendUint64(out, v);
  }
}

void AppendStringNull(std::string& out, std::string_view s) {
  out.append(s);
  out.push_back('\0');
}

void AppendStringLengthEncoded(std::string& out, std::string_view s) {
  AppendLengthEncodedInt(out, s.size());
  out.append(s);
}

common::Result<uint64_t> PayloadReader::ReadFixed(size_t width) {
  // Tested before the cursor moves, so a failed read leaves offset_ where it was.
  if (remaining() < width) {
    return Error(ErrorKind::kMalformedPacket,
                 fmt::format("{}-byte integer at offset {} runs past the payload", width, offset_));
  }
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    // The inner cast keeps a byte of 0x80 or more from being sign-extended, and the outer one
    // widens it before shifts of up to 56 bits. Bytes 10 27 give 0x2710, which is 10000.
    v |= static_cast<uint64_t>(static_cast<uint8_t>(data_[offset_ + i])) << (8 * i);
  }
  offset_ += width;
  return v;
}

common::Result<uint8_t> PayloadReader::ReadUint8() {
  ASSIGN_OR_RETURN(uint64_t v, ReadFixed(1));
  return static_cast<uint8_t>(v);
}
common::Result<uint16_t> PayloadReader::ReadUint16() {
  ASSIGN_OR_RETURN(uint64_t v, ReadFixed(2));
  return static_cast<uint16_t>(v);
}
common::Result<uint32_t> PayloadReader::ReadUint24() {
  ASSIGN_OR_RETURN(uint64_t v, ReadFixed(3));
  return static_cast<uint32_t>(v);
}
common::Result<uint32_t> PayloadReader::ReadUint32() {
  ASSIGN_OR_RETURN(uint64_t v, ReadFixed(4));
  return static_cast<uint32_t>(v);
}
common::Result<uint64_t> PayloadReader::ReadUint64() { return ReadFixed(8); }

common::Result<uint64_t> PayloadReader::ReadLengthEncodedInt() {
  ASSIGN_OR_RETURN(uint8_t first, ReadUint8());
  switch (first) {
    case 0xFB:
      // The caller can't tell NULL from zero here, so ReadStringLengthEncoded gives an empty
      // string for both.
      return 0;
    case 0xFC:
      return ReadFixed(2);
    case 0xFD:
      return ReadFixed(3);
    case 0xFE:
      return ReadFixed(8);
    default:
      return first;
  }
}

common::Result<std::string_view> PayloadReader::ReadBytes(size_t n) {
  if (remaining() < n) {
    return Error(ErrorKind::kMalformedPacket,
                 fmt::format("{} bytes at offset {} run past the payload", n, offset_));
  }
  std::string_view out = data_.substr(offset_, n);
  offset_ += n;
  return out;
}

std::string_view PayloadReader::ReadStringNull() {
  size_t end = data_.find('\0', offset_);
  // A missing NUL is not reported; a caller that requires one must look for it first, as
  // ParseHandshakeResponse41 does for the user name.
  if (end == std::string_view::npos) return ReadRest();
  std::string_view out = data_.substr(offset_, end - offset_);
  offset_ = end + 1;
  return out;
}

common::Result<std::string_view> PayloadReader::ReadStringLengthEncoded() {
  ASSIGN_OR_RETURN(uint64_t n, ReadLengthEncodedInt());
  // Compared as 64 bits, before the cast below could shorten n. The length prefix is already
  // consumed when this fails.
  if (n > remaining()) {
    return Error(ErrorKind::kMalformedPacket,
                 fmt::format("string of {} bytes at offset {} runs past the payload", n, offset_));
  }
  return ReadBytes(static_cast<size_t>(n));
}

std::string_view PayloadReader::ReadRest() {
  std::string_view out = data_.substr(offset_);
  offset_ = data_.size();
  return out;
}

}  // namespace brenvik::protocol
