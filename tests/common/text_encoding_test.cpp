#include "common/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvik::common {
namespace {

TEST(TextEncodingTest, FindsTheFirstByteThatIsNoUtf8) {
  struct Case {
    std::string text;
    size_t bad;
  } cases[] = {
      {"", std::string::npos},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", std::string::npos},
      {"\xE9", 0},
      {"ab\xE9" "cd", 2},
      {"\xC3(", 0},             // a lead byte without its continuation
      {"a\xE2\x82", 1},         // cut short
      {"\xC0\xAF", 0},          // an overlong '/'
      {"\xE0\x80\x80", 0},      // an overlong NUL
      {"\xED\xA0\x80", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xF8\x80\x80\x80\x80", 0},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", std::string::npos},  // U+FFFF, U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(FirstInvalidUtf8(c.text), c.bad) << c.text;
}

TEST(TextEncodingTest, ShowsBadBytesAsErrorMessagesDo) {
  EXPECT_EQ(PrintableBytes("\xE9", 0), "\\xE9");
  EXPECT_EQ(PrintableBytes("ab\xE9" "cd", 2), "\\xE9cd");
  EXPECT_EQ(PrintableBytes("\xE9\x0A\x0D\\'\x7F", 0), "\\xE9\\x0A\\x0D\\'\\007F");
  EXPECT_EQ(PrintableBytes("\xE9\xE9\xE9\xE9\xE9\xE9", 0), "\\xE9\\xE9\\xE9\\xE9\\xE9\\xE9");
  EXPECT_EQ(PrintableBytes("\xE9\xE9\xE9\xE9\xE9\xE9\xE9", 0),
            "\\xE9\\xE9\\xE9\\xE9\\xE9\\xE9...");
}

TEST(TextEncodingTest, ConvertsLatin1BothWays) {
  // cp1252: 0x80 is the euro sign; its unassigned 0x81 is U+0081.
  EXPECT_EQ(DecodeToUtf8(ClientCharset::kLatin1, "caf\xE9 \x80\x81"),
            "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81");
  EXPECT_EQ(EncodeFromUtf8(ClientCharset::kLatin1, "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81"),
            "caf\xE9 \x80\x81");
  // Characters latin1 lacks, and bytes that are no UTF-8, become '?'.
  EXPECT_EQ(EncodeFromUtf8(ClientCharset::kLatin1, "a\xF0\x9F\x98\x80 \xC4\x80 \xE9"),
            "a? ? ?");
  // U+0080 is no latin1 character: cp1252 spends 0x80 on the euro sign.
  EXPECT_EQ(EncodeFromUtf8(ClientCharset::kLatin1, "\xC2\x80"), "?");
  // Every byte reads back as it was written.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = DecodeToUtf8(ClientCharset::kLatin1, all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(EncodeFromUtf8(ClientCharset::kLatin1, utf8), all);
}

TEST(TextEncodingTest, OtherCharacterSets) {
  // ascii keeps a byte it lacks as sent, so the column check refuses it.
  EXPECT_EQ(DecodeToUtf8(ClientCharset::kAscii, "a\xE9"), "a\xE9");
  EXPECT_EQ(EncodeFromUtf8(ClientCharset::kAscii, "caf\xC3\xA9"), "caf?");
  // utf8mb3 has no four-byte characters.
  EXPECT_EQ(EncodeFromUtf8(ClientCharset::kUtf8mb3, "\xC3\xA9\xF0\x9F\x98\x80z"), "\xC3\xA9?z");
  for (ClientCharset cs : {ClientCharset::kUtf8mb4, ClientCharset::kBinary}) {
    EXPECT_EQ(DecodeToUtf8(cs, "a\xE9"), "a\xE9");
    EXPECT_EQ(EncodeFromUtf8(cs, "\xF0\x9F\x98\x80\xE9"), "\xF0\x9F\x98\x80\xE9");
  }
}

TEST(TextEncodingTest, NamesAndCollationNumbers) {
  EXPECT_EQ(FindCharset("UTF8")->id, ClientCharset::kUtf8mb3);
  EXPECT_EQ(FindCharset("latin1")->collation_id, 8);
  EXPECT_EQ(FindCharset("bogus"), nullptr);
  EXPECT_EQ(FindCollationCharset("latin1_swedish_ci")->id, ClientCharset::kLatin1);
  EXPECT_EQ(FindCollationCharset("binary")->id, ClientCharset::kBinary);
  EXPECT_EQ(FindCollationCharset("bogus_ci"), nullptr);
  EXPECT_EQ(CharsetOfCollationId(8)->id, ClientCharset::kLatin1);
  EXPECT_EQ(CharsetOfCollationId(33)->id, ClientCharset::kUtf8mb3);
  EXPECT_EQ(CharsetOfCollationId(224)->id, ClientCharset::kUtf8mb4);
  EXPECT_EQ(CharsetOfCollationId(63)->id, ClientCharset::kBinary);
  EXPECT_EQ(CharsetOfCollationId(28), nullptr);  // gbk: not spoken here
}

}  // namespace
}  // namespace brenvik::common
