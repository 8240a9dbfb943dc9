/*
 * Feeds date, datetime, timestamp and time texts to the Canonical functions and compares the one
 * normal form they return, or nullopt where the text is refused. Most tables pass through the
 * Check overloads, which take the function under test as a pointer; those for types with a
 * fraction run at precision 0. The last test calls the functions directly, since there the
 * precision varies from row to row.
 */
#include "types/temporal_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brenvik::types {
namespace {

struct Case {
  std::string in;
  // nullopt means the text must be refused; a zero date such as "0000-00-00" is a value and is
  // expected as text.
  std::optional<std::string> want;
};

// The signature of the function passed in selects the overload: one that takes no precision lands
// here, one that takes an int goes to the next.
void Check(std::optional<std::string> (*fn)(std::string_view), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(fn(c.in), c.want);
  }
}

// The types with a fraction, at precision 0 (whole seconds).
void Check(std::optional<std::string> (*fn)(std::string_view, int),
           const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // At precision 0 the fraction is read and dropped along with its point, so the tables expect
    // whole seconds even where the input has decimals.
    EXPECT_EQ(fn(c.in, 0), c.want);
  }
}

TEST(TemporalTextTest, Dates) {
  // Two-digit years split at 70: 69 is 2069 and 70 is 1970. Six bare digits are read as year,
  // month, day, so "202401" is refused for its month 24, not taken as January 2024. A time after
  // the date is dropped but still checked, hence the refusal of 24:00:00. The zero date passes as
  // a whole, while "0000-01-00", with just the day zero, does not. 1900 is no leap year, 2000 is.
  Check(CanonicalDate, {
                           {"2024-02-29", "2024-02-29"},
                           {"2024-1-2", "2024-01-02"},
                           {"2024/01/02", "2024-01-02"},
                           {"20240102", "2024-01-02"},
                           {"240102", "2024-01-02"},
                           {"69-01-01", "2069-01-01"},
                           {"70-01-01", "1970-01-01"},
                           {"  2024-01-02\t", "2024-01-02"},
                           {"2024-01-02 03:04:05", "2024-01-02"},
                           {"0000-00-00", "0000-00-00"},
                           {"2000-02-29", "2000-02-29"},
                           {"2024-02-30", std::nullopt},
                           {"2023-02-29", std::nullopt},
                           {"1900-02-29", std::nullopt},
                           {"2024-04-31", std::nullopt},
                           {"2024-13-01", std::nullopt},
                           {"2024-00-01", std::nullopt},
                           {"2024-01-00", std::nullopt},
                           {"0000-01-00", std::nullopt},
                           {"2024-01-02 24:00:00", std::nullopt},
                           {"2024-01-02x", std::nullopt},
                           {"2024", std::nullopt},
                           {"1.5", std::nullopt},
                           {"202401", std::nullopt},
                           {"20240102.5", std::nullopt},
                           {"", std::nullopt},
                           {"abc", std::nullopt},
                           {"-2024-01-02", std::nullopt},
                       });
}

TEST(TemporalTextTest, DateTimesAndTimestamps) {
  // A missing time is midnight and missing seconds are zero, but an hour alone is not enough. Runs
  // of 14 or 12 digits are split into fields, the shorter with a two-digit year. A fraction is
  // cut, so 05.999999 stays at 05, and a bare final point is accepted while letters after it are
  // not. The zero date goes with a zero time; one second past it is refused.
  Check(CanonicalDateTime, {
                               {"2024-01-02 03:04:05", "2024-01-02 03:04:05"},
                               {"2024-01-02 03:04:05.000", "2024-01-02 03:04:05"},
                               {"2024-01-02 03:04:05.999999", "2024-01-02 03:04:05"},
                               {"2024-01-02T03:04:05", "2024-01-02 03:04:05"},
                               {"2024-01-02   3:4:5", "2024-01-02 03:04:05"},
                               {"2024-01-02 03:04", "2024-01-02 03:04:00"},
                               {"2024-01-02", "2024-01-02 00:00:00"},
                               {"20240102030405", "2024-01-02 03:04:05"},
                               {"240102030405", "2024-01-02 03:04:05"},
                               {"20240102030405.25", "2024-01-02 03:04:05"},
                               {"0000-00-00 00:00:00", "0000-00-00 00:00:00"},
                               {"2024-01-02 23:59:59", "2024-01-02 23:59:59"},
                               {"2024-01-02 24:00:00", std::nullopt},
                               {"2024-01-02 12:60:00", std::nullopt},
                               {"2024-01-02 12:00:60", std::nullopt},
                               {"2024-01-02 12", std::nullopt},
                               {"2024-01-02 12:00:00.", "2024-01-02 12:00:00"},
                               {"2024-01-02 12:00:00.5x", std::nullopt},
                               {"0000-00-00 00:00:01", std::nullopt},
                           });
  // The range runs from one second after the epoch to 2038-01-19 03:14:07, which is 2^31 - 1
  // seconds after it. The epoch itself is therefore refused, while the zero value lies outside the
  // range and is still accepted.
  Check(CanonicalTimestamp, {
                                {"1970-01-01 00:00:01", "1970-01-01 00:00:01"},
                                {"2038-01-19 03:14:07", "2038-01-19 03:14:07"},
                                {"0000-00-00 00:00:00", "0000-00-00 00:00:00"},
                                {"1970-01-01 00:00:00", std::nullopt},
                                {"2038-01-19 03:14:08", std::nullopt},
                                {"1960-05-05", std::nullopt},
                            });
}

