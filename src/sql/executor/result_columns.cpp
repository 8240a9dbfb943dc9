/*
 * Decides how result columns are announced to a client (protocol type, display length, decimals,
 * flags, character set) and rewrites cells so that their text fits the announcement. A stored
 * column is announced from its declared type through a constant table of type names, while an
 * expression is first typed recursively into an intermediate form and only then turned into a
 * column. The columns of two UNION branches merge into one, and an announced column can be turned
 * back into a storage declaration. ConformCell comes last in that path: it takes a cell and the
 * column finally announced, so a merge has to be settled before cells are conformed. Nothing here
 * keeps mutable state; what depends on the session is read through the evaluation context passed
 * in, which may be null.
 */
#include "sql/executor/result_columns.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/ascii.h"
#include "sql/executor/routine_host.h"
#include "types/temporal_text.h"

namespace brenvik::sql::executor {

namespace {

// Which rules a declared type follows for length, decimals, flags and character set; several type
// names share one. SetTypeAndLength and TypedColumn both switch over it without a default, so a
// new family needs a case in each.
enum class Family : uint8_t { kInteger, kFloat, kDecimal, kTime, kText, kBinary, kBit };

// One declared type name and what it is announced as. Names must be written in upper case, since
// FindType upper-cases what it looks for and then compares exactly.
struct TypeRow {
  std::string_view name;
  ColumnType type;
  Family family;
  // Display length without a declared one (texts: characters).
  uint32_t length;
  // The blob flag does double duty: it is sent to the client, and it also tells SetTypeAndLength
  // and TypedColumn to take the row's length and ignore a declared one.
  uint16_t extra_flags = 0;
};

// The largest value of the 32-bit length field. The longest texts and blobs are listed with it,
// and computed lengths saturate at it rather than wrap round.
constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

// Searched from the front, with aliases as rows of their own. Integer lengths leave room for the
// sign: TINYINT has 4 for "-128", BIGINT 20 for "-9223372036854775808". Text lengths are
// characters here and become bytes only when a column is announced.
constexpr std::array kTypes = {
    TypeRow{"TINYINT", ColumnType::kTiny, Family::kInteger, 4},
    TypeRow{"BOOLEAN", ColumnType::kTiny, Family::kInteger, 1},
    TypeRow{"BOOL", ColumnType::kTiny, Family::kInteger, 1},
    TypeRow{"SMALLINT", ColumnType::kShort, Family::kInteger, 6},
    TypeRow{"MEDIUMINT", ColumnType::kInt24, Family::kInteger, 9},
    TypeRow{"INT", ColumnType::kLong, Family::kInteger, 11},
    TypeRow{"INTEGER", ColumnType::kLong, Family::kInteger, 11},
    TypeRow{"BIGINT", ColumnType::kLongLong, Family::kInteger, 20},
    TypeRow{"SERIAL", ColumnType::kLongLong, Family::kInteger, 20},
    TypeRow{"FLOAT", ColumnType::kFloat, Family::kFloat, 12},
    TypeRow{"DOUBLE", ColumnType::kDouble, Family::kFloat, 22},
    TypeRow{"REAL", ColumnType::kDouble, Family::kFloat, 22},
    TypeRow{"DECIMAL", ColumnType::kNewDecimal, Family::kDecimal, 10},
    TypeRow{"NUMERIC", ColumnType::kNewDecimal, Family::kDecimal, 10},
    TypeRow{"FIXED", ColumnType::kNewDecimal, Family::kDecimal, 10},
    TypeRow{"DEC", ColumnType::kNewDecimal, Family::kDecimal, 10},
    TypeRow{"DATE", ColumnType::kDate, Family::kTime, 10},
    TypeRow{"TIME", ColumnType::kTime, Family::kTime, 10},
    TypeRow{"DATETIME", ColumnType::kDateTime, Family::kTime, 19},
    TypeRow{"TIMESTAMP", ColumnType::kTimestamp, Family::kTime, 19, column_flag::kTimestamp},
    TypeRow{"YEAR", ColumnType::kYear, Family::kTime, 4},
    TypeRow{"CHAR", ColumnType::kString, Family::kText, 1},
    TypeRow{"VARCHAR", ColumnType::kVarString, Family::kText, 255},
    TypeRow{"ENUM", ColumnType::kString, Family::kText, 255, column_flag::kEnum},
    TypeRow{"SET", ColumnType::kString, Family::kText, 255, column_flag::kSet},
    TypeRow{"TINYTEXT", ColumnType::kBlob, Family::kText, 255, column_flag::kBlob},
    TypeRow{"TEXT", ColumnType::kBlob, Family::kText, 65535, column_flag::kBlob},
    TypeRow{"MEDIUMTEXT", ColumnType::kBlob, Family::kText, 16777215, column_flag::kBlob},
    TypeRow{"LONGTEXT", ColumnType::kBlob, Family::kText, kMax32, column_flag::kBlob},
    TypeRow{"JSON", ColumnType::kBlob, Family::kText, kMax32, column_flag::kBlob},
    TypeRow{"BINARY", ColumnType::kString, Family::kBinary, 1},
    TypeRow{"VARBINARY", ColumnType::kVarString, Family::kBinary, 255},
    TypeRow{"TINYBLOB", ColumnType::kBlob, Family::kBinary, 255, column_flag::kBlob},
    TypeRow{"BLOB", ColumnType::kBlob, Family::kBinary, 65535, column_flag::kBlob},
    TypeRow{"MEDIUMBLOB", ColumnType::kBlob, Family::kBinary, 16777215, column_flag::kBlob},
    TypeRow{"LONGBLOB", ColumnType::kBlob, Family::kBinary, kMax32, column_flag::kBlob},
    TypeRow{"GEOMETRY", ColumnType::kBlob, Family::kBinary, kMax32, column_flag::kBlob},
    TypeRow{"POINT", ColumnType::kBlob, Family::kBinary, kMax32, column_flag::kBlob},
    TypeRow{"LINESTRING", ColumnType::kBlob, Family::kBinary, kMax32, column_flag::kBlob},
    TypeRow{"POLYGON", ColumnType::kBlob, Family::kBinary, kMax32, column_flag::kBlob},
    // BIT(n): the cells carry the value's number, which goes out as its
    // bytes (the server's wire step), as clients read BIT values.
    TypeRow{"BIT", ColumnType::kBit, Family::kBit, 1},
};

// What FindType gives for a name it does not know. The empty name is the mark
// AggregateResultColumn tests; the other callers simply go on with a text of 255 characters.
constexpr TypeRow kUnknown{"", ColumnType::kVarString, Family::kText, 255};

// Expects the bare type name: "int" finds INT, but "INT(11)" would end at kUnknown. The reference
// is to a constant of static lifetime, so callers may keep it.
const TypeRow& FindType(std::string_view name) {
  std::string upper = common::ToUpperAscii(name);
  for (const TypeRow& row : kTypes) {
    if (row.name == upper) return row;
  }
  return kUnknown;
}

// Text lengths count bytes of the four-byte character set, as clients
// size their buffers by them.
uint32_t TextBytes(uint64_t chars) {
  // Multiplied in 64 bits before the bound is applied: 65535 characters give 262140 bytes, while a
  // LONGTEXT's count would overflow 32 bits and is held at the maximum.
  return static_cast<uint32_t>(std::min<uint64_t>(chars * 4, kMax32));
}

// A declared length as a protocol length; zero and negative values, which mean that none was
// declared, become 0.
uint32_t Clamp(int64_t n) {
  if (n <= 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(n, kMax32));
}

// Flags are added to those `out` already has, and `decimals` is left alone by the families without
// any, so `out` should start as a fresh Column. Signedness is not flagged here for integers and
// decimals: the callers add kUnsigned from the declaration.
void SetTypeAndLength(const TypeRow& row, const storage::memory::Column& c, Column& out) {
  out.type = row.type;
  out.flags |= row.extra_flags;
  switch (row.family) {
    case Family::kInteger:
      // An unsigned type needs no place for a sign: INT goes from 11 to 10, enough for 4294967295.
      // BIGINT stays at 20 because 18446744073709551615 has 20 digits itself, and the test for
      // more than 1 keeps BOOL from reaching 0.
      out.length = c.length > 0 ? Clamp(c.length)
                                 : row.length - (c.is_unsigned && row.type != ColumnType::kLongLong &&
                                                 row.length > 1);
      out.charset = kCharsetBinary;
      out.flags |= column_flag::kNum | column_flag::kBinary;
      break;
    case Family::kBit:
      // The length of a BIT is its number of bits, which cannot exceed 64.
      out.length = c.length > 0 ? Clamp(std::min<int64_t>(c.length, 64)) : row.length;
      out.charset = kCharsetBinary;
      out.flags |= column_flag::kUnsigned;
      break;
    case Family::kFloat:
      out.charset = kCharsetBinary;
      out.flags |= column_flag::kNum | column_flag::kBinary;
      // Fixed decimals are announced only when both the digits and the decimals were declared, as
      // in FLOAT(7,2); otherwise the type's own length is used.
      if (c.length > 0 && c.precision > 0) {
        out.length = Clamp(c.length);
        out.decimals = static_cast<uint8_t>(std::min<int64_t>(c.precision, 30));
      } else {
        out.length = row.length;
        out.decimals = 31;  // not fixed
      }
      break;
    case Family::kDecimal: {
      // For a DECIMAL, `length` holds the digits and `precision` the digits after the point. The
      // display length adds the point and the sign: DECIMAL(10,2) takes 10 + 1 + 1 = 12, as
      // "-12345678.90" does, and its unsigned form 11.
      int64_t precision = c.length > 0 ? c.length : 10;
      int64_t scale = std::clamp<int64_t>(c.precision, 0, 30);
      out.length = Clamp(precision + (scale > 0 ? 1 : 0) + (c.is_unsigned ? 0 : 1));
      out.decimals = static_cast<uint8_t>(scale);
      out.charset = kCharsetBinary;
      out.flags |= column_flag::kNum | column_flag::kBinary;
      break;
    }
    case Family::kTime:
      out.length = row.length;
      // DATETIME(p), TIMESTAMP(p), TIME(p): the point and p digits more.
      if (c.length > 0 && row.type != ColumnType::kDate && row.type != ColumnType::kYear) {
        // For these types the declared length is the number of fraction digits, not a width:
        // DATETIME(3) becomes 19 + 3 + 1 = 23 characters.
        int64_t digits = std::min<int64_t>(c.length, 6);
        out.length += static_cast<uint32_t>(digits + 1);
        out.decimals = static_cast<uint8_t>(digits);
      }
      out.charset = kCharsetBinary;
      out.flags |= column_flag::kBinary;
      // YEAR is listed with the temporal types but its cells are plain numbers, so it also carries
      // the numeric and unsigned flags.
      if (row.type == ColumnType::kYear) out.flags |= column_flag::kNum | column_flag::kUnsigned;
      break;
    case Family::kText:
      if ((row.extra_flags & column_flag::kBlob) != 0) {
        out.length = row.length == kMax32 ? kMax32 : TextBytes(row.length);
      } else {
        // VARCHAR(20) is announced with 80 bytes, and a CHAR without a length, which is one
        // character, with 4.
        out.length = TextBytes(c.length > 0 ? static_cast<uint64_t>(c.length) : row.length);
      }
      out.charset = kCharsetText;
      break;
    case Family::kBinary:
      // Binary lengths are bytes already and are not multiplied: VARBINARY(20) stays 20.
      out.length = (row.extra_flags & column_flag::kBlob) != 0 || c.length <= 0 ? row.length
                                                                                : Clamp(c.length);
      out.charset = kCharsetBinary;
      out.flags |= column_flag::kBinary;
      break;
  }
}

// The static type of an expression while ExpressionResultColumn works out
// a select item's.
struct Typed {
  enum class Kind : uint8_t { kInteger, kDecimal, kFloat, kText, kNull, kTemporal };
  ColumnType temporal = ColumnType::kDateTime;  // kTemporal: which type
  // TextResult does not set the kind and relies on this default.
  Kind kind = Kind::kText;
  uint32_t precision = 0;  // digits without sign (integers, decimals)
  uint32_t length = 0;     // display length: characters for texts
  uint8_t decimals = 0;    // decimals, and a temporal type's fraction digits
  bool is_unsigned = false;
  // Decides between INT and BIGINT in ExpressionResultColumn. The length cannot tell: a column
  // declared BIGINT(5) has length 5 and still holds 64-bit values.
  bool fits32 = false;  // integers: every value fits a 32-bit INT
  bool binary = false;  // texts: bytes rather than text
  bool blob = false;    // texts: of a TEXT or BLOB type
  // Lets ArithmeticResult keep an unsigned result when an unsigned operand meets a literal, as in
  // `u + 1`; a signed column in its place would make the result signed.
  bool literal = false;  // a number as written (never negative)
  bool hex = false;      // a hexadecimal literal: bytes, or their number
};

// What an expression's type is read from besides its syntax: the declared
// types of the columns it reads and the session's state when the statement
// starts.
struct TypeSources {
  // Held by reference, so the lookup must outlive the typing of the expression. It may be an empty
  // function, and `session` may be null; then names and variables fall back to other rules in
  // TypeOf and VariableType.
  const ColumnTypeLookup& column_of;
  const expr::EvalContext* session;
};

// Texts longer than this many characters are announced as TEXT (BLOB) types.
constexpr uint32_t kLongestVarchar = 512;
// The characters GROUP_CONCAT may give (its default bound).
constexpr uint32_t kGroupConcatChars = 1u << 20;
// The characters a user variable's text is announced with.
constexpr uint32_t kVariableTextChars = 16777215;

// The digits of the largest value of an integer protocol type.
uint32_t IntegerTypeDigits(ColumnType t, bool is_unsigned) {
  // Taken from the type and not from the declared display length, because TINYINT(1) can still
  // hold 127. MEDIUMINT is one digit longer unsigned (16777215 against 8388607), and so is BIGINT.
  switch (t) {
    case ColumnType::kTiny: return 3;
    case ColumnType::kShort: return 5;
    case ColumnType::kInt24: return is_unsigned ? 8 : 7;
    case ColumnType::kLong: return 10;
    default: return is_unsigned ? 20 : 19;
  }
}

// Counts the bytes that do not continue a sequence, so the two bytes C3 A9 are one character. It
// does not check validity; where that matters the callers ask IsValidUtf8 first.
uint32_t Utf8Chars(std::string_view s) {
  uint32_t n = 0;
  for (char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

// `precision` is digits without the sign, and a signed result is one character longer. The 32-bit
// test is cautious: 8 signed or 9 unsigned digits are sure to fit, while 10 digits may exceed
// 2147483647.
Typed IntegerResult(uint32_t precision, bool is_unsigned) {
  Typed t;
  t.kind = Typed::Kind::kInteger;
  t.precision = std::min<uint32_t>(precision, 64);
  t.is_unsigned = is_unsigned;
  t.length = t.precision + !is_unsigned;
  t.fits32 = t.length <= 9;
  return t;
}

// A BIGINT of `length` display characters.
Typed BigintResult(uint32_t length, bool is_unsigned) {
  // The digits are the length less the sign. Taking at least 2 keeps a signed value of length 1 (a
  // bound truth value) from getting 0 digits, which would upset the arithmetic that builds on
  // them.
  Typed t = IntegerResult(std::max<uint32_t>(length, 2) - !is_unsigned, is_unsigned);
  t.length = length;
  t.fits32 = false;
  return t;
}

// A truth value (a comparison, AND, OR, NOT, IS): INT(1).
Typed TruthResult() {
  // IntegerResult would count a place for the sign and give 2; a truth value is 0 or 1, so one
  // character is enough.
  Typed t = IntegerResult(1, false);
  t.length = 1;
  return t;
}

// A DECIMAL of `precision` digits, `decimals` of them after the point
// (both within the reference's bounds, 65 and 30).
Typed DecimalResult(uint32_t precision, uint32_t decimals) {
  Typed t;
  t.kind = Typed::Kind::kDecimal;
  t.decimals = static_cast<uint8_t>(std::min<uint32_t>(decimals, 30));
  // The decimals are bounded first because they are also the lower bound of the digits: a
  // precision of 2 with 5 decimals becomes 5 digits, and 70 with 40 becomes 65 with 30.
  t.precision = std::clamp<uint32_t>(precision, std::max<uint32_t>(t.decimals, 1), 65);
  t.length = t.precision + (t.decimals > 0) + 1;
  return t;
}

// The default length is for computed values; a column passes its type's own, 12 for FLOAT and 22
// for DOUBLE.
Typed DoubleResult(uint32_t length = 23) {
  Typed t;
  t.kind = Typed::Kind::kFloat;
  t.length = length;
  return t;
}

// `chars` counts characters of a text but bytes of a binary string. ExpressionResultColumn depends
// on that: it multiplies by four only when the text is not binary.
Typed TextResult(uint64_t chars, bool binary, bool blob = false) {
  Typed t;
  t.length = static_cast<uint32_t>(std::min<uint64_t>(chars, kMax32));
  t.binary = binary;
  t.blob = blob;
  return t;
}

Typed NullResult() {
  Typed t;
  t.kind = Typed::Kind::kNull;
  return t;
}

// A DATE drops the fraction whatever was asked for. With three digits a DATETIME takes 19 + 4 = 23
// characters and a TIME 10 + 4 = 14.
Typed TemporalResult(ColumnType type, uint32_t fraction) {
  Typed t;
  t.kind = Typed::Kind::kTemporal;
  t.temporal = type;
  t.decimals = static_cast<uint8_t>(type == ColumnType::kDate ? 0 : std::min<uint32_t>(fraction, 6));
  t.length = (type == ColumnType::kDateTime || type == ColumnType::kTimestamp ? 19 : 10) +
             (t.decimals > 0 ? t.decimals + 1u : 0u);
  return t;
}

// A declared column as an operand. It follows the same declarations as SetTypeAndLength but keeps
// digits and characters instead of bytes and flags, since the arithmetic and text rules work on
// those. A change to one usually needs the other, or `c` and `c + 0` are announced inconsistently.
Typed TypedColumn(const storage::memory::Column& c) {
  const TypeRow& row = FindType(c.type);
  if (!c.members.empty()) {
    // ENUM and SET: a text as long as the longest member (a SET: all of them).
    uint64_t chars = 0;
    // A SET value may name several members at once, so their lengths add up with a comma for each:
    // 'a','bc','def' give 2 + 3 + 4 = 9, one more than "a,bc,def" needs. An ENUM value is a single
    // member, so the longest counts, here 3.
    for (const std::string& m : c.members) {
      chars = row.type == ColumnType::kString && (row.extra_flags & column_flag::kSet) != 0
                  ? chars + Utf8Chars(m) + 1
                  : std::max<uint64_t>(chars, Utf8Chars(m));
    }
    return TextResult(std::max<uint64_t>(chars, 1), false);
  }
  switch (row.family) {
    case Family::kInteger: {
      Typed t;
      t.kind = Typed::Kind::kInteger;
      t.is_unsigned = c.is_unsigned;
      t.precision = IntegerTypeDigits(row.type, c.is_unsigned);
      t.length = c.length > 0 ? Clamp(c.length)
                              : row.length - (c.is_unsigned && row.type != ColumnType::kLongLong &&
                                              row.length > 1);
      // An INT UNSIGNED counts as fitting although it goes past the signed range: the column is
      // announced as INT together with the unsigned flag.
      t.fits32 = row.type != ColumnType::kLongLong;
      return t;
    }
    case Family::kBit: {
      // The value's number: up to 64 bits.
      const int64_t bits = std::clamp<int64_t>(c.length > 0 ? c.length : 1, 1, 64);
      // A bit is worth log10(2), about 0.30103, decimal digits, rounded up in whole numbers: 8
      // bits give (240824 + 99999) / 100000 = 3 digits for 255, and 64 bits give 20.
      Typed t = IntegerResult(static_cast<uint32_t>((bits * 30103 + 99999) / 100000), true);
      t.fits32 = bits < 32;
      return t;
    }
    case Family::kDecimal: {
      Typed t;
      t.kind = Typed::Kind::kDecimal;
      t.precision = static_cast<uint32_t>(c.length > 0 ? std::min<int64_t>(c.length, 65) : 10);
      t.decimals = static_cast<uint8_t>(std::clamp<int64_t>(c.precision, 0, 30));
      t.is_unsigned = c.is_unsigned;
      t.length = t.precision + (t.decimals > 0) + !t.is_unsigned;
      return t;
    }
    case Family::kFloat:
      return DoubleResult(row.length);
    case Family::kTime:
      // As an operand a YEAR is a four-digit unsigned integer, not a date, so arithmetic on it
      // stays with integers.
      if (row.type == ColumnType::kYear) {
        Typed t = IntegerResult(4, true);
        t.length = 4;
        return t;
      }
      return TemporalResult(row.type, static_cast<uint32_t>(std::clamp<int64_t>(c.length, 0, 6)));
    case Family::kText:
      if ((row.extra_flags & column_flag::kBlob) != 0) return TextResult(row.length, false, true);
      return TextResult(c.length > 0 ? Clamp(c.length) : row.length, false);
    case Family::kBinary:
      if ((row.extra_flags & column_flag::kBlob) != 0) return TextResult(row.length, true, true);
      return TextResult(c.length > 0 ? Clamp(c.length) : row.length, true);
  }
  return TextResult(row.length, false);
}

// Types a number by its written form. A minus sign is an operator around the literal and is
// handled in TypeOf, so the text is taken as never negative. An empty text gives no type and the
// caller falls back to text.
std::optional<Typed> NumberLiteral(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // Tested before the exponent, since the E in 0x1E is a digit. An odd count of digits rounds up
  // to a whole byte: 0xABC is (5 - 1) / 2 = 2 bytes.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    // A hexadecimal literal: its bytes.
    Typed t = TextResult(std::max<size_t>((text.size() - 1) / 2, 1), true);
    t.hex = true;
    return t;
  }
  Typed t;
  if (text.find_first_of("eE") != std::string::npos) {
    t.kind = Typed::Kind::kFloat;
    t.length = static_cast<uint32_t>(text.size());
    return t;
  }
  const size_t point = text.find('.');
  uint32_t digits = 0;
  for (char ch : text) digits += ch >= '0' && ch <= '9';
  if (point == std::string::npos) {
    // Up to 18 digits are sure to fit a signed 64-bit integer, and up to 9 a 32-bit one (999999999
    // is below 2147483647).
    if (digits <= 18) {
      t.kind = Typed::Kind::kInteger;
      t.precision = t.length = digits;
      t.fits32 = digits <= 9;
      t.literal = true;
      return t;
    }
    // Up to 2^64 - 1 an unsigned BIGINT, beyond it a DECIMAL.
    if (digits < 20 || (digits == 20 && text <= "18446744073709551615")) {
      // Between two texts of 20 digits the order of the characters is the order of the numbers,
      // which is why the bound above can be compared as text without converting it.
      Typed u = IntegerResult(20, true);
      u.length = digits;
      u.literal = true;
      return u;
    }
    return DecimalResult(digits, 0);
  }
  t.kind = Typed::Kind::kDecimal;
  // "12.345" has 3 decimals and 5 digits, and a length of 5 + 1 + 1 = 7 with the point and a place
  // for a sign.
  t.decimals = static_cast<uint8_t>(std::min<size_t>(text.size() - point - 1, 30));
  t.precision = std::max<uint32_t>(digits, t.decimals);
  t.length = t.precision + (t.decimals > 0) + 1;
  return t;
}

// The type a value held by a variable (or bound to a placeholder) has when
// the statement starts. `user`: a user variable, whose texts and NULL are
// long texts (it may be set to any text while the statement runs).
Typed TypedValue(const expr::Value& v, bool user) {
  switch (v.type()) {
    case expr::ValueType::kNull:
      return user ? TextResult(kVariableTextChars, true, true) : NullResult();
    case expr::ValueType::kInt:
      return BigintResult(user ? 20 : 21, false);
    case expr::ValueType::kBool:
      return BigintResult(user ? 20 : 1, false);
    case expr::ValueType::kUint:
      return BigintResult(20, true);
    case expr::ValueType::kFloat:
      return DoubleResult();
    case expr::ValueType::kDecimal: {
      // The digits are counted from the value's text without its sign: "-12.50" has 2 before the
      // point and a scale of 2, which makes DECIMAL(4,2).
      std::string_view text = v.string_value();
      if (text.starts_with('-')) text.remove_prefix(1);
      const size_t point = std::min(text.find('.'), text.size());
      const uint32_t scale = point < text.size() ? static_cast<uint32_t>(text.size() - point - 1) : 0;
      return DecimalResult(static_cast<uint32_t>(std::max<size_t>(point, 1)) + scale, scale);
    }
    case expr::ValueType::kString: {
      // Bytes that are not UTF-8 have no characters to count, so they are announced as binary with
      // their size in bytes.
      const bool binary = v.is_hex() || !IsValidUtf8(v.string_value());
      if (user) return TextResult(kVariableTextChars, binary, true);
      return TextResult(binary ? v.string_value().size() : Utf8Chars(v.string_value()), binary);
    }
  }
  return TextResult(255, false);
}

// A variable's type by its value when the statement starts: @@name (with
// GLOBAL., SESSION. or LOCAL.), @name, or a routine's local variable.
std::optional<Typed> VariableType(const parser::ColumnRef& ref, const expr::EvalContext* session) {
  // The double sign has to be tested first, because such a name starts with a single "@" as well.
  // No value at all means the name is no variable, and TypeOf goes on to columns.
  if (ref.name.starts_with("@@")) {
    std::string_view rest = std::string_view(ref.name).substr(2);
    bool global = false;
    for (std::string_view scope : {"global.", "session.", "local."}) {
      // The scope is removed only when a name follows it, and letter case does not matter:
      // "@@GLOBAL.x" asks for "x" with `global` set. SESSION and LOCAL both leave it unset.
      if (rest.size() > scope.size() && common::EqualsIgnoreCase(rest.substr(0, scope.size()), scope)) {
        global = scope == "global.";
        rest.remove_prefix(scope.size());
        break;
      }
    }
    if (session == nullptr || !session->system_variable) return TextResult(255, false);
    common::Result<expr::Value> v = session->system_variable(rest, global);
    // Typing never fails on a variable that cannot be read; it is announced as text of 255
    // characters.
    return v.has_value() ? TypedValue(*v, false) : TextResult(255, false);
  }
  if (ref.name.starts_with("@")) {
    std::optional<expr::Value> v;
    if (session != nullptr && session->user_variable) v = session->user_variable(ref.name.substr(1));
    return TypedValue(v.value_or(expr::Value()), true);
  }
  // Only a name without a qualifier can be a routine's local variable. As TypeOf comes here before
  // it looks for columns, a local hides a column of the same name.
  if (session != nullptr && session->locals != nullptr && ref.parts.size() <= 1) {
    if (const expr::Value* v = session->locals->Find(ref.name)) return TypedValue(*v, false);
  }
  return std::nullopt;
}

// An operand of + - * / % as the number it reads as: a date or time its
// digits (a DATE 8 of them, a DATETIME 14, a TIME 7, and its fraction as
// decimals), a text or NULL a DOUBLE, a number itself.
Typed AsNumber(const Typed& t) {
  switch (t.kind) {
    case Typed::Kind::kTemporal: {
      // A TIME's hours may take a third digit.
      const uint32_t digits = t.temporal == ColumnType::kDate   ? 8
                              : t.temporal == ColumnType::kTime ? 7
                                                                : 14;
      // With a fraction the digits become a DECIMAL: a DATETIME(3) reads as 14 + 3 = 17 digits
      // with 3 decimals, like 20240102030405.678.
      if (t.decimals > 0) return DecimalResult(digits + t.decimals, t.decimals);
      Typed out = IntegerResult(digits, false);
      // By length alone the 8 digits of a DATE would also count as 32-bit; this makes a DATE
      // operand a BIGINT and leaves only TIME an INT.
      out.fits32 = t.temporal == ColumnType::kTime;
      return out;
    }
    case Typed::Kind::kText:
      // In arithmetic a hexadecimal literal is an unsigned 64-bit number instead of bytes, and it
      // is marked as never negative.
      if (t.hex) {
        Typed n = IntegerResult(20, true);
        n.literal = true;
        return n;
      }
      return DoubleResult();
    case Typed::Kind::kNull:
      return DoubleResult();
    default:
      return t;
  }
}

// + - * / % as the reference types them: a float (or text) operand makes
// a DOUBLE; exact operands a DECIMAL whose digits follow the operands' (a
// sum keeps the larger scale and one more integer digit, a product adds
// the digits and the scales, a quotient has the dividend's integer digits
// and the divisor's decimals more and the dividend's scale plus 4, a
// remainder the larger of each); integers + - * % a BIGINT, or an INT
// while every value fits one.
Typed ArithmeticResult(parser::BinaryOp op, const Typed& left, const Typed& right) {
  using Kind = Typed::Kind;
  const Typed l = AsNumber(left);
  const Typed r = AsNumber(right);
  // Checked before the digits are used: a DOUBLE carries no precision, so the counts below would
  // mean nothing for it.
  if (l.kind == Kind::kFloat || r.kind == Kind::kFloat) return DoubleResult();
  const uint32_t ls = l.kind == Kind::kDecimal ? l.decimals : 0;
  const uint32_t rs = r.kind == Kind::kDecimal ? r.decimals : 0;
  // The digits before the point, at least one even for a DECIMAL(2,2), whose values are written
  // with a leading zero.
  const uint32_t li = l.precision > ls ? l.precision - ls : 1;
  const uint32_t ri = r.precision > rs ? r.precision - rs : 1;
  // Division is left out because integers divide to a DECIMAL: two INT columns give 10 integer
  // digits and 4 decimals, so DECIMAL(14,4).
  if (l.kind == Kind::kInteger && r.kind == Kind::kInteger && op != parser::BinaryOp::kDivide) {
    const bool is_unsigned = l.is_unsigned || r.is_unsigned;
    auto never_negative = [](const Typed& t) { return t.is_unsigned || t.literal; };
    if (op == parser::BinaryOp::kModulo) {
      // The remainder takes the dividend's sign and is smaller than either.
      Typed t = IntegerResult(std::max(l.precision, r.precision), l.is_unsigned && r.is_unsigned);
      t.fits32 = false;
      return t;
    }
    // An unsigned difference, or an unsigned operand beside a signed one,
    // may leave the unsigned range: such values are computed signed.
    if (is_unsigned && (op == parser::BinaryOp::kMinus || !never_negative(l) || !never_negative(r))) {
      return BigintResult(21, false);
    }
    // The digits decide whether the result stays an INT: TINYINT + TINYINT has 4 digits and does,
    // TINYINT * SMALLINT has 3 + 5 = 8 and still does, but INT + INT has 11 and becomes a BIGINT.
    const uint32_t digits = op == parser::BinaryOp::kMultiply ? l.precision + r.precision
                                                              : std::max(l.precision, r.precision) + 1;
    return IntegerResult(digits, is_unsigned);
  }
  switch (op) {
    case parser::BinaryOp::kPlus:
    case parser::BinaryOp::kMinus: {
      // DECIMAL(10,2) + DECIMAL(5,4) has 8 and 1 integer digits: 8 + 1 for the carry + 4 decimals
      // gives DECIMAL(13,4).
      const uint32_t scale = std::max(ls, rs);
      return DecimalResult(std::max(li, ri) + 1 + scale, scale);
    }
    case parser::BinaryOp::kMultiply:
      return DecimalResult(l.precision + r.precision, ls + rs);
    case parser::BinaryOp::kDivide: {
      // Dividing by a small number moves the point, so the divisor's decimals become integer
      // digits: DECIMAL(10,2) / DECIMAL(5,4) is 8 + 4 + 6 digits, DECIMAL(18,6), and 99999999.99 /
      // 0.0001 still fits.
      const uint32_t scale = std::min<uint32_t>(ls + 4, 30);
      return DecimalResult(li + rs + scale, scale);
    }
    default: {
      const uint32_t scale = std::max(ls, rs);
      return DecimalResult(std::max(li, ri) + scale, scale);
    }
  }
}

// The characters a value of `t` takes as text (CONCAT's argument).
uint32_t TextLength(const Typed& t) { return t.kind == Typed::Kind::kNull ? 0 : t.length; }

// `t` as a text argument of a text function: a number or a date its text.
Typed AsText(const Typed& t) {
  // A text keeps its binary and blob marks. Anything else becomes a text of its display length,
  // and a NULL an empty binary one.
  if (t.kind == Typed::Kind::kText) return t;
  return TextResult(TextLength(t), t.kind == Typed::Kind::kNull);
}

// The type an aggregate gives over arguments of type `arg`, as the
// reference types them (SUM of exact values 22 digits more, AVG 4 more
// digits and decimals, MIN and MAX their argument's type).
Typed AggregateType(std::string_view function, const Typed& arg) {
  // `function` must be in upper case. COUNT is decided first because its type does not depend on
  // the argument, which is typed as NULL for COUNT(*).
  if (function == "COUNT") return BigintResult(21, false);
  if (function == "GROUP_CONCAT") {
    return TextResult(kGroupConcatChars, arg.kind == Typed::Kind::kText && arg.binary, true);
  }
  if (function == "MIN" || function == "MAX") return arg;
  const bool sum = function == "SUM";
  const Typed n = AsNumber(arg);
  switch (n.kind) {
    case Typed::Kind::kInteger:
      // Over an INT column of 10 digits SUM is DECIMAL(32,0) and AVG DECIMAL(14,4).
      // AggregateResultColumn has to agree with these figures, since it announces the same
      // functions over a stored column.
      return sum ? DecimalResult(n.precision + 22, 0) : DecimalResult(n.precision + 4, 4);
    case Typed::Kind::kDecimal:
      return sum ? DecimalResult(n.precision + 22, n.decimals)
                 : DecimalResult(n.precision + 4, n.decimals + 4u);
    default:
      return DoubleResult();
  }
}

Typed TypeOf(const parser::Expr& e, const TypeSources& from, int depth);

// Keeps one entry for each argument, a missing one typed as NULL, so that positions still match.
// Raising `depth` here makes nested calls count towards TypeOf's bound.
std::vector<Typed> TypesOf(const std::vector<parser::ExprPtr>& args, const TypeSources& from,
                           int depth) {
  std::vector<Typed> out;
  for (const parser::ExprPtr& a : args) {
    out.push_back(a == nullptr ? NullResult() : TypeOf(*a, from, depth + 1));
  }
  return out;
}

// The fraction digits a clock function's argument asks for (NOW(3)).
uint32_t FractionArgument(const std::vector<parser::ExprPtr>& args) {
  // NOW(3) gives 3 and NOW(9) is held at 6. Anything but a single-digit literal cannot be told
  // here, so it gives 6, the widest fraction.
  if (args.empty() || args[0] == nullptr) return 0;
  const auto* num = args[0]->As<parser::NumberLit>();
  if (num == nullptr || num->value.empty() || num->value.size() > 1) return 6;
  return static_cast<uint32_t>(std::clamp(num->value[0] - '0', 0, 6));
}

// A stored function's type: the type its RETURNS clause declares.
std::optional<Typed> StoredFunctionType(const parser::FunctionCall& f,
                                        const expr::EvalContext* session) {
  // Without a session or its functions, or for a name that is not stored, there is no type and the
  // caller uses its default. The RETURNS text goes through a column declaration, so a function is
  // typed just as a column of that type would be.
  if (session == nullptr || session->stored_functions == nullptr) return std::nullopt;
  auto [db, name] = expr::StoredFunctionName(f.name, session->database);
  std::optional<std::string> returns = session->stored_functions->ReturnType(db, name);
  if (!returns.has_value()) return std::nullopt;
  return TypedColumn(ColumnOfType(*returns, name));
}

// Matches the name in upper case against the aggregates, the text functions, the clocks and the
// fixed-length texts, and asks for a stored function last. A built-in name therefore wins over a
// stored function of the same name; a name found nowhere is text of 255 characters.
Typed FunctionType(const parser::FunctionCall& f, const TypeSources& from, int depth) {
  const std::string name = common::ToUpperAscii(f.name);
  static constexpr std::string_view kAggregates[] = {"COUNT", "SUM", "AVG", "MIN", "MAX",
                                                     "GROUP_CONCAT"};
  for (std::string_view agg : kAggregates) {
    if (agg != name) continue;
    Typed arg = NullResult();
    if (!f.args.empty() && f.args[0] != nullptr && !f.args[0]->Is<parser::StarExpr>()) {
      arg = TypeOf(*f.args[0], from, depth + 1);
    }
    // One binary argument makes the whole result bytes, so every argument is looked at here and
    // not just the first.
    if (name == "GROUP_CONCAT") {
      for (const Typed& a : TypesOf(f.args, from, depth)) {
        if (a.kind == Typed::Kind::kText && a.binary) arg = a;
      }
    }
    return AggregateType(agg, arg);
  }
  const std::vector<Typed> args = TypesOf(f.args, from, depth);
  if (name == "CONCAT") {
    Typed t = TextResult(0, false);
    for (const Typed& a : args) {
      // Added in 64 bits and then bounded, as two LONGTEXT arguments would overflow the 32-bit
      // length. 'ab' and an INT column make 2 + 11 = 13 characters.
      t.length = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{t.length} + TextLength(a), kMax32));
      t.binary = t.binary || (a.kind == Typed::Kind::kText && a.binary);
      t.blob = t.blob || (a.kind == Typed::Kind::kText && a.blob);
    }
    return t;
  }
  if (name == "UPPER" || name == "LOWER") {
    return args.size() == 1 ? AsText(args[0]) : TextResult(255, false);
  }
  const uint64_t first = args.empty() ? 0 : TextLength(args[0]);
  const bool first_blob = !args.empty() && args[0].kind == Typed::Kind::kText && args[0].blob;
  // Three bytes become four characters, the last group filled up, plus one character for every 57
  // of input, which make a 76-character line: 100 gives 34 * 4 + 1 = 137.
  if (name == "BASE64") return TextResult((first + 2) / 3 * 4 + first / 57, false, first_blob);
  if (name == "FROM_BASE64") return TextResult(first * 3 / 4 + 1, true, first_blob);
  // The cipher text is written in hexadecimal digits.
  if (name == "AES_ENCRYPT") return TextResult((first / 16 + 1) * 32, false, first_blob);
  // Two hexadecimal digits make one byte. Going the other way, a text of 20 takes 20 / 16 + 1 = 2
  // cipher blocks and so 64 digits, of which at most 32 bytes come back.
  if (name == "AES_DECRYPT") return TextResult(first / 2, true, first_blob);
  if (name == "LAST_INSERT_ID") return BigintResult(21, true);
  struct Clock {
    std::string_view name;
    ColumnType type;
  };
  static constexpr Clock kClock[] = {
      {"NOW", ColumnType::kDateTime},        {"LOCALTIME", ColumnType::kDateTime},
      {"LOCALTIMESTAMP", ColumnType::kDateTime}, {"CURRENT_TIMESTAMP", ColumnType::kDateTime},
      {"CURDATE", ColumnType::kDate},        {"CURRENT_DATE", ColumnType::kDate},
      {"CURTIME", ColumnType::kTime},        {"CURRENT_TIME", ColumnType::kTime}};
  for (const Clock& c : kClock) {
    if (c.name == name) return TemporalResult(c.type, FractionArgument(f.args));
  }
  struct Text {
    std::string_view name;
    uint32_t length;
  };
  static constexpr Text kTexts[] = {{"MD5", 32},          {"SHA1", 40},          {"DATABASE", 64},
                                    {"SCHEMA", 64},       {"USER", 384},         {"SESSION_USER", 384},
                                    {"SYSTEM_USER", 384}, {"CURRENT_USER", 384}, {"VERSION", 26}};
  for (const Text& x : kTexts) {
    if (x.name == name) return TextResult(x.length, false);
  }
  // Asked only after the built-in names, so it costs the lookup of a stored function just for
  // names not handled above.
  if (std::optional<Typed> t = StoredFunctionType(f, from.session)) return *t;
  return TextResult(255, false);
}

Typed TypeOf(const parser::Expr& e, const TypeSources& from, int depth) {
  // Deeper trees are announced as text, which every value converts to; the
  // bound keeps the recursion within the stack whatever a statement nests.
  if (depth > 64) return TextResult(255, false);
  if (const auto* ref = e.As<parser::ColumnRef>()) {
    if (std::optional<Typed> v = VariableType(*ref, from.session)) return *v;
    if (const storage::memory::Column* c = from.column_of ? from.column_of(*ref) : nullptr) {
      return TypedColumn(*c);
    }
    // CURRENT_DATE and the like without parentheses are calls.
    if (ref->parts.size() <= 1) {
      // An unqualified name that is neither variable nor column is typed as a call without
      // arguments: CURRENT_DATE becomes a DATE, and an unknown name ends as text.
      const parser::FunctionCall call(ref->name, {}, false);
      return FunctionType(call, from, depth);
    }
    return TextResult(255, false);
  }
  if (const auto* num = e.As<parser::NumberLit>()) {
    return NumberLiteral(num->value).value_or(TextResult(255, false));
  }
  if (const auto* str = e.As<parser::StringLit>()) {
    const bool binary = !IsValidUtf8(str->value);
    return TextResult(binary ? str->value.size() : Utf8Chars(str->value), binary);
  }
  if (e.Is<parser::NullLit>()) return NullResult();
  if (const auto* param = e.As<parser::ParamExpr>()) {
    // By the value bound to it for this execution; unbound (when the
    // statement is prepared) it has no type yet.
    if (from.session == nullptr || param->index >= from.session->params.size()) return NullResult();
    return TypedValue(from.session->params[param->index], false);
  }
  if (e.Is<parser::BoolLit>() || e.Is<parser::IsExpr>() || e.Is<parser::BetweenExpr>() ||
      e.Is<parser::InListExpr>() || e.Is<parser::InExpr>()) {
    return TruthResult();
  }
  if (const auto* u = e.As<parser::UnaryExpr>()) {
    if (u->op == parser::UnaryOp::kNot) return TruthResult();
    const Typed t = AsNumber(TypeOf(*u->expr, from, depth + 1));
    // The sign takes one more character. The new type is not marked as a literal, so -5 counts as
    // possibly negative in ArithmeticResult although 5 does not. Negating an unsigned value leaves
    // its range and gives a signed BIGINT.
    if (t.kind == Typed::Kind::kInteger) {
      if (t.is_unsigned) return BigintResult(21, false);
      Typed out = IntegerResult(t.precision, false);
      out.length = t.length + 1;
      out.fits32 = out.length <= 9;
      return out;
    }
    if (t.kind == Typed::Kind::kDecimal) return DecimalResult(t.precision + 1, t.decimals);
    return t;
  }
  if (const auto* b = e.As<parser::BinaryExpr>()) {
    switch (b->op) {
      case parser::BinaryOp::kPlus:
      case parser::BinaryOp::kMinus:
      case parser::BinaryOp::kMultiply:
      case parser::BinaryOp::kDivide:
      case parser::BinaryOp::kModulo:
        return ArithmeticResult(b->op, TypeOf(*b->left, from, depth + 1),
                                TypeOf(*b->right, from, depth + 1));
      // The operators other than the arithmetic ones compare or combine truth values, so their
      // operands need not be typed at all.
      default:
        return TruthResult();
    }
  }
  if (const auto* f = e.As<parser::FunctionCall>()) return FunctionType(*f, from, depth);
  return TextResult(255, false);
}

}  // namespace

