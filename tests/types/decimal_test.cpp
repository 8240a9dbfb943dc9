// Exact decimals: reading, the canonical text, rounding and arithmetic at
// the widths DECIMAL(65,30) needs.
#include "types/decimal.h"

#include <gtest/gtest.h>

namespace brenvik::types {
namespace {

// Folding a missing value into "none" lets the tables below hold refusals in the same column as
// results.
std::string Text(const std::optional<Decimal>& d) { return d ? d->ToText() : "none"; }

TEST(DecimalTest, ParseKeepsTheDecimalsWritten) {
  // The scale is part of the value: "1.50" keeps its trailing zero and "-0.00" keeps two decimals,
  // though zero loses its sign. The long row is the widest that fits, 35 digits before the point
  // and 30 after.
  const std::pair<const char*, const char*> cases[] = {
      {"1.50", "1.50"}, {"-0.05", "-0.05"}, {"+7", "7"}, {"007.10", "7.10"}, {".5", "0.5"},
      {"5.", "5"}, {"-0.00", "0.00"}, {"0", "0"},
      {"12345678901234567890123456789012345.123456789012345678901234567890",
       "12345678901234567890123456789012345.123456789012345678901234567890"},
      {"0.000000000000000000000000000001", "0.000000000000000000000000000001"},
      // Past 65 digits, past 30 decimals, or no number: none.
      {"123456789012345678901234567890123456789012345678901234567890123456", "none"},
      {"0.0000000000000000000000000000001", "none"},
      {"1e5", "none"}, {"", "none"}, {".", "none"}, {"1.2.3", "none"}, {" 1", "none"}, {"--1", "none"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Text(Decimal::Parse(in)), want);
  }
}

TEST(DecimalTest, RoundsHalfAwayFromZero) {
  // Rounding looks at the magnitude, so a tie moves away from zero on both sides: 2.5 gives 3 and
  // -2.5 gives -3. A carry may add a digit, as 9.995 becoming 10.00, and a larger scale pads with
  // zeros. A negative that rounds to nothing, such as -0.004, comes out without its sign.
  const std::tuple<const char*, int, const char*> cases[] = {
      {"1.005", 2, "1.01"}, {"-1.005", 2, "-1.01"}, {"1.004", 2, "1.00"}, {"-0.004", 2, "0.00"},
      {"9.995", 2, "10.00"}, {"2.5", 0, "3"}, {"-2.5", 0, "-3"}, {"1.5", 4, "1.5000"},
      {"99999999999999999999999999999999999.9999999999999999999999999999995", 30, "none"},
  };
  for (const auto& [in, scale, want] : cases) {
    SCOPED_TRACE(in);
    std::optional<Decimal> d = Decimal::Parse(in);
    // A row marked "none" stops at Parse, so its scale is never used.
    if (std::string(want) == "none") {
      EXPECT_FALSE(d.has_value());  // 66 digits is no decimal
      continue;
    }
    // ASSERT leaves the test on failure; going on would dereference an empty optional below.
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->Rescaled(scale).ToText(), want);
  }
}

TEST(DecimalTest, ArithmeticIsExact) {
  struct Case {
    const char* a;
    char op;
    const char* b;
    const char* want;
  };
  // Sums keep the larger scale of the two operands. Products add the scales, capped at 30: 15 and
  // 18 decimals would make 33, so 6e-31 is rounded to 1e-30. Quotients get four decimals more than
  // the dividend, so -1.5 / 7 is written with five, -0.21429. A remainder takes the sign of the
  // dividend: -7.25 % 2 is -1.25. A result past 65 digits is "none", not a cut-off number.
  const Case cases[] = {
      {"0.1", '+', "0.2", "0.3"},
      {"99999999999999999999999999999999999.999999999999999999999999999999", '+',
       "0.000000000000000000000000000001", "none"},
      {"99999999999999999999999999999999999.999999999999999999999999999999", '-',
       "99999999999999999999999999999999999.999999999999999999999999999999",
       "0.000000000000000000000000000000"},
      {"12345678901234567890123456789012345.5", '*', "2", "24691357802469135780246913578024691.0"},
      {"0.20", '*', "3", "0.60"},
      {"0.000000000000001", '*', "0.000000000000000600", "0.000000000000000000000000000001"},
      {"99999999999999999999999999999999999", '*', "99999999999999999999999999999999999", "none"},
      {"1", '/', "3", "0.3333"},
      {"2", '/', "3", "0.6667"},
      {"-1.5", '/', "7", "-0.21429"},
      {"1234567890123456789012.34", '/', "3", "411522630041152263004.113333"},
      {"1", '/', "-8", "-0.1250"},
      {"10.5", '%', "3", "1.5"},
      {"-7.25", '%', "2", "-1.25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
    // Both operands are dereferenced unchecked, so a new row must hold texts that Parse accepts;
    // only the result may be missing.
    const Decimal a = *Decimal::Parse(c.a), b = *Decimal::Parse(c.b);
    std::optional<Decimal> r;
    switch (c.op) {
      case '+': r = Decimal::Add(a, b); break;
      case '-': r = Decimal::Subtract(a, b); break;
      case '*': r = Decimal::Multiply(a, b); break;
      case '/': r = Decimal::Divide(a, b); break;
      // Modulo takes '%' and whatever else has no case above, so a new operator needs its own case
      // or it will be computed as a remainder.
      default: r = Decimal::Modulo(a, b); break;
    }
    EXPECT_EQ(Text(r), c.want);
  }
}

TEST(DecimalTest, ComparesByValue) {
  // The rows are chosen so that plain string order would go wrong: "10" sorts before "9.99", and
  // "1.5" differs from "1.50". The last pair differs in the fortieth digit, far beyond what a
  // double can hold.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"1.5", "1.50", 0}, {"1.5", "1.49", 1}, {"-1.5", "-1.49", -1}, {"0.00", "0", 0},
      {"10", "9.99", 1}, {"-10", "-9.99", -1}, {"-0.01", "0", -1},
      {"123456789012345678901234567890.0000000001", "123456789012345678901234567890.0000000002", -1},
  };
  for (const auto& [a, b, want] : cases) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    const Decimal x = *Decimal::Parse(a), y = *Decimal::Parse(b);
    // Results are matched exactly, so both functions must return -1, 0 or 1 and not just a number
    // of the right sign. Swapping the operands must negate the answer.
    EXPECT_EQ(Decimal::Compare(x, y), want);
    EXPECT_EQ(Decimal::Compare(y, x), -want);
    EXPECT_EQ(CompareCanonicalDecimals(x.ToText(), y.ToText()), want);
    EXPECT_EQ(CompareCanonicalDecimals(y.ToText(), x.ToText()), -want);
  }
}

