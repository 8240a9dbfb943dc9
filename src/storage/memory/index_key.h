#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/memory/row.h"

namespace brenvik::storage::memory {

// How one column of an index orders its keys.
//
// Both orders make a column's key segment from the value's text form
// (ValueText) alone, so the integer 1, the float 1.0 and the text "1" make
// the same segment in either order, and two segments are equal exactly when
// the text forms are. The bytes 0x00 and 0x01 of a text form are written as
// 0x01 0x01 and 0x01 0x02, and every segment ends with one 0x00 byte, so a
// segment never contains its end mark and keys compare segment by segment.
//
// kText: the (escaped) text form itself, so keys order as the texts compare
//   byte by byte; a text form without 0x00 or 0x01 bytes gives text + "\0".
// kNumber: a text form that reads as a number (every integer and float form)
//   gives 0x02, the number as a double in 8 order-preserving bytes, then the
//   escaped text form, except that the plain decimal form of an integer
//   below 2^53 ("12", "-3", "0") leaves its text out (the number alone
//   names it, and the key stays short); any other text gives 0x03 and the
//   escaped text. So numbers order by value (texts of the same double, such
//   as integers beyond 2^53 that round to it or "01" beside "1", order
//   among themselves with the plain form first, then by text) ahead of
//   other texts.
enum class KeyOrder : int {
  kText = 0,
  kNumber = 1,
};

// The order an index gives a column of SQL type `type`: kNumber for the
// integer types, kText for every other.
KeyOrder KeyOrderForType(std::string_view type);

// Appends the key segment of `value` (not null) in `order` to `out`.
void AppendKeySegment(const Value& value, KeyOrder order, std::string* out);

// A bound on the first segment of keys: the smallest key whose first
// segment is at least (inclusive) or above (exclusive) `value` ...
std::string LowerKeyBound(const Value& value, bool inclusive, KeyOrder order);
// ... and the smallest key whose first segment is above (inclusive) or at
// least (exclusive) `value`, so keys below it have a first segment at most
// (or below) `value`. Keys in [lower, upper) are a superset of the keys
// whose first segment lies within the bounds: a kNumber bound that no
// double holds exactly widens to the keys of its nearest double.
std::string UpperKeyBound(const Value& value, bool inclusive, KeyOrder order);
// The first and end keys of `order`'s number segments (kNumber only) or of
// every key (nullopt end).
std::string FirstKeyOf(KeyOrder order);
std::optional<std::string> EndKeyOf(KeyOrder order);

// The smallest key greater than every key that starts with `prefix`;
// nullopt when there is none (a prefix of only 0xff bytes).
std::optional<std::string> PrefixEnd(std::string_view prefix);

}  // namespace brenvik::storage::memory
