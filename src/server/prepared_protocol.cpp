/*
 * Converts between the binary wire form of prepared statements and the executor's values, which
 * are largely text. Decoding walks one PayloadReader through the payload, so the order of the
 * reads is the wire order, and a failed read comes back as the execute error. For results,
 * BinaryColumns is meant to run first: it tries cells against their column types and changes a
 * column that does not fit to VAR_STRING. The row builders then encode rows with those columns.
 * Trial and real encoding share AppendBinaryValue, so they agree on what fits.
 */
#include "server/prepared_protocol.h"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <limits>
#include <optional>
#include <cstring>

#include "protocol/packet.h"
#include "server/wire_columns.h"

namespace brenvik::server {

using common::Error;
using common::ErrorKind;
using common::Status;
using sql::executor::ParamValue;

namespace {

// Protocol type codes the client library sends for parameters.
enum : uint8_t {
  kDecimal = 0,
  kTiny = 1,
  kShort = 2,
  kLong = 3,
  kFloat = 4,
  kDouble = 5,
  kNull = 6,
  kTimestamp = 7,
  kLongLong = 8,
  kInt24 = 9,
  kDate = 10,
  kTime = 11,
  kDateTime = 12,
  kYear = 13,
  kVarchar = 15,
  kBit = 16,
  kJson = 245,
  kNewDecimal = 246,
  kEnum = 247,
  kSet = 248,
  kTinyBlob = 249,
  kMediumBlob = 250,
  kLongBlob = 251,
  kBlob = 252,
  kVarString = 253,
  kString = 254,
  kGeometry = 255,
};

constexpr std::string_view kBadArguments = "Incorrect arguments to mysqld_stmt_execute";

Status BadArguments() { return Status(ErrorKind::kWrongParamCount, std::string(kBadArguments)); }

// Re-kinds a reader failure (kMalformedPacket) as the execute error.
template <typename T>
common::Result<T> Checked(common::Result<T> r) {
  if (!r.has_value()) return Error(BadArguments());
  return r;
}

// Also called for long-data parameters, whose declared type can be any code KnownType accepts. The
// default branch therefore turns, say, a kLong parameter sent as long data into a string.
ParamValue::Type TextTypeOf(uint8_t type) {
  switch (type) {
    case kDecimal:
    case kNewDecimal:
      return ParamValue::Type::kDecimal;
    case kTinyBlob:
    case kMediumBlob:
    case kLongBlob:
    case kBlob:
    case kGeometry:
    case kBit:
      return ParamValue::Type::kBytes;
    default:
      return ParamValue::Type::kString;
  }
}

// The types whose value travels as a length-encoded string. KnownType and ReadValue both consult
// this list, so a code added here is accepted by both at once.
bool IsTextType(uint8_t type) {
  switch (type) {
    case kDecimal:
    case kNewDecimal:
    case kVarchar:
    case kBit:
    case kJson:
    case kEnum:
    case kSet:
    case kTinyBlob:
    case kMediumBlob:
    case kLongBlob:
    case kBlob:
    case kVarString:
    case kString:
    case kGeometry:
      return true;
    default:
      return false;
  }
}

// Reads as many bytes as the type is wide; the default branch is the 8-byte kLongLong, so callers
// must pass integer types only.
common::Result<ParamValue> ReadInteger(protocol::PayloadReader& in, uint8_t type,
                                       bool is_unsigned) {
  uint64_t raw = 0;
  int width = 0;
  switch (type) {
    case kTiny: {
      ASSIGN_OR_RETURN(uint8_t v, Checked(in.ReadUint8()));
      raw = v;
      width = 8;
      break;
    }
    case kShort:
    case kYear: {
      ASSIGN_OR_RETURN(uint16_t v, Checked(in.ReadUint16()));
      raw = v;
      width = 16;
      break;
    }
    case kLong:
    case kInt24: {
      ASSIGN_OR_RETURN(uint32_t v, Checked(in.ReadUint32()));
      raw = v;
      width = 32;
      break;
    }
    default: {
      ASSIGN_OR_RETURN(uint64_t v, Checked(in.ReadUint64()));
      raw = v;
      width = 64;
      break;
    }
  }
  ParamValue p;
  if (is_unsigned) {
    p.type = ParamValue::Type::kUInt;
    p.uint_value = raw;
    return p;
  }
  p.type = ParamValue::Type::kInt;
  // Sign-extend from the value's width.
  int shift = 64 - width;
  // Moves the value's top bit to bit 63, then shifts back so that the sign fills the upper bits. A
  // kTiny 0xFF has shift 56 and becomes -1; 0x7F stays 127. For 64-bit values the shift is 0.
  p.int_value = static_cast<int64_t>(raw << shift) >> shift;
  return p;
}

// The length byte says which fields follow: 0 none, 4 the date, 7 also the clock, 11 also
// microseconds. Fields not sent stay zero, so length 0 yields "0000-00-00", followed by "
// 00:00:00" unless the type is kDate.
common::Result<ParamValue> ReadDateTime(protocol::PayloadReader& in, uint8_t type) {
  ASSIGN_OR_RETURN(uint8_t length, Checked(in.ReadUint8()));
  if (length != 0 && length != 4 && length != 7 && length != 11) return Error(BadArguments());
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t micro = 0;
  if (length >= 4) {
    ASSIGN_OR_RETURN(year, Checked(in.ReadUint16()));
    ASSIGN_OR_RETURN(month, Checked(in.ReadUint8()));
    ASSIGN_OR_RETURN(day, Checked(in.ReadUint8()));
  }
  if (length >= 7) {
    ASSIGN_OR_RETURN(hour, Checked(in.ReadUint8()));
    ASSIGN_OR_RETURN(minute, Checked(in.ReadUint8()));
    ASSIGN_OR_RETURN(second, Checked(in.ReadUint8()));
  }
  if (length == 11) {
    ASSIGN_OR_RETURN(micro, Checked(in.ReadUint32()));
  }
  ParamValue p;
  p.text = fmt::format("{:04}-{:02}-{:02}", year, month, day);
  // A kDate value drops any clock part the client sent. Those bytes have been read all the same,
  // which leaves the reader at the start of the next parameter.
  if (type == kDate) {
    p.type = ParamValue::Type::kDate;
    return p;
  }
  p.type = ParamValue::Type::kDateTime;
  p.text += fmt::format(" {:02}:{:02}:{:02}", hour, minute, second);
  if (length == 11) p.text += fmt::format(".{:06}", micro);
  return p;
}

// Length 0 is the zero time "00:00:00"; 8 carries sign, days and clock; 12 adds microseconds.
common::Result<ParamValue> ReadTime(protocol::PayloadReader& in) {
  ASSIGN_OR_RETURN(uint8_t length, Checked(in.ReadUint8()));
  if (length != 0 && length != 8 && length != 12) return Error(BadArguments());
  uint8_t negative = 0, hour = 0, minute = 0, second = 0;
  uint32_t days = 0, micro = 0;
  if (length >= 8) {
    ASSIGN_OR_RETURN(negative, Checked(in.ReadUint8()));
    ASSIGN_OR_RETURN(days, Checked(in.ReadUint32()));
    ASSIGN_OR_RETURN(hour, Checked(in.ReadUint8()));
    ASSIGN_OR_RETURN(minute, Checked(in.ReadUint8()));
    ASSIGN_OR_RETURN(second, Checked(in.ReadUint8()));
  }
  if (length == 12) {
    ASSIGN_OR_RETURN(micro, Checked(in.ReadUint32()));
  }
  ParamValue p;
  p.type = ParamValue::Type::kTime;
  // Days are folded into the hours, since the text form has no day field: 2 days and 3 hours give
  // "51:...". Widening before the multiplication keeps a large 32-bit day count from overflowing.
  uint64_t hours = static_cast<uint64_t>(days) * 24 + hour;
  p.text = fmt::format("{}{:02}:{:02}:{:02}", negative ? "-" : "", hours, minute, second);
  if (length == 12) p.text += fmt::format(".{:06}", micro);
  return p;
}

common::Result<ParamValue> ReadValue(protocol::PayloadReader& in, uint16_t full_type) {
  auto type = static_cast<uint8_t>(full_type & 0xFF);
  bool is_unsigned = (full_type & kParamUnsignedFlag) != 0;
  switch (type) {
    case kNull:
      // Takes no bytes from the payload and gives the same default ParamValue as a set bit in the
      // null bitmap.
      return ParamValue{};
    case kTiny:
    case kShort:
    case kYear:
    case kLong:
    case kInt24:
    case kLongLong:
      return ReadInteger(in, type, is_unsigned);
    case kFloat: {
      ASSIGN_OR_RETURN(uint32_t bits, Checked(in.ReadUint32()));
      ParamValue p;
      p.type = ParamValue::Type::kDouble;
      // Widening a float to double is exact, so both real types can share kDouble.
      p.double_value = std::bit_cast<float>(bits);
      return p;
    }
    case kDouble: {
      ASSIGN_OR_RETURN(uint64_t bits, Checked(in.ReadUint64()));
      ParamValue p;
      p.type = ParamValue::Type::kDouble;
      p.double_value = std::bit_cast<double>(bits);
      return p;
    }
    case kDate:
    case kDateTime:
    case kTimestamp:
      return ReadDateTime(in, type);
    case kTime:
      return ReadTime(in);
    default:
      break;
  }
  // Types carried over from an earlier execute do not pass KnownType again in DecodeExecute, so an
  // unknown code among them is caught here.
  if (!IsTextType(type)) return Error(BadArguments());
  ASSIGN_OR_RETURN(std::string_view bytes, Checked(in.ReadStringLengthEncoded()));
  ParamValue p;
  p.type = TextTypeOf(type);
  p.text.assign(bytes);
  return p;
}

// Must accept exactly the codes ReadValue can decode. DecodeExecute asks it while reading the type
// list, so a bad code is refused before any value is read; a new type has to be added in both
// places.
bool KnownType(uint16_t full_type) {
  auto type = static_cast<uint8_t>(full_type & 0xFF);
  switch (type) {
    case kNull:
    case kTiny:
    case kShort:
    case kYear:
    case kLong:
    case kInt24:
    case kLongLong:
    case kFloat:
    case kDouble:
    case kDate:
    case kDateTime:
    case kTimestamp:
    case kTime:
      return true;
    default:
      return IsTextType(type);
  }
}

}  // namespace

common::Result<uint32_t> ReadStatementId(std::string_view payload) {
  protocol::PayloadReader in(payload);
  return Checked(in.ReadUint32());
}

common::Result<ExecuteRequest> DecodeExecute(std::string_view payload, uint32_t param_count,
                                             const std::vector<uint16_t>& previous_types,
                                             const std::map<uint16_t, std::string>& long_data) {
  protocol::PayloadReader in(payload);
  ExecuteRequest req;
  ASSIGN_OR_RETURN(req.statement_id, Checked(in.ReadUint32()));
  ASSIGN_OR_RETURN(req.flags, Checked(in.ReadUint8()));
  ASSIGN_OR_RETURN(uint32_t iterations, Checked(in.ReadUint32()));
  (void)iterations;  // always 1 for this command
  if (param_count == 0) return req;

  // One bit per parameter, rounded up to whole bytes: 8 parameters take 1 byte, 9 take 2.
  ASSIGN_OR_RETURN(std::string_view null_bitmap, Checked(in.ReadBytes((param_count + 7) / 8)));
  ASSIGN_OR_RETURN(uint8_t new_params_bound, Checked(in.ReadUint8()));
  if (new_params_bound == 1) {
    req.types.reserve(param_count);
    for (uint32_t i = 0; i < param_count; ++i) {
      ASSIGN_OR_RETURN(uint16_t type, Checked(in.ReadUint16()));
      if (!KnownType(type)) return Error(BadArguments());
      req.types.push_back(type);
    }
  } else if (new_params_bound == 0 && previous_types.size() == param_count) {
    // `param_count` is above 0 here, so the empty list of a statement never executed cannot match
    // its size and ends in the error below.
    req.types = previous_types;
  } else {
    return Error(BadArguments());
  }

  req.params.reserve(param_count);
  for (uint32_t i = 0; i < param_count; ++i) {
    // The bitmap has no offset here, unlike the one in result rows: parameter 10 is bit 2 of byte
    // 1.
    bool is_null = (static_cast<uint8_t>(null_bitmap[i / 8]) >> (i % 8)) & 1;
    auto long_value = long_data.find(static_cast<uint16_t>(i));
    // NULL is tested before long data and so wins over it. Neither case moves the reader, because
    // the payload has no value for such a parameter; reading one would shift all the values after
    // it.
    if (is_null) {
      req.params.emplace_back();
    } else if (long_value != long_data.end()) {
      ParamValue p;
      p.type = TextTypeOf(static_cast<uint8_t>(req.types[i] & 0xFF));
      p.text = long_value->second;
      req.params.push_back(std::move(p));
    } else {
      ASSIGN_OR_RETURN(ParamValue p, ReadValue(in, req.types[i]));
      req.params.push_back(std::move(p));
    }
  }
  return req;
}

// The data has no length of its own: it is whatever follows the 4-byte id and the 2-byte index.
common::Result<LongDataChunk> DecodeSendLongData(std::string_view payload) {
  protocol::PayloadReader in(payload);
  LongDataChunk chunk;
  ASSIGN_OR_RETURN(chunk.statement_id, Checked(in.ReadUint32()));
  ASSIGN_OR_RETURN(chunk.param_index, Checked(in.ReadUint16()));
  chunk.data = in.ReadRest();
  return chunk;
}

namespace {

using sql::executor::ColumnType;

// A date and time of day read from the text the executor yields
// ("2024-01-02", "2024-01-02 03:04:05.250000", "-838:59:59").
struct TimeParts {
  // Set for TIME values alone; ParseTemporal accepts no sign before a date.
  bool negative = false;
  uint32_t year = 0, month = 0, day = 0;
  uint64_t hour = 0;
  uint32_t minute = 0, second = 0, micro = 0;
};

// Reads exactly `digits` digits (or, with digits 0, one or more) at `at`.
bool ReadDigits(std::string_view text, size_t& at, size_t digits, uint64_t& out) {
  size_t start = at;
  out = 0;
  // The cap of 12 digits keeps the value below 10^12, so `out` cannot overflow. A longer run of
  // hour digits stops at the cap, and ParseClock then fails because no ':' follows.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' &&
         (digits == 0 || at - start < digits) && at - start < 12) {
    out = out * 10 + static_cast<uint64_t>(text[at] - '0');
    ++at;
  }
  return digits == 0 ? at > start : at - start == digits;
}

// Succeeds only at the end of the text, so a seventh digit or trailing characters are refused.
// With no fraction at all `micro` keeps its value.
bool ReadFraction(std::string_view text, size_t& at, uint32_t& micro) {
  if (at == text.size()) return true;
  if (text[at] != '.') return false;
  ++at;
  size_t start = at;
  uint32_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6) {
    value = value * 10 + static_cast<uint32_t>(text[at] - '0');
    ++at;
  }
  if (at == start || at != text.size()) return false;
  // Scales the digits to microseconds: ".25" reads as 25 with two digits, then four more factors
  // of ten make 250000.
  for (size_t n = at - start; n < 6; ++n) value *= 10;
  micro = value;
  return true;
}

