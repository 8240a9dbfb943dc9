/*
 * Appends a magic and a little-endian CRC-32 to a stream, and strips them again once the
 * recomputed checksum agrees.
 */
#include "storage/persistence/record_seal.h"

#include <zlib.h>

#include <cstdint>

namespace brenvik::storage::persistence {
namespace {

uint32_t Crc32(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32_z(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string SealRecord(std::string_view stream) {
  std::string out;
  out.reserve(stream.size() + kRecordSealSize);
  out.append(stream);
  out.append(kRecordSealMagic);
  const uint32_t crc = Crc32(stream);
  // Lowest byte first: a CRC of 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
  return out;
}

common::Result<std::string_view> UnsealRecord(std::string_view bytes) {
  // The size test comes first because the subtraction would wrap around on shorter input.
  if (bytes.size() < kRecordSealSize ||
      bytes.substr(bytes.size() - kRecordSealSize, kRecordSealMagic.size()) != kRecordSealMagic) {
    return bytes;
  }
  const std::string_view stream = bytes.substr(0, bytes.size() - kRecordSealSize);
  uint32_t stored = 0;
  // Starts at the highest byte, undoing SealRecord's order; the cast to uint8_t stops bytes from
  // 0x80 up sign-extending.
  for (int i = 3; i >= 0; --i) {
    stored = (stored << 8) | static_cast<uint8_t>(bytes[bytes.size() - 4 + static_cast<size_t>(i)]);
  }
  if (stored != Crc32(stream)) {
    return common::Error(common::ErrorKind::kCorruption,
                         "the record's checksum does not match its bytes");
  }
  return stream;
}

}  // namespace brenvik::storage::persistence
