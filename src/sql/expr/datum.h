#pragma once

// Internal to the evaluator: the unboxed value that flows between the nodes
// of a compiled expression while one row is evaluated.

#include <cstdint>
#include <cstring>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>

#include "sql/expr/value.h"
#include "storage/persistence/value.h"

namespace brenvik::sql::expr {

// A value of one evaluation step. A text is borrowed: it points into the row,
// into a constant of the compiled expression or into the evaluation's Arena,
// all of which outlive the step.
struct Datum {
  ValueType type = ValueType::kNull;
  int64_t i = 0;  // kInt, kBool (0/1), kUint (the bits)
  double f = 0;
  std::string_view s;
  // kString from a hexadecimal or bit literal (X'41', 0x41, b'1'): bytes
  // where a text is wanted, the bytes' number (HexNumber) where a number is.
  bool hex = false;
  // kFloat read from a DECIMAL(p,s) column: its text form shows at least
  // this many decimals (10.5 as 10.50). -1 for every other float. kDecimal:
  // the decimals of its text `s` (the canonical DecimalCell form).
  int8_t scale = -1;
  // kDecimal: `i` holds its units (the value times 10^scale, below 10^18 in
  // magnitude), so arithmetic need not read `s` again.
  bool small_units = false;

  static Datum Int(int64_t v) { return Datum{ValueType::kInt, v, 0, {}}; }
  static Datum Uint(uint64_t v);
  static Datum Float(double v) { return Datum{ValueType::kFloat, 0, v, {}}; }
  static Datum Str(std::string_view v) { return Datum{ValueType::kString, 0, 0, v}; }
  static Datum Bool(bool v) { return Datum{ValueType::kBool, v ? 1 : 0, 0, {}}; }
  // REQUIRES: `canonical` in DecimalCell's form with `scale` decimals.
  static Datum Decimal(std::string_view canonical, int scale) {
    return Datum{ValueType::kDecimal, 0, 0, canonical, false, static_cast<int8_t>(scale)};
  }

  bool is_null() const { return type == ValueType::kNull; }
  // kInt, kUint and kBool: exact integers.
  bool is_integral() const {
    return type == ValueType::kInt || type == ValueType::kUint || type == ValueType::kBool;
  }
  bool is_numeric() const {
    return is_integral() || type == ValueType::kFloat || type == ValueType::kDecimal;
  }
  uint64_t u() const { return static_cast<uint64_t>(i); }
};

// Storage for the texts computed during one evaluation (CONCAT, UPPER, MD5,
// number texts); each text stays where it is until the Arena is dropped.
// Short texts (the numbers of arithmetic) are copied into a buffer inside
// the arena first, so most evaluations allocate nothing for them. Neither
// copied nor moved: the views it gives point into it.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  std::string_view Keep(std::string s) {
    texts_.push_front(std::move(s));
    return texts_.front();
  }

  // A copy of `text` that lives as long as the arena.
  std::string_view Copy(std::string_view text) {
    if (text.size() > sizeof(inline_) - used_) return Keep(std::string(text));
    char* at = inline_ + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return std::string_view(at, text.size());
  }

 private:
  std::forward_list<std::string> texts_;
  size_t used_ = 0;
  char inline_[192];
};

// Reads `text` as a number: an optional sign, decimal digits with an optional
// point and an optional exponent, at least one digit, nothing around it. An
// integer without point or exponent gives kInt (kUint above INT64_MAX) while
// it fits 64 bits, else kFloat; any other form kFloat. nullopt for anything
// else, and for a float beyond the double range.
std::optional<Datum> ParseNumber(std::string_view text);

// A text read as a number the way a comparison with a number reads it:
// leading blanks skipped, then the longest prefix of the shape of
// ParseNumber; no digits at all read as 0 (so 'x' is 0, ' 5' is 5 and '3x'
// is 3).
Datum TextToNumber(std::string_view text);

// The number of a hexadecimal literal's bytes: the last eight of them, big
// endian, as an unsigned integer (X'41' is 65).
Datum HexNumber(std::string_view bytes);

// The datum as a number where it stands for one: a hexadecimal literal its
// HexNumber, every other datum itself.
inline Datum NumericView(const Datum& d) { return d.hex ? HexNumber(d.s) : d; }

// The text form (Value::AppendText) of a non-null datum.
void AppendDatumText(const Datum& d, std::string& out);

// A borrowed view of `v` (valid while `v` is).
Datum DatumOf(const Value& v);
// An owning copy of `d`.
Value ValueOf(const Datum& d);
// The view of a stored cell (FromStoredValue), borrowing its text.
Datum DatumOfStored(const storage::persistence::Value& v);

// The decimals of a canonical decimal text.
int ScaleOfDecimalText(std::string_view canonical);
// The exact decimal of an integer, boolean or decimal datum; nullopt for
// any other kind.
std::optional<types::Decimal> DecimalOfDatum(const Datum& d);
// A decimal as a datum, its text kept in `arena`.
Datum KeepDecimal(const types::Decimal& d, Arena& arena);

}  // namespace brenvik::sql::expr