// Types the expression and translates the result into protocol terms. The origin fields stay
// empty, and NOT NULL is not claimed for an expression.
Column ExpressionResultColumn(std::string name, const parser::Expr& e,
                              const ColumnTypeLookup& column_of, const expr::EvalContext* session) {
  const Typed t = TypeOf(e, TypeSources{column_of, session}, 0);
  Column out;
  out.name = std::move(name);
  switch (t.kind) {
    case Typed::Kind::kInteger:
      out.type = t.fits32 ? ColumnType::kLong : ColumnType::kLongLong;
      out.length = t.length;
      out.charset = kCharsetBinary;
      out.flags = column_flag::kNum | column_flag::kBinary;
      if (t.is_unsigned) out.flags |= column_flag::kUnsigned;
      break;
    case Typed::Kind::kDecimal:
      out.type = ColumnType::kNewDecimal;
      out.length = t.length;
      out.decimals = t.decimals;
      out.charset = kCharsetBinary;
      out.flags = column_flag::kNum | column_flag::kBinary;
      if (t.is_unsigned) out.flags |= column_flag::kUnsigned;
      break;
    case Typed::Kind::kFloat:
      out.type = ColumnType::kDouble;
      out.length = t.length > 0 ? t.length : 22;
      out.decimals = 31;
      out.charset = kCharsetBinary;
      out.flags = column_flag::kNum | column_flag::kBinary;
      break;
    case Typed::Kind::kText: {
      // A text of 300 characters is a VARCHAR announced with 1200 bytes, one of 600 a BLOB type
      // with 2400. The bound applies to characters, before the multiplication, and the character
      // set still tells text from bytes.
      const bool blob = t.blob || t.length > kLongestVarchar;
      out.type = blob ? ColumnType::kBlob : ColumnType::kVarString;
      out.length = t.binary ? t.length : TextBytes(t.length);
      out.charset = t.binary ? kCharsetBinary : kCharsetText;
      out.flags = t.binary ? column_flag::kBinary : 0;
      if (blob) out.flags |= column_flag::kBlob;
      break;
    }
    case Typed::Kind::kTemporal:
      out.type = t.temporal;
      out.length = t.length;
      out.decimals = t.decimals;
      out.charset = kCharsetBinary;
      out.flags = column_flag::kBinary;
      break;
    // MergeUnionColumn lets a first branch of this type take the other branch's type, and
    // ConformCell turns every cell of such a column into NULL.
    case Typed::Kind::kNull:
      out.type = ColumnType::kNull;
      out.length = 0;
      out.charset = kCharsetBinary;
      out.flags = column_flag::kBinary;
      break;
  }
  return out;
}

