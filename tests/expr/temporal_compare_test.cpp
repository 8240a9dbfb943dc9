// Keys of date and time operands: every spelling of one point in time gives
// one key, keys order as the points do, and what is no date reads as zero.

#include "sql/expr/temporal_compare.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvik::sql::expr {
namespace {

using K = TemporalKind;
using M = TemporalCompare;

// Unwraps a key for comparison. An absent key marks the test failed, and the -1 handed back is
// only a filler that lets the caller's comparison finish.
int64_t Key(const Datum& d, K kind, M mode) {
  std::optional<int64_t> k = TemporalKey(d, kind, mode);
  EXPECT_TRUE(k.has_value());
  return k.value_or(-1);
}

// Operand a carries a temporal kind while b is a plain value with K::kNone, so b can be read as a
// date or a time only because of the mode.
TEST(TemporalCompareTest, SpellingsOfOnePointShareAKey) {
  struct Case {
    Datum a;
    K a_kind;
    Datum b;
    K b_kind;
    M mode;
  };
  // A six-digit number takes a two-digit year, so 240115 is 2024-01-15. Digits past the sixth of a
  // fraction are cut, so .123000999 equals .123. The float 20240115103000.5 is small enough for a
  // double to hold the half exactly. In "4 04:00:00" the leading 4 counts days: 4 * 24 + 4 = 100
  // hours.
  const Case same[] = {
      {Datum::Str("2024-01-15"), K::kDate, Datum::Str("2024-01-15 00:00:00"), K::kNone, M::kDateTime},
      {Datum::Str("2024-01-15"), K::kDate, Datum::Int(20240115), K::kNone, M::kDateTime},
      {Datum::Str("2024-01-15"), K::kDate, Datum::Int(240115), K::kNone, M::kDateTime},
      {Datum::Str("2024-01-15"), K::kDate, Datum::Float(20240115.0), K::kNone, M::kDateTime},
      {Datum::Str("2024-01-15"), K::kDate, Datum::Str("2024/1/15"), K::kNone, M::kDateTime},
      {Datum::Str("2024-01-15"), K::kDate, Datum::Str("2024-01-15 junk"), K::kNone, M::kDateTime},
      {Datum::Str("2024-01-15 10:30:00.000000"), K::kDateTime, Datum::Str("2024-01-15 10:30"),
       K::kNone, M::kDateTime},
      {Datum::Str("2024-01-15 10:30:00.500000"), K::kDateTime, Datum::Float(20240115103000.5),
       K::kNone, M::kDateTime},
      {Datum::Str("2024-01-15 10:30:00.123"), K::kTimestamp,
       Datum::Str("2024-01-15 10:30:00.123000999"), K::kNone, M::kDateTime},
      {Datum::Str("10:30:00"), K::kTime, Datum::Int(103000), K::kNone, M::kTime},
      {Datum::Str("-01:00:00.000"), K::kTime, Datum::Str("-1:00"), K::kNone, M::kTime},
      {Datum::Str("100:00:00"), K::kTime, Datum::Str("4 04:00:00"), K::kNone, M::kTime},
      // No date at all: the zero value.
      {Datum::Str("0000-00-00"), K::kDate, Datum::Str("abc"), K::kNone, M::kDateTime},
      {Datum::Str("0000-00-00"), K::kDate, Datum::Int(2024), K::kNone, M::kDateTime},
      {Datum::Str("00:00:00"), K::kTime, Datum::Str(""), K::kNone, M::kTime},
  };
  for (const Case& c : same) {
    // Every a operand is a string, but b may be a number, so its text is read only after its type
    // is checked.
    EXPECT_EQ(Key(c.a, c.a_kind, c.mode), Key(c.b, c.b_kind, c.mode))
        << std::string(c.a.s) << " against " << (c.b.type == ValueType::kString ? std::string(c.b.s) : "a number");
  }
}

TEST(TemporalCompareTest, KeysOrderAsThePointsDo) {
  // Listed in strictly rising order. The step from 2000-01-31 23:00:00 to 2000-02-01 fails if the
  // day or hour ever outweighs the month, and the .000001 step fails if microseconds are dropped.
  const char* ascending[] = {"0000-00-00",          "1999-12-31 23:59:59.999999",
                             "2000-01-01",          "2000-01-01 00:00:00.000001",
                             "2000-01-31 23:00:00", "2000-02-01",
                             "2000-12-31",          "9999-12-31 23:59:59.999999"};
  // Checking neighbours is enough, since less-than on integers is transitive.
  for (size_t i = 1; i < std::size(ascending); ++i) {
    EXPECT_LT(Key(Datum::Str(ascending[i - 1]), K::kNone, M::kDateTime),
              Key(Datum::Str(ascending[i]), K::kNone, M::kDateTime))
        << ascending[i - 1] << " < " << ascending[i];
  }
  // Text order would fail here, as "838:59:59" sorts before "99:00:00" by its first character. In
  // "-00:00:00.5" the whole part is zero, so the sign has to reach the fraction as well.
  const char* times[] = {"-838:59:59", "-01:00:00", "-00:00:00.5", "00:00:00",
                         "09:59:59",   "10:00:00",  "99:00:00",    "838:59:59"};
  for (size_t i = 1; i < std::size(times); ++i) {
    EXPECT_LT(Key(Datum::Str(times[i - 1]), K::kTime, M::kTime),
              Key(Datum::Str(times[i]), K::kTime, M::kTime))
        << times[i - 1] << " < " << times[i];
  }
  // A default Datum gives no key at all, unlike unreadable text, which gets the zero key.
  EXPECT_FALSE(TemporalKey(Datum(), K::kDate, M::kDateTime).has_value());
}

// A date on either side decides for kDateTime, even against a TIME. kTime is chosen only when a
// TIME meets another TIME or a plain value.
TEST(TemporalCompareTest, ModesFollowTheTemporalOperand) {
  EXPECT_EQ(TemporalCompareOf(K::kNone, K::kNone), M::kNone);
  EXPECT_EQ(TemporalCompareOf(K::kDate, K::kNone), M::kDateTime);
  EXPECT_EQ(TemporalCompareOf(K::kNone, K::kTimestamp), M::kDateTime);
  EXPECT_EQ(TemporalCompareOf(K::kTime, K::kNone), M::kTime);
  EXPECT_EQ(TemporalCompareOf(K::kDate, K::kDateTime), M::kDateTime);
  EXPECT_EQ(TemporalCompareOf(K::kTime, K::kTime), M::kTime);
  EXPECT_EQ(TemporalCompareOf(K::kTime, K::kDate), M::kDateTime);
  EXPECT_EQ(TemporalCompareOf(K::kDateTime, K::kTime), M::kDateTime);
}

// A TIME meeting a date stands on the given day; past 24 hours it runs into
// the next day, a negative one into the day before.
TEST(TemporalCompareTest, ATimeMeetingADateStandsOnTheDay) {
  // Days since 1970-01-01: 54 years * 365 + 13 leap days + 14 days into January = 19737.
  const int64_t day = 19737;  // 2024-01-15
  struct Case {
    const char* time;
    const char* datetime;
  };
  // 838:59:59 is 34 days (816 hours) and 22:59:59, and 34 days after January 15 is February 18.
  const Case cases[] = {
      {"10:30:00", "2024-01-15 10:30:00"},
      {"10:30:00.5", "2024-01-15 10:30:00.5"},
      {"00:00:00", "2024-01-15 00:00:00"},
      {"30:00:00", "2024-01-16 06:00:00"},
      {"-01:00:00", "2024-01-14 23:00:00"},
      {"-24:00:00", "2024-01-14 00:00:00"},
      {"838:59:59", "2024-02-18 22:59:59"},
  };
  for (const Case& c : cases) {
    // Only the TIME side is given the day, since the other text names its own date.
    EXPECT_EQ(TemporalKey(Datum::Str(c.time), K::kTime, M::kDateTime, day),
              Key(Datum::Str(c.datetime), K::kDateTime, M::kDateTime))
        << c.time;
  }
}

TEST(TemporalCompareTest, ColumnTextsForIndexReads) {
  struct Case {
    Datum d;
    K kind;
    int precision;
    const char* want;
  };
  // Digits beyond the precision are cut, not rounded: .1234567 at 6 becomes .123456, while .5 at 3
  // is padded to .500. A DATE column drops the time of day.
  const Case cases[] = {
      {Datum::Str("2024-01-15 10:30"), K::kDate, 0, "2024-01-15"},
      {Datum::Int(20240115), K::kDateTime, 0, "2024-01-15 00:00:00"},
      {Datum::Str("2024-01-15 10:30:00.1234567"), K::kDateTime, 6, "2024-01-15 10:30:00.123456"},
      {Datum::Str("2024-01-15 10:30:00.5"), K::kTimestamp, 3, "2024-01-15 10:30:00.500"},
      {Datum::Str("abc"), K::kDate, 0, "0000-00-00"},
  };
  for (const Case& c : cases) {
    // A missing text turns into "none", so it shows up as an ordinary mismatch.
    EXPECT_EQ(TemporalColumnText(c.d, c.kind, c.precision).value_or("none"), c.want) << c.want;
  }
  // A TIME column gets no text, even for a value that reads as a time.
  EXPECT_FALSE(TemporalColumnText(Datum::Str("10:00"), K::kTime, 0).has_value());
}

}  // namespace
}  // namespace brenvik::sql::expr
