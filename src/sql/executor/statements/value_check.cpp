/*
 * Turns the value a statement gives for a column into the cell the table stores, or into the error
 * that refuses it. CheckColumnValue is the entry: it settles NULL first, then picks one checker by
 * the column's upper-cased type name, and that checker converts, rounds, tests the range and
 * builds the message with the column name and row. A column's length and precision fields mean
 * different things by type, such as digits, characters, bits or fraction digits. The remaining
 * functions recover the bytes of binary literals, write the current time as text, and give an
 * expression scope the decimal scales and temporal precisions that the checkers use for the same
 * columns.
 */
#include "sql/executor/statements/value_check.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "common/ascii.h"
#include "common/text_encoding.h"
#include "sql/expr/datum.h"
#include "types/decimal.h"
#include "types/decimal_text.h"
#include "types/number_text.h"
#include "types/temporal_text.h"

namespace brenvik::sql::executor::statements {

using common::Error;
using common::ErrorKind;
namespace mem = storage::memory;

namespace {

// The signed range of an integer type name, or nullopt for a non-integer type.
std::optional<std::pair<int64_t, int64_t>> IntRange(const std::string& t) {
  // Names are compared exactly and in upper case, so the caller upper-cases the type first. BOOL
  // and BOOLEAN have the range of TINYINT, so a BOOL column takes -128 to 127 and not just 0 and
  // 1.
  if (t == "TINYINT" || t == "BOOL" || t == "BOOLEAN") return std::pair<int64_t, int64_t>{-128, 127};
  if (t == "SMALLINT") return std::pair<int64_t, int64_t>{-32768, 32767};
  if (t == "MEDIUMINT") return std::pair<int64_t, int64_t>{-8388608, 8388607};
  if (t == "INT" || t == "INTEGER") return std::pair<int64_t, int64_t>{INT32_MIN, INT32_MAX};
  if (t == "BIGINT") {
    return std::pair<int64_t, int64_t>{std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max()};
  }
  // CheckColumnValue relies on this empty result to tell that a type is not an integer one and to
  // go on to the other families.
  return std::nullopt;
}

// The upper limit of an UNSIGNED integer column; the lower one is 0. Any name not listed gets the
// 64-bit limit, so this is meaningful only for a type IntRange accepts, where BIGINT is the one
// left over.
uint64_t UnsignedMax(const std::string& t) {
  if (t == "TINYINT" || t == "BOOL" || t == "BOOLEAN") return 255;
  if (t == "SMALLINT") return 65535;
  if (t == "MEDIUMINT") return 16777215;
  if (t == "INT" || t == "INTEGER") return UINT32_MAX;
  return std::numeric_limits<uint64_t>::max();
}

bool IsFloatType(const std::string& t) {
  return t == "FLOAT" || t == "DOUBLE" || t == "REAL" || t == "DOUBLE PRECISION";
}

bool IsDecimalType(const std::string& t) {
  return t == "DECIMAL" || t == "NUMERIC" || t == "DEC" || t == "FIXED";
}

bool IsCharType(const std::string& t) {
  return t == "CHAR" || t == "VARCHAR" || t == "TEXT" || t == "TINYTEXT" ||
         t == "MEDIUMTEXT" || t == "LONGTEXT";
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, whose top two bits are 10.
// 'é' is the bytes C3 A9: C3 counts, A9 does not, so the length is 1. The count is right only for
// valid UTF-8.
size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Drops white space of any kind at both ends, tabs and line breaks included, whereas TrimTrailing
// drops only spaces and only at the end. The result points into `s`, which must outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

common::Status OutOfRange(const mem::Column& c, uint64_t row) {
  return common::Status(ErrorKind::kOutOfRange,
                        fmt::format("Out of range value for column '{}' at row {}", c.name, row));
}

// Shows the value as text next to the type word in `what`. CheckTemporal words its message the
// same way but builds it itself, because its error kind is a different one.
common::Status Incorrect(std::string_view what, const expr::Value& v, const mem::Column& c,
                         uint64_t row) {
  return common::Status(ErrorKind::kTruncatedValue,
                        fmt::format("Incorrect {} value: '{}' for column '{}' at row {}", what,
                                    v.ToText(), c.name, row));
}

// The value as a signed 128-bit-safe pair: negative flag and magnitude.
common::Result<mem::Value> CheckInteger(const mem::Column& c, const std::string& t,
                                        const expr::Value& v, uint64_t row) {
  // Sign and magnitude are kept apart so that one path covers both -9223372036854775808 and
  // 18446744073709551615, which no single 64-bit type holds. Each input type fills the pair, and
  // the range tests after the switch are shared.
  bool negative = false;
  uint64_t magnitude = 0;
  switch (v.type()) {
    case expr::ValueType::kInt:
    case expr::ValueType::kBool:
      negative = v.int_value() < 0;
      // Negating after the cast to unsigned is defined for the lowest int64 too: it gives
      // 9223372036854775808, where negating the signed value would overflow.
      magnitude = negative ? 0 - static_cast<uint64_t>(v.int_value())
                           : static_cast<uint64_t>(v.int_value());
      break;
    case expr::ValueType::kUint:
      magnitude = v.uint_value();
      break;
    case expr::ValueType::kFloat: {
      // A fraction rounds half away from zero: 2.5 gives 3, -2.5 gives -3.
      double d = std::round(v.float_value());
      // The limit is 2^64, the first double that uint64_t cannot hold. The cast below would be
      // undefined from there on, and for infinity or NaN, so this test has to come first.
      if (!std::isfinite(d) || std::fabs(d) >= 1.8446744073709552e19) {
        return Error(OutOfRange(c, row));
      }
      // The sign is read after rounding: -0.4 has become zero by now, so an UNSIGNED column takes
      // it as 0, while -0.5 rounds to -1 and is refused there.
      negative = d < 0;
      magnitude = static_cast<uint64_t>(std::fabs(d));
      break;
    }
    case expr::ValueType::kDecimal:
      // A fraction rounds half away from zero, exactly (2.5 gives 3).
      return CheckInteger(
          c, t, expr::Value::String(types::Decimal::FromCanonical(v.string_value()).Rescaled(0).ToText()),
          row);
    default: {
      std::string_view s = Trim(v.string_value());
      if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
      }
      // Parsing into an unsigned type accepts no sign, so a second one, as in '--5', stops it at
      // once. Digits beyond 64 bits are still consumed to the end, so a text such as
      // '99999999999999999999' passes the next test and is reported as out of range by the check
      // of `ec`.
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
      if (s.empty() || ptr != s.data() + s.size()) {
        // A number with a fraction or an exponent ('2.5', '1e3') rounds
        // as that number does.
        std::optional<expr::Datum> n = expr::ParseNumber(Trim(v.string_value()));
        if (!n) return Error(Incorrect("integer", v, c, row));
        // Runs the check again on the parsed number, so '2.5' follows the rounding branch of its
        // new type and ends as 3.
        return CheckInteger(c, t, expr::ValueOf(*n), row);
      }
      if (ec == std::errc::result_out_of_range) return Error(OutOfRange(c, row));
      break;
    }
  }
  if (c.is_unsigned) {
    // A negative zero, as from the text '-0', is let through as 0; any other negative value is
    // refused whatever its size.
    if ((negative && magnitude != 0) || magnitude > UnsignedMax(t)) return Error(OutOfRange(c, row));
    // Only BIGINT UNSIGNED needs an unsigned cell. The smaller types reach 4294967295 at most,
    // which fits the signed cell used for the other integer columns.
    if (t == "BIGINT") return mem::Value(magnitude);
    return mem::Value(static_cast<int64_t>(magnitude));
  }
  // The dereference depends on `t` being an integer type name, which CheckColumnValue has tested
  // before it calls here.
  auto [lo, hi] = *IntRange(t);
  if (negative) {
    // The negative side reaches one further than the positive: for TINYINT, 128 is allowed here
    // and 129 is not. This first test also bounds the magnitude to 2^63, so that subtracting 1
    // before the cast makes it fit int64_t. 128 then becomes -127 - 1 = -128, and the lowest
    // BIGINT is formed without overflow.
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
    // Texts and decimals both come here, a decimal through its text form. The whole trimmed text
    // must be a number: '1.5abc' is an incorrect value, not 1.5. A leading '+' is removed by hand
    // because from_chars does not accept one.
    default: {
      std::string_view s = Trim(v.string_value());
      if (!s.empty() && s.front() == '+') s.remove_prefix(1);
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      if (s.empty() || ptr != s.data() + s.size()) return Error(Incorrect("double", v, c, row));
      if (ec == std::errc::result_out_of_range) return Error(OutOfRange(c, row));
      break;
    }
  }
  // from_chars also reads the words 'inf' and 'nan' as numbers, so this test is needed for texts
  // as well as for computed values.
  if (!std::isfinite(d)) return Error(OutOfRange(c, row));
  if (c.is_unsigned && d < 0) return Error(OutOfRange(c, row));
  return mem::Value(d);
}

// The decimal text of a number value, or of a text trimmed of blanks.
std::string DecimalSource(const expr::Value& v) {
  if (v.type() == expr::ValueType::kString) return std::string(Trim(v.string_value()));
  return v.ToText();
}

// DECIMAL(p,s): rounded half away from zero to s decimals, at most p - s
// integer digits; kept exactly, as the canonical text of that decimal with
// s decimals. DECIMAL alone is (10,0).
common::Result<mem::Value> CheckDecimal(const mem::Column& c, const expr::Value& v, uint64_t row) {
  // For a decimal column `length` holds p and `precision` holds s. p is capped at 65 and s is kept
  // within 0 to p. With DECIMAL(5,2), 123.456 is stored as 123.46, and 1234.5 is out of range
  // because only three integer digits are left.
  const int precision = c.length > 0 ? static_cast<int>(std::min<int64_t>(c.length, 65)) : 10;
  const int scale = static_cast<int>(std::clamp<int64_t>(c.precision, 0, precision));
  std::string fitted;
  // Infinity and NaN are caught before the value is turned into text, so they are reported as out
  // of range rather than as a text that is not a number.
  if (v.type() == expr::ValueType::kFloat && !std::isfinite(v.float_value())) {
    return Error(OutOfRange(c, row));
  }
  switch (types::FitDecimal(DecimalSource(v), precision, scale, &fitted)) {
    case types::DecimalFit::kNotANumber:
      return Error(Incorrect("decimal", v, c, row));
    case types::DecimalFit::kOutOfRange:
      return Error(OutOfRange(c, row));
    case types::DecimalFit::kOk:
      break;
  }
  // The sign is tested on the fitted text, so what counts is the value after rounding to the
  // column's scale.
  if (c.is_unsigned && fitted.starts_with('-')) return Error(OutOfRange(c, row));
  return mem::Value(mem::DecimalCell{std::move(fitted)});
}

// YEAR: 1901 to 2155, or 0; one or two digits mean 2000-2069 (1-69, and
// the texts '0' and '00') or 1970-1999 (70-99).
common::Result<mem::Value> CheckYear(const mem::Column& c, const expr::Value& v, uint64_t row) {
  double n = 0;
  bool short_text = false;
  switch (v.type()) {
    case expr::ValueType::kInt:
    case expr::ValueType::kBool:
      n = static_cast<double>(v.int_value());
      break;
    case expr::ValueType::kUint:
      n = static_cast<double>(v.uint_value());
      break;
    case expr::ValueType::kFloat:
      n = std::round(v.float_value());
      break;
    default: {
      std::string_view s = Trim(v.string_value());
      std::optional<expr::Datum> d = expr::ParseNumber(s);
      if (!d) return Error(Incorrect("integer", v, c, row));
      // Remembers that the text had at most two characters, which matters for zero alone: '0' and
      // '00' give 2000, while '000' and the number 0 give the year 0.
      short_text = s.size() <= 2;
      expr::Value number = expr::ValueOf(*d);
      n = number.type() == expr::ValueType::kFloat ? std::round(number.float_value())
                                                   : static_cast<double>(number.int_value());
      break;
    }
  }
  // The order of these tests carries the rule. Zero that is not a short text leaves first, so the
  // next line may take 0 to 69 as 2000 to 2069. 69 gives 2069 and 70 gives 1970; 100, 1900, 2156
  // and negative numbers match no range and are refused.
  if (n == 0 && !short_text) return mem::Value(int64_t{0});
  if (n >= 0 && n < 70) return mem::Value(static_cast<int64_t>(2000 + n));
  if (n >= 70 && n < 100) return mem::Value(static_cast<int64_t>(1900 + n));
  if (n >= 1901 && n <= 2155) return mem::Value(static_cast<int64_t>(n));
  return Error(OutOfRange(c, row));
}

// DATE, DATETIME, TIMESTAMP and TIME keep their canonical text.
common::Result<mem::Value> CheckTemporal(const mem::Column& c, const std::string& t,
                                         const expr::Value& v, uint64_t row) {
  // Numbers are read through their text form too, so the parsers below see one kind of input
  // whatever the literal was.
  const std::string text = v.ToText();
  // DATETIME(p), TIMESTAMP(p) and TIME(p) keep p digits of a fraction.
  const int precision = static_cast<int>(std::clamp<int64_t>(c.length, 0, 6));
  std::optional<std::string> canonical;
  std::string_view what = "datetime";
  if (t == "DATE") {
    canonical = types::CanonicalDate(text);
    what = "date";
  } else if (t == "DATETIME") {
    canonical = types::CanonicalDateTime(text, precision);
  } else if (t == "TIMESTAMP") {
    canonical = types::CanonicalTimestamp(text, precision);
  } else {
    canonical = types::CanonicalTime(text, precision);
    what = "time";
  }
  // A boolean is refused even if its text could be read as a date or time. A TIMESTAMP column's
  // message says 'datetime', since `what` changes only for DATE and TIME.
  if (v.type() == expr::ValueType::kBool || !canonical) {
    return Error(ErrorKind::kWrongValue,
                 fmt::format("Incorrect {} value: '{}' for column '{}' at row {}", what, text,
                             c.name, row));
  }
  return mem::Value(std::move(*canonical));
}

bool IsTemporalType(const std::string& t) {
  return t == "DATE" || t == "DATETIME" || t == "TIMESTAMP" || t == "TIME";
}

common::Status Truncated(const mem::Column& c, uint64_t row) {
  return common::Status(ErrorKind::kDataTruncated,
                        fmt::format("Data truncated for column '{}' at row {}", c.name, row));
}

// `text` without its trailing blanks: members and values compare so.
std::string_view TrimTrailing(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The member of `c` that `text` names (letter case aside), as declared.
std::optional<size_t> MemberIndex(const mem::Column& c, std::string_view text) {
  // Both sides lose their trailing spaces before the comparison, so 'a ' finds the member 'a'.
  // Where several members compare equal, the first declared one is taken.
  text = TrimTrailing(text);
  for (size_t i = 0; i < c.members.size(); ++i) {
    if (common::EqualsIgnoreCase(TrimTrailing(c.members[i]), text)) return i;
  }
  return std::nullopt;
}

// ENUM takes one of its members (in any letter case) or a member's number
// counted from 1, and stores the member as declared.
common::Result<mem::Value> CheckEnum(const mem::Column& c, const expr::Value& v, uint64_t row) {
  if (v.type() == expr::ValueType::kInt || v.type() == expr::ValueType::kUint) {
    uint64_t n = v.type() == expr::ValueType::kInt ? static_cast<uint64_t>(v.int_value())
                                                    : v.uint_value();
    if (v.type() == expr::ValueType::kInt && v.int_value() < 0) return Error(Truncated(c, row));
    // Numbers count from 1, so 0 names no member. For ENUM('a','b'), 2 stores 'b', and both 0 and
    // 3 are refused.
    if (n == 0 || n > c.members.size()) return Error(Truncated(c, row));
    return mem::Value(c.members[n - 1]);
  }
  // Anything that is not an integer value is matched by its text, so the string '2' looks for a
  // member spelled 2 and does not choose the second one.
  std::optional<size_t> i = MemberIndex(c, v.ToText());
  if (!i.has_value()) return Error(Truncated(c, row));
  return mem::Value(c.members[*i]);
}

// SET takes a comma-separated list of its members (or the number whose
// bits choose them) and stores the chosen members once each, in the order
// they were declared.
common::Result<mem::Value> CheckSet(const mem::Column& c, const expr::Value& v, uint64_t row) {
  // One flag per declared member. Both input forms fill the flags and the text is built from them
  // at the end, which removes duplicates and restores the declared order: 'c,a,c' for
  // SET('a','b','c') is stored as 'a,c'.
  std::vector<bool> chosen(c.members.size(), false);
  if (v.type() == expr::ValueType::kInt || v.type() == expr::ValueType::kUint) {
    if (v.type() == expr::ValueType::kInt && v.int_value() < 0) return Error(Truncated(c, row));
    uint64_t bits = v.type() == expr::ValueType::kInt ? static_cast<uint64_t>(v.int_value())
                                                       : v.uint_value();
    // Bit 0 stands for the first member: for SET('a','b','c'), 5 is binary 101 and chooses 'a' and
    // 'c'. The bound of 64 keeps the shift within the width of `bits`.
    for (size_t i = 0; i < c.members.size() && i < 64; ++i) chosen[i] = (bits >> i) & 1;
    // A bit beyond the last member refuses the value: with three members, 8 >> 3 leaves 1. The
    // size test comes first because shifting a 64-bit number by 64 or more is undefined.
    if (c.members.size() < 64 && (bits >> c.members.size()) != 0) return Error(Truncated(c, row));
  } else {
    std::string text = v.ToText();
    std::string_view rest = text;
    // An empty text skips the loop, chooses nothing and is stored as the empty set.
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      std::optional<size_t> i = MemberIndex(c, item);
      if (!i.has_value()) return Error(Truncated(c, row));
      chosen[*i] = true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
      if (rest.empty()) return Error(Truncated(c, row));  // a trailing comma names no member
    }
  }
  std::string out;
  for (size_t i = 0; i < c.members.size(); ++i) {
    if (!chosen[i]) continue;
    if (!out.empty()) out += ',';
    out += c.members[i];
  }
  return mem::Value(std::move(out));
}

// `column` as the value messages name it: `db`.`t`.`c`.
std::string QualifiedColumn(const mem::Column& c, const ColumnPlace* place) {
  // A routine's variable belongs to no table: ``.``.`v`.
  if (place == nullptr) return fmt::format("``.``.`{}`", c.name);
  return fmt::format("`{}`.`{}`.`{}`", place->database, place->table, c.name);
}

// Text stored in a character or JSON column is UTF-8, the server's
// character set: bytes that are not (X'E9', a latin1 byte sent as is)
// would be read back by no client.
common::Status CheckUtf8(const mem::Column& c, std::string_view text, uint64_t row,
                         const ColumnPlace* place) {
  // The position found is handed to the message as well, so the bytes it prints are taken relative
  // to the first invalid one and not just to the start of the text.
  const size_t bad = common::FirstInvalidUtf8(text);
  if (bad == std::string_view::npos) return common::Status::OK();
  return common::Status(ErrorKind::kTruncatedValue,
                        fmt::format("Incorrect string value: '{}' for column {} at row {}",
                                    common::PrintableBytes(text, bad),
                                    QualifiedColumn(c, place), row));
}

// A JSON column holds JSON texts only (scalars, arrays and objects, with
// blanks around them).
common::Result<mem::Value> CheckJson(const mem::Column& c, const expr::Value& v, uint64_t row,
                                     const ColumnPlace* place) {
  std::string text = v.ToText();
  // Checked before the JSON syntax, so that invalid bytes are reported as an incorrect string
  // value and not as a failed constraint.
  RETURN_IF_ERROR(CheckUtf8(c, text, row, place));
  // The parser only says whether the text is JSON. The cell keeps the text as given, with its
  // spacing, key order and duplicate keys.
  if (!nlohmann::json::accept(text)) {
    const std::string_view table = place != nullptr ? std::string_view(place->table) : "";
    const std::string_view db = place != nullptr ? std::string_view(place->database) : "";
    return Error(ErrorKind::kConstraintFailed,
                 fmt::format("CONSTRAINT `{}.{}` failed for `{}`.`{}`", table, c.name, db, table));
  }
  return mem::Value(std::move(text));
}

}  // namespace

// Checks one value for one column. `row` is used only in messages, and `place`, which may be null,
// only to name the table in the string and JSON errors. The order of the branches matters little,
// as the type names do not overlap, but each helper expects the upper-cased name made here.
common::Result<mem::Value> CheckColumnValue(const mem::Column& c, const expr::Value& v,
                                            uint64_t row, bool allow_null_fill,
                                            const ColumnPlace* place) {
  if (v.is_null()) {
    // NULL passes for a NOT NULL column in two cases: when the caller sets `allow_null_fill`, and
    // for an AUTO_INCREMENT column. The cell returned is then NULL, not a default or a next
    // number.
    if (c.not_null && !allow_null_fill && !c.auto_increment) {
      return Error(ErrorKind::kBadNull, fmt::format("Column '{}' cannot be null", c.name));
    }
    return mem::Value();
  }
  const std::string t = common::ToUpperAscii(c.type);
  if (IntRange(t).has_value()) return CheckInteger(c, t, expr::NumberOfHex(v), row);
  if (IsFloatType(t)) return CheckFloat(c, expr::NumberOfHex(v), row);
  if (IsDecimalType(t)) return CheckDecimal(c, expr::NumberOfHex(v), row);
  if (t == "YEAR") return CheckYear(c, expr::NumberOfHex(v), row);
  if (IsTemporalType(t)) return CheckTemporal(c, t, v, row);
  // A column stored before member lists were kept has none and takes any
  // value, as it did.
  if (t == "BIT") {
    // BIT(n) keeps its number, at most n bits: a bit or hexadecimal literal
    // (b'101', 0x15) gives its value, and so does a string, read as the
    // bytes of a big-endian number: dumps write a BIT value as the string
    // of its bytes ('\x15', _binary '\x15').
    expr::Value n = expr::NumberOfHex(v);
    // Each branch below rewrites `n` as a whole number, so the width test at the end sees one
    // form. Here the bytes are joined with the first as the highest: 01 00 gives 256, and the
    // one-character string '5' gives 53, its byte, not 5.
    if (n.type() == expr::ValueType::kString) {
      std::string_view bytes = n.string_value();
      while (!bytes.empty() && bytes.front() == '\0') bytes.remove_prefix(1);
      // Leading zero bytes are gone by now, so a padded string of more than eight bytes still fits
      // when its number does.
      if (bytes.size() > 8) {
        return Error(ErrorKind::kDataTooLong,
                     fmt::format("Data too long for column '{}' at row {}", c.name, row));
      }
      uint64_t number = 0;
      for (char byte : bytes) number = (number << 8) | static_cast<unsigned char>(byte);
      // A number above INT64_MAX has to become an unsigned value. As a signed one it would turn
      // negative, and the width test below would refuse a BIT(64) value whose top bit is set.
      n = number > static_cast<uint64_t>(INT64_MAX) ? expr::Value::Uint(number)
                                                      : expr::Value::Int(static_cast<int64_t>(number));
    }
    if (n.type() == expr::ValueType::kDecimal) {
      // Rounded exactly, then as the whole number below: -0.001 is below
      // zero and out of range, 255.5 is 256.
      if (n.string_value().starts_with('-')) return Error(OutOfRange(c, row));
      const std::string whole =
          types::Decimal::FromCanonical(n.string_value()).Rescaled(0).ToText();
      uint64_t number = 0;
      auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), number);
      // The sign was ruled out above, so a failure here means more digits than 64 bits can hold.
      if (ec != std::errc() || end != whole.data() + whole.size()) {
        return Error(ErrorKind::kDataTooLong,
                     fmt::format("Data too long for column '{}' at row {}", c.name, row));
      }
      n = number > static_cast<uint64_t>(INT64_MAX) ? expr::Value::Uint(number)
                                                      : expr::Value::Int(static_cast<int64_t>(number));
    }
    if (n.type() == expr::ValueType::kFloat) {
      // A number with a fraction rounds half away from zero, as for the
      // integer columns (2.5 gives 3); below zero it is out of range, and
      // one past 64 bits too long. A BIT column never keeps a fraction.
      const double d = n.float_value();
      // NaN needs its own test because every comparison with it is false: it would pass both
      // limits and reach the cast. Infinity is caught by the upper limit below. The sign is tested
      // before rounding, so -0.3 is refused here though an integer column rounds it to 0.
      if (std::isnan(d) || d < 0) return Error(OutOfRange(c, row));
      const double whole = std::round(d);
      if (whole >= 1.8446744073709552e19) {
        return Error(ErrorKind::kDataTooLong,
                     fmt::format("Data too long for column '{}' at row {}", c.name, row));
      }
      const auto number = static_cast<uint64_t>(whole);
      n = number > static_cast<uint64_t>(INT64_MAX) ? expr::Value::Uint(number)
                                                      : expr::Value::Int(static_cast<int64_t>(number));
    }
    if (n.type() == expr::ValueType::kInt || n.type() == expr::ValueType::kUint) {
      uint64_t bits = n.type() == expr::ValueType::kInt ? static_cast<uint64_t>(n.int_value())
                                                         : n.uint_value();
      // BIT without a length is one bit wide. BIT(4) takes 15, while 16 >> 4 leaves 1 and is too
      // long. The shift is skipped at width 64, where it would be undefined and any 64-bit number
      // fits.
      int64_t width = c.length > 0 ? std::min<int64_t>(c.length, 64) : 1;
      if ((n.type() == expr::ValueType::kInt && n.int_value() < 0) ||
          (width < 64 && (bits >> width) != 0)) {
        return Error(ErrorKind::kDataTooLong,
                     fmt::format("Data too long for column '{}' at row {}", c.name, row));
      }
    }
    return expr::ToStoredValue(n);
  }
  if (t == "ENUM" && !c.members.empty()) return CheckEnum(c, v, row);
  if (t == "SET" && !c.members.empty()) return CheckSet(c, v, row);
  if (t == "JSON") return CheckJson(c, v, row, place);
  if (IsCharType(t)) {
    std::string text = v.ToText();
    if (v.type() == expr::ValueType::kString) RETURN_IF_ERROR(CheckUtf8(c, text, row, place));
    // The limit counts characters: VARCHAR(3) takes 'éèê', which is six bytes. Trailing spaces
    // count too, and a length of 0 means no limit is applied here.
    if (c.length > 0 && Utf8Length(text) > static_cast<uint64_t>(c.length)) {
      return Error(ErrorKind::kDataTooLong,
                   fmt::format("Data too long for column '{}' at row {}", c.name, row));
    }
    return mem::Value(std::move(text));
  }
  // Types that no branch above claimed, BLOB for one, are converted as they are. Their content may
  // be any bytes, so the UTF-8 rule does not apply to them.
  return expr::ToStoredValue(v);
}