// Whether typing `e` would look at a variable or a bound parameter, so that its column may differ
// between executions. Tests such as IS, BETWEEN and IN give false without looking inside: their
// type is INT(1) whatever they contain. Null children are skipped.
bool TypeReadsSession(const parser::Expr& e) {
  auto any = [](std::initializer_list<const parser::Expr*> kids) {
    return std::ranges::any_of(kids, [](const parser::Expr* k) { return k != nullptr && TypeReadsSession(*k); });
  };
  if (const auto* ref = e.As<parser::ColumnRef>()) return ref->name.starts_with("@");
  if (e.Is<parser::ParamExpr>()) return true;
  if (const auto* u = e.As<parser::UnaryExpr>()) return any({u->expr.get()});
  if (const auto* b = e.As<parser::BinaryExpr>()) return any({b->left.get(), b->right.get()});
  if (const auto* f = e.As<parser::FunctionCall>()) {
    return std::ranges::any_of(f->args, [](const parser::ExprPtr& a) { return a != nullptr && TypeReadsSession(*a); });
  }
  return false;
}

// Announces MIN, MAX, SUM and AVG directly over a stored column, with `function` in upper case. No
// value means that this shortcut does not cover the case, for example SUM over a text, a BIT or a
// YEAR, and the caller has to type it in some other way.
std::optional<Column> AggregateResultColumn(std::string name, std::string_view function,
                                            const storage::memory::Column& argument) {
  const TypeRow& row = FindType(argument.type);
  if (row.name.empty()) return std::nullopt;
  if (function == "MIN" || function == "MAX") {
    Column out;
    out.name = std::move(name);
    // MIN and MAX keep the declared type, but the key and NOT NULL flags are not carried over:
    // over no rows they yield NULL.
    SetTypeAndLength(row, argument, out);
    if (argument.is_unsigned) out.flags |= column_flag::kUnsigned;
    return out;
  }
  if (function != "SUM" && function != "AVG") return std::nullopt;
  Column out;
  out.name = std::move(name);
  out.charset = kCharsetBinary;
  out.flags = column_flag::kNum | column_flag::kBinary;
  if (row.family == Family::kFloat) {
    out.type = ColumnType::kDouble;
    out.length = 22;
    out.decimals = 31;
    return out;
  }
  if (row.family == Family::kDecimal) {
    const int64_t precision = argument.length > 0 ? std::min<int64_t>(argument.length, 65) : 10;
    const int64_t scale = std::clamp<int64_t>(argument.precision, 0, 30);
    // For DECIMAL(10,2), SUM has 32 digits, 2 decimals and length 34; AVG has 14 digits, 6
    // decimals and length 16. Point and sign are the 2 added to the digits below.
    const int64_t digits = std::min<int64_t>(precision + (function == "SUM" ? 22 : 4), 65);
    out.type = ColumnType::kNewDecimal;
    out.decimals = static_cast<uint8_t>(function == "SUM" ? scale : std::min<int64_t>(scale + 4, 30));
    out.length = static_cast<uint32_t>(digits + (out.decimals > 0 ? 2 : 1));
    return out;
  }
  if (row.family == Family::kTime && row.type != ColumnType::kYear) {
    // The number a value reads as: 8 digits for a DATE, 14 for a DATETIME
    // or TIMESTAMP, 6 and a sign for a TIME; fractional seconds are its
    // decimals.
    const int64_t digits = row.type == ColumnType::kDate ? 8 : row.type == ColumnType::kTime ? 7 : 14;
    const int64_t fraction =
        row.type == ColumnType::kDate ? 0 : std::clamp<int64_t>(argument.length, 0, 6);
    out.type = ColumnType::kNewDecimal;
    // For a DATETIME(3), SUM has 3 decimals and length 14 + 3 + 22 + 2 = 41, and AVG 7 decimals
    // and length 14 + 3 + 4 + 2 = 23.
    out.decimals = static_cast<uint8_t>(function == "SUM" ? fraction : fraction + 4);
    out.length = static_cast<uint32_t>(digits + fraction + (function == "SUM" ? 22 : 4) +
                                       (out.decimals > 0 ? 2 : 1));
    return out;
  }
  if (row.family != Family::kInteger) return std::nullopt;
  const uint32_t digits = IntegerTypeDigits(row.type, argument.is_unsigned) +
                          (function == "SUM" ? 22 : 4);
  out.type = ColumnType::kNewDecimal;
  out.decimals = function == "SUM" ? 0 : 4;
  out.length = digits + (out.decimals > 0 ? 2 : 1);
  return out;
}

