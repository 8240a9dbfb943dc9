#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

// The check that closes a record file (a table's schema file, a routine or a
// trigger file): the encoded stream followed by an 8-byte trailer, the four
// bytes "BVC1" and the CRC-32 of the stream, little-endian. A flipped byte
// anywhere in such a file is found before the stream is decoded, so a
// damaged schema is never read as a different but well-formed one.
//
// Files written before the trailer existed hold the stream alone; they still
// open (their own decoding refuses trailing or missing bytes).
// Stateless and thread-safe.
namespace brenvik::storage::persistence {

inline constexpr std::string_view kRecordSealMagic = "BVC1";
inline constexpr size_t kRecordSealSize = 8;

// The file's bytes for `stream`: the stream and its trailer.
std::string SealRecord(std::string_view stream);

// The stream inside the file's `bytes` (a view into them). A file that ends
// in a trailer whose CRC does not match its stream is damaged: kCorruption.
// A file without a trailer is returned whole, as a file of the older form.
common::Result<std::string_view> UnsealRecord(std::string_view bytes);

}  // namespace brenvik::storage::persistence
