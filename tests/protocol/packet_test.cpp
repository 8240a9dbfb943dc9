/*
 * Checks the wire primitives: length-encoded integers in both directions, and the reader's
 * handling of strings and of input that ends early. A value up to 250 is its own single byte;
 * 0xFC, 0xFD and 0xFE announce 2, 3 or 8 little-endian bytes.
 */
#include "protocol/packet.h"

#include <gtest/gtest.h>

namespace brenvik::protocol {
namespace {

// Takes ints because a value such as 0xFC would be a narrowing error in a list of signed chars.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// 251 is 0xFB, which alone marks NULL, so it already takes the two-byte form.
TEST(LengthEncodedIntTest, EncodesAtEachWidthBoundary) {
  struct Case {
    uint64_t value;
    std::string bytes;
  } cases[] = {
      {0, Bytes({0x00})},
      {250, Bytes({0xFA})},
      {251, Bytes({0xFC, 0xFB, 0x00})},
      {300, Bytes({0xFC, 0x2C, 0x01})},
      {65535, Bytes({0xFC, 0xFF, 0xFF})},
      {65536, Bytes({0xFD, 0x00, 0x00, 0x01})},
      {16777215, Bytes({0xFD, 0xFF, 0xFF, 0xFF})},
      {16777216, Bytes({0xFE, 0, 0, 0, 1, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendLengthEncodedInt(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    PayloadReader in(out);
    auto back = in.ReadLengthEncodedInt();
    ASSERT_TRUE(back.has_value()) << c.value;
    EXPECT_EQ(*back, c.value);
    EXPECT_TRUE(in.AtEnd());
  }
}

TEST(LengthEncodedIntTest, ReadsNullMarkerAndRejectsTruncation) {
  std::string null_marker = Bytes({0xFB});
  PayloadReader a(null_marker);
  EXPECT_EQ(*a.ReadLengthEncodedInt(), 0u);
  EXPECT_EQ(a.offset(), 1u);

  // Each prefix has fewer bytes than it announces: 1 of 2, 2 of 3, 3 of 8; the empty input lacks
  // even the prefix.
  for (const std::string& cut : {Bytes({0xFC, 0x01}), Bytes({0xFD, 1, 2}), Bytes({0xFE, 1, 2, 3}),
                                 std::string()}) {
    PayloadReader in(cut);
    auto v = in.ReadLengthEncodedInt();
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().kind(), common::ErrorKind::kMalformedPacket);
  }
}

TEST(PayloadReaderTest, LengthEncodedStringMayNotRunPastPayload) {
  std::string data = Bytes({0x05, 'a', 'b'});
  PayloadReader in(data);
  EXPECT_FALSE(in.ReadStringLengthEncoded().has_value());
}

TEST(PayloadReaderTest, NullTerminatedStringStopsAtNulOrEnd) {
  std::string data("ab\0cd", 5);
  PayloadReader in(data);
  // The first read also consumes the NUL, so the second starts at 'c'.
  EXPECT_EQ(in.ReadStringNull(), "ab");
  EXPECT_EQ(in.ReadStringNull(), "cd");
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(in.ReadStringNull(), "");
}

}  // namespace
}  // namespace brenvik::protocol
