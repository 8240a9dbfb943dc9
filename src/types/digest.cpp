/*
 * Hashes a byte string in one call to OpenSSL's EVP interface and returns the digest as lower-case
 * hex text, or an internal error.
 */
#include "types/digest.h"

#include <openssl/evp.h>

#include "types/hex.h"

namespace brenvik::types {
namespace {

common::Result<std::string> HexDigest(const EVP_MD* md, const char* name, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The null test comes first, so EVP_Digest runs only with a method; it returns 1 on success,
  // with the digest's byte count in `len`.
  if (md == nullptr || EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1) {
    return common::Error(common::ErrorKind::kInternal,
                         std::string("the crypto library refused the ") + name + " digest");
  }
  return HexLower(std::string_view(reinterpret_cast<const char*>(out), len));
}

}  // namespace

common::Result<std::string> Md5(std::string_view bytes) {
  return HexDigest(EVP_md5(), "MD5", bytes);
}

common::Result<std::string> Sha1(std::string_view bytes) {
  return HexDigest(EVP_sha1(), "SHA-1", bytes);
}

}  // namespace brenvik::types