// Goes back from an announcement to a declaration that SetTypeAndLength would announce alike. It
// is not exact: ENUM and SET come back as CHAR, and the smaller TEXT and BLOB types as the longest
// one. Only the name, type, lengths and signedness are filled in.
storage::memory::Column DeclaredColumn(const Column& announced) {
  storage::memory::Column c;
  c.name = announced.name;
  c.is_unsigned = (announced.flags & column_flag::kUnsigned) != 0;
  const bool binary = announced.charset == kCharsetBinary;
  switch (announced.type) {
    case ColumnType::kTiny: c.type = "TINYINT"; c.length = announced.length; break;
    case ColumnType::kShort: c.type = "SMALLINT"; c.length = announced.length; break;
    case ColumnType::kInt24: c.type = "MEDIUMINT"; c.length = announced.length; break;
    case ColumnType::kLong: c.type = "INT"; c.length = announced.length; break;
    case ColumnType::kLongLong: c.type = "BIGINT"; c.length = announced.length; break;
    case ColumnType::kFloat: c.type = "FLOAT"; break;
    case ColumnType::kDouble: c.type = "DOUBLE"; break;
    case ColumnType::kNewDecimal: {
      // Undoes the sign and the point in the display length: length 12 with 2 decimals, signed, is
      // 12 - 2 = 10 digits, so DECIMAL(10,2).
      const int64_t taken = (c.is_unsigned ? 0 : 1) + (announced.decimals > 0 ? 1 : 0);
      c.type = "DECIMAL";
      c.length = std::clamp<int64_t>(int64_t{announced.length} - taken, 1, 65);
      c.precision = announced.decimals;
      break;
    }
    case ColumnType::kDate: c.type = "DATE"; break;
    case ColumnType::kTime:
      c.type = "TIME";
      // A temporal column's declared length is its fraction digits, so the announced decimals go
      // there and not the display length.
      c.length = announced.decimals;
      break;
    case ColumnType::kDateTime:
      c.type = "DATETIME";
      c.length = announced.decimals;
      break;
    case ColumnType::kTimestamp:
      c.type = "TIMESTAMP";
      c.length = announced.decimals;
      break;
    case ColumnType::kYear: c.type = "YEAR"; break;
    case ColumnType::kBit:
      c.type = "BIT";
      c.length = announced.length;
      break;
    case ColumnType::kString:
      c.type = binary ? "BINARY" : "CHAR";
      // Text was announced in bytes at four per character, so 80 bytes are CHAR(20) again; binary
      // lengths were bytes all along.
      c.length = binary ? announced.length : announced.length / 4;
      break;
    case ColumnType::kBlob:
      c.type = binary ? "LONGBLOB" : "LONGTEXT";
      break;
    default:
      c.type = binary ? "VARBINARY" : "VARCHAR";
      c.length = binary ? announced.length : announced.length / 4;
      break;
  }
  return c;
}

