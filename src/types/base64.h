#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::types {

// Base64 of `bytes`: the standard alphabet, padded with "=" to a multiple of
// four characters.
std::string Base64(std::string_view bytes);

// The bytes whose standard, padded Base64 is `text`; nullopt when `text` is
// not that: a length that is not a multiple of four, a character outside the
// alphabet, padding anywhere but in the last one or two places, or unused
// bits that are not zero. The empty text decodes to the empty string.
std::optional<std::string> FromBase64(std::string_view text);

}  // namespace brenvik::types
