#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::types {

// Two lower-case hexadecimal digits per byte of `bytes`.
std::string HexLower(std::string_view bytes);

// The bytes that `hex` spells (digits in either case, two per byte); nullopt
// when its length is odd or it holds anything but hexadecimal digits.
std::optional<std::string> FromHex(std::string_view hex);

}  // namespace brenvik::types
