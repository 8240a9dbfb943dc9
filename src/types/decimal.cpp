/*
 * Implements exact decimals as a whole number of units and a scale, the value being units /
 * 10^scale, so 12.50 is 1250 at scale 2. Text and doubles are turned into that pair, arithmetic
 * brings operands to a suitable scale, and results are checked against the precision limit where
 * they may outgrow it. Products and quotients pass through a 512-bit integer and are narrowed only
 * after that check. The functions at the end derive result types for the same operations, so their
 * scale rules have to stay in step with the arithmetic.
 */
#include "types/decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "types/decimal_text.h"
#include "types/number_text.h"

namespace brenvik::types {
namespace {

namespace mp = boost::multiprecision;
using Wide = mp::int512_t;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The table is built on the first call. `n` must be 0 to 159; the index is not checked.
const Wide& Pow10Wide(int n) {
  static const std::array<Wide, 160> kTable = [] {
    std::array<Wide, 160> t;
    t[0] = 1;
    for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
  }();
  return kTable[static_cast<size_t>(n)];
}

// Whether |v| < 10^65.
template <typename T>
bool FitsPrecision(const T& v) {
  // Built once for each T. A number of 65 nines passes and 10^65 does not.
  static const T kLimit = [] {
    T l = 1;
    for (int i = 0; i < kMaxDecimalPrecision; ++i) l *= 10;
    return l;
  }();
  return v < kLimit && v > -kLimit;
}

// q / d rounded half away from zero. REQUIRES: d > 0.
Wide DivideRounded(const Wide& n, const Wide& d) {
  // Division truncates and the remainder takes the sign of `n`: -7 / 2 gives q = -3 and r = -1,
  // and 2 * 1 >= 2 moves q to -4. The step takes its sign from `n` because q may be 0, as for -1 /
  // 2.
  Wide q = n / d;
  Wide r = n % d;
  if (r < 0) r = -r;
  if (2 * r >= d) q += n < 0 ? -1 : 1;
  return q;
}

// The limit is tested while the number is still wide, before the conversion to the narrower units.
std::optional<Decimal> FromWide(const Wide& units, int scale) {
  if (!FitsPrecision(units)) return std::nullopt;
  return Decimal(units.convert_to<DecimalUnits>(), scale);
}

}  // namespace

// `n` must be 0 to 76; the index is not checked.
const DecimalUnits& Pow10Units(int n) {
  static const std::array<DecimalUnits, 77> kTable = [] {
    std::array<DecimalUnits, 77> t;
    t[0] = 1;
    for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
  }();
  return kTable[static_cast<size_t>(n)];
}

// "-012.50" gives small = 1250 and scale 2, so units -1250. In "0.05" the zeros count towards
// `seen` and `scale` but not towards the precision limit, leaving 5 at scale 2.
std::optional<Decimal> Decimal::Parse(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t small = 0;  // the digits while they fit, the common case
  int small_digits = 0;
  DecimalUnits units = 0;
  bool wide = false;
  int digits = 0, scale = 0, seen = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!IsDigit(c)) return std::nullopt;
    ++seen;
    if (point) ++scale;
    if (digits == 0 && c == '0') continue;  // a leading zero adds no digit
    if (++digits > kMaxDecimalPrecision) return std::nullopt;
    // Eighteen digits fit 64 bits. The next digit moves the number into `units` once, and `wide`
    // keeps later digits there.
    if (!wide && small_digits < 18) {
      small = small * 10 + static_cast<uint64_t>(c - '0');
      ++small_digits;
    } else {
      if (!wide) units = small;
      wide = true;
      units = units * 10 + (c - '0');
    }
  }
  // Without a digit, as in "", "+" or ".", there is no number, although the loop raised no
  // objection.
  if (seen == 0 || scale > kMaxDecimalScale) return std::nullopt;
  if (!wide) units = small;
  if (negative) units = -units;
  return Decimal(std::move(units), scale);
}

// Checks neither characters nor digit count, unlike Parse, so the text must be an optional '-',
// then digits with at most one point.
Decimal Decimal::FromCanonical(std::string_view text) {
  // Most cells have at most 18 digits: one machine word, no wide steps.
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  uint64_t small = 0;
  int scale = 0, digits = 0;
  bool point = false;
  DecimalUnits units = 0;
  bool wide = false;
  for (char c : text) {
    if (c == '.') {
      point = true;
      continue;
    }
    if (point) ++scale;
    if (!wide && digits < 18) {
      small = small * 10 + static_cast<uint64_t>(c - '0');
      ++digits;
    } else {
      if (!wide) units = small;
      wide = true;
      units = units * 10 + (c - '0');
    }
  }
  if (!wide) units = small;
  if (negative) units = -units;
  return Decimal(std::move(units), scale);
}

