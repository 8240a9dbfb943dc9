/*
 * Runs FitDecimal over one table of number texts and checks how each is fitted to a precision and
 * scale. Every row is judged first by the returned DecimalFit, which separates text that is no
 * number from a number too large for the type. The written text is compared just for rows that
 * fit.
 */
#include "types/decimal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvik::types {
namespace {

TEST(DecimalTextTest, RoundsHalfAwayFromZeroWithinThePrecision) {
  struct Case {
    std::string in;
    // Precision counts the digits on both sides of the point and scale those after it, so (5,2)
    // leaves three before the point and ends at 999.99.
    int precision, scale;
    DecimalFit fit;
    std::string want;
  };
  // Range is judged after rounding: 999.994 drops to 999.99 and fits, while 999.995 becomes
  // 1000.00, six digits, and does not. Exponents are applied before rounding, so 1.5e-2 is 0.015
  // and gives 0.02. A value too small for the scale is no error; it becomes 0.00, without a sign.
  const std::vector<Case> cases = {
      {"1.239", 5, 2, DecimalFit::kOk, "1.24"},
      {"1.005", 5, 2, DecimalFit::kOk, "1.01"},
      {"-1.005", 5, 2, DecimalFit::kOk, "-1.01"},
      {"1.004", 5, 2, DecimalFit::kOk, "1.00"},
      {"10.5", 5, 2, DecimalFit::kOk, "10.50"},
      {"10", 5, 2, DecimalFit::kOk, "10.00"},
      {"+7", 5, 2, DecimalFit::kOk, "7.00"},
      {".5", 5, 2, DecimalFit::kOk, "0.50"},
      {"5.", 5, 2, DecimalFit::kOk, "5.00"},
      {"0.001", 5, 2, DecimalFit::kOk, "0.00"},
      {"-0.001", 5, 2, DecimalFit::kOk, "0.00"},
      {"-0.005", 5, 2, DecimalFit::kOk, "-0.01"},
      {"999.994", 5, 2, DecimalFit::kOk, "999.99"},
      {"999.995", 5, 2, DecimalFit::kOutOfRange, ""},
      {"1000", 5, 2, DecimalFit::kOutOfRange, ""},
      {"-1000", 5, 2, DecimalFit::kOutOfRange, ""},
      {"12345", 5, 2, DecimalFit::kOutOfRange, ""},
      {"1e2", 5, 2, DecimalFit::kOk, "100.00"},
      {"1.5e-2", 5, 2, DecimalFit::kOk, "0.02"},
      {"1e-300", 5, 2, DecimalFit::kOk, "0.00"},
      {"1e+300", 5, 2, DecimalFit::kOutOfRange, ""},
      {"0001.50", 5, 2, DecimalFit::kOk, "1.50"},
      {"12345.5", 5, 0, DecimalFit::kOk, "12346"},
      {"99999.5", 5, 0, DecimalFit::kOutOfRange, ""},
      {"2.5", 10, 0, DecimalFit::kOk, "3"},
      {"-2.5", 10, 0, DecimalFit::kOk, "-3"},
      {"0.999", 3, 3, DecimalFit::kOk, "0.999"},
      {"0.9995", 3, 3, DecimalFit::kOutOfRange, ""},
      {"0", 5, 2, DecimalFit::kOk, "0.00"},
      {"abc", 5, 2, DecimalFit::kNotANumber, ""},
      {"1.5x", 5, 2, DecimalFit::kNotANumber, ""},
      {"1e", 5, 2, DecimalFit::kNotANumber, ""},
      {"", 5, 2, DecimalFit::kNotANumber, ""},
      {"-", 5, 2, DecimalFit::kNotANumber, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " as (" + std::to_string(c.precision) + "," + std::to_string(c.scale) +
                 ")");
    std::string out;
    EXPECT_EQ(FitDecimal(c.in, c.precision, c.scale, &out), c.fit);
    // What a refusal leaves in the output string is not pinned here, so callers cannot rely on it.
    if (c.fit == DecimalFit::kOk) {
      EXPECT_EQ(out, c.want);
    }
  }
}

}  // namespace
}  // namespace brenvik::types
