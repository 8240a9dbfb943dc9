/*
 * Compares the payloads built for OK, ERR, EOF, prepare, column and row replies with their exact
 * bytes, so a field that moves or changes width fails here.
 */
#include "protocol/replies.h"

#include <gtest/gtest.h>

namespace brenvik::protocol {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST(RepliesTest, OkErrEofAndPrepareLayouts) {
  EXPECT_EQ(BuildOKPayload(0, 0, 0, 0, ""), Bytes({0, 0, 0, 0, 0, 0, 0}));
  // 300 affected rows become FC 2C 01, then insert id 1 in one byte, then status 2 and warnings 0
  // in two bytes each.
  EXPECT_EQ(BuildOKPayload(300, 1, 2, 0, ""), Bytes({0, 0xFC, 0x2C, 0x01, 1, 2, 0, 0, 0}));
  // The message: the rest of the packet, or a length-encoded string (also
  // when empty) once CLIENT_SESSION_TRACK is agreed.
  EXPECT_EQ(BuildOKPayload(0, 0, 2, 0, "hi"), Bytes({0, 0, 0, 2, 0, 0, 0, 'h', 'i'}));
  EXPECT_EQ(BuildOKPayload(0, 0, 2, 0, "hi", true), Bytes({0, 0, 0, 2, 0, 0, 0, 2, 'h', 'i'}));
  EXPECT_EQ(BuildOKPayload(0, 0, 2, 0, "", true), Bytes({0, 0, 0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(BuildErrPayload(1046, "3D000", "No database selected"),
            Bytes({0xFF, 0x16, 0x04, '#', '3', 'D', '0', '0', '0'}) + "No database selected");
  // An empty SQL state is sent as HY000. The code is little-endian: 1105 is 0x0451, so 51 04.
  EXPECT_EQ(BuildErrPayload(1105, "", "x"), Bytes({0xFF, 0x51, 0x04}) + "#HY000x");
  EXPECT_EQ(BuildEOFPayload(0, 0), Bytes({0xFE, 0, 0, 0, 0}));
  EXPECT_EQ(BuildStmtPrepareOKPayload(1, 0, 0, 0), Bytes({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(RepliesTest, ColumnDefinitionAndTextRow) {
  ColumnDefinition c;
  c.name = "a";
  c.column_length = 256;
  std::string out;
  AppendColumnDefinition(out, c);
  // 0x0C counts the 12 bytes after it; the column length 256 appears there as 0, 1, 0, 0.
  EXPECT_EQ(out, Bytes({3, 'd', 'e', 'f', 0, 0, 0, 1, 'a', 0, 0x0C, 46, 0, 0, 1, 0, 0, 253, 0, 0, 0,
                        0, 0}));

  std::string row;
  AppendTextRow(row, {Value{kTypeVarString, "1", false}, Value{kTypeVarString, "", true},
                      Value{kTypeVarString, "", false}});
  // NULL is the single byte 0xFB, while an empty string is a length of 0.
  EXPECT_EQ(row, Bytes({1, '1', 0xFB, 0}));
}

}  // namespace
}  // namespace brenvik::protocol
