#include "storage/memory/index_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "storage/memory/index.h"
#include "storage/memory/value_text.h"

namespace brenvik::storage::memory {
namespace {

std::string ValueTextForTest(const Value& v) { return ValueText(v); }

std::string Segment(const Value& v, KeyOrder order) {
  std::string out;
  AppendKeySegment(v, order, &out);
  return out;
}

// A number as a long double for exact comparisons of int64, uint64 and
// double values (64-bit mantissa on x86-64 holds every one of them).
long double Num(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<long double>(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<long double>(*u);
  return static_cast<long double>(std::get<double>(v));
}

std::vector<Value> SomeNumbers(std::mt19937_64& rng) {
  const int64_t kBig = int64_t{1} << 53;
  std::vector<Value> out = {Value(int64_t{0}),
                            Value(-0.0),
                            Value(int64_t{-1}),
                            Value(int64_t{1}),
                            Value(9.0),
                            Value(int64_t{10}),
                            Value(0.5),
                            Value(-0.5),
                            Value(int64_t{kBig}),
                            Value(int64_t{kBig + 1}),
                            Value(int64_t{kBig - 1}),
                            Value(int64_t{-kBig - 1}),
                            Value(int64_t{9999999999999999}),
                            Value(int64_t{10000000000000000}),
                            Value(std::numeric_limits<int64_t>::min()),
                            Value(std::numeric_limits<int64_t>::max()),
                            Value(std::numeric_limits<uint64_t>::max()),
                            Value(uint64_t{1} << 63),
                            Value(std::numeric_limits<double>::infinity()),
                            Value(-std::numeric_limits<double>::infinity()),
                            Value(1e-300),
                            Value(-1e300)};
  for (int i = 0; i < 300; ++i) {
    switch (rng() % 3) {
      case 0:
        out.emplace_back(static_cast<int64_t>(rng() % 2001) - 1000);
        break;
      case 1:
        out.emplace_back(static_cast<int64_t>(rng()));
        break;
      default:
        out.emplace_back(static_cast<double>(static_cast<int64_t>(rng() % 20001) - 10000) / 8);
    }
  }
  return out;
}

// In number order, every range of keys is a superset of the values within
// the bounds, and exactly them for bounds below 2^53 in magnitude; keys of
// unequal numbers below 2^53 order as the numbers.
TEST(IndexKeyTest, NumberOrderRangesHoldEveryValueWithinTheBounds) {
  std::mt19937_64 rng(7);
  const std::vector<Value> values = SomeNumbers(rng);
  const std::string first = FirstKeyOf(KeyOrder::kNumber);
  const std::string end = *EndKeyOf(KeyOrder::kNumber);
  for (const Value& b : values) {
    for (bool inclusive : {true, false}) {
      const std::string lo = LowerKeyBound(b, inclusive, KeyOrder::kNumber);
      const std::string hi = UpperKeyBound(b, inclusive, KeyOrder::kNumber);
      const bool exact = std::fabs(static_cast<double>(Num(b))) < 9007199254740992.0;
      for (const Value& v : values) {
        const std::string k = Segment(v, KeyOrder::kNumber);
        ASSERT_TRUE(k >= first && k < end);
        const bool above = inclusive ? Num(v) >= Num(b) : Num(v) > Num(b);
        const bool below = inclusive ? Num(v) <= Num(b) : Num(v) < Num(b);
        if (above) {
          ASSERT_GE(k, lo) << "missed by the lower bound";
        }
        if (below) {
          ASSERT_LT(k, hi) << "missed by the upper bound";
        }
        if (exact) {
          ASSERT_EQ(k >= lo, above);
          ASSERT_EQ(k < hi, below);
        }
      }
    }
  }
  for (const Value& a : values) {
    for (const Value& b : values) {
      if (std::fabs(static_cast<double>(Num(a))) >= 9007199254740992.0 ||
          std::fabs(static_cast<double>(Num(b))) >= 9007199254740992.0 || Num(a) == Num(b)) {
        continue;
      }
      ASSERT_EQ(Segment(a, KeyOrder::kNumber) < Segment(b, KeyOrder::kNumber), Num(a) < Num(b));
    }
  }
}

// In text order keys compare as the texts, byte by byte, also for texts
// holding 0x00, 0x01 and 0xff bytes and prefixes of each other; range
// bounds are exact.
TEST(IndexKeyTest, TextOrderFollowsTheBytesIncludingZeroBytes) {
  std::mt19937 rng(3);
  static const char kBytes[] = {'\0', '\x01', '\x02', 'a', '\xff'};
  std::vector<std::string> texts = {""};
  for (int i = 0; i < 200; ++i) {
    std::string s;
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) s.push_back(kBytes[rng() % 5]);
    texts.push_back(s);
  }
  for (const std::string& a : texts) {
    const std::string ka = Segment(Value(a), KeyOrder::kText);
    const std::string lo_in = LowerKeyBound(Value(a), true, KeyOrder::kText);
    const std::string lo_ex = LowerKeyBound(Value(a), false, KeyOrder::kText);
    const std::string hi_in = UpperKeyBound(Value(a), true, KeyOrder::kText);
    const std::string hi_ex = UpperKeyBound(Value(a), false, KeyOrder::kText);
    for (const std::string& b : texts) {
      // Composite keys: a second segment after the first must not change
      // the outcome.
      const std::string kb =
          Segment(Value(b), KeyOrder::kText) + Segment(Value(a), KeyOrder::kText);
      const int c = a.compare(b);  // char_traits<char> compares as unsigned bytes
      ASSERT_EQ(ka < kb, c < 0 || (c == 0))
          << "a segment of equal text sorts before its longer key";
      ASSERT_EQ(kb >= lo_in, b >= a);
      ASSERT_EQ(kb >= lo_ex, b > a);
      ASSERT_EQ(kb < hi_in, b <= a);
      ASSERT_EQ(kb < hi_ex, b < a);
    }
  }
}

TEST(IndexKeyTest, EqualTextFormsMakeEqualKeysInEitherOrder) {
  for (KeyOrder order : {KeyOrder::kText, KeyOrder::kNumber}) {
    const std::string one = Segment(Value(int64_t{1}), order);
    EXPECT_EQ(Segment(Value(1.0), order), one);
    EXPECT_EQ(Segment(Value(uint64_t{1}), order), one);
    EXPECT_EQ(Segment(Value(std::string("1")), order), one);
    EXPECT_NE(Segment(Value(std::string("01")), order), one);
  }
  // Texts that are not numbers sort after every number.
  EXPECT_GT(Segment(Value(std::string("abc")), KeyOrder::kNumber),
            Segment(Value(std::numeric_limits<double>::infinity()), KeyOrder::kNumber));
  // The text order keeps the plain form: text then one zero byte.
  EXPECT_EQ(Segment(Value(std::string("ab")), KeyOrder::kText), std::string("ab\0", 3));
  EXPECT_EQ(KeyOrderForType("int"), KeyOrder::kNumber);
  EXPECT_EQ(KeyOrderForType("BIGINT"), KeyOrder::kNumber);
  EXPECT_EQ(KeyOrderForType("VARCHAR"), KeyOrder::kText);
  EXPECT_EQ(KeyOrderForType("DOUBLE"), KeyOrder::kText);
  EXPECT_EQ(PrefixEnd("ab\xff\xff"), std::optional<std::string>("ac"));
  EXPECT_EQ(PrefixEnd("\xff"), std::nullopt);
}

// In number order an integer's plain decimal form is named by its number
// alone, so the key fits a string's inline room; every other text of the
// same number keeps its text, so texts still make equal keys exactly when
// they are equal, and they follow the plain form.
// An integer of any width makes the key its plain decimal text makes, in
// either order, at zero, at the extremes of each width and on both sides
// of 2^53 (above which a double no longer holds every integer).
TEST(IndexKeyTest, IntegersOfEveryWidthKeyAsTheirText) {
  constexpr int64_t kTwo53 = int64_t{1} << 53;
  const std::vector<Value> values = {
      Value(int8_t{-128}), Value(int8_t{127}), Value(int16_t{-32768}), Value(uint16_t{65535}),
      Value(int32_t{-1}), Value(uint32_t{4294967295u}), Value(int64_t{0}), Value(uint8_t{0}),
      Value(int64_t{kTwo53 - 1}), Value(int64_t{kTwo53}), Value(int64_t{kTwo53 + 1}),
      Value(int64_t{-kTwo53 + 1}), Value(int64_t{-kTwo53}), Value(int64_t{-kTwo53 - 1}),
      Value(uint64_t{kTwo53 - 1}), Value(uint64_t{kTwo53}), Value(uint64_t{kTwo53 + 1}),
      Value(std::numeric_limits<int64_t>::min()), Value(std::numeric_limits<int64_t>::max()),
      Value(std::numeric_limits<uint64_t>::max()),
  };
  for (const Value& v : values) {
    const std::string text = ValueTextForTest(v);
    SCOPED_TRACE(text);
    for (KeyOrder order : {KeyOrder::kNumber, KeyOrder::kText}) {
      EXPECT_EQ(Segment(v, order), Segment(Value(text), order));
    }
  }
}

TEST(IndexKeyTest, PlainIntegerKeysAreShortAndOtherTextsOfTheNumberStayApart) {
  const struct {
    Value value;
    bool plain;
  } cases[] = {
      {Value(int64_t{0}), true},
      {Value(int64_t{-42}), true},
      {Value(int64_t{123456789}), true},
      {Value(2.0), true},  // its text form is "2"
      {Value(int64_t{(int64_t{1} << 53) + 1}), false},
      {Value(-0.0), false},  // "-0"
      {Value(2.5), false},
      {Value(std::string("007")), false},
      {Value(std::string("1e3")), false},
  };
  for (const auto& c : cases) {
    const std::string key = Segment(c.value, KeyOrder::kNumber);
    EXPECT_EQ(key.size() == 10, c.plain) << ValueTextForTest(c.value);
    if (c.plain) {
      EXPECT_LE(key.size(), std::string().capacity());
    }
  }
  const std::string plain = Segment(Value(int64_t{7}), KeyOrder::kNumber);
  const std::string padded = Segment(Value(std::string("07")), KeyOrder::kNumber);
  const std::string eight = Segment(Value(int64_t{8}), KeyOrder::kNumber);
  EXPECT_LT(plain, padded);
  EXPECT_LT(padded, eight) << "still in number order";
  EXPECT_NE(Segment(Value(std::string("-0")), KeyOrder::kNumber),
            Segment(Value(int64_t{0}), KeyOrder::kNumber));
}

TEST(IndexKeyTest, AKeyPrefixMatchesExactlyTheRowsWithThoseLeadingValues) {
  Index index("ab", IndexType::kNormal, {"a", "b"}, {KeyOrder::kNumber, KeyOrder::kText});
  const Value one(int64_t{1});
  std::string prefix = *index.KeyOf(std::span(&one, 1));
  auto key = [&](Value a, std::string b) {
    return *index.KeyFor(Row{{"a", std::move(a)}, {"b", Value(std::move(b))}});
  };
  EXPECT_TRUE(key(Value(int64_t{1}), "zz").starts_with(prefix));
  EXPECT_TRUE(key(Value(int64_t{1}), "").starts_with(prefix));
  EXPECT_FALSE(key(Value(int64_t{10}), "").starts_with(prefix));
  EXPECT_FALSE(key(Value(int64_t{-1}), "").starts_with(prefix));
  EXPECT_EQ(index.KeyOf(std::span<const Value>()), std::optional<std::string>(""));
  const Value null;
  EXPECT_EQ(index.KeyOf(std::span(&null, 1)), std::nullopt);
}

}  // namespace
}  // namespace brenvik::storage::memory
