/*
 * Turns the text of a decimal number into the fixed-scale text of DECIMAL(precision, scale),
 * working on digit characters so that no binary rounding enters. The mantissa's digits and the
 * place of the point are gathered first, and an exponent then merely moves the point. Rounding,
 * the range check and the writing of the result follow in that order.
 */
#include "types/decimal_text.h"

#include <cstdint>

namespace brenvik::types {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Adds one unit in the last place of the decimal digits `d`; "99" gives "100".
void Increment(std::string& d) {
  for (size_t i = d.size(); i-- > 0;) {
    if (d[i] != '9') {
      ++d[i];
      return;
    }
    d[i] = '0';
  }
  d.insert(d.begin(), '1');
}

}  // namespace

DecimalFit FitDecimal(std::string_view number, int precision, int scale, std::string* out) {
  size_t i = 0;
  bool negative = false;
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
  std::string digits;  // the mantissa's digits without the point
  int64_t point = 0;   // how many of them stand before the point
  bool seen_point = false;
  for (; i < number.size() && (IsDigit(number[i]) || (number[i] == '.' && !seen_point)); ++i) {
    if (number[i] == '.') {
      seen_point = true;
      continue;
    }
    digits.push_back(number[i]);
    if (!seen_point) ++point;
  }
  if (digits.empty()) return DecimalFit::kNotANumber;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
      exp_negative = number[i++] == '-';
    }
    int64_t exponent = 0;
    size_t exp_digits = 0;
    for (; i < number.size() && IsDigit(number[i]); ++i, ++exp_digits) {
      // The value stops growing once it reaches 100000, so a long exponent cannot overflow, while
      // the loop still consumes its digits.
      if (exponent < 100000) exponent = exponent * 10 + (number[i] - '0');
    }
    if (exp_digits == 0) return DecimalFit::kNotANumber;
    point += exp_negative ? -exponent : exponent;
  }
  if (i != number.size()) return DecimalFit::kNotANumber;
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  // Zero ignores its exponent; otherwise 0e500 could fail the range test below.
  if (zero) point = 1;
  // Too many integer digits whatever the rounding: a cheap early answer
  // that also bounds the strings below.
  if (point > static_cast<int64_t>(digits.size()) + precision + 1 && point > precision + 1) {
    return DecimalFit::kOutOfRange;
  }
  std::string whole, fraction;
  if (point <= 0) {
    whole = "0";
    if (-point > scale + 1) {
      fraction.clear();  // rounds to zero at any scale
    } else {
      fraction = std::string(static_cast<size_t>(-point), '0') + digits;
    }
  } else if (point >= static_cast<int64_t>(digits.size())) {
    whole = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    whole = digits.substr(0, static_cast<size_t>(point));
    fraction = digits.substr(static_cast<size_t>(point));
  }
  const auto keep = static_cast<size_t>(scale);
  if (fraction.size() > keep) {
    // The sign is kept apart, so the first dropped digit alone decides rounding half away from
    // zero.
    const bool up = fraction[keep] >= '5';
    fraction.resize(keep);
    if (up) {
      // Whole and fraction are joined so that a carry can cross the point: 9.996 at scale 2 gives
      // 999, then 1000, split again into 10 and 00.
      std::string all = whole + fraction;
      Increment(all);
      whole = all.substr(0, all.size() - keep);
      fraction = all.substr(all.size() - keep);
    }
  }
  fraction.resize(keep, '0');
  size_t lead = whole.find_first_not_of('0');
  whole = lead == std::string::npos ? "0" : whole.substr(lead);
  // Tested after rounding, since a carry can add a digit: 99.995 does not fit DECIMAL(4,2). A lone
  // 0 takes up no integer digit, so 0.50 fits DECIMAL(2,2).
  if (whole != "0" && static_cast<int64_t>(whole.size()) > precision - scale) {
    return DecimalFit::kOutOfRange;
  }
  const bool is_zero = whole == "0" && fraction.find_first_not_of('0') == std::string::npos;
  // Reached only on success; with the other results `out` keeps its content.
  out->clear();
  if (negative && !is_zero) out->push_back('-');
  *out += whole;
  if (keep > 0) {
    out->push_back('.');
    *out += fraction;
  }
  return DecimalFit::kOk;
}

}  // namespace brenvik::types
