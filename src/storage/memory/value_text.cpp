/*
 * Renders a value as text by visiting its variant and choosing a branch by the held type at
 * compile time. Numbers go through std::to_chars, which ignores the locale, into small stack
 * buffers. All output is appended, so a caller can build a longer string from several values
 * without clearing it in between.
 */
#include "storage/memory/value_text.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>

namespace brenvik::storage::memory {
namespace {

// Shortest round-trip form of a float, switching to exponent form outside
// the decimal exponents [-4, 6).
template <typename F>
void AppendFloat(F v, std::string* out) {
  char buf[64];
  // NaN is the one value that differs from itself. It and the infinities have to leave here, since
  // their text has no exponent to parse below.
  if (v != v) {
    out->append("NaN");
    return;
  }
  if (v == std::numeric_limits<F>::infinity()) {
    out->append("+Inf");
    return;
  }
  if (v == -std::numeric_limits<F>::infinity()) {
    out->append("-Inf");
    return;
  }
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));
  const size_t e = s.find('e');
  // atoi accepts the plus sign that to_chars writes: 999999 gives "9.99999e+05", exponent 5, and
  // is rewritten as "999999", while 1000000 gives "1e+06", exponent 6, and stays.
  const int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
  if (exponent < -4 || exponent >= 6) {
    // `s` points into `buf`, so it is copied out before the fixed form could overwrite it.
    out->append(s);
    return;
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out->append(buf, static_cast<size_t>(fixed.ptr - buf));
}

template <typename I>
void AppendInt(I v, std::string* out) {
  // The longest 64-bit integer text takes 20 characters, sign included.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, static_cast<size_t>(r.ptr - buf));
}

}  // namespace

void AppendValueText(const Value& value, std::string* out) {
  std::visit(
      [out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out->append("NULL");
        } else if constexpr (std::is_same_v<T, bool>) {
          // bool is tested ahead of the integral branch because it is an integral type too and
          // would print as 1 or 0 there.
          out->append(v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          AppendFloat(v, out);
        } else if constexpr (std::is_integral_v<T>) {
          AppendInt(v, out);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out->append(v);
        } else if constexpr (std::is_same_v<T, DecimalCell>) {
          out->append(v.text);
        } else {
          out->push_back('[');
          for (size_t i = 0; i < v.data.size(); ++i) {
            if (i > 0) out->push_back(' ');
            // Going through unsigned char keeps byte 0xff at 255 rather than a huge number from
            // sign extension.
            AppendInt(static_cast<unsigned>(static_cast<unsigned char>(v.data[i])), out);
          }
          out->push_back(']');
        }
      },
      value);
}

std::string ValueText(const Value& value) {
  std::string out;
  AppendValueText(value, &out);
  return out;
}

}  // namespace brenvik::storage::memory