TEST(TemporalTextTest, Times) {
  // Hours may pass 24, up to 838:59:59 on either side of zero. A leading day count is turned into
  // hours: "34 22:59:59" is 34 * 24 + 22 = 838, the very limit, and 35 days make 840, too many.
  // Bare digits fill from the right, so "3456" is 34 minutes 56 seconds, whereas "12:34" with a
  // colon is hours and minutes. A full datetime gives its time part.
  Check(CanonicalTime, {
                           {"12:34:56", "12:34:56"},
                           {"1:2:3", "01:02:03"},
                           {"12:34", "12:34:00"},
                           {"25:00:00", "25:00:00"},
                           {"838:59:59", "838:59:59"},
                           {"-838:59:59", "-838:59:59"},
                           {"-01:02:03", "-01:02:03"},
                           {"-00:00:00", "00:00:00"},
                           {"10:00:00.000", "10:00:00"},
                           {"1 02:03:04", "26:03:04"},
                           {"34 22:59:59", "838:59:59"},
                           {"123456", "12:34:56"},
                           {"3456", "00:34:56"},
                           {"56", "00:00:56"},
                           {"8385959", "838:59:59"},
                           {"2024-01-02 03:04:05", "03:04:05"},
                           {"839:00:00", std::nullopt},
                           {"35 00:00:00", std::nullopt},
                           {"12:60:00", std::nullopt},
                           {"12:00:60", std::nullopt},
                           {"126000", std::nullopt},
                           {"abc", std::nullopt},
                           {"12:34x", std::nullopt},
                           {"", std::nullopt},
                       });
}

// DATETIME(p), TIMESTAMP(p) and TIME(p): p digits of the fraction kept, more
// cut off (as the reference server does, it does not round), fewer padded.
TEST(TemporalTextTest, FractionsKeepTheirPrecision) {
  struct FractionCase {
    // Holding the function in the row lets one table mix the three types; they share this
    // signature of text and precision.
    std::optional<std::string> (*canonical)(std::string_view, int);
    // A view is enough because the rows are built from string literals, which outlive the table.
    std::string_view text;
    int precision;
    std::optional<std::string> want;
  };
  // Cutting matters most at the edges: rounding 23:59:59.999 to two places would carry into the
  // next day, where cutting gives .99. The last TIMESTAMP second keeps its fraction too, so 07.5
  // passes while 08.0 is out. "-00:00:00.5" keeps its sign because the value is not zero, unlike
  // "-00:00:00" in the table of times.
  const FractionCase cases[] = {
      {CanonicalDateTime, "2024-01-01 23:59:59.999", 2, "2024-01-01 23:59:59.99"},
      {CanonicalDateTime, "2024-01-01 00:00:00.1234567", 6, "2024-01-01 00:00:00.123456"},
      {CanonicalDateTime, "2024-01-01 10:00:00", 3, "2024-01-01 10:00:00.000"},
      {CanonicalDateTime, "2024-01-01", 1, "2024-01-01 00:00:00.0"},
      {CanonicalDateTime, "20240101101010.5", 2, "2024-01-01 10:10:10.50"},
      {CanonicalDateTime, "2024-01-01 10:00:00.9", 0, "2024-01-01 10:00:00"},
      {CanonicalDateTime, "2024-01-01 10:00:00.x", 3, std::nullopt},
      {CanonicalTimestamp, "2024-05-05 10:10:10.19", 1, "2024-05-05 10:10:10.1"},
      {CanonicalTimestamp, "2038-01-19 03:14:07.5", 1, "2038-01-19 03:14:07.5"},
      {CanonicalTimestamp, "2038-01-19 03:14:08.0", 1, std::nullopt},
      {CanonicalTime, "-10:00:00.98765", 3, "-10:00:00.987"},
      {CanonicalTime, "12:34:56.5", 6, "12:34:56.500000"},
      {CanonicalTime, "123456.78", 1, "12:34:56.7"},
      {CanonicalTime, "-00:00:00.5", 1, "-00:00:00.5"},
      // The last second of the range keeps its fraction; past it is out.
      {CanonicalTime, "838:59:59.5", 1, "838:59:59.5"},
      {CanonicalTime, "838:59:59.5", 0, "838:59:59"},
      {CanonicalTime, "-838:59:59.999", 3, "-838:59:59.999"},
      {CanonicalTime, "838:59:59.9999999", 6, "838:59:59.999999"},
      {CanonicalTime, "-839:00:00.0", 1, std::nullopt},
      {CanonicalTime, "34 22:59:59.25", 2, "838:59:59.25"},
  };
  for (const FractionCase& c : cases) {
    // The text and precision are streamed into the message, since without a trace a failure would
    // not tell which row it came from.
    EXPECT_EQ(c.canonical(c.text, c.precision), c.want) << c.text << " at " << c.precision;
  }
}

}  // namespace
}  // namespace brenvik::types