// `name` is what the select list calls the column, while org_name keeps the stored name. Key flags
// come both from the column itself and from the indexes it takes part in.
Column TableResultColumn(std::string name, const storage::memory::Column& column,
                         const std::vector<storage::memory::IndexDef>& indexes,
                         const ColumnOrigin& origin) {
  Column out;
  out.name = std::move(name);
  out.schema = std::string(origin.schema);
  out.table = std::string(origin.table);
  out.org_table = std::string(origin.org_table);
  out.org_name = column.name;
  SetTypeAndLength(FindType(column.type), column, out);
  // A primary key column cannot be NULL even when its declaration does not say so.
  if (column.not_null || column.primary_key) out.flags |= column_flag::kNotNull;
  if (column.primary_key) out.flags |= column_flag::kPrimaryKey;
  if (column.unique) out.flags |= column_flag::kUniqueKey;
  if (column.is_unsigned) out.flags |= column_flag::kUnsigned;
  if (column.auto_increment) out.flags |= column_flag::kAutoIncrement;
  for (const storage::memory::IndexDef& index : indexes) {
    // The primary key has its own flag, set above from the column, and would otherwise also mark
    // the column as a unique key.
    if (index.name == storage::memory::kPrimaryIndexName) continue;
    // A unique index marks each of its columns, a plain one only its first: UNIQUE (a, b) flags a
    // and b, KEY (a, b) just a.
    if (index.unique) {
      if (std::ranges::any_of(index.columns, [&](const std::string& n) {
            return common::EqualsIgnoreCase(n, column.name);
          })) {
        out.flags |= column_flag::kUniqueKey;
      }
    } else if (!index.columns.empty() && common::EqualsIgnoreCase(index.columns.front(), column.name)) {
      out.flags |= column_flag::kMultipleKey;
    }
  }
  return out;
}

