#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/status.h"

// Password forms of the account registry and the login check.
namespace brenvik::auth {

// Fills a buffer with bytes from a cryptographically secure source, or
// fails. Replaceable so tests can make it fail.
using RandomSource = std::function<common::Status(std::span<uint8_t>)>;

// The process's secure random source (OpenSSL). Fails with kInternal
// "secure random source failed" when it cannot deliver.
common::Status SecureRandom(std::span<uint8_t> out);

// The salted form of `password`: 16 fresh salt bytes from `random`, then
// "<salt as 32 lower-case hex>:<SHA-256(salt || password) as 64 lower-case
// hex>" (97 characters). Every call draws a new salt. Fails, with the
// source's error, when the random source fails; there is no fallback salt.
common::Result<std::string> HashPassword(std::string_view password, const RandomSource& random);

// True when `hash_form` is the salted form of `password`. Constant time in
// the digest comparison.
bool VerifyPasswordHash(std::string_view password, std::string_view hash_form);

// The native-password verifier: lower-case hex of SHA1(SHA1(password)),
// 40 characters; empty for the empty password.
std::string NativePasswordVerifier(std::string_view password);

// True when `verifier` has the form NativePasswordVerifier gives.
bool IsNativePasswordVerifier(std::string_view verifier);

// The two forms an account stores of its password: the salted form
// (HashPassword) and the native-password verifier (NativePasswordVerifier).
struct PasswordForms {
  std::string salted;
  std::string native;

  bool operator==(const PasswordForms&) const = default;
};

// Both forms of `password`, with a fresh salt from `random` (null: the
// secure source). Fails with the source's error.
common::Result<PasswordForms> MakePasswordForms(std::string_view password,
                                                const RandomSource& random);

// The stored encoding of an account's password, the text the binary log
// carries after IDENTIFIED BY PASSWORD (docs/formats/stored-password.md):
// "<salted form>:<native verifier>", 138 characters, or 98 with the empty
// verifier of the empty password.
std::string EncodeStoredPassword(const PasswordForms& forms);

// The inverse of EncodeStoredPassword. Accepts exactly that encoding (lower
// -case hex, the separators in place); anything else fails with
// kPasswordHashFormat "The password hash doesn't have the expected format.".
common::Result<PasswordForms> DecodeStoredPassword(std::string_view text);

// The protocol's native-password check of a client's auth response against
// a stored verifier and the greeting's challenge (20 bytes): the response
// must be SHA1(password) XOR SHA1(challenge || SHA1(SHA1(password))).
// An empty verifier (empty password) matches only an empty response; an
// empty response matches only an empty verifier. The digest comparison is
// constant time. False for a challenge or response of the wrong length.
bool CheckNativeResponse(std::string_view verifier, std::span<const uint8_t> challenge,
                         std::span<const uint8_t> response);

}  // namespace brenvik::auth
