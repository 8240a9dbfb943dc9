/*
 * Pins down the log's on-disk naming and event encoding, and the limits of its in-memory list of
 * recent events. Encoding is compared with literal bytes and then decoded again, so a matching
 * mistake in both directions would still show. The recent-events test charges each event its
 * header plus its payload, the same size the encoder writes.
 */
#include "binlog/binlog_format.h"

#include <gtest/gtest.h>

#include "binlog/recent_events.h"

namespace brenvik::binlog {
namespace {

TEST(BinlogFormatTest, FileNamesRoundTrip) {
  EXPECT_EQ(GenerateFileName(1), "brenvik00000001.bin");
  EXPECT_EQ(GenerateFileName(12345678), "brenvik12345678.bin");
  EXPECT_EQ(GenerateFileName(123456789), "brenvik123456789.bin");

  // Zero and a number too large for uint64_t are refused just like a malformed name, so nullopt
  // covers them all.
  struct Case {
    std::string_view name;
    std::optional<uint64_t> number;
  } cases[] = {
      {"brenvik00000001.bin", 1},
      {"brenvik00000007.bin", 7},
      {"brenvik99999999.bin", 99999999},
      {"brenvik100000000.bin", 100000000},  // past eight digits the number is written in full
      {"brenvik00000000.bin", std::nullopt},
      {"brenvik7.bin", std::nullopt},  // not the name the log would use for 7
      {"brenvik000000007.bin", std::nullopt},
      {"brenvik0000000a.bin", std::nullopt},
      {"brenvik-0000001.bin", std::nullopt},
      {"brenvik+0000001.bin", std::nullopt},
      {"brenvik00000001.bin.tmp", std::nullopt},
      {"Brenvik00000001.bin", std::nullopt},
      {"brenvik.bin", std::nullopt},
      {"brenvik99999999999999999999999.bin", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFileName(c.name), c.number) << c.name;
}

TEST(BinlogFormatTest, EncodesLittleEndianHeaderAndLowTimestampBits) {
  // Bit 32 is set so that the header must drop it: only 0x01020304 fits the four timestamp bytes.
  BinlogEvent event{(int64_t{1} << 32) + 0x01020304, BinlogEventType::kRotate, 0xA0B0C0D0, "ab"};
  std::string out = "x";  // appends after what is there
  AppendEncodedEvent(event, &out);
  // The length, 1 + 16 + 2 = 19, is explicit because the bytes contain zeros that would end a C
  // string. "ab" is a separate literal since \x00ab would be read as one hex escape.
  const std::string expected(
      "x"
      "\x04\x03\x02\x01"
      "\x01\x00\x00\x00"
      "\xD0\xC0\xB0\xA0"
      "\x02\x00\x00\x00"
      "ab",
      19);
  EXPECT_EQ(out, expected);
  EventHeader h = DecodeEventHeader(std::string_view(out).substr(1));
  EXPECT_EQ(h.timestamp, 0x01020304u);
  EXPECT_EQ(h.type, 1u);
  EXPECT_EQ(h.server_id, 0xA0B0C0D0u);
  EXPECT_EQ(h.payload_length, 2u);

  std::string empty;
  AppendEncodedEvent(BinlogEvent{5, BinlogEventType::kQuery, 1, ""}, &empty);
  EXPECT_EQ(empty.size(), kEventHeaderSize);
  EXPECT_EQ(kFormatDescriptionPayload.size(), 23u);
}

TEST(RecentEventsTest, KeepsTheNewestWithinCountAndBytes) {
  RecentEvents recent(3, 100);
  // Timestamps 0 to 4 go in and the count limit of 3 leaves 2, 3 and 4.
  for (int i = 0; i < 5; ++i) recent.Add(BinlogEvent{i, BinlogEventType::kQuery, 1, "q"});
  ASSERT_EQ(recent.count(), 3u);
  EXPECT_EQ(recent.events().front().timestamp, 2);
  EXPECT_EQ(recent.bytes(), 3 * (kEventHeaderSize + 1));

  recent.Add(BinlogEvent{5, BinlogEventType::kQuery, 1, std::string(60, 'x')});
  ASSERT_EQ(recent.count(), 2u);  // 17 + 76 fits, 17 + 17 + 76 does not
  EXPECT_EQ(recent.events().back().timestamp, 5);
  EXPECT_LE(recent.bytes(), 100u);

  // At 16 + 200 = 216 bytes the event alone exceeds the limit of 100, so the older ones are
  // dropped and it is not kept either.
  recent.Add(BinlogEvent{6, BinlogEventType::kQuery, 1, std::string(200, 'x')});
  EXPECT_EQ(recent.count(), 0u);
  EXPECT_EQ(recent.bytes(), 0u);
}

}  // namespace
}  // namespace brenvik::binlog
