// Integer and floating-point arithmetic, overflow and division.

#include <gtest/gtest.h>

#include "expr/expr_test_util.h"

namespace brenvik::sql::expr {
namespace {

using testing::EvalNoRow;

// Each expected string gives the kind of the result and then its value, so a right number of the
// wrong kind fails as well.
TEST(ArithmeticTest, IntegersStayIntegers) {
  // A result is signed if it fits and unsigned only above 9223372036854775807, so the largest
  // unsigned value minus itself is int:0. The value 9007199254740993 is 2^53 + 1, which a double
  // cannot hold, so a detour through floating point would show. A remainder takes the sign of the
  // dividend: -7 % 3 is -1 and 7 % -3 is 1. A hex literal of nine bytes keeps its low eight, and a
  // string becomes an integer or a double depending on its text.
  const std::pair<const char*, const char*> cases[] = {
      {"1 + 2", "int:3"},
      {"2 * 3", "int:6"},
      // Division of integers is exact with four decimals.
      {"7 / 2", "decimal:3.5000"},
      {"6 / 2", "decimal:3.0000"},
      {"-6 / 4", "decimal:-1.5000"},
      {"1 / 3", "decimal:0.3333"},
      {"2 / 3", "decimal:0.6667"},
      {"-7 % 3", "int:-1"},
      {"7 % -3", "int:1"},
      {"10 - 20", "int:-10"},
      {"9007199254740993 + 0", "int:9007199254740993"},
      {"9007199254740992 + 1", "int:9007199254740993"},
      {"3037000499 * 3037000499", "int:9223372030926249001"},
      {"-9223372036854775808", "int:-9223372036854775808"},
      {"-9223372036854775808 % -1", "int:0"},
      {"-9223372036854775808 / -1", "decimal:9223372036854775808.0000"},
      {"-9223372036854775807 - 1", "int:-9223372036854775808"},
      {"18446744073709551615 + 0", "uint:18446744073709551615"},
      {"18446744073709551615 - 18446744073709551615", "int:0"},
      {"9223372036854775807 + 9223372036854775808", "uint:18446744073709551615"},
      {"18446744073709551615 / 5", "decimal:3689348814741910323.0000"},
      {"18446744073709551615 / 1", "decimal:18446744073709551615.0000"},
      {"0x1F + 1", "int:32"},
      {"0xFFFFFFFFFFFFFFFF + 0", "uint:18446744073709551615"},
      {"X'41' + 0", "int:65"},
      {"0x112233445566778899 + 0", "int:2464388554683811993"},
      {"-0x10", "int:-16"},
      {"TRUE + 1", "int:2"},
      {"-TRUE", "int:-1"},
      {"'5' + 1", "int:6"},
      {"'1.5' + 1", "float:2.5"},
      {"'-2' * '3'", "int:-6"},
  };
  // The trace adds the expression to a failure message; without it a failed comparison would not
  // say which case it came from.
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(EvalNoRow(expr), want);
  }
}

// An exponent makes a literal a double, and one double operand makes the whole operation double,
// as does a string such as '1.5'.
TEST(ArithmeticTest, FloatsComputeInDoublePrecision) {
  // A whole result is shown as int when it fits, so 2.5e0 * 2 gives int:5, but 9223372036854775807
  // + 1e0 rounds to 2^63 and stays a float. A product too large for a double is an overflow, while
  // 1e999 is already refused as a literal. Digits without an exponent that pass the unsigned range
  // become a decimal.
  const std::pair<const char*, const char*> cases[] = {
      {"1.5e0 + 1.5", "int:3"},
      {"2.5e0 * 2", "int:5"},
      {"0.1e0 + 0.2", "float:0.30000000000000004"},
      {"1 + 5e-1", "float:1.5"},
      {"5 % 5e-1", "int:0"},
      {"5.5e0 % 2", "float:1.5"},
      {"-5.5e0 % 2", "float:-1.5"},
      {"7 / 2e0", "float:3.5"},
      {"'1.5' + 0.5", "int:2"},
      {"1e15 + 0.5", "float:1.0000000000000005e+15"},
      {"9223372036854775807 + 1e0", "float:9.223372036854776e+18"},
      {"1e300 * 1e300",
       "error numeric overflow: DOUBLE value is out of range in '(1e300 * 1e300)'"},
      {"99999999999999999999", "decimal:99999999999999999999"},
      {"-1.5e0", "float:-1.5"},
      {"1e999", "error invalid argument: invalid number: 1e999"},
  };
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(EvalNoRow(expr), want);
  }
}

