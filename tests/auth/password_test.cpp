/*
 * Checks the salted password form, the native verifier and the check of a client's login response.
 * HashPassword takes its random source as an argument, so the tests run it with an empty one, a
 * counting one and a failing one. For the native method the server's verifier meets a response
 * from ClientScramble, which works out its digests with OpenSSL directly, so the expected answer
 * does not come from the code under test.
 */
#include "auth/password.h"

#include <gtest/gtest.h>

#include <set>

#include "client_scramble.h"

namespace brenvik::auth {
namespace {

using testing::Challenge;
using testing::ClientScramble;

// A view of the string's own bytes, so the string must outlive the call that reads them.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(PasswordHashTest, SaltedFormIsFreshAndVerifies) {
  std::set<std::string> forms;
  for (int i = 0; i < 3; ++i) {
    auto form = HashPassword("secret", {});
    ASSERT_TRUE(form.has_value()) << form.error().ToString();
    // 32 hex digits of salt, the colon and 64 hex digits of SHA-256 make 97.
    ASSERT_EQ(form->size(), 97u);
    EXPECT_EQ(form->at(32), ':');
    EXPECT_EQ(form->find_first_not_of("0123456789abcdef:"), std::string::npos) << *form;
    EXPECT_TRUE(VerifyPasswordHash("secret", *form));
    EXPECT_FALSE(VerifyPasswordHash("Secret", *form));
    forms.insert(*form);
  }
  EXPECT_EQ(forms.size(), 3u);  // a new salt every time
}

TEST(PasswordHashTest, KnownDigestForFixedSalt) {
  // salt 00..0f, SHA-256(salt || "abc") computed independently.
  RandomSource counting = [](std::span<uint8_t> out) {
    // Fills the span with 0, 1, 2 and so on, so the 16 salt bytes print as 00 to 0f and the whole
    // form can be compared.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i);
    return common::Status::OK();
  };
  auto form = HashPassword("abc", counting);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(*form,
            "000102030405060708090a0b0c0d0e0f:"
            "f9b234fe3638bdd7671503b81bda6e249f96aea7e0d8ca758c8f5ab13096de90");
  EXPECT_TRUE(VerifyPasswordHash("abc", *form));
}

TEST(PasswordHashTest, RandomFailureFailsWithoutFallbackSalt) {
  // Leaves the span unfilled and reports an error, which must reach the caller with its kind.
  RandomSource failing = [](std::span<uint8_t>) {
    return common::Status(common::ErrorKind::kInternal, "secure random source failed");
  };
  auto form = HashPassword("secret", failing);
  ASSERT_FALSE(form.has_value());
  EXPECT_EQ(form.error().kind(), common::ErrorKind::kInternal);
}

TEST(NativePasswordTest, VerifierForm) {
  // SHA1(SHA1("password")), a published value.
  EXPECT_EQ(NativePasswordVerifier("password"), "24e8bc4fafebcae1168ab413a8a43fab4e033c96");
  EXPECT_EQ(NativePasswordVerifier(""), "");
  EXPECT_TRUE(IsNativePasswordVerifier(""));
  EXPECT_TRUE(IsNativePasswordVerifier("24e8bc4fafebcae1168ab413a8a43fab4e033c96"));
  EXPECT_FALSE(IsNativePasswordVerifier("2485C5CBC41A358BDC2F5CA8343DA999723F9459"));
  EXPECT_FALSE(IsNativePasswordVerifier("2470c0"));
}

TEST(NativePasswordTest, ResponseCheck) {
  const std::string challenge = Challenge();
  const std::string verifier = NativePasswordVerifier("s3cret");
  const std::string good = ClientScramble("s3cret", challenge);
  std::string flipped = good;
  // One bit changes but the length stays 20, so only comparing the content can refuse it.
  flipped[5] ^= 1;
  // Challenge('b') starts with the letters b to i where the default has a to h, so a response made
  // for one must not pass for the other.
  struct Case {
    const char* name;
    std::string verifier, challenge, response;
    bool ok;
  } cases[] = {
      {"right password", verifier, challenge, good, true},
      {"wrong password", verifier, challenge, ClientScramble("s3creT", challenge), false},
      {"other challenge", verifier, Challenge('b'), good, false},
      {"one bit flipped", verifier, challenge, flipped, false},
      {"empty response, password set", verifier, challenge, "", false},
      {"short response", verifier, challenge, good.substr(0, 19), false},
      {"long response", verifier, challenge, good + "x", false},
      {"short challenge", verifier, challenge.substr(0, 8), good, false},
      {"empty password, empty response", "", challenge, "", true},
      {"empty password, any response", "", challenge, good, false},
      {"empty password, scramble of empty", "", challenge, std::string(20, '\0'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckNativeResponse(c.verifier, Bytes(c.challenge), Bytes(c.response)), c.ok)
        << c.name;
  }
}

}  // namespace
}  // namespace brenvik::auth
