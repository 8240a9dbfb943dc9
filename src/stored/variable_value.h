#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brenvik::stored {

enum class VariableType : uint8_t {
  kString = 0,
  kInt = 1,
  kFloat = 2,
  kBool = 3,
  kNull = 4,
  // An exact decimal; `str` holds its canonical text ("-1.50").
  kDecimal = 5,
};

// One typed variable value. Only the field that belongs to `type` is
// meaningful; `str` holds the text the value was made from.
struct VariableValue {
  VariableType type = VariableType::kString;
  std::string str;
  int64_t int_value = 0;
  double float_value = 0;
  bool bool_value = false;

  friend bool operator==(const VariableValue&, const VariableValue&) = default;
};

// Types `text` by the first rule that applies:
//  1. empty: a string, `str` "";
//  2. "null" in any letter case: null, `str` "NULL";
//  3. first character a single or double quote: a string whose `str` is the
//     text without every leading and trailing single and double quote;
//  4. a decimal integer that fits 64 bits, optional sign: an integer;
//  5. a float within the 64-bit range (decimal with optional fraction and
//     exponent, hexadecimal with a binary "p" exponent, inf, infinity or nan
//     in any letter case; each with an optional sign): a float. An integer
//     too large for 64 bits lands here; a value too small rounds to zero;
//  6. t, T, TRUE, true, True (true) or f, F, FALSE, false, False (false): a
//     boolean;
//  7. anything else: a string.
// In rules 4 to 7 `str` is the whole text. Never fails.
VariableValue NewVariableValueFromString(std::string_view text);

}  // namespace brenvik::stored
