#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "config/config.h"

namespace brenvik::config {
namespace {

using common::Error;
using common::ErrorKind;

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest prefix of `s` that is a decimal floating-point
// number: [+-] digits [. digits] [(e|E) [+-] digits], with at least one
// mantissa digit. 0 when there is none. Hexadecimal, "inf" and "nan" are not
// numbers here.
size_t DecimalPrefix(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t exp_start = j;
    while (j < s.size() && IsDigit(s[j])) ++j;
    if (j > exp_start) i = j;
  }
  return i;
}

double Multiplier(char suffix) {
  switch (suffix) {
    case 'K': case 'k': return 1024.0;
    case 'M': case 'm': return 1048576.0;
    case 'G': case 'g': return 1073741824.0;
    default: return 1.0;
  }
}

}  // namespace

common::Result<int64_t> ParseSize(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  double multiplier = trimmed.empty() ? 1.0 : Multiplier(trimmed.back());
  std::string_view number = multiplier == 1.0 ? trimmed : trimmed.substr(0, trimmed.size() - 1);
  // The number is all there is beside the unit: "1GB" or "64 KiB" would
  // otherwise read as 1 and 64 bytes, and an empty value as no bound.
  size_t len = DecimalPrefix(number);
  if (len == 0 || len != number.size()) {
    return Error(ErrorKind::kInvalidArgument, fmt::format("invalid size format: {}", trimmed));
  }
  std::string_view digits = number.substr(0, len);
  if (digits.front() == '+') digits.remove_prefix(1);  // from_chars takes no '+'
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // 2^63 is exactly representable; every double below it converts safely.
  constexpr double kLimit = 9223372036854775808.0;
  double bytes = value * multiplier;
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(bytes) ||
      bytes >= kLimit || bytes < -kLimit) {
    return Error(ErrorKind::kInvalidArgument, fmt::format("size out of range: {}", trimmed));
  }
  return static_cast<int64_t>(std::trunc(bytes));
}

}  // namespace brenvik::config
