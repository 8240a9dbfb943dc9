// The one text form of numbers.

#include "types/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace brenvik::types {
namespace {

TEST(NumberTextTest, Integers) {
  EXPECT_EQ(IntText(0), "0");
  EXPECT_EQ(IntText(-42), "-42");
  // The minimum has no positive counterpart in int64_t, so code that negates first and then writes
  // digits would overflow here.
  EXPECT_EQ(IntText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  std::string out;
  AppendUint(std::numeric_limits<uint64_t>::max(), out);
  EXPECT_EQ(out, "18446744073709551615");
}

TEST(NumberTextTest, Doubles) {
  // The layout changes with size: 999999999999999 is written out, but 1e15 takes an exponent;
  // 0.00001 is written out, but 1.5e-7 is not. Exponents have at least two digits, and negative
  // zero loses its sign.
  const std::pair<double, const char*> cases[] = {
      {1500000.0, "1500000"},
      {3.0, "3"},
      {-0.0, "0"},
      {3.5, "3.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-2.25, "-2.25"},
      {1234567.5, "1234567.5"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1e+15"},
      {-1e15, "-1e+15"},
      {1.5e20, "1.5e+20"},
      {123456789012345.6, "123456789012345.6"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1.5e-7, "1.5e-07"},
      {1e-300, "1e-300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [v, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DoubleText(v), text);
  }
}

// Whatever the layout, the text reads back as the same double.
TEST(NumberTextTest, DoublesReadBackExactly) {
  // A fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    // Random bits, rather than random numbers in a range, reach the whole span of exponents,
    // subnormals included. memcpy reinterprets them without breaking the aliasing rules.
    std::memcpy(&v, &bits, sizeof v);
    // Infinities and NaN are skipped; NaN would fail the comparison below even if read back well,
    // since it equals nothing.
    if (!std::isfinite(v)) continue;
    std::string text = DoubleText(v);
    double back = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    // from_chars stops quietly at the first character it cannot use, so the end pointer must be
    // checked to prove the whole text was read.
    ASSERT_EQ(end, text.data() + text.size()) << text;
    ASSERT_EQ(back, v) << text;
  }
}

}  // namespace
}  // namespace brenvik::types
