/*
 * Checks how a value is converted, or refused, when it is stored in a column of a given type. Each
 * table row pairs a column and an input with one expected string, which is either the stored text
 * or an error number and message. A helper runs the check and flattens both outcomes into that
 * string, so successes and failures share one comparison. The hexadecimal case skips the helper
 * and looks at the stored alternative itself.
 */
#include "sql/executor/statements/value_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvik::sql::executor::statements {
namespace {

namespace mem = storage::memory;
using expr::Value;

// For the decimal types, length is the total number of digits and precision the digits after the
// point: ("DECIMAL", 5, 2) holds up to 999.99.
mem::Column Col(std::string type, int64_t length = 0, int64_t precision = 0,
                bool is_unsigned = false) {
  mem::Column c;
  // The expected messages quote this name.
  c.name = "c";
  c.type = std::move(type);
  c.length = length;
  c.precision = precision;
  c.is_unsigned = is_unsigned;
  return c;
}

// The stored value's text, or the error's MySQL number and message.
std::string Stored(const mem::Column& c, const Value& v) {
  // The 3 is the row number that comes back as "at row 3" in the messages.
  common::Result<mem::Value> r = CheckColumnValue(c, v, 3, false);
  if (!r.has_value()) {
    return std::to_string(common::ToMysqlError(r.error().kind()).number) + " " +
           std::string(r.error().message());
  }
  std::string out;
  expr::AppendStoredText(*r, out);
  return out;
}

TEST(ValueCheckTest, DatesAndTimesAreValidatedAndCanonical) {
  struct Case {
    mem::Column column;
    Value in;
    std::string want;
  };
  // A lower-case type name works too, and Int(123456) is read by its digits as 12:34:56. The
  // refusals sit at range edges: TIME ends at 838:59:59, YEAR at 2155, and hour 24 is no time of
  // day.
  const std::vector<Case> cases = {
      {Col("DATE"), Value::String("2024-1-2"), "2024-01-02"},
      {Col("date"), Value::Int(20240102), "2024-01-02"},
      {Col("DATE"), Value::String("2024-02-30"),
       "1292 Incorrect date value: '2024-02-30' for column 'c' at row 3"},
      {Col("DATETIME"), Value::String("2024-01-02 03:04:05.000"), "2024-01-02 03:04:05"},
      {Col("DATETIME"), Value::String("2024-01-02 24:00:00"),
       "1292 Incorrect datetime value: '2024-01-02 24:00:00' for column 'c' at row 3"},
      {Col("TIMESTAMP"), Value::String("1960-01-01 00:00:00"),
       "1292 Incorrect datetime value: '1960-01-01 00:00:00' for column 'c' at row 3"},
      {Col("TIME"), Value::String("839:00:00"),
       "1292 Incorrect time value: '839:00:00' for column 'c' at row 3"},
      {Col("TIME"), Value::Int(123456), "12:34:56"},
      {Col("DATE"), Value::Bool(true), "1292 Incorrect date value: '1' for column 'c' at row 3"},
      {Col("YEAR"), Value::Int(2156), "1264 Out of range value for column 'c' at row 3"},
      {Col("YEAR"), Value::String("abc"),
       "1366 Incorrect integer value: 'abc' for column 'c' at row 3"},
      {Col("YEAR"), Value::String("05"), "2005"},
  };
  for (const Case& c : cases) {
    // Names the failing case, since all of them share one expectation.
    SCOPED_TRACE(c.column.type + " " + c.in.ToText());
    EXPECT_EQ(Stored(c.column, c.in), c.want);
  }
}

TEST(ValueCheckTest, NumbersAreRoundedToTheColumn) {
  struct Case {
    mem::Column column;
    Value in;
    std::string want;
  };
  // Halves go away from zero, and the range is checked after rounding: 127.4 fits TINYINT as 127,
  // 127.5 becomes 128 and fails, and 999.995 becomes 1000.00, too wide for (5, 2). The double
  // 1.005 lies just below its decimal text, yet must give 1.01. Negatives that round to zero lose
  // their sign. DECIMAL(65, 30) leaves 35 digits before the point. The BIGINT case ends on the
  // type's maximum, which a double could not hold exactly.
  const std::vector<Case> cases = {
      {Col("INT"), Value::Float(2.5), "3"},
      {Col("INT"), Value::Float(-2.5), "-3"},
      {Col("INT"), Value::Float(3.49), "3"},
      {Col("INT"), Value::Float(-0.5), "-1"},
      {Col("INT"), Value::Float(0.5), "1"},
      {Col("INT"), Value::String("2.5"), "3"},
      {Col("INT"), Value::String("-2.5"), "-3"},
      {Col("INT"), Value::String(" 1e3 "), "1000"},
      {Col("INT"), Value::String("2.5x"),
       "1366 Incorrect integer value: '2.5x' for column 'c' at row 3"},
      {Col("TINYINT"), Value::Float(127.4), "127"},
      {Col("TINYINT"), Value::Float(127.5), "1264 Out of range value for column 'c' at row 3"},
      {Col("TINYINT", 0, 0, true), Value::Float(-0.4), "0"},
      {Col("INT"), Value::HexString("A"), "65"},
      {Col("DECIMAL", 5, 2), Value::Float(1.239), "1.24"},
      {Col("DECIMAL", 5, 2), Value::Float(1.005), "1.01"},
      {Col("DECIMAL", 5, 2), Value::Float(-1.005), "-1.01"},
      {Col("DECIMAL", 5, 2), Value::String("10.5"), "10.50"},
      {Col("DECIMAL", 5, 2), Value::Int(12345), "1264 Out of range value for column 'c' at row 3"},
      {Col("DECIMAL", 5, 2), Value::Float(999.995),
       "1264 Out of range value for column 'c' at row 3"},
      {Col("DECIMAL", 5, 2), Value::String("abc"),
       "1366 Incorrect decimal value: 'abc' for column 'c' at row 3"},
      {Col("DECIMAL", 5, 2, true), Value::Int(-1),
       "1264 Out of range value for column 'c' at row 3"},
      {Col("DECIMAL", 5), Value::Float(12345.5), "12346"},
      {Col("DECIMAL"), Value::Float(2.5), "3"},
      {Col("NUMERIC", 4, 1), Value::String("-0.04"), "0.0"},
      // Exact decimals keep every digit, rounded half away from zero.
      {Col("DECIMAL", 30, 2), Value::Decimal("1234567890123456789012.345", 3),
       "1234567890123456789012.35"},
      {Col("DECIMAL", 20, 6), Value::String("12345678901234.567890"), "12345678901234.567890"},
      {Col("DECIMAL", 65, 30),
       Value::Decimal("12345678901234567890123456789012345.1234567890123456789012345678905", 31),
       "12345678901234567890123456789012345.123456789012345678901234567891"},
      {Col("DECIMAL", 65, 30), Value::Decimal("100000000000000000000000000000000000", 0),
       "1264 Out of range value for column 'c' at row 3"},
      {Col("DECIMAL", 5, 2), Value::Decimal("-0.004", 3), "0.00"},
      {Col("INT"), Value::Decimal("-2.5", 1), "-3"},
      {Col("BIGINT"), Value::Decimal("9223372036854775806.5", 1), "9223372036854775807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column.type + " " + c.in.ToText());
    EXPECT_EQ(Stored(c.column, c.in), c.want);
  }
}

// Bytes of a hexadecimal literal are stored as they are.
TEST(ValueCheckTest, HexLiteralBytesStayBytes) {
  // The explicit length 2 keeps the zero byte, where a plain C string would end.
  common::Result<mem::Value> r =
      CheckColumnValue(Col("VARBINARY", 10), Value::HexString(std::string("\xff\x00", 2)), 1, false);
  ASSERT_TRUE(r.has_value());
  // Must hold before the std::get below, which throws on another alternative.
  ASSERT_TRUE(std::holds_alternative<std::string>(*r));
  EXPECT_EQ(std::get<std::string>(*r), std::string("\xff\x00", 2));
}

}  // namespace
}  // namespace brenvik::sql::executor::statements
