// Integer and floating-point arithmetic, overflow and division.

#include <gtest/gtest.h>

#include "expr/expr_test_util.h"

namespace brenvik::sql::expr {
namespace {

using testing::EvalNoRow;

TEST(ArithmeticTest, IntegersStayIntegers) {
  const std::pair<const char*, const char*> cases[] = {
      {"1 + 2", "int:3"},
      {"2 * 3", "int:6"},
      {"7 / 2", "float:3.5"},
      {"6 / 2", "int:3"},
      {"-6 / 4", "float:-1.5"},
      {"1 / 3", "float:0.3333333333333333"},
      {"-7 % 3", "int:-1"},
      {"7 % -3", "int:1"},
      {"10 - 20", "int:-10"},
      {"9007199254740993 + 0", "int:9007199254740993"},
      {"9007199254740992 + 1", "int:9007199254740993"},
      {"3037000499 * 3037000499", "int:9223372030926249001"},
      {"-9223372036854775808", "int:-9223372036854775808"},
      {"-9223372036854775808 % -1", "int:0"},
      {"-9223372036854775808 / -1", "float:9.223372036854776e+18"},
      {"-9223372036854775807 - 1", "int:-9223372036854775808"},
      {"18446744073709551615 + 0", "uint:18446744073709551615"},
      {"18446744073709551615 - 18446744073709551615", "int:0"},
      {"9223372036854775807 + 9223372036854775808", "uint:18446744073709551615"},
      {"18446744073709551615 / 5", "int:3689348814741910323"},
      {"18446744073709551615 / 1", "uint:18446744073709551615"},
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
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(EvalNoRow(expr), want);
  }
}

TEST(ArithmeticTest, FloatsComputeInDoublePrecision) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.5 + 1.5", "int:3"},
      {"2.5 * 2", "int:5"},
      {"0.1 + 0.2", "float:0.30000000000000004"},
      {"1 + 0.5", "float:1.5"},
      {"5 % 0.5", "int:0"},
      {"5.5 % 2", "float:1.5"},
      {"-5.5 % 2", "float:-1.5"},
      {"7 / 2.0", "float:3.5"},
      {"1e15 + 0.5", "float:1.0000000000000005e+15"},
      {"9223372036854775807 + 1.0", "float:9.223372036854776e+18"},
      {"1e300 * 1e300",
       "error numeric overflow: DOUBLE value is out of range in '(1e300 * 1e300)'"},
      {"99999999999999999999", "float:1e+20"},
      {"-1.5", "float:-1.5"},
      {"1e999", "error invalid argument: invalid number: 1e999"},
  };
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(EvalNoRow(expr), want);
  }
}

TEST(ArithmeticTest, OverflowAndDivisionByZeroAreErrors) {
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
  EXPECT_TRUE(neg.starts_with("error numeric overflow: BIGINT value is out of range in '")) << neg;
}

// Stored values of every numeric kind, including extremes that an
// unchecked conversion would turn into undefined behaviour.
TEST(ArithmeticTest, StoredExtremesOverARow) {
  using storage::persistence::Value;
  Scope scope;
  scope.AddSource("d", "t", "", {"big", "small", "ubig", "f", "tiny"});
  std::vector<Value> row = {
      int64_t{std::numeric_limits<int64_t>::max()}, int64_t{std::numeric_limits<int64_t>::min()},
      uint64_t{std::numeric_limits<uint64_t>::max()}, double{1e308}, int8_t{-128}};
  EvalContext ctx;
  RowView view{std::span<const Value>(row)};
  const std::pair<const char*, const char*> cases[] = {
      {"big + 0", "int:9223372036854775807"},
      {"small * 1", "int:-9223372036854775808"},
      {"-small", "error numeric overflow: BIGINT value is out of range in '-small'"},
      {"small % -1", "int:0"},
      {"small / -1", "float:9.223372036854776e+18"},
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
