#pragma once

// What a MySQL client sends for the native password method, computed
// independently of the server's code: SHA1(pw) XOR SHA1(challenge + SHA1(SHA1(pw))).

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::auth::testing {

inline std::array<uint8_t, 20> Sha1(std::string_view a, std::string_view b = {}) {
  std::array<uint8_t, 20> out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  EVP_DigestUpdate(ctx, b.data(), b.size());
  EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  EVP_MD_CTX_free(ctx);
  return out;
}

inline std::string_view View(const std::array<uint8_t, 20>& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// The client's auth response; empty for the empty password, as clients send.
inline std::string ClientScramble(std::string_view password, std::string_view challenge) {
  if (password.empty()) return "";
  auto stage1 = Sha1(password);
  auto stage2 = Sha1(View(stage1));
  auto mask = Sha1(challenge, View(stage2));
  std::string out(20, '\0');
  for (size_t i = 0; i < 20; ++i) out[i] = static_cast<char>(stage1[i] ^ mask[i]);
  return out;
}

// A greeting-style challenge: 8 varying bytes then 12 zero bytes.
inline std::string Challenge(char seed = 'a') {
  std::string c(20, '\0');
  for (int i = 0; i < 8; ++i) c[i] = static_cast<char>(seed + i);
  return c;
}

}  // namespace brenvik::auth::testing
