/*
 * Turns an evaluated SQL value into the form a table column stores, or into the error the client
 * sees. CheckColumnValue settles NULL first, then picks a branch by the upper-cased type name:
 * integer, floating or character, with other types handed to expr::ToStoredValue. The integer
 * branch reduces its input to a sign and an unsigned magnitude, so the same range checks serve
 * numbers and texts alike. No state is kept between calls, and the row number is used in messages
 * only.
 */
#include "sql/executor/value_check.h"

#include "common/ascii.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace brenvik::sql::executor {

using common::Error;
using common::ErrorKind;
namespace mem = storage::memory;

namespace {

// The signed range of an integer type name, or nullopt for a non-integer type.
std::optional<std::pair<int64_t, int64_t>> IntRange(const std::string& t) {
  // The name is compared in upper case, as CheckColumnValue passes it. BOOL and BOOLEAN share
  // TINYINT's range, so they take 127 but not 128.
  if (t == "TINYINT" || t == "BOOL" || t == "BOOLEAN") return std::pair<int64_t, int64_t>{-128, 127};
  if (t == "SMALLINT") return std::pair<int64_t, int64_t>{-32768, 32767};
  if (t == "MEDIUMINT") return std::pair<int64_t, int64_t>{-8388608, 8388607};
  if (t == "INT" || t == "INTEGER") return std::pair<int64_t, int64_t>{INT32_MIN, INT32_MAX};
  if (t == "BIGINT") {
    return std::pair<int64_t, int64_t>{std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max()};
  }
  return std::nullopt;
}

// Falls through to the 64-bit maximum for BIGINT and equally for a name it does not know, so the
// type must have passed IntRange first.
uint64_t UnsignedMax(const std::string& t) {
  if (t == "TINYINT" || t == "BOOL" || t == "BOOLEAN") return 255;
  if (t == "SMALLINT") return 65535;
  if (t == "MEDIUMINT") return 16777215;
  if (t == "INT" || t == "INTEGER") return UINT32_MAX;
  return std::numeric_limits<uint64_t>::max();
}

bool IsFloatType(const std::string& t) {
  return t == "FLOAT" || t == "DOUBLE" || t == "REAL" || t == "DECIMAL" || t == "NUMERIC" ||
         t == "DEC" || t == "FIXED" || t == "DOUBLE PRECISION";
}

bool IsCharType(const std::string& t) {
  return t == "CHAR" || t == "VARCHAR" || t == "TEXT" || t == "TINYTEXT" ||
         t == "MEDIUMTEXT" || t == "LONGTEXT";
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", the bytes C3 A9,
// counts as 1.
size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The casts to unsigned char are needed because std::isspace is undefined for negative values
// other than EOF, which bytes above 0x7F have where char is signed.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

common::Status OutOfRange(const mem::Column& c, uint64_t row) {
  return common::Status(ErrorKind::kOutOfRange,
                        fmt::format("Out of range value for column '{}' at row {}", c.name, row));
}

common::Status Incorrect(std::string_view what, const expr::Value& v, const mem::Column& c,
                         uint64_t row) {
  return common::Status(ErrorKind::kTruncatedValue,
                        fmt::format("Incorrect {} value: '{}' for column '{}' at row {}", what,
                                    v.ToText(), c.name, row));
}

// The value as a signed 128-bit-safe pair: negative flag and magnitude.
common::Result<mem::Value> CheckInteger(const mem::Column& c, const std::string& t,
                                        const expr::Value& v, uint64_t row) {
  bool negative = false;
  uint64_t magnitude = 0;
  switch (v.type()) {
    case expr::ValueType::kInt:
    case expr::ValueType::kBool:
      negative = v.int_value() < 0;
      // Negating in unsigned arithmetic avoids signed overflow at the lowest value: -2^63 gives
      // the magnitude 2^63.
      magnitude = negative ? 0 - static_cast<uint64_t>(v.int_value())
                           : static_cast<uint64_t>(v.int_value());
      break;
    case expr::ValueType::kUint:
      magnitude = v.uint_value();
      break;
    case expr::ValueType::kFloat: {
      double d = std::nearbyint(v.float_value());
      // The limit is 2^64 as a double. The test has to come before the cast below, because
      // converting a NaN, an infinity or a magnitude from 2^64 up to uint64_t is undefined.
      if (!std::isfinite(d) || std::fabs(d) >= 1.8446744073709552e19) {
        return Error(OutOfRange(c, row));
      }
      negative = d < 0;
      magnitude = static_cast<uint64_t>(std::fabs(d));
      break;
    }
    default: {
      std::string_view s = Trim(v.string_value());
      if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
      }
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
      // On overflow from_chars still moves ptr past all the digits, so the two tests tell the
      // cases apart: "99999999999999999999" is out of range, while "12x" or a lone "-" is an
      // incorrect value.
      if (s.empty() || ptr != s.data() + s.size()) return Error(Incorrect("integer", v, c, row));
      if (ec == std::errc::result_out_of_range) return Error(OutOfRange(c, row));
      break;
    }
  }
  if (c.is_unsigned) {
    // A negative zero such as the text "-0" is let through and stored as 0.
    if ((negative && magnitude != 0) || magnitude > UnsignedMax(t)) return Error(OutOfRange(c, row));
    if (t == "BIGINT") return mem::Value(magnitude);
    return mem::Value(static_cast<int64_t>(magnitude));
  }
  auto [lo, hi] = *IntRange(t);
  if (negative) {
    // TINYINT -128 has the magnitude 128, which equals hi + 1 and passes; -(128 - 1) - 1 then
    // rebuilds -128. Taking 1 off before negating keeps the lowest BIGINT from overflowing.
    if (magnitude > static_cast<uint64_t>(hi) + 1 ||
        (magnitude > 0 && -static_cast<int64_t>(magnitude - 1) - 1 < lo)) {
      return Error(OutOfRange(c, row));
    }
    return mem::Value(magnitude == 0 ? int64_t{0} : -static_cast<int64_t>(magnitude - 1) - 1);
  }
  if (magnitude > static_cast<uint64_t>(hi)) return Error(OutOfRange(c, row));
  return mem::Value(static_cast<int64_t>(magnitude));
}

common::Result<mem::Value> CheckFloat(const mem::Column& c, const expr::Value& v, uint64_t row) {
  double d = 0;
  switch (v.type()) {
    case expr::ValueType::kInt:
    case expr::ValueType::kBool:
      d = static_cast<double>(v.int_value());
      break;
    case expr::ValueType::kUint:
      d = static_cast<double>(v.uint_value());
      break;
    case expr::ValueType::kFloat:
      d = v.float_value();
      break;
    default: {
      std::string_view s = Trim(v.string_value());
      // from_chars reads a leading '-' but not a leading '+', so only the plus sign is removed by
      // hand.
      if (!s.empty() && s.front() == '+') s.remove_prefix(1);
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      if (s.empty() || ptr != s.data() + s.size()) return Error(Incorrect("double", v, c, row));
      if (ec == std::errc::result_out_of_range) return Error(OutOfRange(c, row));
      break;
    }
  }
  // from_chars also accepts texts such as "inf" and "nan", which are turned away here together
  // with non-finite numbers.
  if (!std::isfinite(d)) return Error(OutOfRange(c, row));
  if (c.is_unsigned && d < 0) return Error(OutOfRange(c, row));
  return mem::Value(d);
}

}  // namespace

common::Result<mem::Value> CheckColumnValue(const mem::Column& c, const expr::Value& v,
                                            uint64_t row, bool allow_null_fill) {
  if (v.is_null()) {
    // When NULL is let through, the result is a NULL value, and giving the column its real value
    // is left to the caller.
    if (c.not_null && !allow_null_fill && !c.auto_increment) {
      return Error(ErrorKind::kBadNull, fmt::format("Column '{}' cannot be null", c.name));
    }
    return mem::Value();
  }
  const std::string t = common::ToUpperAscii(c.type);
  if (IntRange(t).has_value()) return CheckInteger(c, t, v, row);
  if (IsFloatType(t)) return CheckFloat(c, v, row);
  if (IsCharType(t)) {
    std::string text = v.ToText();
    if (c.length > 0 && Utf8Length(text) > static_cast<uint64_t>(c.length)) {
      return Error(ErrorKind::kDataTooLong,
                   fmt::format("Data too long for column '{}' at row {}", c.name, row));
    }
    return mem::Value(std::move(text));
  }
  return expr::ToStoredValue(v);
}

}  // namespace brenvik::sql::executor
