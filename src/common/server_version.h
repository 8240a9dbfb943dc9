#pragma once

#include <cstdint>
#include <string_view>

namespace brenvik::common {

// The version the greeting announces to clients, and its number as an
// executable comment "/*!NNNNN ... */" compares against it: the comment's
// code runs when its number is not above this one.
inline constexpr std::string_view kAnnouncedVersion = "5.7.0-brenvik";
inline constexpr uint32_t kAnnouncedVersionNumber = 50700;

// How an executable comment opened at `text` ("/*!", "/*!40101", "/*M!100616")
// reads: `marker` is the length of its opening marker (0 when `text` opens
// no executable comment), `runs` whether its code runs. "/*!" takes up to
// five version digits, "/*M!" up to six; no number means it always runs.
struct ExecutableComment {
  size_t marker = 0;
  bool runs = false;
};
constexpr ExecutableComment ReadExecutableComment(std::string_view text) {
  size_t i = 0;
  size_t max_digits = 0;
  if (text.starts_with("/*!")) {
    i = 3;
    max_digits = 5;
  } else if (text.starts_with("/*M!")) {
    i = 4;
    max_digits = 6;
  } else {
    return {};
  }
  uint64_t version = 0;
  size_t digits = 0;
  while (digits < max_digits && i < text.size() && text[i] >= '0' && text[i] <= '9') {
    version = version * 10 + static_cast<uint64_t>(text[i] - '0');
    ++i;
    ++digits;
  }
  return {i, digits == 0 || version <= kAnnouncedVersionNumber};
}

}  // namespace brenvik::common
