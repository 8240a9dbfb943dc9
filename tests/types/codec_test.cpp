// Hex, Base64 and the digests.

#include <gtest/gtest.h>

#include "types/base64.h"
#include "types/digest.h"
#include "types/hex.h"

namespace brenvik::types {
namespace {

TEST(HexTest, RoundTripAndRefusals) {
  // The explicit length of 3 matters because the first byte is NUL; built from the bare literal,
  // the string would end there and be empty.
  EXPECT_EQ(HexLower(std::string("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(FromHex("007FfF"), std::string("\x00\x7f\xff", 3));
  // Empty text is an even count of digits, so it decodes to an empty string, which is distinct
  // from the nullopt of a refusal.
  EXPECT_EQ(FromHex(""), "");
  EXPECT_EQ(FromHex("abc"), std::nullopt);
  EXPECT_EQ(FromHex("xyz0"), std::nullopt);
  EXPECT_EQ(FromHex("0g"), std::nullopt);
}

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(Base64(plain), coded);
    EXPECT_EQ(FromBase64(coded), plain);
  }
  std::string all;
  // 256 bytes are 85 groups of three and one byte over, so this run also ends in a padded group.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(FromBase64(Base64(all)), all);
}

TEST(Base64Test, InvalidTextDoesNotDecode) {
  // "Zh==" has good length and padding, but 'h' is 33, binary 100001, and its low four bits belong
  // to no byte. They must be zero, as in "Zg==".
  for (const char* bad :
       {"not base64!", "Zg", "Zg=", "Z===", "====", "Zm9v\n", "Zg==Zg==", "Zh==", "Zm9=", "Z=g="}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(FromBase64(bad), std::nullopt);
  }
}

TEST(DigestTest, KnownVectors) {
  EXPECT_EQ(*Md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(*Md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(*Sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(*Sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace brenvik::types
