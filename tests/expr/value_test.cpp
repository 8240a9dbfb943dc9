// Values, their text form and their conversions to and from stored cells.

#include "sql/expr/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace brenvik::sql::expr {
namespace {

using StoredValue = storage::persistence::Value;

TEST(ValueTest, TextForm) {
  EXPECT_EQ(Value::Bool(true).ToText(), "1");
  EXPECT_EQ(Value::Bool(false).ToText(), "0");
  EXPECT_EQ(Value::Int(-3).ToText(), "-3");
  // The largest 64-bit unsigned value, which would print as -1 if it passed through a signed
  // integer.
  EXPECT_EQ(Value::Uint(18446744073709551615u).ToText(), "18446744073709551615");
  EXPECT_EQ(Value::Float(1500000).ToText(), "1500000");
  EXPECT_EQ(Value::Float(0.1).ToText(), "0.1");
  EXPECT_EQ(Value::Float(2e20).ToText(), "2e+20");
  EXPECT_EQ(Value::String("x").ToText(), "x");
  EXPECT_EQ(Value().ToText(), "NULL");
  // An unsigned value that fits int64_t is kept as kInt, so 7 has one form however it was made.
  // 9223372036854775808 is 2^63, the first value that has to stay kUint.
  EXPECT_EQ(Value::Uint(7).type(), ValueType::kInt);
  EXPECT_EQ(Value::Uint(9223372036854775808u).type(), ValueType::kUint);
}

TEST(ValueTest, StoredCellsRoundTrip) {
  // These cells come back with both value and type unchanged; the narrower types tested below do
  // not.
  const StoredValue cases[] = {std::monostate(), true,
                               int64_t{-5},      uint64_t{std::numeric_limits<uint64_t>::max()},
                               double{2.5},      std::string("text")};
  for (const StoredValue& v : cases) {
    EXPECT_EQ(ToStoredValue(FromStoredValue(v)), v);
  }
  // Small integers widen to int64_t, signed or not, so the cell written back is wider than the one
  // read.
  EXPECT_EQ(ToStoredValue(FromStoredValue(int8_t{-1})), StoredValue(int64_t{-1}));
  EXPECT_EQ(ToStoredValue(FromStoredValue(uint32_t{7})), StoredValue(int64_t{7}));
  // A plain cast of 0.1f to double gives about 0.10000000149, which is not equal to 0.1, so the
  // conversion has to go by the float's short decimal form.
  EXPECT_EQ(FromStoredValue(float{0.1f}), Value::Float(0.1));
  EXPECT_EQ(FromStoredValue(storage::persistence::Bytes{"ab"}), Value::String("ab"));

  // AppendStoredText adds to the end of the string and leaves what is already there, so one buffer
  // can collect several cells.
  std::string text;
  AppendStoredText(double{1e15}, text);
  text += ",";
  AppendStoredText(true, text);
  text += ",";
  AppendStoredText(uint64_t{std::numeric_limits<uint64_t>::max()}, text);
  EXPECT_EQ(text, "1e+15,1,18446744073709551615");
}

TEST(ValueTest, VariableValues) {
  // The spelling picks the type: bare digits give an integer, a decimal point gives a float, and
  // quotes keep the content a string.
  EXPECT_EQ(FromVariableValue(stored::NewVariableValueFromString("12")), Value::Int(12));
  EXPECT_EQ(FromVariableValue(stored::NewVariableValueFromString("1.5")), Value::Float(1.5));
  EXPECT_EQ(FromVariableValue(stored::NewVariableValueFromString("'x'")), Value::String("x"));
  EXPECT_EQ(FromVariableValue(stored::NewVariableValueFromString("null")), Value());
  EXPECT_EQ(FromVariableValue(stored::NewVariableValueFromString("true")), Value::Bool(true));
}

}  // namespace
}  // namespace brenvik::sql::expr

namespace brenvik::sql::expr {
namespace {

TEST(ValueTest, SortCompareIsATotalOrder) {
  std::vector<Value> values = {
      Value::String("b"),
      Value::Int(10),
      Value(),
      Value::Float(2.5),
      Value::String("10"),
      Value::Bool(true),
      Value::Float(std::nan("")),
      Value::Uint(18446744073709551615u),
      Value::String(""),
      Value::Int(-3),
      Value::String("9"),
      Value::Float(10.0),
      Value(),
      Value::String("a"),
  };
  // Irreflexive, antisymmetric and transitive over every triple.
  for (const Value& a : values) {
    // This includes NaN, which does not equal itself under the plain double comparison.
    EXPECT_EQ(SortCompare(a, a), 0);
    for (const Value& b : values) {
      EXPECT_EQ(SortCompare(a, b) < 0, SortCompare(b, a) > 0);
      for (const Value& c : values) {
        if (SortCompare(a, b) < 0 && SortCompare(b, c) < 0) {
          EXPECT_LT(SortCompare(a, c), 0);
        }
        if (SortCompare(a, b) == 0 && SortCompare(b, c) == 0) {
          EXPECT_EQ(SortCompare(a, c), 0);
        }
      }
    }
  }
  // std::sort requires a strict weak ordering, so the properties are checked first. It may swap
  // equal elements, but here these print alike: the two NULLs, and 10 with 10.0.
  std::sort(values.begin(), values.end(),
            [](const Value& a, const Value& b) { return SortCompare(a, b) < 0; });
  std::string order;
  for (const Value& v : values) order += v.ToText() + " ";
  // NULL comes first, then NaN, then numbers by value with true as 1, then strings by bytes, so
  // "10" precedes "9". The double space is the empty string.
  EXPECT_EQ(order, "NULL NULL NaN -3 1 2.5 10 10 18446744073709551615  10 9 a b ");
  EXPECT_LT(SortCompare(storage::persistence::Value(int64_t{2}),
                        storage::persistence::Value(uint64_t{3})),
            0);
}

}  // namespace
}  // namespace brenvik::sql::expr