// With `long_hours`, used for TIME, the hours may have any digit count up to ReadDigits' cap and
// may pass 23, as in "838:59:59"; otherwise they are two digits up to 23. Since ReadFraction comes
// last, success means the whole text was consumed.
bool ParseClock(std::string_view text, size_t& at, TimeParts& t, bool long_hours) {
  uint64_t h = 0, m = 0, sec = 0;
  if (!ReadDigits(text, at, long_hours ? 0 : 2, h)) return false;
  if (at >= text.size() || text[at++] != ':') return false;
  if (!ReadDigits(text, at, 2, m)) return false;
  if (at >= text.size() || text[at++] != ':') return false;
  if (!ReadDigits(text, at, 2, sec)) return false;
  if (m > 59 || sec > 59 || (!long_hours && h > 23)) return false;
  t.hour = h;
  t.minute = static_cast<uint32_t>(m);
  t.second = static_cast<uint32_t>(sec);
  return ReadFraction(text, at, t.micro);
}

// Leaves `at` just past the day so that a clock can follow. Zero month and day are accepted, which
// lets the zero date "0000-00-00" reach its own short encoding in AppendBinaryValue.
bool ParseDate(std::string_view text, size_t& at, TimeParts& t) {
  uint64_t y = 0, m = 0, d = 0;
  if (!ReadDigits(text, at, 4, y)) return false;
  if (at >= text.size() || text[at++] != '-') return false;
  if (!ReadDigits(text, at, 2, m)) return false;
  if (at >= text.size() || text[at++] != '-') return false;
  if (!ReadDigits(text, at, 2, d)) return false;
  if (m > 12 || d > 31) return false;
  t.year = static_cast<uint32_t>(y);
  t.month = static_cast<uint32_t>(m);
  t.day = static_cast<uint32_t>(d);
  return true;
}