// Goes through decimal text: the double is printed, fitted to `scale` and read back. Infinities
// and NaN have no decimal and give nullopt, as does any fit other than kOk.
std::optional<Decimal> Decimal::FromDouble(double d, int scale) {
  if (!std::isfinite(d)) return std::nullopt;
  std::string shortest;
  AppendDouble(d, shortest);
  std::string fitted;
  if (FitDecimal(shortest, kMaxDecimalPrecision, scale, &fitted) != DecimalFit::kOk) {
    return std::nullopt;
  }
  return FromCanonical(fitted);
}

// Counts at least one digit before the point, so 0.05 has precision 3 and 12.50 has 4.
int Decimal::precision() const {
  return std::max(integer_digits(), 1) + scale_;
}

int Decimal::integer_digits() const {
  DecimalUnits m = mp::abs(units_);
  // Finds the first power of ten above the magnitude: 1250 stops at 10^4, so 4 digits, less scale
  // 2, leaves 2. The bound of 77 keeps the index inside the table.
  int digits = 0;
  while (digits < 77 && m >= Pow10Units(digits)) ++digits;
  return std::max(digits - scale_, 0);
}

// g++ 12 at -O2 reports an impossible overlap (-Wrestrict) in the string
// copies it inlines from cpp_int::str() below: a known false positive of
// that compiler, kept out of the Release build's warnings here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
void Decimal::AppendText(std::string& out) const {
  // Zero keeps its scale: "0.00" at scale 2.
  if (units_.is_zero()) {
    out.push_back('0');
    if (scale_ > 0) {
      out.push_back('.');
      out.append(static_cast<size_t>(scale_), '0');
    }
    return;
  }
  std::string digits;
  // Magnitudes within int64_t are printed from one machine word; only larger ones need the big
  // integer's own conversion.
  if (units_ >= 0 && units_ <= std::numeric_limits<int64_t>::max()) {
    AppendUint(units_.convert_to<uint64_t>(), digits);
  } else if (units_ < 0 && -units_ <= std::numeric_limits<int64_t>::max()) {
    AppendUint((-units_).convert_to<uint64_t>(), digits);
  } else {
    digits = mp::abs(units_).str();
  }
  if (units_ < 0) out.push_back('-');
  const auto s = static_cast<size_t>(scale_);
  // With no digit left for the integer part, zeros fill the gap: 5 at scale 2 becomes "0.05".
  if (digits.size() <= s) {
    out.append("0.");
    out.append(s - digits.size(), '0');
    out.append(digits);
    return;
  }
  out.append(digits, 0, digits.size() - s);
  if (s > 0) {
    out.push_back('.');
    out.append(digits, digits.size() - s, s);
  }
}
#pragma GCC diagnostic pop

std::string Decimal::ToText() const {
  std::string out;
  AppendText(out);
  return out;
}

