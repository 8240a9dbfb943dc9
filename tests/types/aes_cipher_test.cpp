// AES-128-ECB with PKCS#7 padding and key folding, as hexadecimal text.

#include "types/aes_cipher.h"

#include <gtest/gtest.h>

#include <cctype>

#include "types/hex.h"

namespace brenvik::types {
namespace {

std::string Bytes(std::string_view hex) { return *FromHex(hex); }

TEST(AesCipherTest, MatchesTheStandardBlockCipher) {
  // FIPS-197 appendix C.1: one block; PKCS#7 then adds a whole block of 0x10.
  std::string key = Bytes("000102030405060708090a0b0c0d0e0f");
  std::string plain = Bytes("00112233445566778899aabbccddeeff");
  auto hex = AesEncrypt(plain, key, "unused");
  ASSERT_TRUE(hex.has_value());
  ASSERT_TRUE(hex->has_value());
  EXPECT_EQ((*hex)->size(), 64u);
  EXPECT_EQ((*hex)->substr(0, 32), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(**AesDecrypt(**hex, key, "unused"), plain);
}

TEST(AesCipherTest, KeyFolding) {
  EXPECT_EQ(FoldAesKey(""), std::string(16, '\0'));
  EXPECT_EQ(FoldAesKey("abc"), std::string("abc") + std::string(13, '\0'));
  std::string long_key = std::string(16, 'a') + "b";
  std::string folded(16, 'a');
  folded[0] = static_cast<char>('a' ^ 'b');
  EXPECT_EQ(FoldAesKey(long_key), folded);
  // Keys that fold alike encrypt alike.
  std::string k1 = std::string(16, 'k') + "xy";
  std::string k2 = FoldAesKey(k1);
  EXPECT_EQ(**AesEncrypt("data", k1, ""), **AesEncrypt("data", k2, ""));
}

TEST(AesCipherTest, RoundTripsAndDefaultKey) {
  for (std::string plain :
       {std::string(), std::string("abc"), std::string(16, 'x'), std::string("\0\xff binary", 9)}) {
    auto hex = AesEncrypt(plain, "secret", "");
    ASSERT_TRUE(hex.has_value() && hex->has_value());
    EXPECT_EQ((*hex)->size() % 32, 0u);
    EXPECT_GT((*hex)->size(), 0u);
    EXPECT_EQ(**AesDecrypt(**hex, "secret", ""), plain);
  }
  // An empty key takes the default one; no key at all gives nothing.
  EXPECT_EQ(**AesEncrypt("abc", "", "quill_morph"), **AesEncrypt("abc", "quill_morph", ""));
  EXPECT_EQ(*AesEncrypt("abc", "", ""), std::nullopt);
  EXPECT_EQ(*AesDecrypt(**AesEncrypt("abc", "k", ""), "", ""), std::nullopt);
}

TEST(AesCipherTest, BadInputOrWrongKeyGivesNothing) {
  std::string hex = **AesEncrypt("attack at dawn", "right key", "");
  EXPECT_EQ(**AesDecrypt(hex, "right key", ""), "attack at dawn");
  // Upper-case digits decode too.
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(**AesDecrypt(upper, "right key", ""), "attack at dawn");
  EXPECT_EQ(*AesDecrypt(hex, "wrong key", ""), std::nullopt);
  for (const char* bad : {"xyz", "", "abc", "00", "0011223344556677"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(*AesDecrypt(bad, "k", ""), std::nullopt);
  }
}

}  // namespace
}  // namespace brenvik::types