// TIME is an optional sign and a clock. The other types start with a date: DATE must end there,
// while DATETIME and TIMESTAMP may also go on with a space and a clock, which stays zero when left
// out.
std::optional<TimeParts> ParseTemporal(ColumnType type, std::string_view text) {
  TimeParts t;
  size_t at = 0;
  if (type == ColumnType::kTime) {
    if (at < text.size() && text[at] == '-') {
      t.negative = true;
      ++at;
    }
    if (!ParseClock(text, at, t, true)) return std::nullopt;
    return t;
  }
  if (!ParseDate(text, at, t)) return std::nullopt;
  if (at == text.size()) return t;
  // `at` is below the text's size here, because the end of the text has just been handled, so the
  // index is in range. For the types that go on, the increment also steps over the space.
  if (type == ColumnType::kDate || text[at++] != ' ') return std::nullopt;
  if (!ParseClock(text, at, t, false)) return std::nullopt;
  return t;
}

// YEAR is left out because it is encoded as a 2-byte integer through IntegerWidth.
bool IsTemporal(ColumnType type) {
  return type == ColumnType::kDate || type == ColumnType::kDateTime ||
         type == ColumnType::kTimestamp || type == ColumnType::kTime;
}

// The width in bytes of an integer type; 0 for any other type.
int IntegerWidth(ColumnType type) {
  switch (type) {
    case ColumnType::kTiny:
      return 1;
    case ColumnType::kShort:
    case ColumnType::kYear:
      return 2;
    case ColumnType::kLong:
    case ColumnType::kInt24:
      return 4;
    case ColumnType::kLongLong:
      return 8;
    default:
      return 0;
  }
}

