#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

// AES_ENCRYPT and AES_DECRYPT: AES-128 in ECB mode with PKCS#7 padding. The
// key is folded into 16 bytes by XOR-ing its bytes cyclically into a zeroed
// block (byte i of the key into byte i mod 16). Cipher text travels as
// lower-case hexadecimal text.
namespace brenvik::types {

// The 16-byte AES-128 key that `key` folds into.
std::string FoldAesKey(std::string_view key);

// Encrypts `data` with `key`, or with `default_key` when `key` is empty, and
// returns the cipher text as hexadecimal (always a non-empty multiple of 32
// digits). nullopt when both keys are empty. Fails with kInternal only when
// the crypto library refuses the operation.
common::Result<std::optional<std::string>> AesEncrypt(std::string_view data, std::string_view key,
                                                      std::string_view default_key);

// Decrypts the hexadecimal cipher text `hex` (digits in either case) with the
// key chosen as for AesEncrypt. nullopt when both keys are empty, when `hex`
// is not hexadecimal, when its bytes are not whole AES blocks, or when the
// padding does not check out (a wrong key almost always ends so). Fails as
// AesEncrypt does.
common::Result<std::optional<std::string>> AesDecrypt(std::string_view hex, std::string_view key,
                                                      std::string_view default_key);

}  // namespace brenvik::types
