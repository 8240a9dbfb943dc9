/*
 * Encrypts and decrypts text through OpenSSL's EVP calls, with cipher text in hexadecimal outside
 * and raw bytes inside. Both directions pick a key, fold it and hand it to one shared routine that
 * runs init, update and final in that order on a fresh context. Two outcomes stay apart: an error
 * when the library or the size limit refuses, and nullopt when there is no key or the cipher text
 * does not decrypt.
 */
#include "types/aes_cipher.h"

#include <openssl/evp.h>

#include <memory>

#include "types/hex.h"

namespace brenvik::types {
namespace {

constexpr size_t kKeySize = 16;
constexpr size_t kBlockSize = 16;
// The cipher calls count bytes in an int.
constexpr size_t kMaxInput = (size_t{1} << 30);

// Lets unique_ptr free the context on every return path of RunCipher.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

common::Unexpected CryptoFailure(const char* what) {
  return common::Error(common::ErrorKind::kInternal,
                       std::string("the crypto library refused to ") + what);
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Runs one whole ECB pass. Returns nullopt when the final block fails (only
// a bad padding on decryption), an error when the library fails otherwise.
common::Result<std::optional<std::string>> RunCipher(bool encrypt, std::string_view input,
                                                     std::string_view folded_key) {
  // Must come before the cast to int below; the limit also leaves room for the added block in `len
  // + tail`.
  if (input.size() > kMaxInput) {
    return common::Error(common::ErrorKind::kInvalidArgument, "the text is too long to cipher");
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return CryptoFailure("make a cipher context");
  // ECB takes no initialization vector, hence the second nullptr. The library reads 16 key bytes
  // from the bare pointer, so `folded_key` must be that long.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, Bytes(folded_key), nullptr,
                        encrypt ? 1 : 0) != 1) {
    return CryptoFailure("set up AES-128-ECB");
  }
  // Padding adds 1 to 16 bytes: 5 bytes of input become 16, and 16 become 32.
  std::string out(input.size() + kBlockSize, '\0');
  int len = 0;
  if (EVP_CipherUpdate(ctx.get(), Bytes(out), &len, Bytes(input), static_cast<int>(input.size())) !=
      1) {
    return CryptoFailure("run AES-128-ECB");
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), Bytes(out) + len, &tail) != 1) {
    if (encrypt) return CryptoFailure("finish AES-128-ECB");
    return std::optional<std::string>();
  }
  out.resize(static_cast<size_t>(len + tail));
  return std::optional<std::string>(std::move(out));
}

std::string_view ChooseKey(std::string_view key, std::string_view default_key) {
  return key.empty() ? default_key : key;
}

}  // namespace

std::string FoldAesKey(std::string_view key) {
  std::string folded(kKeySize, '\0');
  // A key of 18 bytes XORs its bytes 16 and 17 into places 0 and 1.
  for (size_t i = 0; i < key.size(); ++i) folded[i % kKeySize] ^= key[i];
  return folded;
}

common::Result<std::optional<std::string>> AesEncrypt(std::string_view data, std::string_view key,
                                                      std::string_view default_key) {
  std::string_view chosen = ChooseKey(key, default_key);
  if (chosen.empty()) return std::optional<std::string>();
  ASSIGN_OR_RETURN(std::optional<std::string> cipher, RunCipher(true, data, FoldAesKey(chosen)));
  if (!cipher) return CryptoFailure("finish AES-128-ECB");
  return std::optional<std::string>(HexLower(*cipher));
}

common::Result<std::optional<std::string>> AesDecrypt(std::string_view hex, std::string_view key,
                                                      std::string_view default_key) {
  std::string_view chosen = ChooseKey(key, default_key);
  if (chosen.empty()) return std::optional<std::string>();
  std::optional<std::string> cipher = FromHex(hex);
  // Padding turns even an empty text into one full block, so genuine cipher text is neither empty
  // nor cut mid-block.
  if (!cipher || cipher->empty() || cipher->size() % kBlockSize != 0) {
    return std::optional<std::string>();
  }
  return RunCipher(false, *cipher, FoldAesKey(chosen));
}

}  // namespace brenvik::types