// Groups protocol types by how they combine in a UNION. YEAR counts as an integer and not as
// temporal, and what is not named here, BIT included, merges as text.
UnionClass UnionClassOf(const Column& c) {
  switch (c.type) {
    case ColumnType::kNull:
      return UnionClass::kNull;
    case ColumnType::kTiny:
    case ColumnType::kShort:
    case ColumnType::kLong:
    case ColumnType::kInt24:
    case ColumnType::kLongLong:
    case ColumnType::kYear:
      return UnionClass::kInteger;
    case ColumnType::kNewDecimal:
      return UnionClass::kDecimal;
    case ColumnType::kFloat:
    case ColumnType::kDouble:
      return UnionClass::kFloat;
    case ColumnType::kDate:
    case ColumnType::kTime:
    case ColumnType::kDateTime:
    case ColumnType::kTimestamp:
      return UnionClass::kTemporal;
    default:
      return UnionClass::kText;
  }
}

namespace {

// Orders integer types by width, as the protocol codes do not: MEDIUMINT is 9 but INT is 3. YEAR
// ranks with SMALLINT.
int IntegerRank(ColumnType t) {
  switch (t) {
    case ColumnType::kTiny:
      return 1;
    case ColumnType::kShort:
    case ColumnType::kYear:
      return 2;
    case ColumnType::kInt24:
      return 3;
    case ColumnType::kLong:
      return 4;
    default:
      return 5;
  }
}

// The digits before the point of a numeric column of display length
// `length` and `decimals` decimals (the length counts a sign and a point).
uint32_t IntegerDigits(const Column& c) {
  // A DECIMAL of length 12 with 2 decimals has 12 - (2 + 1 + 1) = 8 digits before the point, and
  // an INT of length 11 has 10. The result is at least 1, also for lengths too short to hold a
  // sign.
  const uint32_t decimals = UnionClassOf(c) == UnionClass::kDecimal ? c.decimals : 0;
  const uint32_t taken = decimals + (decimals > 0 ? 1 : 0) + 1;
  return c.length > taken ? c.length - taken : 1;
}

// Starts from a fresh Column, so the origin, length, flags and character set of `a` are dropped.
// The caller has to set the length, flags and character set for the new type.
Column Retyped(const Column& a, ColumnType type) {
  Column out;
  out.name = a.name;
  out.type = type;
  return out;
}

}  // namespace

