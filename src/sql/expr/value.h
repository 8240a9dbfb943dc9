#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/persistence/value.h"
#include "stored/variable_value.h"
#include "types/decimal.h"

namespace brenvik::sql::expr {

// The kinds an evaluated value can take. kUint holds only integers above
// INT64_MAX (an unsigned BIGINT column or literal); every smaller integer is
// kInt, so the two never overlap.
enum class ValueType : uint8_t {
  kNull = 0,
  kInt = 1,
  kFloat = 2,
  kString = 3,
  kBool = 4,
  kUint = 5,
  // An exact decimal number: a DECIMAL column's cell, a literal with a
  // point and no exponent, exact arithmetic. Held as its canonical text
  // (storage::persistence::DecimalCell's form) with its scale.
  kDecimal = 6,
};

// A condition's value under SQL's three-valued logic. WHERE keeps a row only
// when its condition is kTrue.
enum class Truth : uint8_t { kFalse = 0, kTrue = 1, kUnknown = 2 };

// The result of one evaluation: SQL NULL, a 64-bit integer, a double, a text
// (bytes, normally UTF-8) or a boolean. An owning value type, cheap to move.
class Value {
 public:
  Value() = default;  // NULL
  static Value Null() { return Value(); }
  static Value Int(int64_t v);
  // An unsigned integer: kInt when it fits, else kUint.
  static Value Uint(uint64_t v);
  static Value Float(double v);
  static Value String(std::string v);
  // The bytes of a hexadecimal or bit literal: a text where a text is
  // wanted, their number where a number is (X'41' = 'A', X'41' + 0 = 65).
  static Value HexString(std::string bytes);
  // A float from a DECIMAL column of `scale` decimals, written with at
  // least that many (10.50).
  static Value Scaled(double v, int scale);
  static Value Bool(bool v);
  // An exact decimal. REQUIRES: `canonical` is in DecimalCell's form with
  // `scale` decimals.
  static Value Decimal(std::string canonical, int scale);
  static Value Decimal(const types::Decimal& d);

  ValueType type() const { return type_; }
  bool is_null() const { return type_ == ValueType::kNull; }

  // REQUIRES: the matching type (kInt, kUint, kFloat, kString or kDecimal
  // for string_value, kBool).
  int64_t int_value() const { return int_; }
  uint64_t uint_value() const { return static_cast<uint64_t>(int_); }
  double float_value() const { return float_; }
  const std::string& string_value() const { return string_; }
  bool bool_value() const { return int_ != 0; }
  // kString from a hexadecimal or bit literal.
  bool is_hex() const { return hex_; }
  // kFloat: the decimals its text shows at least, or -1. kDecimal: its
  // scale.
  int scale() const { return scale_; }

  // Appends the value's text form: integers in decimal, floats as
  // types::AppendDouble writes them, texts unchanged, booleans "1" and "0",
  // NULL as "NULL" (callers that build result cells test is_null first).
  void AppendText(std::string& out) const;
  std::string ToText() const;

  // Same type and same contents (no SQL comparison rules; NULL equals NULL).
  friend bool operator==(const Value& a, const Value& b);

 private:
  ValueType type_ = ValueType::kNull;
  int64_t int_ = 0;  // kInt, kBool (0/1), kUint (the bits)
  double float_ = 0;
  std::string string_;
  bool hex_ = false;
  int8_t scale_ = -1;
};

// A total order for sorting, DISTINCT and grouping: NULL first, then every
// number (exactly, by value; a NaN before the other numbers), then every
// text (byte order). Returns <0, 0 or >0. Unlike the SQL comparison it never
// relates a number to a text through the text's number, so it is a strict
// weak ordering that std::sort may rely on.
int SortCompare(const Value& a, const Value& b);
int SortCompare(const storage::persistence::Value& a, const storage::persistence::Value& b);

// The evaluator's view of a stored cell: every integer kind becomes kInt (or
// kUint above INT64_MAX), both float kinds kFloat (a 32-bit float through
// its shortest decimal form, so a stored 0.1f reads as 0.1), text and byte
// strings kString holding their bytes, bool kBool and null NULL.
Value FromStoredValue(const storage::persistence::Value& v);

// A hexadecimal literal's number (X'41' gives 65) for a place that wants a
// number, such as a numeric column; every other value unchanged.
Value NumberOfHex(const Value& v);

// The stored form of `v`: int64, uint64, double, text, bool or null.
storage::persistence::Value ToStoredValue(const Value& v);

// The text form of a stored cell, the same as FromStoredValue(v).ToText().
void AppendStoredText(const storage::persistence::Value& v, std::string& out);

// A user variable's value as the variable registry keeps it.
Value FromVariableValue(const stored::VariableValue& v);

// The exact decimal of an integer, boolean or decimal value; nullopt for
// any other kind.
std::optional<types::Decimal> DecimalOf(const Value& v);

}  // namespace brenvik::sql::expr