// The integer in `text` as the bits of a `width`-byte value of the column's
// signedness, or nullopt when it is no integer of that range.
std::optional<uint64_t> ParseInteger(std::string_view text, int width, bool is_unsigned) {
  const char* end = text.data() + text.size();
  if (is_unsigned) {
    uint64_t v = 0;
    auto r = std::from_chars(text.data(), end, v);
    // The second test refuses trailing characters such as "12abc"; empty text fails the first. A
    // minus sign is not accepted for an unsigned value.
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    // With width 1, 255 passes and 256 does not. The test on `width` comes first because shifting
    // a 64-bit value by 64 is undefined, and 8 bytes hold every parsed value anyway.
    if (width < 8 && v >> (8 * width) != 0) return std::nullopt;
    return v;
  }
  int64_t v = 0;
  auto r = std::from_chars(text.data(), end, v);
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  if (width < 8) {
    // For width 1 the limit is 128, which allows -128 to 127.
    int64_t limit = int64_t{1} << (8 * width - 1);
    if (v < -limit || v >= limit) return std::nullopt;
  }
  // Negative values keep their two's complement bits, so the caller can write the low `width`
  // bytes: -1 in one byte is 0xFF.
  return static_cast<uint64_t>(v);
}

std::optional<double> ParseReal(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, v);
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return v;
}