// The column that holds the values of both `a` and `b`. Its name is always that of `a`, the
// earlier branch, and it is NOT NULL only when both are. `b_null` says that `b` gives just NULLs,
// which leaves the type of `a` as it is.
Column MergeUnionColumn(const Column& a, const Column& b, bool b_null) {
  const uint16_t not_null = (a.flags & b.flags & column_flag::kNotNull);
  if (b_null) {
    Column out = a;
    out.flags &= static_cast<uint16_t>(~column_flag::kNotNull);
    return out;
  }
  const UnionClass ca = UnionClassOf(a);
  const UnionClass cb = UnionClassOf(b);
  if (ca == UnionClass::kNull) {
    Column out = b;
    out.name = a.name;
    out.flags &= static_cast<uint16_t>(~column_flag::kNotNull);
    return out;
  }
  auto numeric = [](UnionClass c) {
    return c == UnionClass::kInteger || c == UnionClass::kDecimal || c == UnionClass::kFloat;
  };
  // Rows of two branches may repeat, so a key of one branch says nothing about the result.
  const uint16_t keys = column_flag::kPrimaryKey | column_flag::kUniqueKey |
                        column_flag::kMultipleKey | column_flag::kAutoIncrement;
  if (ca == UnionClass::kInteger && cb == UnionClass::kInteger) {
    // The wider type wins: INT beside BIGINT gives BIGINT. With equal or smaller rank on the other
    // side, `a` is kept along with its origin.
    Column out = IntegerRank(b.type) > IntegerRank(a.type) ? Retyped(a, b.type) : a;
    out.name = a.name;
    out.length = std::max(a.length, b.length);
    out.charset = kCharsetBinary;
    out.flags = static_cast<uint16_t>((a.flags & ~keys & ~column_flag::kNotNull) | not_null);
    // The result stays unsigned only when both sides are, because the other side may bring
    // negative values.
    if (!(b.flags & column_flag::kUnsigned)) out.flags &= static_cast<uint16_t>(~column_flag::kUnsigned);
    return out;
  }
  if (numeric(ca) && numeric(cb)) {
    if (ca == UnionClass::kFloat || cb == UnionClass::kFloat) {
      Column out = Retyped(a, ColumnType::kDouble);
      out.length = 22;
      out.decimals = 31;
      out.charset = kCharsetBinary;
      out.flags = static_cast<uint16_t>(column_flag::kNum | column_flag::kBinary | not_null);
      return out;
    }
    // An integer and a DECIMAL, or two DECIMALs.
    Column out = Retyped(a, ColumnType::kNewDecimal);
    const uint32_t decimals = std::max(ca == UnionClass::kDecimal ? a.decimals : 0,
                                       cb == UnionClass::kDecimal ? b.decimals : 0);
    // Digits and decimals are maximised separately so that neither side is cut: INT (length 11)
    // beside DECIMAL(5,3) (length 7) has 10 and 2 integer digits, giving length 10 + 3 + 1 + 1 =
    // 15 with 3 decimals.
    const uint32_t digits = std::max(IntegerDigits(a), IntegerDigits(b));
    out.decimals = static_cast<uint8_t>(decimals);
    out.length = digits + decimals + (decimals > 0 ? 1 : 0) + 1;
    out.charset = kCharsetBinary;
    out.flags = static_cast<uint16_t>(column_flag::kNum | column_flag::kBinary | not_null);
    return out;
  }
  if (ca == UnionClass::kTemporal && cb == UnionClass::kTemporal) {
    // One temporal type of the larger fraction: a DATE beside a DATETIME or
    // TIMESTAMP makes a DATETIME, two TIMEs a TIME, two DATEs a DATE.
    auto datetime = [](ColumnType t) { return t == ColumnType::kDateTime || t == ColumnType::kTimestamp; };
    // Stays empty for a TIME beside a DATE or DATETIME, which have no common temporal type; such a
    // pair falls through to text below.
    std::optional<ColumnType> type;
    if (a.type == b.type) {
      type = a.type;
    } else if ((datetime(a.type) || a.type == ColumnType::kDate) &&
               (datetime(b.type) || b.type == ColumnType::kDate)) {
      type = ColumnType::kDateTime;
    }
    if (type.has_value()) {
      Column out = Retyped(a, *type);
      const uint8_t fraction = *type == ColumnType::kDate ? 0 : std::max(a.decimals, b.decimals);
      out.decimals = fraction;
      out.length = (*type == ColumnType::kDate ? 10 : (*type == ColumnType::kTime ? 10 : 19)) +
                   (fraction > 0 ? fraction + 1u : 0u);
      out.charset = kCharsetBinary;
      out.flags = static_cast<uint16_t>(column_flag::kBinary | not_null |
                                        (*type == ColumnType::kTimestamp ? column_flag::kTimestamp : 0));
      return out;
    }
  }
  // Any other mix is text; binary when a text side is: its bytes need not
  // be UTF-8, and a client reads the cells as bytes.
  Column out = Retyped(a, (a.type == ColumnType::kBlob || b.type == ColumnType::kBlob)
                              ? ColumnType::kBlob
                              : ColumnType::kVarString);
  const bool a_text = ca == UnionClass::kText;
  const bool b_text = cb == UnionClass::kText;
  const bool binary =
      (a_text && a.charset == kCharsetBinary) || (b_text && b.charset == kCharsetBinary);
  out.charset = binary ? kCharsetBinary : kCharsetText;
  // At least 21, which leaves room for a 64-bit integer written as text, 20 characters with its
  // sign.
  out.length = std::max({a.length, b.length, uint32_t{21}});
  out.flags = static_cast<uint16_t>((binary ? column_flag::kBinary : 0) | not_null);
  if (out.type == ColumnType::kBlob) out.flags |= column_flag::kBlob;
  return out;
}