TEST(DecimalTest, DoublesReadAsTheirShortestText) {
  // The double nearest 1.005 lies slightly below it, so rounding its exact binary value would give
  // 1.00. Going through the shortest text, "1.005", makes it a tie that rounds up to 1.01. -3.25
  // is exact in binary and is a true tie, giving -3.3.
  const std::tuple<double, int, const char*> cases[] = {
      {0.1, 2, "0.10"}, {10.5, 2, "10.50"}, {1.005, 2, "1.01"}, {-3.25, 1, "-3.3"},
      {12345678901.0123, 10, "12345678901.0123000000"}, {2.5e-7, 10, "0.0000002500"},
      {1e20, 0, "100000000000000000000"},
  };
  for (const auto& [d, scale, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(Text(Decimal::FromDouble(d, scale)), want);
  }
  EXPECT_FALSE(Decimal::FromDouble(1.0 / 0.0, 2).has_value());
}

// The types result columns announce, as the reference types the same
// expressions over DECIMAL(10,2) a, DECIMAL(30,5) b, INT i, BIGINT bi and
// DECIMAL(65,30) w.
TEST(DecimalTest, ResultTypesFollowTheOperands) {
  // An integer counts as a decimal of scale 0, with 10 digits for INT and 19 for BIGINT.
  const DecimalType a{10, 2}, b{30, 5}, i = IntegerDecimalType(10), bi = IntegerDecimalType(19),
                    w{65, 30};
  // A sum takes the larger integer part, the larger scale and one digit for the carry: a - i is 10
  // + 2 + 1 = 13. A quotient's precision is the dividend's precision plus the divisor's scale plus
  // 4: a / b is 10 + 5 + 4 = 19, with scale 2 + 4 = 6. SUM adds 22 digits, and AVG adds 4 to both
  // precision and scale. Precision stops at 65, which is why w + w stays {65, 30}. A literal
  // counts its leading zero but not its sign, so -0.25 is {3, 2}.
  const std::tuple<const char*, DecimalType, DecimalType> cases[] = {
      {"a + b", AddDecimalType(a, b), {31, 5}},
      {"a - i", AddDecimalType(a, i), {13, 2}},
      {"a + bi", AddDecimalType(a, bi), {22, 2}},
      {"w + w", AddDecimalType(w, w), {65, 30}},
      {"a * b", MultiplyDecimalType(a, b), {40, 7}},
      {"a / b", DivideDecimalType(a, b), {19, 6}},
      {"b / a", DivideDecimalType(b, a), {36, 9}},
      {"a / i", DivideDecimalType(a, i), {14, 6}},
      {"i / a", DivideDecimalType(i, a), {16, 4}},
      {"i / bi", DivideDecimalType(i, bi), {14, 4}},
      {"SUM(a)", SumDecimalType(a), {32, 2}},
      {"SUM(b)", SumDecimalType(b), {52, 5}},
      {"SUM(i)", SumDecimalType(i), {32, 0}},
      {"SUM(bi)", SumDecimalType(bi), {41, 0}},
      {"SUM(w)", SumDecimalType(w), {65, 30}},
      {"AVG(a)", AvgDecimalType(a), {14, 6}},
      {"AVG(i)", AvgDecimalType(i), {14, 4}},
      {"AVG(bi)", AvgDecimalType(bi), {23, 4}},
      {"1.5", LiteralDecimalType(*Decimal::Parse("1.5")), {2, 1}},
      {"-0.25", LiteralDecimalType(*Decimal::Parse("-0.25")), {3, 2}},
      {"1.5 + a", AddDecimalType(LiteralDecimalType(*Decimal::Parse("1.5")), a), {11, 2}},
  };
  for (const auto& [what, got, want] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got.precision, want.precision);
    EXPECT_EQ(got.scale, want.scale);
  }
}

}  // namespace
}  // namespace brenvik::types