// Appends `text` in the binary encoding of `column`'s type; false (nothing
// appended) when the type cannot carry it.
bool AppendBinaryValue(std::string& out, const sql::executor::Column& column,
                       std::string_view text) {
  ColumnType type = column.type;
  if (int width = IntegerWidth(type); width > 0) {
    bool is_unsigned = (column.flags & sql::executor::column_flag::kUnsigned) != 0;
    std::optional<uint64_t> v = ParseInteger(text, width, is_unsigned);
    // In every branch the checks come before the first byte is written. AppendRow depends on this
    // when it puts a text form in the same place after a refusal.
    if (!v.has_value()) return false;
    // Lowest byte first: 258 in a 2-byte column is written as 0x02, 0x01.
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((*v >> (8 * i)) & 0xFF));
    return true;
  }
  if (type == ColumnType::kFloat || type == ColumnType::kDouble) {
    std::optional<double> v = ParseReal(text);
    if (!v.has_value()) return false;
    if (type == ColumnType::kFloat) {
      protocol::AppendUint32(out, std::bit_cast<uint32_t>(static_cast<float>(*v)));
    } else {
      protocol::AppendUint64(out, std::bit_cast<uint64_t>(*v));
    }
    return true;
  }
  if (IsTemporal(type)) {
    std::optional<TimeParts> t = ParseTemporal(type, text);
    if (!t.has_value()) return false;
    if (type == ColumnType::kTime) {
      // The day count has to fit the 4-byte field written below.
      if (t->hour / 24 > std::numeric_limits<uint32_t>::max()) return false;
      // The sign is not looked at, so "-00:00:00" is also sent as the single length byte 0.
      bool zero = t->hour == 0 && t->minute == 0 && t->second == 0 && t->micro == 0;
      if (zero) {
        out.push_back('\0');
        return true;
      }
      // Counts the bytes that follow: 1 for the sign, 4 for the days and 3 for the clock make 8,
      // and microseconds add 4.
      out.push_back(static_cast<char>(t->micro != 0 ? 12 : 8));
      out.push_back(static_cast<char>(t->negative ? 1 : 0));
      // The reverse of ReadTime's folding: "51:00:00" becomes 2 days and 3 hours.
      protocol::AppendUint32(out, static_cast<uint32_t>(t->hour / 24));
      out.push_back(static_cast<char>(t->hour % 24));
      out.push_back(static_cast<char>(t->minute));
      out.push_back(static_cast<char>(t->second));
      if (t->micro != 0) protocol::AppendUint32(out, t->micro);
      return true;
    }
    bool has_clock = t->hour != 0 || t->minute != 0 || t->second != 0 || t->micro != 0;
    // Picks the shortest form that loses nothing: "2024-01-02 00:00:00" takes 4 bytes, a time of
    // 03:04:05 makes it 7, and a fraction makes it 11.
    uint8_t length = t->micro != 0 ? 11 : (has_clock ? 7 : 4);
    // The zero date needs a zero clock as well to shrink to nothing; "0000-00-00 01:00:00" keeps
    // its 7 bytes.
    if (t->year == 0 && t->month == 0 && t->day == 0 && !has_clock) length = 0;
    out.push_back(static_cast<char>(length));
    if (length == 0) return true;
    protocol::AppendUint16(out, static_cast<uint16_t>(t->year));
    out.push_back(static_cast<char>(t->month));
    out.push_back(static_cast<char>(t->day));
    if (length >= 7) {
      out.push_back(static_cast<char>(t->hour));
      out.push_back(static_cast<char>(t->minute));
      out.push_back(static_cast<char>(t->second));
    }
    if (length == 11) protocol::AppendUint32(out, t->micro);
    return true;
  }
  std::string scratch;
  // This branch cannot refuse a value, which is why changing a column to VAR_STRING in
  // BinaryColumns is enough to make all of its cells encodable.
  protocol::AppendStringLengthEncoded(out, WireCell(column, text, scratch));
  return true;
}

}  // namespace

