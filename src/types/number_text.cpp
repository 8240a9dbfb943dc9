/*
 * Formats integers and doubles by appending to a caller's string. AppendDouble first settles
 * not-a-number, infinities and smaller whole numbers, then hands other values to AppendShortest,
 * which takes digits and exponent from std::to_chars and places the point itself. IntText and
 * DoubleText wrap the appending forms for callers that want a new string.
 */
#include "types/number_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace brenvik::types {
namespace {

constexpr double kWholeLimit = 1e15;

template <typename T>
void AppendInteger(T v, std::string& out) {
  // The lowest int64_t and the highest uint64_t both take 20 characters, so to_chars cannot run
  // out of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Lays out the shortest digits of `v` given by to_chars in scientific form
// ("d.ddde+XX") as fixed or exponent notation.
void AppendShortest(double v, std::string& out) {
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, end - buf);
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // std::from_chars accepts no leading '+', so it has to go first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string digits;
  digits.push_back(mantissa.front());
  if (mantissa.size() > 2) digits.append(mantissa.substr(2));
  if (negative) out.push_back('-');

  if (exponent < -5 || exponent > 14) {
    out.push_back(digits.front());
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    int mag = exponent < 0 ? -exponent : exponent;
    if (mag < 10) out.push_back('0');
    AppendInteger(mag, out);
    return;
  }
  if (exponent < 0) {
    out.append("0.");
    // The first digit stands at decimal place -exponent: 1.5e-05 gets four zeros and becomes
    // 0.000015.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits);
    return;
  }
  // 1234567.5 arrives as 1.2345675e+06; its exponent 6 means 7 digits before the point.
  size_t int_len = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= int_len) {
    out.append(digits);
    out.append(int_len - digits.size(), '0');
    return;
  }
  out.append(digits, 0, int_len);
  out.push_back('.');
  out.append(digits, int_len);
}

}  // namespace

void AppendInt(int64_t v, std::string& out) { AppendInteger(v, out); }
void AppendUint(uint64_t v, std::string& out) { AppendInteger(v, out); }

void AppendDouble(double v, std::string& out) {
  if (std::isnan(v)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(v)) {
    out.append(v > 0 ? "+Inf" : "-Inf");
    return;
  }
  // Below this limit the cast to int64_t is exact, and a negative zero comes out as 0.
  if (std::fabs(v) < kWholeLimit && v == std::trunc(v)) {
    AppendInteger(static_cast<int64_t>(v), out);
    return;
  }
  AppendShortest(v, out);
}

std::string IntText(int64_t v) {
  std::string out;
  AppendInt(v, out);
  return out;
}

std::string DoubleText(double v) {
  std::string out;
  AppendDouble(v, out);
  return out;
}

}  // namespace brenvik::types
