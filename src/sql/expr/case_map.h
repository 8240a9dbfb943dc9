#pragma once

#include <string>
#include <string_view>

namespace brenvik::sql::expr {

// `text` with every character mapped to upper (or lower) case by the
// Unicode simple case mapping; bytes that are not valid UTF-8 are copied
// unchanged. Falls back to ASCII letters only when no UTF-8 character
// classification is available.
std::string ToUpperCase(std::string_view text);
std::string ToLowerCase(std::string_view text);

}  // namespace brenvik::sql::expr
