/*
 * Converts between the forms a number or text takes around evaluation: SQL text, stored cells,
 * boxed Values and the Datum that expression nodes pass along. Text goes in by a strict path,
 * where ParseNumber checks the shape and then picks integer or floating parsing, or by a lenient
 * one, where TextToNumber cuts out a numeric prefix and hands it to the strict path. DatumOf and
 * DatumOfStored borrow the text of their source, which must outlive the Datum, while ValueOf
 * copies it. The functions share no state and can be called in any order.
 */
#include "sql/expr/datum.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <variant>

#include "types/number_text.h"

namespace brenvik::sql::expr {
namespace {

constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Compares the char directly, so bytes above 0x7F and the locale play no part, unlike with
// std::isdigit.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the shape of a decimal number; sets `integer` when it has neither
// point nor exponent.
bool IsNumberShape(std::string_view t, bool& integer) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  // Digits on both sides of the point add to one count, so "5." and ".5" pass while ".", "-" and
  // "" fail.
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
  // Anything left over rejects the text, so "5x" and "5 " are no numbers here.
  return i == t.size();
}

std::optional<Datum> ParseFloat(std::string_view t) {
  // std::from_chars takes a leading minus but no plus. It would also take "inf" and "nan", which
  // is why callers run IsNumberShape first.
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
  // The magnitude is read unsigned and the sign applied afterwards, which covers everything from
  // INT64_MIN to UINT64_MAX exactly.
  uint64_t mag = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
  // With the shape already checked, out of range is the only error possible: 18446744073709551616
  // becomes a float, parsed again from `t` so that its sign counts.
  if (ec != std::errc()) return ParseFloat(t);  // beyond 64 bits
  if (!negative) return Datum::Uint(mag);
  if (mag <= kInt64Max) return Datum::Int(-static_cast<int64_t>(mag));
  // The magnitude 2^63 does not fit a positive int64_t, so it can't be cast and negated like the
  // others; -9223372036854775808 still stays an exact integer.
  if (mag == kInt64Max + 1) return Datum::Int(std::numeric_limits<int64_t>::min());
  return ParseFloat(t);
}

// A 32-bit float through its shortest decimal text, so that it reads as the
// number that was written rather than its binary expansion.
double WidenFloat(float v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  // Plain widening would turn 0.1f into about 0.100000001490116, whereas its text "0.1" reads back
  // as the double 0.1. The widened value remains only as the fallback.
  double d = v;
  if (ec == std::errc()) std::from_chars(buf, end, d);
  return d;
}

// A DECIMAL column's value: its shortest text padded with zeros to `scale`
// decimals (10.5 as 10.50 for a scale of 2). A value that has more decimals
// (stored before values were rounded to the column) shows them all.
void AppendScaled(double v, int scale, std::string& out) {
  const size_t start = out.size();
  types::AppendDouble(v, out);
  std::string_view text(out.data() + start, out.size() - start);
  // Zeros can't be padded onto an exponent, as "1e+20" would become "1e+2000", nor onto "inf" or
  // "nan", which the 'n' catches. Such text is dropped and written again in fixed notation.
  if (text.find_first_of("eEn") != std::string_view::npos) {
    out.resize(start);
    out += fmt::format("{:.{}f}", v, scale);
    return;
  }
  size_t point = text.find('.');
  size_t decimals = point == std::string_view::npos ? 0 : text.size() - point - 1;
  // Also returns for a scale of 0, so no bare point is appended. With scale 2, "10" gains ".00"
  // and "10.5" gains "0". `text` points into `out` and must not be read after the appends below,
  // which may reallocate.
  if (static_cast<int>(decimals) >= scale) return;
  if (point == std::string_view::npos) out.push_back('.');
  out.append(static_cast<size_t>(scale) - decimals, '0');
}

}  // namespace

Datum Datum::Uint(uint64_t v) {
  Datum d;
  // Values that fit int64_t become kInt, so an unsigned 5 and a signed 5 have the same type, and
  // kUint from here means above INT64_MAX. The bits in `i` are the same either way.
  d.type = v > kInt64Max ? ValueType::kUint : ValueType::kInt;
  d.i = static_cast<int64_t>(v);
  return d;
}

std::optional<Datum> ParseNumber(std::string_view text) {
  bool integer = false;
  if (!IsNumberShape(text, integer)) return std::nullopt;
  return integer ? ParseInteger(text) : ParseFloat(text);
}

Datum TextToNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r')) {
    ++i;
  }
  const size_t begin = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  // `end` marks the prefix accepted so far, while `i` scans ahead.
  size_t end = i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    end = i;
  }
  if (digits == 0) return Datum::Int(0);
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < text.size() && IsDigit(text[j])) ++j, ++exp_digits;
    // An exponent counts only when it has digits: "2e3x" reads as 2e3, but "2em" and "2e+" read as
    // 2.
    if (exp_digits > 0) end = j;
  }
  std::string_view number = text.substr(begin, end - begin);
  if (std::optional<Datum> d = ParseNumber(number)) return *d;
  // Only an exponent beyond the double range (or "5." that ParseNumber
  // takes too) gets here: the nearest double's direction.
  if (number.ends_with('.')) number.remove_suffix(1);
  if (std::optional<Datum> d = ParseNumber(number)) return *d;
  const bool negative = number.starts_with('-');
  const bool tiny = number.find("e-") != std::string_view::npos ||
                    number.find("E-") != std::string_view::npos;
  if (tiny) return Datum::Float(negative ? -0.0 : 0.0);
  return Datum::Float(negative ? -std::numeric_limits<double>::max()
                               : std::numeric_limits<double>::max());
}

