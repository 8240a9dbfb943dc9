#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace brenvik::types {

// The MD5 digest of `bytes` as 32 lower-case hexadecimal digits.
// Fails with kInternal only when the crypto library refuses the digest.
common::Result<std::string> Md5(std::string_view bytes);

// The SHA-1 digest of `bytes` as 40 lower-case hexadecimal digits; fails as
// Md5 does.
common::Result<std::string> Sha1(std::string_view bytes);

}  // namespace brenvik::types
