#pragma once

#include <cstdint>
#include <string_view>

// How the server stores, compares and sends text: UTF-8 with characters of
// up to four bytes, compared byte by byte (which is code point order, case
// and accents significant, trailing spaces significant). Every place that
// names the server's character set or collation uses these.
namespace brenvik::common {

inline constexpr std::string_view kCharsetName = "utf8mb4";
inline constexpr std::string_view kCollationName = "utf8mb4_bin";
// The collation's number in the protocol (greeting, column definitions).
inline constexpr uint16_t kCollationId = 46;
// Byte strings: the protocol's "binary" character set.
inline constexpr uint16_t kBinaryCollationId = 63;

}  // namespace brenvik::common