// A literal with a point and no exponent is an exact decimal of the
// decimals written; + - * of exact operands stay exact (the sum's scale
// the larger, the product's the sum), / gives the dividend's scale + 4.
TEST(ArithmeticTest, DecimalsComputeExactly) {
  // The scale shows in the trailing digits: 10.00 / 4 has 2 + 4 decimals and gives 2.500000, and
  // -1.5 / 7 has 1 + 4 and rounds to -0.21429. Near the limit of 30 decimals, 1e-15 times 6e-16 is
  // 6e-31, which rounds up to the last place, while 5e-36 rounds to zero. Zero carries no sign, so
  // -0.00 gives 0.00.
  const std::pair<const char*, const char*> cases[] = {
      {"1.5 + 1.5", "decimal:3.0"},
      {"2.5 * 2", "decimal:5.0"},
      {"0.1 + 0.2", "decimal:0.3"},
      {"0.20 * 3", "decimal:0.60"},
      {"1 + 0.5", "decimal:1.5"},
      {"1.000 - 0.001", "decimal:0.999"},
      {"0.001 * 0.001", "decimal:0.000001"},
      {"5 % 0.5", "decimal:0.0"},
      {"5.5 % 2", "decimal:1.5"},
      {"-5.5 % 2", "decimal:-1.5"},
      {"-7.25 % 2", "decimal:-1.25"},
      {"7 / 2.0", "decimal:3.5000"},
      {"10.00 / 4", "decimal:2.500000"},
      {"-1.5 / 7", "decimal:-0.21429"},
      {"9223372036854775807 + 1.0", "decimal:9223372036854775808.0"},
      {"-1.5", "decimal:-1.5"},
      {"-(-1.5)", "decimal:1.5"},
      {"-0.00", "decimal:0.00"},
      {"0.5 - 0.5", "decimal:0.0"},
      {"123456789012345678901234567890.123 * 2", "decimal:246913578024691357802469135780.246"},
      {"99999999999999999999999999999999.99 + 0.01", "decimal:100000000000000000000000000000000.00"},
      {"12345678901234567890123456789012345.123456789012345678901234567890 - 1",
       "decimal:12345678901234567890123456789012344.123456789012345678901234567890"},
      // Scales past 30 round to 30.
      {"0.000000000000000001 * 0.000000000000000005",
       "decimal:0.000000000000000000000000000000"},
      {"0.000000000000001 * 0.000000000000000600", "decimal:0.000000000000000000000000000001"},
      // A double on either side makes a double.
      {"1.5 * 2e0", "int:3"},
      {"0.1 + 0.2e0", "float:0.30000000000000004"},
      // More than 65 digits is out of range.
      {"99999999999999999999999999999999999.999999999999999999999999999999 * 10",
       "error numeric overflow: DECIMAL value is out of range in "
       "'(99999999999999999999999999999999999.999999999999999999999999999999 * 10)'"},
      {"1.5 / 0", "error division by zero: division by zero"},
      {"1.5 % 0.0", "error division by zero: division by zero"},
      // A literal past 65 digits is a double.
      {"1234567890123456789012345678901234567890123456789012345678901234567.5",
       "float:1.2345678901234567e+66"},
  };
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(EvalNoRow(expr), want);
  }
}

