#include "sql/expr/datum.h"

#include <charconv>
#include <limits>
#include <variant>

#include "types/number_text.h"

namespace brenvik::sql::expr {
namespace {

constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the shape of a decimal number; sets `integer` when it has neither
// point nor exponent.
bool IsNumberShape(std::string_view t, bool& integer) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  integer = true;
  if (i < t.size() && t[i] == '.') {
    integer = false;
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    integer = false;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

std::optional<Datum> ParseFloat(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return Datum::Float(v);
}

std::optional<Datum> ParseInteger(std::string_view t) {
  bool negative = !t.empty() && t.front() == '-';
  std::string_view digits = t;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  uint64_t mag = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
  if (ec != std::errc()) return ParseFloat(t);  // beyond 64 bits
  if (!negative) return Datum::Uint(mag);
  if (mag <= kInt64Max) return Datum::Int(-static_cast<int64_t>(mag));
  if (mag == kInt64Max + 1) return Datum::Int(std::numeric_limits<int64_t>::min());
  return ParseFloat(t);
}

// A 32-bit float through its shortest decimal text, so that it reads as the
// number that was written rather than its binary expansion.
double WidenFloat(float v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  double d = v;
  if (ec == std::errc()) std::from_chars(buf, end, d);
  return d;
}

}  // namespace

Datum Datum::Uint(uint64_t v) {
  Datum d;
  d.type = v > kInt64Max ? ValueType::kUint : ValueType::kInt;
  d.i = static_cast<int64_t>(v);
  return d;
}

std::optional<Datum> ParseNumber(std::string_view text) {
  bool integer = false;
  if (!IsNumberShape(text, integer)) return std::nullopt;
  return integer ? ParseInteger(text) : ParseFloat(text);
}

void AppendDatumText(const Datum& d, std::string& out) {
  switch (d.type) {
    case ValueType::kNull:
      out.append("NULL");
      return;
    case ValueType::kInt:
      types::AppendInt(d.i, out);
      return;
    case ValueType::kUint:
      types::AppendUint(d.u(), out);
      return;
    case ValueType::kFloat:
      types::AppendDouble(d.f, out);
      return;
    case ValueType::kString:
      out.append(d.s);
      return;
    case ValueType::kBool:
      out.push_back(d.i != 0 ? '1' : '0');
      return;
  }
}

Datum DatumOf(const Value& v) {
  switch (v.type()) {
    case ValueType::kNull:
      return Datum();
    case ValueType::kInt:
      return Datum::Int(v.int_value());
    case ValueType::kUint:
      return Datum::Uint(v.uint_value());
    case ValueType::kFloat:
      return Datum::Float(v.float_value());
    case ValueType::kString:
      return Datum::Str(v.string_value());
    case ValueType::kBool:
      return Datum::Bool(v.bool_value());
  }
  return Datum();
}

Value ValueOf(const Datum& d) {
  switch (d.type) {
    case ValueType::kNull:
      return Value();
    case ValueType::kInt:
      return Value::Int(d.i);
    case ValueType::kUint:
      return Value::Uint(d.u());
    case ValueType::kFloat:
      return Value::Float(d.f);
    case ValueType::kString:
      return Value::String(std::string(d.s));
    case ValueType::kBool:
      return Value::Bool(d.i != 0);
  }
  return Value();
}

Datum DatumOfStored(const storage::persistence::Value& v) {
  using storage::persistence::Bytes;
  return std::visit(
      [](const auto& x) -> Datum {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Datum();
        } else if constexpr (std::is_same_v<T, bool>) {
          return Datum::Bool(x);
        } else if constexpr (std::is_same_v<T, float>) {
          return Datum::Float(WidenFloat(x));
        } else if constexpr (std::is_same_v<T, double>) {
          return Datum::Float(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return Datum::Str(x);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return Datum::Str(x.data);
        } else if constexpr (std::is_unsigned_v<T>) {
          return Datum::Uint(x);
        } else {
          return Datum::Int(x);
        }
      },
      v);
}

}  // namespace brenvik::sql::expr