Datum HexNumber(std::string_view bytes) {
  if (bytes.size() > 8) bytes.remove_prefix(bytes.size() - 8);
  uint64_t v = 0;
  // The cast prevents sign extension: a negative char such as 0xFF would otherwise set all the
  // higher bits. Bytes 01 02 give 1 * 256 + 2 = 258, and no bytes give 0.
  for (char c : bytes) v = v << 8 | static_cast<unsigned char>(c);
  return Datum::Uint(v);
}

void AppendDatumText(const Datum& d, std::string& out) {
  switch (d.type) {
    case ValueType::kNull:
      // Writes the word NULL, so a caller that wants nothing for a null has to test is_null()
      // first.
      out.append("NULL");
      return;
    case ValueType::kInt:
      types::AppendInt(d.i, out);
      return;
    case ValueType::kUint:
      types::AppendUint(d.u(), out);
      return;
    case ValueType::kFloat:
      if (d.scale >= 0) {
        AppendScaled(d.f, d.scale, out);
      } else {
        types::AppendDouble(d.f, out);
      }
      return;
    case ValueType::kString:
    case ValueType::kDecimal:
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
    case ValueType::kFloat: {
      Datum d = Datum::Float(v.float_value());
      d.scale = static_cast<int8_t>(v.scale());
      return d;
    }
    case ValueType::kString: {
      Datum d = Datum::Str(v.string_value());
      // The flag must travel with the bytes, since NumericView relies on it to read them as a
      // number; ValueOf passes it on in turn.
      d.hex = v.is_hex();
      return d;
    }
    case ValueType::kBool:
      return Datum::Bool(v.bool_value());
    case ValueType::kDecimal:
      return Datum::Decimal(v.string_value(), v.scale());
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
      return d.scale >= 0 ? Value::Scaled(d.f, d.scale) : Value::Float(d.f);
    case ValueType::kString:
      // The std::string copy lets the Value outlive the row or Arena that `d.s` points into.
      return d.hex ? Value::HexString(std::string(d.s)) : Value::String(std::string(d.s));
    case ValueType::kBool:
      return Value::Bool(d.i != 0);
    case ValueType::kDecimal:
      return Value::Decimal(std::string(d.s), d.scale);
  }
  return Value();
}

Datum DatumOfStored(const storage::persistence::Value& v) {
  using storage::persistence::Bytes;
  // The visitor takes the alternative by reference, so the views built from strings point into `v`
  // itself; a by-value parameter would leave them dangling.
  return std::visit(
      [](const auto& x) -> Datum {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Datum();
        } else if constexpr (std::is_same_v<T, bool>) {
          // Has to come before the unsigned branch, because std::is_unsigned_v<bool> is true and a
          // boolean would otherwise turn into an integer.
          return Datum::Bool(x);
        } else if constexpr (std::is_same_v<T, float>) {
          return Datum::Float(WidenFloat(x));
        } else if constexpr (std::is_same_v<T, double>) {
          return Datum::Float(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return Datum::Str(x);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return Datum::Str(x.data);
        } else if constexpr (std::is_same_v<T, storage::persistence::DecimalCell>) {
          return Datum::Decimal(x.text, ScaleOfDecimalText(x.text));
        } else if constexpr (std::is_unsigned_v<T>) {
          return Datum::Uint(x);
        } else {
          return Datum::Int(x);
        }
      },
      v);
}

int ScaleOfDecimalText(std::string_view canonical) {
  const size_t point = canonical.find('.');
  // "12.50" has size 5 and its point at 2, which gives 5 - 2 - 1 = 2 decimals.
  return point == std::string_view::npos ? 0 : static_cast<int>(canonical.size() - point - 1);
}

std::optional<types::Decimal> DecimalOfDatum(const Datum& d) {
  switch (d.type) {
    case ValueType::kInt:
    // A boolean holds 0 or 1 in `i`, so it converts just as an integer does.
    case ValueType::kBool:
      return types::Decimal::FromInt(d.i);
    case ValueType::kUint:
      return types::Decimal::FromUint(d.u());
    case ValueType::kDecimal:
      return types::Decimal::FromCanonical(d.s);
    default:
      return std::nullopt;
  }
}

Datum KeepDecimal(const types::Decimal& d, Arena& arena) {
  // Keep owns the temporary text from ToText, so the Datum's view stays valid until `arena` is
  // dropped.
  return Datum::Decimal(arena.Keep(d.ToText()), d.scale());
}

}  // namespace brenvik::sql::expr
