// Decoding COM_STMT_EXECUTE and COM_STMT_SEND_LONG_DATA, and the binary
// row form.
#include "server/prepared_protocol.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "protocol/packet.h"

namespace brenvik::server {
namespace {

using common::ErrorKind;
using protocol::AppendUint16;
using protocol::AppendUint32;
using protocol::AppendUint64;
using protocol::AppendUint8;
using Type = sql::executor::ParamValue::Type;

// Builds an execute payload: id 7, no flags, one iteration, then `rest`.
std::string Execute(std::string_view rest) {
  // The header takes 4 + 1 + 4 = 9 bytes; a payload must have at least these before its parameters
  // are looked at.
  std::string out;
  AppendUint32(out, 7);
  AppendUint8(out, 0);
  AppendUint32(out, 1);
  out.append(rest);
  return out;
}

// Sends one parameter per type code, with the parts in the order the protocol fixes: null bitmap,
// bound flag, all the types, then the values of the parameters that aren't NULL.
TEST(DecodeExecuteTest, EveryParameterType) {
  std::string body;
  const uint32_t n = 14;
  // 14 parameters need (14 + 7) / 8 = 2 bytes. Parameter 13 is bit 13 - 8 = 5 of the second byte,
  // hence 0x20.
  body.append(2, '\0');  // null bitmap: set below
  body[1] = 0x20;        // parameter 13 is NULL
  AppendUint8(body, 1);  // new params bound
  // The low byte is the type code and 0x8000 marks an unsigned value, as for parameters 1 and 3.
  const uint16_t types[n] = {1, 2 | 0x8000, 3, 8 | 0x8000, 4, 5, 246, 253, 252, 10, 12, 11, 7, 254};
  for (uint16_t t : types) AppendUint16(body, t);
  AppendUint8(body, 0xFF);                                              // TINY -1
  AppendUint16(body, 65535);                                            // SHORT unsigned
  AppendUint32(body, 0xFFFFFFFE);                                       // LONG -2
  AppendUint64(body, 18446744073709551615ull);                          // LONGLONG unsigned max
  // 1.5 and -2.25 have exact binary forms, so the checks below can compare with plain equality.
  AppendUint32(body, std::bit_cast<uint32_t>(1.5f));                    // FLOAT
  AppendUint64(body, std::bit_cast<uint64_t>(-2.25));                   // DOUBLE
  protocol::AppendStringLengthEncoded(body, "12.50");                   // NEWDECIMAL
  protocol::AppendStringLengthEncoded(body, "h\xc3\xa9llo");            // VAR_STRING
  // The length is given because the first byte is NUL, which would otherwise end the string at
  // once.
  protocol::AppendStringLengthEncoded(body, std::string("\0\x01", 2));  // BLOB
  // The length byte counts what follows: two bytes of year, one of month and one of day.
  AppendUint8(body, 4);                                                 // DATE
  AppendUint16(body, 2024);
  AppendUint8(body, 2);
  AppendUint8(body, 29);
  // 11 is 4 for the date, 3 for the time of day and 4 for the microseconds. 1234 microseconds must
  // be padded to six digits and read .001234.
  AppendUint8(body, 11);  // DATETIME with micros
  AppendUint16(body, 1999);
  for (uint8_t b : {12, 31, 23, 59, 58}) AppendUint8(body, b);
  AppendUint32(body, 1234);
  // 8 is one sign byte, four bytes of days and three of hours, minutes and seconds. One day and 2
  // hours give 26 hours, so the text is -26:03:04.
  AppendUint8(body, 8);  // TIME, negative, 1 day
  AppendUint8(body, 1);
  AppendUint32(body, 1);
  for (uint8_t b : {2, 3, 4}) AppendUint8(body, b);
  // A length of 0 stands for the zero value, and no further bytes follow.
  AppendUint8(body, 0);  // TIMESTAMP of length 0
  // parameter 13 (STRING) is NULL and has no value

  auto req = DecodeExecute(Execute(body), n, {}, {});
  ASSERT_TRUE(req.has_value()) << req.error().ToString();
  EXPECT_EQ(req->statement_id, 7u);
  const auto& p = req->params;
  ASSERT_EQ(p.size(), n);
  EXPECT_EQ(p[0].type, Type::kInt);
  EXPECT_EQ(p[0].int_value, -1);
  EXPECT_EQ(p[1].type, Type::kUInt);
  EXPECT_EQ(p[1].uint_value, 65535u);
  EXPECT_EQ(p[2].int_value, -2);
  EXPECT_EQ(p[3].uint_value, 18446744073709551615ull);
  EXPECT_EQ(p[4].type, Type::kDouble);
  EXPECT_EQ(p[4].double_value, 1.5);
  EXPECT_EQ(p[5].double_value, -2.25);
  EXPECT_EQ(p[6].type, Type::kDecimal);
  EXPECT_EQ(p[6].text, "12.50");
  EXPECT_EQ(p[7].type, Type::kString);
  EXPECT_EQ(p[7].text, "h\xc3\xa9llo");
  EXPECT_EQ(p[8].type, Type::kBytes);
  EXPECT_EQ(p[8].text, std::string("\0\x01", 2));
  EXPECT_EQ(p[9].type, Type::kDate);
  EXPECT_EQ(p[9].text, "2024-02-29");
  EXPECT_EQ(p[10].type, Type::kDateTime);
  EXPECT_EQ(p[10].text, "1999-12-31 23:59:58.001234");
  EXPECT_EQ(p[11].type, Type::kTime);
  EXPECT_EQ(p[11].text, "-26:03:04");
  EXPECT_EQ(p[12].text, "0000-00-00 00:00:00");
  EXPECT_EQ(p[13].type, Type::kNull);

  // Executing again without re-sending the types reuses them.
  std::string again;
  // 0xFF and 0x3F set 8 + 6 = 14 bits, one for each parameter, so no values follow.
  AppendUint8(again, 0xFF);  // all NULL
  AppendUint8(again, 0x3F);
  AppendUint8(again, 0);  // types not sent
  // The types of the first request are passed in as the known ones, since this payload carries
  // none.
  auto req2 = DecodeExecute(Execute(again), n, req->types, {});
  ASSERT_TRUE(req2.has_value()) << req2.error().ToString();
  EXPECT_EQ(req2->types, req->types);
  EXPECT_EQ(req2->params[0].type, Type::kNull);
}

// Parameter 0 isn't marked NULL, yet has no bytes in the packet. A decoder that looked for them
// would take the bytes of 42 as its value and leave parameter 1 short.
TEST(DecodeExecuteTest, LongDataStandsInForTheValue) {
  std::string body;
  AppendUint8(body, 0);
  AppendUint8(body, 1);
  AppendUint16(body, 252);
  AppendUint16(body, 3);
  AppendUint32(body, 42);  // only parameter 1 has a value in the packet
  auto req = DecodeExecute(Execute(body), 2, {}, {{0, "big blob"}});
  ASSERT_TRUE(req.has_value()) << req.error().ToString();
  EXPECT_EQ(req->params[0].type, Type::kBytes);
  EXPECT_EQ(req->params[0].text, "big blob");
  EXPECT_EQ(req->params[1].int_value, 42);
}

TEST(DecodeExecuteTest, MalformedPayloadsAreRefused) {
  // Well formed for one parameter: byte 0 is the null bitmap, byte 1 the bound flag, bytes 2 and 3
  // the type, and bytes 4 to 7 the value. Some cases below are cuts or changes of it.
  std::string one_long;
  AppendUint8(one_long, 0);
  AppendUint8(one_long, 1);
  AppendUint16(one_long, 3);
  AppendUint32(one_long, 5);
  std::string bad_type = one_long;
  // Overwrites the low byte of the type, leaving the rest valid.
  bad_type[2] = 100;
  std::string bad_date;
  AppendUint8(bad_date, 0);
  AppendUint8(bad_date, 1);
  AppendUint16(bad_date, 10);
  AppendUint8(bad_date, 5);  // no such length
  std::string huge_string;
  AppendUint8(huge_string, 0);
  AppendUint8(huge_string, 1);
  AppendUint16(huge_string, 253);
  // 0xFC announces a two-byte length. It says 1000, but no data follows.
  AppendUint8(huge_string, 0xFC);
  AppendUint16(huge_string, 1000);

  // Each payload breaks off or goes wrong at a different stage of decoding. Cutting at 5, for
  // example, keeps just one of the value's four bytes.
  const std::vector<std::string> cases = {
      std::string("\x07\x00", 2),           // shorter than the header
      Execute(""),                          // no null bitmap
      Execute(one_long.substr(0, 2)),       // bound flag but no types
      Execute(one_long.substr(0, 5)),       // value cut short
      Execute(bad_type),                    // unknown type
      Execute(std::string("\x00\x00", 2)),  // types never sent
      Execute(bad_date),
      Execute(huge_string),  // length runs past the end
  };
  for (const std::string& c : cases) {
    auto req = DecodeExecute(c, 1, {}, {});
    ASSERT_FALSE(req.has_value());
    // The different causes all give the same kind and message, so a client sees one error for any
    // of these payloads.
    EXPECT_EQ(req.error().kind(), ErrorKind::kWrongParamCount);
    EXPECT_EQ(req.error().message(), "Incorrect arguments to mysqld_stmt_execute");
  }
  // Without placeholders only the header is read.
  EXPECT_TRUE(DecodeExecute(Execute(""), 0, {}, {}).has_value());
}

// The chunk is whatever follows the four-byte id and two-byte index; it has no length of its own.
// Three bytes don't even fill that header.
TEST(SendLongDataTest, Decodes) {
  std::string payload;
  AppendUint32(payload, 3);
  AppendUint16(payload, 1);
  payload += "chunk";
  auto chunk = DecodeSendLongData(payload);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->statement_id, 3u);
  EXPECT_EQ(chunk->param_index, 1);
  EXPECT_EQ(chunk->data, "chunk");
  EXPECT_FALSE(DecodeSendLongData("\x01\x02\x03").has_value());
}

// Column i uses bit i + 2, so the NULL in column 1 sets bit 3, which is 0x08. The NULL cell adds
// nothing after the bitmap.
TEST(BinaryRowTest, NullBitmapStartsAtBitTwo) {
  sql::executor::Row row = {{"a", false}, {"", true}, {"bc", false}};
  std::vector<sql::executor::Column> text_columns(3);
  std::string payload = BuildBinaryRow(row, text_columns);
  // The literal is split because a hex escape takes in every hex digit after it, and a and b are
  // such digits. The explicit 7 keeps the leading NUL.
  EXPECT_EQ(payload, std::string("\x00\x08\x01"
                                 "a\x02"
                                 "bc",
                                 7));
  // Seven columns take bits 2 to 8, so the bitmap spills into a second byte: 0xFC, then 0x01.
  sql::executor::Row seven_nulls(7, {"", true});
  payload = BuildBinaryRow(seven_nulls, std::vector<sql::executor::Column>(7));
  EXPECT_EQ(payload, std::string("\x00\xFC\x01", 3));
}


sql::executor::Column Typed(sql::executor::ColumnType type, uint16_t flags = 0) {
  sql::executor::Column c;
  c.type = type;
  c.flags = flags;
  return c;
}

TEST(BinaryRowTest, CellsTakeTheEncodingOfTheirColumnType) {
  using sql::executor::ColumnType;
  struct Case {
    sql::executor::Column column;
    std::string text;
    std::string encoded;
  };
  // Numbers go low byte first: 258 is 0x0102, sent as 02 01, and the year 2024 is E8 07. Temporal
  // values take their shortest form: midnight drops the time and leaves length 4, the zero date
  // has length 0, and half a second is 500000 microseconds, or 20 A1 07 00.
  const std::vector<Case> cases = {
      {Typed(ColumnType::kTiny), "-2", std::string("\xFE", 1)},
      {Typed(ColumnType::kShort), "258", std::string("\x02\x01", 2)},
      {Typed(ColumnType::kLong), "-1", std::string("\xFF\xFF\xFF\xFF", 4)},
      {Typed(ColumnType::kLongLong, sql::executor::column_flag::kUnsigned), "18446744073709551615",
       std::string(8, '\xFF')},
      {Typed(ColumnType::kYear), "2024", std::string("\xE8\x07", 2)},
      {Typed(ColumnType::kDouble), "1.5", std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8)},
      {Typed(ColumnType::kFloat), "1.5", std::string("\x00\x00\xC0\x3F", 4)},
      {Typed(ColumnType::kDate), "2024-02-29", std::string("\x04\xE8\x07\x02\x1D", 5)},
      {Typed(ColumnType::kDate), "0000-00-00", std::string("\x00", 1)},
      {Typed(ColumnType::kDateTime), "2024-01-02 03:04:05",
       std::string("\x07\xE8\x07\x01\x02\x03\x04\x05", 8)},
      {Typed(ColumnType::kTimestamp), "2024-01-02 00:00:00", std::string("\x04\xE8\x07\x01\x02", 5)},
      {Typed(ColumnType::kDateTime), "2024-01-02 03:04:05.5",
       std::string("\x0B\xE8\x07\x01\x02\x03\x04\x05\x20\xA1\x07\x00", 12)},
      {Typed(ColumnType::kTime), "-26:00:01",
       std::string("\x08\x01\x01\x00\x00\x00\x02\x00\x01", 9)},
      {Typed(ColumnType::kNewDecimal), "10.50", std::string("\x05" "10.50", 6)},
      {Typed(ColumnType::kBlob), std::string("\xFF\x00", 2), std::string("\x02\xFF\x00", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sql::executor::ResultSet rs;
    rs.columns = {c.column};
    rs.rows = {{{c.text, false}}};
    std::vector<sql::executor::Column> columns = BinaryColumns(rs);
    // The column must keep its type here, since its one cell fits it. Fatal, because the bytes
    // compared next depend on that type.
    ASSERT_EQ(columns[0].type, c.column.type);
    // The two leading zeros are the row's header byte and the null bitmap, a single byte for one
    // column.
    EXPECT_EQ(BuildBinaryRow(rs.rows[0], columns), std::string("\x00\x00", 2) + c.encoded);
  }
}

// The column's type is announced once for all its rows, so one cell that can't be encoded turns
// the whole column into text.
TEST(BinaryRowTest, ColumnWithACellItsTypeCannotCarryIsSentAsText) {
  using sql::executor::ColumnType;
  // 300 lies outside a signed byte's range of -128 to 127, "1e" lacks its exponent digits, the
  // short date lacks its leading zeros, and hour 25 doesn't exist.
  for (auto [type, text] : std::vector<std::pair<ColumnType, std::string>>{
           {ColumnType::kTiny, "300"},
           {ColumnType::kLong, "2.5"},
           {ColumnType::kLong, "abc"},
           {ColumnType::kDouble, "1e"},
           {ColumnType::kDate, "2024-1-2"},
           {ColumnType::kDateTime, "2024-01-02 25:00:00"}}) {
    SCOPED_TRACE(text);
    sql::executor::ResultSet rs;
    rs.columns = {Typed(type)};
    // The unfit cell stands between a good one and a NULL, so it has to be found beyond the first
    // row.
    rs.rows = {{{"1", false}}, {{text, false}}, {{"", true}}};
    // "1" is no date, so the first row gets one that fits. The cell under test is then the only
    // cause of the change.
    if (type == ColumnType::kDate || type == ColumnType::kDateTime) rs.rows[0][0].data = "2024-01-02";
    std::vector<sql::executor::Column> columns = BinaryColumns(rs);
    ASSERT_EQ(columns[0].type, ColumnType::kVarString);
    std::string expected("\x00\x00", 2);
    // One length byte is enough, as these texts are far shorter than 251 bytes.
    expected.push_back(static_cast<char>(text.size()));
    expected += text;
    EXPECT_EQ(BuildBinaryRow(rs.rows[1], columns), expected);
  }
}

}  // namespace
}  // namespace brenvik::server