// Gives back the bytes a client sent for a string literal meant for a binary column, by encoding
// the literal's UTF-8 text in the client's character set again. A latin1 client's 'é' is held as
// C3 A9 and comes back as E9. The result is empty when the set needs no decoding, the column is
// not binary, or the expression is anything but a bare literal, such as a function call around
// one.
std::optional<std::string> BinaryLiteralBytes(const mem::Column& c, const parser::Expr& e,
                                              common::ClientCharset cs) {
  if (!common::DecodesDifferently(cs)) return std::nullopt;
  const auto* literal = e.As<parser::StringLit>();
  if (literal == nullptr) return std::nullopt;
  const std::string t = common::ToUpperAscii(c.type);
  if (t != "BINARY" && t != "VARBINARY" && t != "BLOB" && t != "TINYBLOB" && t != "MEDIUMBLOB" &&
      t != "LONGBLOB") {
    return std::nullopt;
  }
  return common::EncodeFromUtf8(cs, literal->value);
}

std::string CurrentTimeText(const expr::EvalContext& eval, int precision) {
  // A time already set in the context wins over the clock, so calls that share such a context
  // write the same time.
  platform::WallTime now = eval.now.value_or(platform::WallClockNow());
  auto micros = std::chrono::floor<std::chrono::microseconds>(now);
  // The offset is added before the split into day and time, so the date changes at local midnight.
  // Rounding down, rather than toward zero, keeps the time of day and the fraction from going
  // negative for times before 1970.
  auto local = std::chrono::floor<std::chrono::seconds>(now) + platform::LocalUtcOffset(now);
  auto day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss<std::chrono::seconds> tod(local - day);
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}",
                                 static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                 static_cast<unsigned>(ymd.day()), tod.hours().count(),
                                 tod.minutes().count(), tod.seconds().count());
  if (precision > 0) {
    int64_t fraction = (micros - std::chrono::floor<std::chrono::seconds>(micros)).count();
    // The fraction is cut, not rounded: .123456 at precision 3 is the point and three digits,
    // '.123'. Rounding up could carry into the seconds already written.
    text += fmt::format(".{:06}", fraction).substr(0, static_cast<size_t>(precision) + 1);
  }
  return text;
}