std::vector<sql::executor::Column> BinaryColumns(const sql::executor::ResultSet& result) {
  return BinaryColumns(result.columns, result.rows);
}

// Works on its own copy of the columns. The result holds for the rows passed in and no others, so
// a later row of a streamed result can still have a cell that does not fit; AppendBinaryRow
// reports that one.
std::vector<sql::executor::Column> BinaryColumns(std::vector<sql::executor::Column> columns,
                                                 std::span<const sql::executor::Row> rows) {
  std::string scratch;
  for (size_t i = 0; i < columns.size(); ++i) {
    sql::executor::Column& c = columns[i];
    // Types outside these groups use the length-encoded form, which accepts any text, so scanning
    // their cells would change nothing.
    if (IntegerWidth(c.type) == 0 && c.type != ColumnType::kFloat &&
        c.type != ColumnType::kDouble && !IsTemporal(c.type)) {
      continue;
    }
    for (const auto& row : rows) {
      // A NULL is carried by the row's bitmap alone and fits any type; a row too short for this
      // column has nothing to test.
      if (i >= row.size() || row[i].is_null) continue;
      scratch.clear();
      if (!AppendBinaryValue(scratch, c, row[i].data)) {
        // One cell that does not fit settles the whole column, since a column is announced with a
        // single type for all its rows.
        c.type = ColumnType::kVarString;
        break;
      }
    }
  }
  return columns;
}

