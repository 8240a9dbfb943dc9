/*
 * Compares, computes and negates datums of mixed kinds by first bringing them to a common form:
 * 128-bit integers, decimals or doubles. Arithmetic reads texts and booleans through ToNumber and
 * then picks the integer, decimal or float routine, while CompareDatums turns a text into a number
 * only when the other side is not a text. Integer results are computed wide and narrowed at the
 * end by FromWide, so the range check sees the exact value. Decimal work tries machine words first
 * and falls back to types::Decimal, with result texts kept in the caller's arena.
 */
#include "sql/expr/numeric.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace brenvik::sql::expr {
namespace {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 Uint128;

constexpr Int128 kInt64Min = std::numeric_limits<int64_t>::min();
constexpr Int128 kInt64Max = std::numeric_limits<int64_t>::max();
constexpr Int128 kUint64Max = std::numeric_limits<uint64_t>::max();
// 2^63 is exact as a double, while the int64 maximum is not and would round up to it. Range checks
// therefore use "< kTwo63".
constexpr double kTwo63 = 9223372036854775808.0;

using parser::BinaryOp;

// Signed 128 bits hold the whole int64 and uint64 ranges, so an unsigned 2^64-1 compares above -1
// instead of wrapping to it.
Int128 Wide(const Datum& d) {
  return d.type == ValueType::kUint ? static_cast<Int128>(d.u()) : static_cast<Int128>(d.i);
}

// The double of a canonical decimal text.
double DecimalDouble(std::string_view s) {
  double d = 0;
  std::from_chars(s.data(), s.data() + s.size(), d);
  return d;
}

double AsDouble(const Datum& d) {
  if (d.type == ValueType::kFloat) return d.f;
  if (d.type == ValueType::kDecimal) return DecimalDouble(d.s);
  if (d.type == ValueType::kUint) return static_cast<double>(d.u());
  return static_cast<double>(d.i);
}

int Sign(Int128 a, Int128 b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Exact order of an integer and a double.
std::optional<int> CompareIntDouble(Int128 i, double d) {
  if (std::isnan(d)) return std::nullopt;
  // Converting a double outside the target's range is undefined, so values beyond [-2^63, 2^64),
  // infinities included, are answered before the casts. No 64-bit integer lies out there, so the
  // order is already known.
  if (d >= 2 * kTwo63) return -1;
  if (d < -kTwo63) return 1;
  double t = std::trunc(d);
  Int128 ti = t >= 0 ? static_cast<Int128>(static_cast<uint64_t>(t))
                     : static_cast<Int128>(static_cast<int64_t>(t));
  if (i != ti) return Sign(i, ti);
  // With equal whole parts the fraction decides: 3 against 3.5 gives -1, and -3 against -3.5 gives
  // 1.
  return d > t ? -1 : (d < t ? 1 : 0);
}

// The canonical decimal text of an integer datum.
std::string_view IntegerText(const Datum& d, char (&buf)[24]) {
  // A 64-bit integer takes at most 20 characters with its sign, so the buffer suffices and ec
  // needs no check. The returned view points into buf and is valid only as long as the caller's
  // array.
  auto [end, ec] = d.type == ValueType::kUint ? std::to_chars(buf, buf + sizeof buf, d.u())
                                              : std::to_chars(buf, buf + sizeof buf, d.i);
  return std::string_view(buf, static_cast<size_t>(end - buf));
}

std::optional<int> CompareNumbers(const Datum& a, const Datum& b) {
  const bool ad = a.type == ValueType::kDecimal, bd = b.type == ValueType::kDecimal;
  if (ad || bd) {
    if (a.type == ValueType::kFloat || b.type == ValueType::kFloat) {
      const double x = AsDouble(a), y = AsDouble(b);
      // Without this test a NaN would fail both comparisons below and come out as equal.
      if (std::isnan(x) || std::isnan(y)) return std::nullopt;
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Both exact: the canonical texts order by value.
    char abuf[24], bbuf[24];
    const std::string_view x = ad ? a.s : IntegerText(a, abuf);
    const std::string_view y = bd ? b.s : IntegerText(b, bbuf);
    return types::CompareCanonicalDecimals(x, y);
  }
  bool af = a.type == ValueType::kFloat, bf = b.type == ValueType::kFloat;
  if (!af && !bf) return Sign(Wide(a), Wide(b));
  if (af && bf) {
    if (std::isnan(a.f) || std::isnan(b.f)) return std::nullopt;
    return a.f < b.f ? -1 : (a.f > b.f ? 1 : 0);
  }
  if (bf) return CompareIntDouble(Wide(a), b.f);
  // The operands are swapped to reuse the same helper, so the sign is turned back afterwards; an
  // unordered result passes through unchanged.
  std::optional<int> r = CompareIntDouble(Wide(b), a.f);
  if (r) *r = -*r;
  return r;
}

int CompareText(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

common::Unexpected Overflow(const char* type, std::string_view text) {
  return common::Error(common::ErrorKind::kNumericOverflow,
                       fmt::format("{} value is out of range in '{}'", type, text));
}

common::Unexpected DivisionByZero() {
  return common::Error(common::ErrorKind::kDivisionByZero, "division by zero");
}

common::Result<Datum> ToNumber(const Datum& d) {
  // A hexadecimal literal also has the string type, so it must be caught before its bytes are
  // parsed as a written number.
  if (d.hex) return HexNumber(d.s);
  if (d.type == ValueType::kString) {
    std::optional<Datum> n = ParseNumber(d.s);
    // Arithmetic is stricter than comparison and truth, which read a text through TextToNumber and
    // take 0 when it has no leading number.
    if (!n) return common::Error(common::ErrorKind::kInvalidArgument, "invalid number");
    return *n;
  }
  if (d.type == ValueType::kBool) return Datum::Int(d.i);
  return d;
}

// An exact integer result: int64 when it fits, uint64 when an operand was
// unsigned and it fits there, else out of range.
common::Result<Datum> FromWide(Int128 r, bool unsigned_operand, std::string_view text) {
  // The signed type is preferred even for unsigned operands: unsigned 5 minus unsigned 3 gives a
  // signed 2, and 3 minus 5 gives -2. A result of 2^63 is returned as unsigned only if an operand
  // was unsigned, and overflows otherwise.
  if (r >= kInt64Min && r <= kInt64Max) return Datum::Int(static_cast<int64_t>(r));
  if (unsigned_operand && r >= 0 && r <= kUint64Max) return Datum::Uint(static_cast<uint64_t>(r));
  return Overflow("BIGINT", text);
}

// A float result; whole numbers within the int64 range become integers.
common::Result<Datum> FromDouble(double r, std::string_view text) {
  // This rejects NaN as well as the infinities.
  if (!std::isfinite(r)) return Overflow("DOUBLE", text);
  // The upper bound is exclusive because 2^63 does not fit int64; a result of exactly 2^63 stays a
  // float. Negative zero passes the test and becomes the integer 0.
  if (r >= -kTwo63 && r < kTwo63 && r == std::trunc(r)) {
    return Datum::Int(static_cast<int64_t>(r));
  }
  return Datum::Float(r);
}

common::Result<Datum> IntegerArithmetic(BinaryOp op, const Datum& a, const Datum& b,
                                        std::string_view text) {
  const Int128 x = Wide(a), y = Wide(b);
  const bool uns = a.type == ValueType::kUint || b.type == ValueType::kUint;
  switch (op) {
    case BinaryOp::kPlus:
      return FromWide(x + y, uns, text);
    case BinaryOp::kMinus:
      return FromWide(x - y, uns, text);
    case BinaryOp::kMultiply: {
      Int128 r = 0;
      // Two values near 2^64 multiply to nearly 2^128, beyond a signed 128-bit integer. Sums and
      // differences of 64-bit values cannot get that far and need no such check.
      if (__builtin_mul_overflow(x, y, &r)) return Overflow("BIGINT", text);
      return FromWide(r, uns, text);
    }
    case BinaryOp::kDivide:
      if (y == 0) return DivisionByZero();
      if (x % y == 0) {
        Int128 q = x / y;
        if (q >= kInt64Min && q <= kInt64Max) return Datum::Int(static_cast<int64_t>(q));
        if (uns && q >= 0 && q <= kUint64Max) return Datum::Uint(static_cast<uint64_t>(q));
      }
      return FromDouble(
          static_cast<double>(static_cast<long double>(x) / static_cast<long double>(y)), text);
    case BinaryOp::kModulo:
      if (y == 0) return DivisionByZero();
      // The remainder follows the dividend's sign, so -7 % 3 is -1. In 128 bits, -2^63 % -1 is
      // simply 0, where the 64-bit operation would overflow.
      return FromWide(x % y, uns, text);
    default:
      break;
  }
  return common::Error(common::ErrorKind::kInternal, "not an arithmetic operator");
}

// Callers pass at most 18, so that units below 10^18 scaled by the result stay below 10^36 and fit
// 128 bits.
Int128 Pow10Small(int n) {
  Int128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// The units and scale of an exact datum whose digits fit 18 (most cells
// and literals): the case computed in machine words.
bool SmallUnits(const Datum& d, int64_t* units, int* scale) {
  constexpr int64_t kLimit = 1'000'000'000'000'000'000;  // 10^18
  if (d.type == ValueType::kInt || d.type == ValueType::kBool) {
    *units = d.i;
    *scale = 0;
    return d.i > -kLimit && d.i < kLimit;
  }
  if (d.type != ValueType::kDecimal) return false;
  // SmallDecimal has already stored the units, so chained operations need not parse the text
  // again.
  if (d.small_units) {
    *units = d.i;
    *scale = d.scale;
    return true;
  }
  if (d.s.size() > 20) return false;
  int64_t u = 0;
  int digits = 0;
  const bool negative = d.s.starts_with('-');
  // Skipping the point turns the digits into units: "-12.50" gives -1250 with scale 2.
  for (char c : d.s.substr(negative ? 1 : 0)) {
    if (c == '.') continue;
    u = u * 10 + (c - '0');
    if (++digits > 18) return false;
  }
  *units = negative ? -u : u;
  *scale = d.scale;
  return true;
}

// The canonical text of units / 10^scale, kept in `arena`.
Datum SmallDecimal(Int128 units, int scale, Arena& arena) {
  char digits[48];
  size_t n = 0;
  const bool negative = units < 0;
  // Negating after the cast to unsigned is defined for the lowest 128-bit value too.
  Uint128 m = negative ? -static_cast<Uint128>(units) : static_cast<Uint128>(units);
  // 128-bit division is slow: the low 19 digits go through 64 bits.
  while (m > std::numeric_limits<uint64_t>::max()) {
    digits[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  }
  auto low = static_cast<uint64_t>(m);
  // The body runs at least once, so zero still gets a digit.
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(low % 10));
    low /= 10;
  } while (low != 0);
  while (n < static_cast<size_t>(scale) + 1) digits[n++] = '0';
  char text[52];
  size_t length = 0;
  if (negative) text[length++] = '-';
  // The digits were stored lowest first, so they are written from the top down with the point
  // after index scale. Units of -5 at scale 3 were padded with zeros to four digits and give
  // "-0.005".
  for (size_t i = n; i-- > 0;) {
    text[length++] = digits[i];
    if (i == static_cast<size_t>(scale) && scale > 0) text[length++] = '.';
  }
  Datum d = Datum::Decimal(arena.Copy(std::string_view(text, length)), scale);
  constexpr Int128 kSmallLimit = 1'000'000'000'000'000'000;  // 10^18
  // The same limit as in SmallUnits, which takes these units without checking their size again.
  if (units > -kSmallLimit && units < kSmallLimit) {
    d.i = static_cast<int64_t>(units);
    d.small_units = true;
  }
  return d;
}

// The machine-word case of DecimalArithmetic; nullopt when the operands or
// the result need more.
std::optional<Datum> SmallDecimalArithmetic(BinaryOp op, const Datum& a, const Datum& b,
                                            Arena& arena) {
  int64_t x = 0, y = 0;
  int sx = 0, sy = 0;
  if (!SmallUnits(a, &x, &sx) || !SmallUnits(b, &y, &sy)) return std::nullopt;
  switch (op) {
    case BinaryOp::kPlus:
    case BinaryOp::kMinus: {
      // Both sides are brought to the larger scale: 1.5 + 0.25 becomes 150 + 25 at scale 2, giving
      // 1.75.
      const int s = std::max(sx, sy);
      if (s - sx > 18 || s - sy > 18) return std::nullopt;
      const Int128 u = static_cast<Int128>(x) * Pow10Small(s - sx);
      const Int128 v = static_cast<Int128>(y) * Pow10Small(s - sy);
      return SmallDecimal(op == BinaryOp::kPlus ? u + v : u - v, s, arena);
    }
    case BinaryOp::kMultiply:
      // Scales add up in a product: 15 * 25 at scale 1 + 2 is 0.375.
      if (sx + sy > types::kMaxDecimalScale) return std::nullopt;
      return SmallDecimal(static_cast<Int128>(x) * y, sx + sy, arena);
    case BinaryOp::kDivide: {
      const int s = std::min(sx + types::kDivisionExtraScale, types::kMaxDecimalScale);
      // The power of ten that makes the integer quotient come out in units of scale s. For 7 / 2,
      // s and up are both 4, and 70000 / 2 = 35000 reads as 3.5000.
      const int up = s - sx + sy;
      // A zero divisor is left to DecimalArithmetic, which reports the error.
      if (y == 0 || up > 18) return std::nullopt;
      Int128 n = static_cast<Int128>(x) * Pow10Small(up);
      Int128 d = y;
      if (d < 0) {
        d = -d;
        n = -n;
      }
      Int128 q = n / d;
      Int128 r = n % d;
      if (r < 0) r = -r;
      // Rounds halves away from zero: 2 / 3 has quotient 6666 and remainder 2, so it becomes
      // 0.6667. The direction comes from n because q may be 0 and have lost the sign, as in -1 /
      // 20000, which gives -0.0001.
      if (2 * r >= d) q += n < 0 ? -1 : 1;
      return SmallDecimal(q, s, arena);
    }
    default:
      // Modulo takes this way out and is computed by types::Decimal.
      return std::nullopt;
  }
}

// + - * / % of exact operands at least one of which is a decimal, or / of
// two integers.
common::Result<Datum> DecimalArithmetic(BinaryOp op, const Datum& a, const Datum& b,
                                        std::string_view text, Arena& arena) {
  // Operand size alone decides which path runs, so a change to scale or rounding here must be
  // matched in the other one.
  if (std::optional<Datum> small = SmallDecimalArithmetic(op, a, b, arena)) return *small;
  const std::optional<types::Decimal> x = DecimalOfDatum(a), y = DecimalOfDatum(b);
  if (!x || !y) return common::Error(common::ErrorKind::kInternal, "not an exact operand");
  std::optional<types::Decimal> r;
  switch (op) {
    case BinaryOp::kPlus:
      r = types::Decimal::Add(*x, *y);
      break;
    case BinaryOp::kMinus:
      r = types::Decimal::Subtract(*x, *y);
      break;
    case BinaryOp::kMultiply:
      r = types::Decimal::Multiply(*x, *y);
      break;
    case BinaryOp::kDivide:
      if (y->is_zero()) return DivisionByZero();
      r = types::Decimal::Divide(*x, *y);
      break;
    case BinaryOp::kModulo:
      if (y->is_zero()) return DivisionByZero();
      r = types::Decimal::Modulo(*x, *y);
      break;
    default:
      return common::Error(common::ErrorKind::kInternal, "not an arithmetic operator");
  }
  // The operations return an empty result when the value does not fit a decimal.
  if (!r) return Overflow("DECIMAL", text);
  return KeepDecimal(*r, arena);
}

common::Result<Datum> FloatArithmetic(BinaryOp op, double x, double y, std::string_view text) {
  switch (op) {
    case BinaryOp::kPlus:
      return FromDouble(x + y, text);
    case BinaryOp::kMinus:
      return FromDouble(x - y, text);
    case BinaryOp::kMultiply:
      return FromDouble(x * y, text);
    case BinaryOp::kDivide:
      // Negative zero also equals 0, so either zero is an error instead of giving an infinity or
      // NaN.
      if (y == 0) return DivisionByZero();
      return FromDouble(x / y, text);
    case BinaryOp::kModulo:
      if (y == 0) return DivisionByZero();
      return FromDouble(std::fmod(x, y), text);
    default:
      break;
  }
  return common::Error(common::ErrorKind::kInternal, "not an arithmetic operator");
}

}  // namespace

Truth TruthOf(const Datum& d) {
  switch (d.type) {
    case ValueType::kNull:
      return Truth::kUnknown;
    case ValueType::kDecimal:
      // A nonzero digit anywhere makes the value nonzero, so "0.00" is false and "-0.01" true
      // without any conversion.
      return d.s.find_first_of("123456789") != std::string_view::npos ? Truth::kTrue
                                                                       : Truth::kFalse;
    case ValueType::kFloat:
      // A NaN differs from 0 and so counts as true.
      return d.f != 0 ? Truth::kTrue : Truth::kFalse;
    case ValueType::kString:
      return TruthOf(d.hex ? HexNumber(d.s) : TextToNumber(d.s));
    default:
      return d.i != 0 ? Truth::kTrue : Truth::kFalse;
  }
}

std::optional<int> CompareDatums(const Datum& a, const Datum& b) {
  const bool as = a.type == ValueType::kString, bs = b.type == ValueType::kString;
  if (!as && !bs) return CompareNumbers(a, b);
  if (as && bs) return CompareText(a.s, b.s);
  // A number with a text: the text as a number (a hexadecimal literal by
  // its bytes' number, any other text by its leading number, 0 when none).
  const Datum& text = as ? a : b;
  const Datum n = text.hex ? HexNumber(text.s) : TextToNumber(text.s);
  // The operands keep their places, so the sign of the result needs no turning.
  return as ? CompareNumbers(n, b) : CompareNumbers(a, n);
}

common::Result<Datum> Arithmetic(BinaryOp op, const Datum& a, const Datum& b,
                                 std::string_view text, Arena& arena) {
  // Two plain integers need no conversion. Division is kept out because it yields a decimal even
  // for integers.
  if (a.type == ValueType::kInt && b.type == ValueType::kInt && op != BinaryOp::kDivide) {
    return IntegerArithmetic(op, a, b, text);
  }
  ASSIGN_OR_RETURN(Datum x, ToNumber(a));
  ASSIGN_OR_RETURN(Datum y, ToNumber(b));
  // Tested again because a text or a boolean may have become an integer by now.
  if (x.is_integral() && y.is_integral() && op != BinaryOp::kDivide) {
    return IntegerArithmetic(op, x, y, text);
  }
  if (x.type != ValueType::kFloat && y.type != ValueType::kFloat) {
    return DecimalArithmetic(op, x, y, text, arena);
  }
  return FloatArithmetic(op, AsDouble(x), AsDouble(y), text);
}

common::Result<Datum> Negate(const Datum& d, std::string_view text, Arena& arena) {
  switch (d.type) {
    case ValueType::kFloat:
      // Unlike the results of FromDouble, a whole float stays a float here.
      return Datum::Float(-d.f);
    case ValueType::kDecimal: {
      // Dropping the sign only narrows the view and borrows the operand's text; adding one below
      // needs new text, which goes to the arena to outlive this call.
      if (d.s.starts_with('-')) return Datum::Decimal(d.s.substr(1), d.scale);
      if (TruthOf(d) == Truth::kFalse) return d;  // zero has no sign
      std::string negated;
      negated.reserve(d.s.size() + 1);
      negated.push_back('-');
      negated.append(d.s);
      return Datum::Decimal(arena.Keep(std::move(negated)), d.scale);
    }
    case ValueType::kString:
      if (d.hex) return FromWide(-Wide(HexNumber(d.s)), false, text);
      return common::Error(common::ErrorKind::kInvalidArgument,
                           "cannot apply negative to non-numeric value");
    case ValueType::kNull:
      return d;
    default:
      // Passing false keeps -(-2^63) an overflow instead of an unsigned 2^63. An unsigned 2^63
      // negates to -2^63, which fits, while any larger one fails.
      return FromWide(-Wide(d), false, text);
  }
}

}  // namespace brenvik::sql::expr