double Decimal::ToDouble() const {
  // Through the text, so the nearest double of the decimal is chosen.
  const std::string text = ToText();
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

// Raising the scale is exact; lowering it rounds half away from zero, so 1.25 at scale 1 is 125 /
// 10 = 12, remainder 5, hence 1.3. The result is not checked against the precision limit, which is
// left to the caller.
Decimal Decimal::Rescaled(int scale) const {
  if (scale == scale_) return *this;
  if (scale > scale_) return Decimal(units_ * Pow10Units(scale - scale_), scale);
  const DecimalUnits& d = Pow10Units(scale_ - scale);
  DecimalUnits q = units_ / d;
  DecimalUnits r = units_ % d;
  if (r < 0) r = -r;
  if (2 * r >= d) q += units_ < 0 ? -1 : 1;
  return Decimal(std::move(q), scale);
}

// The larger scale loses no digit: 1.5 + 0.25 is 150 + 25 = 175 at scale 2.
std::optional<Decimal> Decimal::Add(const Decimal& a, const Decimal& b) {
  const int s = std::max(a.scale_, b.scale_);
  DecimalUnits r = a.Rescaled(s).units_ + b.Rescaled(s).units_;
  if (!FitsPrecision(r)) return std::nullopt;
  return Decimal(std::move(r), s);
}

std::optional<Decimal> Decimal::Subtract(const Decimal& a, const Decimal& b) {
  return Add(a, b.Negated());
}

// The exact product has the sum of both scales, as 1.5 * 0.25 is 375 at scale 3. It is rounded
// once, and only when that sum exceeds the maximum scale.
std::optional<Decimal> Decimal::Multiply(const Decimal& a, const Decimal& b) {
  Wide r = Wide(a.units_) * Wide(b.units_);
  int s = a.scale_ + b.scale_;
  if (s > kMaxDecimalScale) {
    r = DivideRounded(r, Pow10Wide(s - kMaxDecimalScale));
    s = kMaxDecimalScale;
  }
  return FromWide(r, s);
}

// `b` must not be zero: it is not tested here, and the big integer throws on division by zero. If
// s comes out as 4, 1 / 8 is 10000 / 8 = 1250, or 0.1250.
std::optional<Decimal> Decimal::Divide(const Decimal& a, const Decimal& b) {
  const int s = std::min(a.scale_ + kDivisionExtraScale, kMaxDecimalScale);
  // a/b at scale s: a.units * 10^(s - a.scale + b.scale) / b.units.
  Wide n = Wide(a.units_) * Pow10Wide(s - a.scale_ + b.scale_);
  Wide d = Wide(b.units_);
  // DivideRounded needs a positive divisor, so the sign moves to the numerator.
  if (d < 0) {
    d = -d;
    n = -n;
  }
  return FromWide(DivideRounded(n, d), s);
}

// The remainder takes the sign of `a`: -7.5 modulo 2 is -75 % 20 = -15 at scale 1, or -1.5. `b`
// must not be zero.
Decimal Decimal::Modulo(const Decimal& a, const Decimal& b) {
  const int s = std::max(a.scale_, b.scale_);
  return Decimal(a.Rescaled(s).units_ % b.Rescaled(s).units_, s);
}

int Decimal::Compare(const Decimal& a, const Decimal& b) {
  if (a.scale_ == b.scale_) return a.units_ < b.units_ ? -1 : (a.units_ > b.units_ ? 1 : 0);
  // Both sides are scaled up, never rounded, so 1.5 and 1.50 compare equal.
  const int s = std::max(a.scale_, b.scale_);
  const Wide x = Wide(a.units_) * Pow10Wide(s - a.scale_);
  const Wide y = Wide(b.units_) * Pow10Wide(s - b.scale_);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Compares the texts without parsing them. This needs the form AppendText writes: no plus sign, no
// leading zeros and no minus on zero.
int CompareCanonicalDecimals(std::string_view a, std::string_view b) {
  const bool an = a.starts_with('-'), bn = b.starts_with('-');
  if (an != bn) return an ? -1 : 1;
  if (an) {
    a.remove_prefix(1);
    b.remove_prefix(1);
  }
  // The point's place, or the length when there is none, is the count of integer digits; the
  // longer integer part is the larger, as 100 against 99.
  const size_t ap = std::min(a.find('.'), a.size()), bp = std::min(b.find('.'), b.size());
  int c = 0;
  if (ap != bp) {
    c = ap < bp ? -1 : 1;
  } else {
    c = a.substr(0, ap).compare(b.substr(0, bp));
    if (c == 0) {
      std::string_view af = ap < a.size() ? a.substr(ap + 1) : std::string_view();
      std::string_view bf = bp < b.size() ? b.substr(bp + 1) : std::string_view();
      const size_t n = std::max(af.size(), bf.size());
      for (size_t i = 0; i < n && c == 0; ++i) {
        // A missing fraction digit reads as '0', so "1.5" equals "1.50".
        const char x = i < af.size() ? af[i] : '0', y = i < bf.size() ? bf[i] : '0';
        c = x < y ? -1 : (x > y ? 1 : 0);
      }
    }
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Magnitudes were compared, so two negatives swap their order: -2 comes before -1.
  return an ? -c : c;
}

namespace {

// The scale is bounded first because it is then the lower bound of the precision. When the
// precision is cut, integer digits give way and the scale stays.
DecimalType Capped(int precision, int scale) {
  scale = std::clamp(scale, 0, kMaxDecimalScale);
  return {std::clamp(precision, std::max(scale, 1), kMaxDecimalPrecision), scale};
}

}  // namespace

DecimalType IntegerDecimalType(int digits) { return Capped(digits, 0); }

DecimalType LiteralDecimalType(const Decimal& literal) {
  return Capped(literal.precision(), literal.scale());
}

// The extra digit holds a carry: (5,2) and (4,3) give 3 + 3 + 1 = 7 digits, and 999.99 + 9.999 =
// 1009.989 needs them all.
DecimalType AddDecimalType(DecimalType a, DecimalType b) {
  const int scale = std::max(a.scale, b.scale);
  return Capped(std::max(a.precision - a.scale, b.precision - b.scale) + scale + 1, scale);
}

DecimalType MultiplyDecimalType(DecimalType a, DecimalType b) {
  return Capped(a.precision + b.precision, a.scale + b.scale);
}

// Dividing by the smallest step of `b` adds b.scale integer digits: 9 / 0.01 = 900 has 1 + 2. The
// scale formula must match Decimal::Divide.
DecimalType DivideDecimalType(DecimalType a, DecimalType b) {
  const int scale = std::min(a.scale + kDivisionExtraScale, kMaxDecimalScale);
  return Capped(a.precision - a.scale + b.scale + scale, scale);
}

// A sum needs no new fraction digits, so all the extra precision goes to the integer part.
DecimalType SumDecimalType(DecimalType a) { return Capped(a.precision + 22, a.scale); }

// Precision and scale grow alike, which leaves the integer digits as they were until a cap
// applies.
DecimalType AvgDecimalType(DecimalType a) {
  return Capped(a.precision + kDivisionExtraScale, a.scale + kDivisionExtraScale);
}

}  // namespace brenvik::types
