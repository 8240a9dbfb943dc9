#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brenvik::storage::persistence {

// A byte string, kept apart from text so that each reads back as its own kind.
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// An exact decimal number (a DECIMAL column's cell) in its canonical text:
// an optional '-' (never on zero), the integer digits without leading zeros
// (at least one), and for a positive scale a point and the scale's digits
// ("-12.30", "0.05", "7"). Kept as text so that it reads back with every
// digit and goes to a client as it is.
struct DecimalCell {
  std::string text;
  friend bool operator==(const DecimalCell&, const DecimalCell&) = default;
};

// A value of any kind that the record encoding can name: a row's cell or a
// column default. The alternatives are exactly the named kinds, so every
// Value can be stored and reads back as the same kind with the same bits.
// (The machine-word integer is the 64-bit one on every supported platform.)
using Value = std::variant<std::monostate,  // null
                           bool, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t,
                           uint32_t, uint64_t, float, double, std::string, Bytes,
                           DecimalCell>;

// The kind of a Value; the enumerator's number is the variant's index.
enum class ValueKind : uint8_t {
  kNull,
  kBool,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kFloat32,
  kFloat64,
  kText,
  kBytes,
  kDecimal,
};
inline constexpr size_t kValueKindCount = 15;
static_assert(std::variant_size_v<Value> == kValueKindCount);

inline ValueKind KindOf(const Value& v) { return static_cast<ValueKind>(v.index()); }

// The kind's name as the record encoding writes it ("null", "bool", "int8" ...
// "uint64", "float32", "float64", "text", "bytes", "decimal").
std::string_view KindName(ValueKind kind);

// The kind named `name`, or nullopt for a name that is not a kind.
std::optional<ValueKind> KindFromName(std::string_view name);

// One row as stored: column name (as written in the schema) to value. A
// column the row does not mention reads as null.
using RowMap = std::map<std::string, Value, std::less<>>;

}  // namespace brenvik::storage::persistence
