#pragma once

#include <boost/multiprecision/cpp_int.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik::types {

// The largest precision and scale a DECIMAL column or value takes.
inline constexpr int kMaxDecimalPrecision = 65;
inline constexpr int kMaxDecimalScale = 30;
// The decimals a division adds to its dividend's.
inline constexpr int kDivisionExtraScale = 4;

// A scaled integer wide enough for every 65-digit decimal and the sum of
// many (76 digits); products and quotients are formed in twice the width.
using DecimalUnits = boost::multiprecision::int256_t;

// An exact decimal number: units / 10^scale, scale in [0, 30]. Its text
// form (ToText) is the canonical one a DECIMAL column keeps: an optional
// '-' (never on zero), the integer digits without leading zeros (at least
// one), and for a positive scale a point and exactly `scale` decimals.
// A value type; cheap to copy (32 bytes of units).
class Decimal {
 public:
  Decimal() = default;
  Decimal(DecimalUnits units, int scale) : units_(std::move(units)), scale_(scale) {}
  static Decimal FromInt(int64_t v) { return Decimal(DecimalUnits(v), 0); }
  static Decimal FromUint(uint64_t v) { return Decimal(DecimalUnits(v), 0); }

  // Reads "[+-]digits[.digits]" (digits on at least one side of the point;
  // no exponent, no blanks) exactly, keeping the decimals written (1.50
  // has scale 2). nullopt for another shape, more than 30 decimals or more
  // than 65 digits in all (leading zeros not counted).
  static std::optional<Decimal> Parse(std::string_view text);

  // Reads the canonical text of a DECIMAL cell (ToText's form) without
  // the general checks of Parse. REQUIRES: `text` is such a text.
  static Decimal FromCanonical(std::string_view text);

  // A double through its shortest decimal text, rounded half away from
  // zero to `scale` decimals: 0.1 is 0.1, not its binary expansion.
  // nullopt for an infinity or NaN and for more than 65 digits.
  static std::optional<Decimal> FromDouble(double d, int scale);

  const DecimalUnits& units() const { return units_; }
  int scale() const { return scale_; }
  bool is_zero() const { return units_.is_zero(); }
  bool is_negative() const { return units_.sign() < 0; }

  // The digits it is written with, at least one before the point: 12.30
  // has 4, 0.05 has 3, 0 has 1.
  int precision() const;
  // The digits before the point, 0 for a magnitude below 1.
  int integer_digits() const;

  std::string ToText() const;
  void AppendText(std::string& out) const;
  double ToDouble() const;

  // The same number with `scale` decimals, rounded half away from zero when
  // it has more. REQUIRES: 0 <= scale <= 30.
  Decimal Rescaled(int scale) const;
  Decimal Negated() const { return Decimal(-units_, scale_); }

  // Exact sum, difference and product (the product's scale is the sum of
  // the scales, rounded to 30). nullopt when the result has more than 65
  // digits.
  static std::optional<Decimal> Add(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> Subtract(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> Multiply(const Decimal& a, const Decimal& b);
  // a / b with a's scale plus 4 decimals (at most 30), rounded half away
  // from zero. nullopt for more than 65 digits. REQUIRES: b is not zero.
  static std::optional<Decimal> Divide(const Decimal& a, const Decimal& b);
  // The remainder of a / b, with the sign of a and the larger scale.
  // REQUIRES: b is not zero.
  static Decimal Modulo(const Decimal& a, const Decimal& b);

  // <0, 0 or >0 by value (1.5 equals 1.50).
  static int Compare(const Decimal& a, const Decimal& b);

 private:
  DecimalUnits units_ = 0;
  int scale_ = 0;
};

// The declared type DECIMAL(precision, scale) of an exact expression, as
// a result column announces it. Each rule caps the precision at 65 and the
// scale at 30.
struct DecimalType {
  int precision = 10;
  int scale = 0;
  friend bool operator==(const DecimalType&, const DecimalType&) = default;
};

// An integer type's values as decimals: `digits` is the most digits they
// have (TINYINT 3, SMALLINT 5, MEDIUMINT 8, INT 10, BIGINT 19, an
// unsigned BIGINT 20).
DecimalType IntegerDecimalType(int digits);
// A literal's type: its digits (at least one before the point) and its
// decimals (1.5 is (2,1), -0.25 is (3,2)).
DecimalType LiteralDecimalType(const Decimal& literal);
// a + b and a - b: the larger scale, one digit more than the larger
// integer part (DECIMAL(10,2) + INT is (13,2)).
DecimalType AddDecimalType(DecimalType a, DecimalType b);
// a * b: the sums of the precisions and of the scales.
DecimalType MultiplyDecimalType(DecimalType a, DecimalType b);
// a / b: a's scale + 4, a's integer digits plus b's scale before the point
// (DECIMAL(10,2) / DECIMAL(30,5) is (19,6)).
DecimalType DivideDecimalType(DecimalType a, DecimalType b);
// SUM: 22 more digits, the same scale; AVG: 4 more digits and decimals.
DecimalType SumDecimalType(DecimalType a);
DecimalType AvgDecimalType(DecimalType a);

// 10^n for 0 <= n <= 76.
const DecimalUnits& Pow10Units(int n);

// The order of two canonical DECIMAL texts by value, read from the digits
// without forming their numbers.
int CompareCanonicalDecimals(std::string_view a, std::string_view b);

}  // namespace brenvik::types