// Cuts a text from CurrentTimeText to the column's fraction digits. The date and time to the
// second take 19 characters and the point one more, so three digits keep 23. A text with fewer
// digits than the column asks for stays short; it is not padded with zeros.
std::string TimeForColumn(const std::string& now, const mem::Column& c) {
  int64_t digits = std::clamp<int64_t>(c.length, 0, 6);
  return now.substr(0, digits > 0 ? static_cast<size_t>(20 + digits) : 19);
}

// Column i of the list is column `first` + i of the scope, so several tables can follow each other
// in one scope. Other columns are skipped but still use up their number.
void SetDecimalScales(expr::Scope& scope, uint32_t first, const std::vector<mem::Column>& columns) {
  for (size_t i = 0; i < columns.size(); ++i) {
    const mem::Column& c = columns[i];
    if (!IsDecimalType(common::ToUpperAscii(c.type))) continue;
    // The same limits and default as in CheckDecimal. The two must agree, or expressions would
    // work with another scale than the one the cells are stored with.
    const int64_t precision = c.length > 0 ? std::min<int64_t>(c.length, 65) : 10;
    scope.SetScale(first + static_cast<uint32_t>(i),
                   static_cast<int>(std::clamp<int64_t>(c.precision, 0, precision)));
  }
}

void SetTemporalKinds(expr::Scope& scope, uint32_t first, const std::vector<mem::Column>& columns) {
  for (size_t i = 0; i < columns.size(); ++i) {
    const mem::Column& c = columns[i];
    const expr::TemporalKind kind = expr::TemporalKindOfType(c.type);
    if (kind == expr::TemporalKind::kNone) continue;
    // Matches the clamp in CheckTemporal, so the scope's precision is the number of fraction
    // digits the stored text was made for. DATE has no time part and gets 0 whatever its length
    // says.
    const int precision =
        kind == expr::TemporalKind::kDate ? 0 : static_cast<int>(std::clamp<int64_t>(c.length, 0, 6));
    scope.SetTemporal(first + static_cast<uint32_t>(i), kind, precision);
  }
}

}  // namespace brenvik::sql::executor::statements
