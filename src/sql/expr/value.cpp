/*
 * Builds evaluated values and converts them to and from stored cells and user variables. Text
 * output, sorting and the reading of stored cells all pass through Datum, so evaluated and stored
 * values share one formatter and one ordering. The factories set the type together with the one
 * member that holds its payload, and equality and conversion later choose that member by the type.
 */
#include "sql/expr/value.h"

#include <variant>

#include "sql/expr/datum.h"
#include "sql/expr/numeric.h"

namespace brenvik::sql::expr {

Value Value::Int(int64_t v) {
  Value out;
  out.type_ = ValueType::kInt;
  out.int_ = v;
  return out;
}

Value Value::Uint(uint64_t v) {
  Value out = Int(static_cast<int64_t>(v));
  // A value above INT64_MAX turns negative in the signed cast, which is what selects kUint: 5
  // stays kInt, while 9223372036854775808 becomes kUint with its bits kept in int_.
  if (out.int_ < 0) out.type_ = ValueType::kUint;
  return out;
}

Value Value::Float(double v) {
  Value out;
  out.type_ = ValueType::kFloat;
  out.float_ = v;
  return out;
}

Value Value::String(std::string v) {
  Value out;
  out.type_ = ValueType::kString;
  out.string_ = std::move(v);
  return out;
}

Value Value::HexString(std::string bytes) {
  Value out = String(std::move(bytes));
  // The type stays kString, so only code that tests is_hex() sees a number in these bytes.
  out.hex_ = true;
  return out;
}

Value Value::Scaled(double v, int scale) {
  Value out = Float(v);
  // The limits keep the scale within int8_t, with any negative scale stored as -1, meaning none.
  out.scale_ = static_cast<int8_t>(scale < 0 ? -1 : (scale > 30 ? 30 : scale));
  return out;
}

Value Value::Bool(bool v) {
  Value out;
  out.type_ = ValueType::kBool;
  out.int_ = v ? 1 : 0;
  return out;
}

Value Value::Decimal(std::string canonical, int scale) {
  Value out;
  out.type_ = ValueType::kDecimal;
  out.string_ = std::move(canonical);
  out.scale_ = static_cast<int8_t>(scale);
  return out;
}

Value Value::Decimal(const types::Decimal& d) { return Decimal(d.ToText(), d.scale()); }

void Value::AppendText(std::string& out) const { AppendDatumText(DatumOf(*this), out); }

std::string Value::ToText() const {
  std::string out;
  AppendText(out);
  return out;
}

// Neither the hex flag nor the scale takes part. Decimals compare by their text, and a NaN is
// unequal even to itself, unlike in SortCompare.
bool operator==(const Value& a, const Value& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case ValueType::kNull:
      return true;
    case ValueType::kFloat:
      return a.float_ == b.float_;
    case ValueType::kString:
    case ValueType::kDecimal:
      return a.string_ == b.string_;
    default:
      return a.int_ == b.int_;
  }
}

namespace {

// 0 for NULL, 1 for numbers and booleans, 2 for texts.
int SortClass(const Datum& d) {
  if (d.is_null()) return 0;
  return d.type == ValueType::kString ? 2 : 1;
}

int SortCompareDatums(const Datum& a, const Datum& b) {
  int ca = SortClass(a), cb = SortClass(b);
  // Differing classes settle the order before any content is read, so the number 5 sorts before
  // the text '3'.
  if (ca != cb) return ca < cb ? -1 : 1;
  if (ca == 0) return 0;
  std::optional<int> c = CompareDatums(a, b);
  if (c) return *c;
  // Unordered numbers: a NaN sorts before every other number.
  bool a_nan = a.type == ValueType::kFloat && a.f != a.f;
  bool b_nan = b.type == ValueType::kFloat && b.f != b.f;
  // Two NaNs must tie here, or the order would not be consistent for sorting and grouping.
  return a_nan == b_nan ? 0 : (a_nan ? -1 : 1);
}

}  // namespace

int SortCompare(const Value& a, const Value& b) {
  return SortCompareDatums(DatumOf(a), DatumOf(b));
}

int SortCompare(const storage::persistence::Value& a, const storage::persistence::Value& b) {
  return SortCompareDatums(DatumOfStored(a), DatumOfStored(b));
}

Value FromStoredValue(const storage::persistence::Value& v) { return ValueOf(DatumOfStored(v)); }

Value NumberOfHex(const Value& v) {
  return v.is_hex() ? ValueOf(HexNumber(v.string_value())) : v;
}

// The hex flag is not carried over: a hexadecimal literal is stored as its bytes unless
// NumberOfHex has converted it first.
storage::persistence::Value ToStoredValue(const Value& v) {
  switch (v.type()) {
    case ValueType::kNull:
      return std::monostate();
    case ValueType::kInt:
      return v.int_value();
    case ValueType::kUint:
      return v.uint_value();
    case ValueType::kFloat:
      return v.float_value();
    case ValueType::kString:
      return v.string_value();
    case ValueType::kBool:
      return v.bool_value();
    case ValueType::kDecimal:
      return storage::persistence::DecimalCell{v.string_value()};
  }
  return std::monostate();
}

void AppendStoredText(const storage::persistence::Value& v, std::string& out) {
  AppendDatumText(DatumOfStored(v), out);
}

Value FromVariableValue(const stored::VariableValue& v) {
  switch (v.type) {
    case stored::VariableType::kString:
      return Value::String(v.str);
    case stored::VariableType::kInt:
      return Value::Int(v.int_value);
    case stored::VariableType::kFloat:
      return Value::Float(v.float_value);
    case stored::VariableType::kBool:
      return Value::Bool(v.bool_value);
    case stored::VariableType::kNull:
      return Value();
    case stored::VariableType::kDecimal:
      // The scale is derived again from the variable's text, which Value::Decimal needs to agree
      // with it.
      return Value::Decimal(v.str, ScaleOfDecimalText(v.str));
  }
  return Value();
}

std::optional<types::Decimal> DecimalOf(const Value& v) {
  return DecimalOfDatum(DatumOf(v));
}

}  // namespace brenvik::sql::expr
