#pragma once

#include <string>
#include <string_view>

namespace brenvik::types {

enum class DecimalFit {
  kOk,
  kNotANumber,  // the text is no decimal number
  kOutOfRange,  // more integer digits than DECIMAL(precision, scale) holds
};

// Writes the decimal number `number` (an optional sign, digits with an
// optional point, an optional exponent; no blanks) to `out` as DECIMAL(
// precision, scale) keeps it: rounded half away from zero to `scale`
// decimals and written with exactly that many ("10.50", "-3", "0.01"),
// without a sign for zero. Works on the digits, so 1.005 rounds to 1.01.
// REQUIRES: 0 <= scale <= precision.
DecimalFit FitDecimal(std::string_view number, int precision, int scale, std::string* out);

}  // namespace brenvik::types