namespace {

// `digits` (a plain decimal: optional '-', digits, optional '.' and
// digits) with exactly `decimals` after the point, rounded half away from
// zero; false when `digits` is not of that shape.
bool Rescale(std::string& digits, uint32_t decimals) {
  const bool negative = !digits.empty() && digits[0] == '-';
  std::string body = digits.substr(negative ? 1 : 0);
  const size_t point = body.find('.');
  std::string whole = body.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : body.substr(point + 1);
  if (whole.empty()) return false;
  for (char c : whole + fraction) {
    if (c < '0' || c > '9') return false;
  }
  // Has to be read before the resize below cuts the digit away. That first dropped digit alone
  // decides the rounding.
  bool carry = fraction.size() > decimals && fraction[decimals] >= '5';
  fraction.resize(decimals, '0');
  std::string all = whole + fraction;
  // Adds one to the last kept digit and passes the carry to the left. "9.995" to 2 decimals keeps
  // "999", which turns to "000" with the carry left over; the '1' put in front makes "1000", read
  // as "10.00".
  for (size_t i = all.size(); carry && i > 0; --i) {
    if (all[i - 1] == '9') {
      all[i - 1] = '0';
    } else {
      ++all[i - 1];
      carry = false;
    }
  }
  if (carry) all.insert(all.begin(), '1');
  // The sign is dropped when nothing but zeros remains, so "-0.004" to 2 decimals is "0.00" and
  // not "-0.00".
  std::string out = negative && all.find_first_not_of('0') != std::string::npos ? "-" : "";
  out.append(all, 0, all.size() - decimals);
  if (decimals > 0) {
    out += '.';
    out.append(all, all.size() - decimals, std::string::npos);
  }
  digits = std::move(out);
  return true;
}

}  // namespace

namespace {

// The longest prefix of `text` (after blanks) that reads as a number:
// sign, digits, point and digits, exponent; "0" when there is none, as a
// text meeting a number reads.
std::string NumberPrefix(std::string_view text) {
  // "  12abc" gives "12", "+5" gives "5" and "abc" gives "0". The result is a piece of the text as
  // written, not converted, so long numbers keep their digits.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const size_t digits_from = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  size_t digits = i - digits_from;
  if (i < text.size() && text[i] == '.') {
    const size_t point = i++;
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    digits += i - from;
    if (i == from && digits == 0) i = point;
  }
  if (digits == 0) return "0";
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // Looks ahead with its own index and takes the exponent only when digits follow: "5e+" stays
    // "5", while "5e+2" is kept whole.
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
    const size_t from = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j > from) i = j;
  }
  std::string out(text.substr(start, i - start));
  if (out.starts_with('+')) out.erase(0, 1);
  return out;
}

// `number` (NumberPrefix's form) in plain decimal notation.
std::string PlainNumber(const std::string& number, uint32_t decimals) {
  if (number.find_first_of("eE") == std::string::npos) return number;
  const double v = std::strtod(number.c_str(), nullptr);
  if (!std::isfinite(v)) return "0";
  // Written with one decimal more than the column has, so that Rescale does the rounding: "1.25e1"
  // for an integer column becomes "12.5" and then "13", half away from zero.
  return fmt::format("{:.{}f}", v, std::min<uint32_t>(decimals + 1, 31));
}

// An integer column's cell: a fraction rounds half away from zero, a text
// reads as its leading number; kept within the 64-bit range.
void ConformInteger(const Column& column, Value& cell) {
  // A cell written from an integer has the right form already and skips the parsing.
  if (cell.kind == CellKind::kInt || cell.kind == CellKind::kUint) return;
  std::string text = cell.kind == CellKind::kText || cell.kind == CellKind::kNone
                         ? NumberPrefix(cell.data)
                         : cell.data;
  text = PlainNumber(text, 0);
  // Rounds to a whole number: "2.5" becomes 3, "-2.5" becomes -3, and the text "7 apples", cut to
  // its number before, 7.
  if (!Rescale(text, 0)) text = "0";
  const bool is_unsigned = (column.flags & column_flag::kUnsigned) != 0;
  if (is_unsigned && text.starts_with('-')) text = "0";
  int64_t s = 0;
  uint64_t u = 0;
  const char* end = text.data() + text.size();
  // After Rescale the text is only digits with an optional sign, so a failed conversion means a
  // number out of range, and the nearest bound is taken. The bounds are the 64-bit ones whatever
  // the column's type: 300 stays 300 in a TINYINT column.
  if (!is_unsigned && std::from_chars(text.data(), end, s).ec != std::errc()) {
    text = text.starts_with('-') ? "-9223372036854775808" : "9223372036854775807";
  } else if (is_unsigned && std::from_chars(text.data(), end, u).ec != std::errc()) {
    text = "18446744073709551615";
  }
  cell.data = std::move(text);
  cell.kind = is_unsigned ? CellKind::kUint : CellKind::kInt;
}

// A date or time column's cell in the type's canonical form (a number read
// through its digits); NULL when it is no such value.
void ConformTemporal(const Column& column, Value& cell) {
  const int fraction = std::min<int>(column.decimals, 6);
  std::optional<std::string> canonical;
  switch (column.type) {
    case ColumnType::kDate: canonical = types::CanonicalDate(cell.data); break;
    case ColumnType::kTime: canonical = types::CanonicalTime(cell.data, fraction); break;
    default: canonical = types::CanonicalDateTime(cell.data, fraction); break;
  }
  if (!canonical.has_value()) {
    // A null cell carries the text "NULL" next to its flag, the same form ConformCell writes for a
    // column of type NULL.
    cell = Value{"NULL", true, CellKind::kNone};
    return;
  }
  cell.data = std::move(*canonical);
  cell.kind = CellKind::kText;
}

// A text cell that is no UTF-8 in a text column: each byte that starts no
// valid sequence becomes '?', as a conversion to the character set does.
void ConformText(Value& cell) {
  if (IsValidUtf8(cell.data)) return;
  std::string out;
  out.reserve(cell.data.size());
  std::string_view rest = cell.data;
  while (!rest.empty()) {
    size_t len = 1;
    const auto c = static_cast<unsigned char>(rest[0]);
    // The first byte only suggests a length; IsValidUtf8 decides below. For the bytes 41 C3 28 the
    // pair C3 28 fails, so C3 alone becomes '?' and 28 is read afresh, which gives "A?(". Stepping
    // one byte at a time keeps valid text after a bad byte.
    if (c >= 0xC0) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (len <= rest.size() && IsValidUtf8(rest.substr(0, len))) {
      out.append(rest.substr(0, len));
      rest.remove_prefix(len);
    } else {
      out.push_back('?');
      rest.remove_prefix(1);
    }
  }
  // Assigned only after the loop, as `rest` is a view into the old text.
  cell.data = std::move(out);
}

}  // namespace

// Brings a cell to the form its announced column promises, for instance after MergeUnionColumn
// gave a branch's column another type. The cell's kind says whether its text is already a number;
// kNone is treated like text and parsed. NULL stays NULL in every type.
void ConformCell(const Column& column, Value& cell) {
  if (cell.is_null) return;
  switch (column.type) {
    case ColumnType::kNull:
      cell = Value{"NULL", true, CellKind::kNone};
      return;
    case ColumnType::kTiny:
    case ColumnType::kShort:
    case ColumnType::kInt24:
    case ColumnType::kLong:
    case ColumnType::kLongLong:
    case ColumnType::kYear:
      ConformInteger(column, cell);
      return;
    case ColumnType::kFloat:
    case ColumnType::kDouble:
      if (cell.kind == CellKind::kText || cell.kind == CellKind::kNone) {
        double v = 0;
        const char* end = cell.data.data() + cell.data.size();
        auto r = std::from_chars(cell.data.data(), end, v);
        // The text has to be a number to its very end; otherwise its leading number is taken, so
        // "1.5abc" becomes "1.5".
        if (r.ec != std::errc() || r.ptr != end) cell.data = NumberPrefix(cell.data);
        cell.kind = CellKind::kFloat;
      }
      return;
    case ColumnType::kNewDecimal: {
      std::string text = cell.kind == CellKind::kText || cell.kind == CellKind::kNone
                             ? NumberPrefix(cell.data)
                             : cell.data;
      // Fits the decimals only, "3.14159" in a column with 2 becoming "3.14"; the number of digits
      // before the point is not checked against the announced length.
      text = PlainNumber(text, column.decimals);
      if (!Rescale(text, column.decimals)) text = column.decimals > 0 ? "0." + std::string(column.decimals, '0') : "0";
      cell.data = std::move(text);
      cell.kind = CellKind::kDecimal;
      return;
    }
    case ColumnType::kDate:
    case ColumnType::kTime:
    case ColumnType::kDateTime:
    case ColumnType::kTimestamp:
      ConformTemporal(column, cell);
      return;
    case ColumnType::kBit:
      return;
    default:
      // Binary columns take bytes as they are, and a cell written from a number holds only ASCII,
      // so just texts and cells of unknown kind need the check.
      if (column.charset != kCharsetBinary &&
          (cell.kind == CellKind::kText || cell.kind == CellKind::kNone)) {
        ConformText(cell);
      }
      return;
  }
}

// Checks whole sequences from the first byte on; an empty text is valid. Typing uses it to tell
// text from bytes, and ConformText to find the bytes to replace.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      // A continuation byte without a lead (80 to BF), or a byte from F8 up, cannot start a
      // character.
      return false;
    }
    // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
    // from reading past it.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::array<uint32_t, 5> kMinimum = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by sequence length and holds the smallest code point that needs it. C0
    // AF decodes to 2F, below 80, and is refused as an overlong form; surrogates and values beyond
    // 10FFFF are no characters either.
    if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace brenvik::sql::executor
