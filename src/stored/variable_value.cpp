#include "stored/variable_value.h"

#include "common/ascii.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

namespace brenvik::stored {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsQuote(char c) { return c == '\'' || c == '"'; }

// Splits an optional leading sign off `text`; returns true for "-".
bool TakeSign(std::string_view* text) {
  if (text->empty() || (text->front() != '+' && text->front() != '-')) return false;
  bool negative = text->front() == '-';
  text->remove_prefix(1);
  return negative;
}

std::optional<int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  bool negative = TakeSign(&digits);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  if (!negative) {
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive + 1) return std::nullopt;
  return static_cast<int64_t>(0 - magnitude);
}

// Consumes a run of digits (hexadecimal when `hex`); returns how many.
size_t TakeDigits(std::string_view* text, bool hex) {
  size_t n = 0;
  while (n < text->size() && (hex ? IsHexDigit((*text)[n]) : IsDigit((*text)[n]))) ++n;
  text->remove_prefix(n);
  return n;
}

// True when `text` is a whole mantissa (digits with an optional point, at
// least one digit), then the exponent: optional for decimal ("e"), required
// for hexadecimal ("p"), each with an optional sign and at least one digit.
bool IsFloatSyntax(std::string_view text, bool hex) {
  size_t mantissa_digits = TakeDigits(&text, hex);
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    mantissa_digits += TakeDigits(&text, hex);
  }
  if (mantissa_digits == 0) return false;
  if (text.empty()) return !hex;
  if (common::ToLowerAscii(text.front()) != (hex ? 'p' : 'e')) return false;
  text.remove_prefix(1);
  TakeSign(&text);
  return TakeDigits(&text, false) > 0 && text.empty();
}

// For a syntactically valid mantissa and exponent that from_chars found out
// of range: true when the value is too large (and not too small). The value
// is then about 10^(±300) or beyond, so the sign of a rough decimal (or
// binary) magnitude decides.
bool IsOverflow(std::string_view text, bool hex) {
  int64_t magnitude = 0;  // digits before the point, less zeros after it
  size_t i = 0;
  bool leading = true;
  bool fraction = false;
  for (; i < text.size() && common::ToLowerAscii(text[i]) != (hex ? 'p' : 'e'); ++i) {
    if (text[i] == '.') {
      fraction = true;
    } else if (leading && text[i] == '0') {
      if (fraction) --magnitude;
    } else {
      if (!fraction && magnitude < INT32_MAX) ++magnitude;
      leading = false;
    }
  }
  int64_t exponent = 0;
  if (i < text.size()) {
    std::string_view rest = text.substr(i + 1);
    bool negative = TakeSign(&rest);
    for (char c : rest) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), INT32_MAX);
    if (negative) exponent = -exponent;
  }
  return (hex ? magnitude * 4 : magnitude) + exponent > 0;
}

std::optional<double> ParseFloat(std::string_view text) {
  std::string_view body = text;
  bool negative = TakeSign(&body);
  double sign = negative ? -1.0 : 1.0;
  if (common::EqualsIgnoreCase(body, "inf") || common::EqualsIgnoreCase(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (common::EqualsIgnoreCase(body, "nan")) return std::copysign(std::nan(""), sign);
  bool hex = body.size() >= 2 && body[0] == '0' && common::ToLowerAscii(body[1]) == 'x';
  if (hex) body.remove_prefix(2);
  if (!IsFloatSyntax(body, hex)) return std::nullopt;
  double value = 0;
  auto format = hex ? std::chars_format::hex : std::chars_format::general;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, format);
  if (ec == std::errc::result_out_of_range) {
    if (IsOverflow(body, hex)) return std::nullopt;
    value = 0;  // underflow: rounds to a zero of the text's sign
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return sign * value;
}

std::optional<bool> ParseBool(std::string_view text) {
  constexpr std::array<std::string_view, 5> kTrue = {"t", "T", "TRUE", "true", "True"};
  constexpr std::array<std::string_view, 5> kFalse = {"f", "F", "FALSE", "false", "False"};
  for (std::string_view word : kTrue) {
    if (text == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (text == word) return false;
  }
  return std::nullopt;
}

}  // namespace

VariableValue NewVariableValueFromString(std::string_view text) {
  VariableValue value;
  if (text.empty()) return value;
  if (common::EqualsIgnoreCase(text, "null")) {
    value.type = VariableType::kNull;
    value.str = "NULL";
    return value;
  }
  if (IsQuote(text.front())) {
    size_t begin = text.find_first_not_of("'\"");
    size_t end = text.find_last_not_of("'\"");
    value.str = begin == std::string_view::npos ? "" : text.substr(begin, end - begin + 1);
    return value;
  }
  value.str = text;
  if (std::optional<int64_t> i = ParseInt(text)) {
    value.type = VariableType::kInt;
    value.int_value = *i;
  } else if (std::optional<double> f = ParseFloat(text)) {
    value.type = VariableType::kFloat;
    value.float_value = *f;
  } else if (std::optional<bool> b = ParseBool(text)) {
    value.type = VariableType::kBool;
    value.bool_value = *b;
  }
  return value;
}

}  // namespace brenvik::stored
