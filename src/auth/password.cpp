/*
 * Turns passwords into two stored forms and checks logins against either one. The salted form is a
 * random salt plus SHA-256, recomputed from the plain password at verification; the native form is
 * a double SHA-1, against which a challenge response can be checked without the plain password.
 * Both are kept as lower-case hex, so the checks decode back to raw bytes before comparing. The
 * functions share no mutable state of their own; randomness comes in through the caller's source
 * or OpenSSL.
 */
#include "auth/password.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <new>
#include <optional>

namespace brenvik::auth {
namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kSha1Bytes = 20;
constexpr size_t kSha256Bytes = 32;
// 32 hex digits of salt, the colon at index 32, then 64 hex digits of digest.
constexpr size_t kHashFormLength = 2 * kSaltBytes + 1 + 2 * kSha256Bytes;  // 97
constexpr char kHexDigits[] = "0123456789abcdef";

using Sha1 = std::array<uint8_t, kSha1Bytes>;

std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first: 0x3F becomes "3f".
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0xF]);
  }
  return out;
}

// Upper-case digits give -1 like any other foreign character, so each byte string has exactly one
// accepted spelling.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes lower-case hex of exactly `out.size()` bytes.
bool Unhex(std::string_view hex, std::span<uint8_t> out) {
  // This check keeps the indexing below in range and makes a short or overlong text fail instead
  // of being partly decoded. On a later failure `out` may already be partly written.
  if (hex.size() != out.size() * 2) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexValue(hex[2 * i]);
    int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// Digest of the concatenation of `parts`. The EVP calls cannot fail for
// these built-in digests short of memory exhaustion.
template <size_t N>
std::array<uint8_t, N> Digest(const EVP_MD* md, std::initializer_list<std::span<const uint8_t>> parts) {
  // N must match the digest size of `md`: EVP_DigestFinal_ex writes that many bytes and is not
  // told the size of the buffer.
  std::array<uint8_t, N> out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  // Once `ok` is false the remaining EVP calls are skipped, so a null context is never used;
  // EVP_MD_CTX_free accepts null.
  for (auto part : parts) ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx, out.data(), nullptr) == 1;
  EVP_MD_CTX_free(ctx);
  // Short of memory, as any allocation can be: it fails the login or
  // statement that asked, as a failed allocation does, not the process.
  if (!ok) throw std::bad_alloc();
  return out;
}

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::array<uint8_t, kSha256Bytes> SaltedDigest(std::span<const uint8_t> salt, std::string_view password) {
  return Digest<kSha256Bytes>(EVP_sha256(), {salt, Bytes(password)});
}

}  // namespace

common::Status SecureRandom(std::span<uint8_t> out) {
  if (out.empty()) return common::Status::OK();
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    // The generator's per-thread state is allocated on first use: a thread
    // started when memory has run out fails here, which is no fault of the
    // source itself.
    if (ERR_GET_REASON(ERR_peek_last_error()) == ERR_R_MALLOC_FAILURE) {
      // OpenSSL's error queue belongs to the thread. An entry left here could be mistaken for the
      // failure of a later, unrelated call.
      ERR_clear_error();
      return common::Status(common::ErrorKind::kOutOfMemory, "Out of memory");
    }
    ERR_clear_error();
    return common::Status(common::ErrorKind::kInternal, "secure random source failed");
  }
  return common::Status::OK();
}

common::Result<std::string> HashPassword(std::string_view password, const RandomSource& random) {
  std::array<uint8_t, kSaltBytes> salt{};
  // An empty std::function selects the OpenSSL source. A failure returns here, before the still
  // zeroed salt can be hashed.
  RETURN_IF_ERROR(random ? random(salt) : SecureRandom(salt));
  std::string form = Hex(salt);
  form.push_back(':');
  form.append(Hex(SaltedDigest(salt, password)));
  return form;
}