namespace {

// Appends the binary form of `row` to `out`. A cell its column's binary
// form cannot carry is sent as text when `text_fallback`; otherwise the row
// stops there and the cell's position is returned.
std::optional<size_t> AppendRow(std::string& out, const sql::executor::Row& row,
                                const std::vector<sql::executor::Column>& columns,
                                bool text_fallback) {
  out.push_back('\0');
  // An offset, not a pointer: `out` may already hold other data, and appending values can move its
  // buffer.
  size_t bitmap_at = out.size();
  // Two bits are reserved in front, and the sum is rounded up to bytes: 6 cells fit in 1 byte, 7
  // need 2.
  out.append((row.size() + 7 + 2) / 8, '\0');
  static const sql::executor::Column kText;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i].is_null) {
      size_t bit = i + 2;
      // The cell at index 6 is bit 8 of the bitmap, so it sets bit 0 of the second byte.
      out[bitmap_at + bit / 8] = static_cast<char>(out[bitmap_at + bit / 8] | (1 << (bit % 8)));
      continue;
    }
    const sql::executor::Column& column = i < columns.size() ? columns[i] : kText;
    if (AppendBinaryValue(out, column, row[i].data)) continue;
    // Bytes of the cells before this one stay in `out`; the position tells the caller which column
    // stopped the row.
    if (!text_fallback) return i;
    protocol::AppendStringLengthEncoded(out, row[i].data);
  }
  return std::nullopt;
}

}  // namespace

std::optional<size_t> AppendBinaryRow(std::string& out, const sql::executor::Row& row,
                                      const std::vector<sql::executor::Column>& columns) {
  return AppendRow(out, row, columns, /*text_fallback=*/false);
}

std::string BuildBinaryRow(const sql::executor::Row& row,
                           const std::vector<sql::executor::Column>& columns) {
  std::string out;
  (void)AppendRow(out, row, columns, /*text_fallback=*/true);
  return out;
}

}  // namespace brenvik::server