// Overflow and a zero divisor end in an error, not in NULL or a wrapped number. The overflow
// message quotes the failing operation, with parentheses added around it.
TEST(ArithmeticTest, OverflowAndDivisionByZeroAreErrors) {
  // Two signed operands do not spill into the unsigned range: 9223372036854775807 + 1 would fit
  // there but still fails. With an unsigned operand the result may be unsigned, but it must not
  // pass 18446744073709551615 or, as in 0 - 18446744073709551615, drop below the signed minimum.
  // The string '0' is converted first and then counts as a zero divisor.
  const std::pair<const char*, const char*> cases[] = {
      {"9223372036854775807 + 1",
       "error numeric overflow: BIGINT value is out of range in '(9223372036854775807 + 1)'"},
      {"-9223372036854775808 - 1",
       "error numeric overflow: BIGINT value is out of range in '(-9223372036854775808 - 1)'"},
      {"9223372036854775807 * 2",
       "error numeric overflow: BIGINT value is out of range in '(9223372036854775807 * 2)'"},
      {"4611686018427387904 * -3",
       "error numeric overflow: BIGINT value is out of range in '(4611686018427387904 * -3)'"},
      {"18446744073709551615 + 1",
       "error numeric overflow: BIGINT value is out of range in '(18446744073709551615 + 1)'"},
      {"18446744073709551615 * 18446744073709551615",
       "error numeric overflow: BIGINT value is out of range in "
       "'(18446744073709551615 * 18446744073709551615)'"},
      {"0 - 18446744073709551615",
       "error numeric overflow: BIGINT value is out of range in '(0 - 18446744073709551615)'"},
      {"5 / 0", "error division by zero: division by zero"},
      {"5 % 0", "error division by zero: division by zero"},
      {"5 % 0.0", "error division by zero: division by zero"},
      {"5.5 / 0", "error division by zero: division by zero"},
      {"5 / '0'", "error division by zero: division by zero"},
  };
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(EvalNoRow(expr), want);
  }
  // Negating -2^63 has no 64-bit result.
  std::string neg = EvalNoRow("-(-9223372036854775808)");
  // Only the start of the message is compared, which leaves open how the nested negation is
  // written inside the quotes.
  EXPECT_TRUE(neg.starts_with("error numeric overflow: BIGINT value is out of range in '")) << neg;
}

// Stored values of every numeric kind, including extremes that an
// unchecked conversion would turn into undefined behaviour.
TEST(ArithmeticTest, StoredExtremesOverARow) {
  using storage::persistence::Value;
  Scope scope;
  // Columns are matched to values by position, so these names must stay in the order of the row
  // below.
  scope.AddSource("d", "t", "", {"big", "small", "ubig", "f", "tiny"});
  // The explicit types choose which alternative each Value holds; a plain literal could select
  // another and miss the case meant here.
  std::vector<Value> row = {
      int64_t{std::numeric_limits<int64_t>::max()}, int64_t{std::numeric_limits<int64_t>::min()},
      uint64_t{std::numeric_limits<uint64_t>::max()}, double{1e308}, int8_t{-128}};
  EvalContext ctx;
  // The view refers to the row through a span and owns nothing, so the row must outlive it and
  // must not be resized.
  RowView view{std::span<const Value>(row)};
  // The minimum divided by -1 does not fit 64 bits, and in C++ both / and % on that pair are
  // undefined, so these cases need their own handling: the quotient becomes a decimal and the
  // remainder 0. Comparing ubig with big must respect the sign, since ubig read as signed would be
  // -1. The 8-bit -128 is widened before the subtraction and gives -129 instead of wrapping to
  // 127.
  const std::pair<const char*, const char*> cases[] = {
      {"big + 0", "int:9223372036854775807"},
      {"small * 1", "int:-9223372036854775808"},
      {"-small", "error numeric overflow: BIGINT value is out of range in '-small'"},
      {"small % -1", "int:0"},
      {"small / -1", "decimal:9223372036854775808.0000"},
      {"big + 1", "error numeric overflow: BIGINT value is out of range in '(big + 1)'"},
      {"ubig", "uint:18446744073709551615"},
      {"ubig - big", "uint:9223372036854775808"},
      {"ubig > big", "bool:1"},
      {"f * 10", "error numeric overflow: DOUBLE value is out of range in '(f * 10)'"},
      {"f > big", "bool:1"},
      {"tiny - 1", "int:-129"},
  };
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(testing::EvalOver(expr, scope, view, ctx), want);
  }
}

}  // namespace
}  // namespace brenvik::sql::expr