bool VerifyPasswordHash(std::string_view password, std::string_view hash_form) {
  std::array<uint8_t, kSaltBytes> salt{};
  std::array<uint8_t, kSha256Bytes> stored{};
  // The length test comes first so that index 32 and the two substr calls are valid for any input.
  if (hash_form.size() != kHashFormLength || hash_form[2 * kSaltBytes] != ':') return false;
  if (!Unhex(hash_form.substr(0, 2 * kSaltBytes), salt)) return false;
  if (!Unhex(hash_form.substr(2 * kSaltBytes + 1), stored)) return false;
  auto digest = SaltedDigest(salt, password);
  // CRYPTO_memcmp takes the same time wherever the first difference lies; an ordinary comparison
  // would leak how many leading bytes match.
  return CRYPTO_memcmp(digest.data(), stored.data(), stored.size()) == 0;
}

common::Result<PasswordForms> MakePasswordForms(std::string_view password,
                                                const RandomSource& random) {
  PasswordForms forms;
  ASSIGN_OR_RETURN(forms.salted, HashPassword(password, random));
  forms.native = NativePasswordVerifier(password);
  return forms;
}

std::string EncodeStoredPassword(const PasswordForms& forms) {
  return forms.salted + ":" + forms.native;
}

common::Result<PasswordForms> DecodeStoredPassword(std::string_view text) {
  auto bad = [] {
    return common::Error(common::ErrorKind::kPasswordHashFormat,
                         "The password hash doesn't have the expected format.");
  };
  // The shortest valid text is 97 + 1 = 98 characters, with nothing after the second colon. Using
  // <= guarantees that index 97 exists.
  if (text.size() <= kHashFormLength || text[kHashFormLength] != ':') return bad();
  std::string_view salted = text.substr(0, kHashFormLength);
  std::string_view native = text.substr(kHashFormLength + 1);
  // The decoded bytes are discarded: Unhex serves purely as the format check, and the result keeps
  // the original text.
  std::array<uint8_t, kSaltBytes> salt{};
  std::array<uint8_t, kSha256Bytes> digest{};
  Sha1 verifier{};
  if (salted[2 * kSaltBytes] != ':' || !Unhex(salted.substr(0, 2 * kSaltBytes), salt) ||
      !Unhex(salted.substr(2 * kSaltBytes + 1), digest)) {
    return bad();
  }
  // Unhex into 20 bytes demands exactly 40 digits, which gives the full length of 97 + 1 + 40 =
  // 138.
  if (!native.empty() && !Unhex(native, verifier)) return bad();
  return PasswordForms{std::string(salted), std::string(native)};
}

std::string NativePasswordVerifier(std::string_view password) {
  if (password.empty()) return "";
  Sha1 stage1 = Digest<kSha1Bytes>(EVP_sha1(), {Bytes(password)});
  return Hex(Digest<kSha1Bytes>(EVP_sha1(), {stage1}));
}

bool IsNativePasswordVerifier(std::string_view verifier) {
  Sha1 ignored{};
  return verifier.empty() || Unhex(verifier, ignored);
}

bool CheckNativeResponse(std::string_view verifier, std::span<const uint8_t> challenge,
                         std::span<const uint8_t> response) {
  // Settles both empty cases before any decoding: two empties match, one empty does not.
  if (verifier.empty() || response.empty()) return verifier.empty() && response.empty();
  Sha1 stage2{};
  if (!Unhex(verifier, stage2)) return false;
  if (challenge.size() != kSha1Bytes || response.size() != kSha1Bytes) return false;
  // The client sent SHA1(password) XOR this mask. XOR undoes itself, so applying the mask again
  // yields the client's claimed SHA1(password); hashing that once more must give the stored
  // verifier.
  Sha1 mask = Digest<kSha1Bytes>(EVP_sha1(), {challenge, stage2});
  Sha1 stage1{};
  for (size_t i = 0; i < kSha1Bytes; ++i) stage1[i] = response[i] ^ mask[i];
  Sha1 candidate = Digest<kSha1Bytes>(EVP_sha1(), {stage1});
  return CRYPTO_memcmp(candidate.data(), stage2.data(), stage2.size()) == 0;
}

}  // namespace brenvik::auth
