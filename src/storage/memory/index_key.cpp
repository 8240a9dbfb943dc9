#include "storage/memory/index_key.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>
#include <type_traits>
#include <optional>

#include "common/ascii.h"
#include "storage/memory/value_text.h"

namespace brenvik::storage::memory {
namespace {

constexpr char kNumberTag = '\x02';
constexpr char kOtherTag = '\x03';
// Below this magnitude a double holds every integer exactly, so a value
// whose double equals a bound's equals the bound.
constexpr double kExactLimit = 9007199254740992.0;  // 2^53

void AppendEscaped(std::string_view text, std::string* out) {
  for (char c : text) {
    if (c == '\0' || c == '\x01') {
      out->push_back('\x01');
      out->push_back(static_cast<char>(c + 1));
    } else {
      out->push_back(c);
    }
  }
}

// The number a text form reads as, or nullopt (NaN included: it orders
// with nothing).
std::optional<double> NumberOf(std::string_view text) {
  if (text == "+Inf") return std::numeric_limits<double>::infinity();
  double d = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || std::isnan(d)) {
    return std::nullopt;
  }
  return d == 0 ? 0.0 : d;  // -0 and 0 are one number
}

// Whether `text` is the plain decimal form ("-12", "0"; no sign on zero,
// no leading zeros) of the integer `d`, which reads from it, below 2^53.
bool IsPlainIntegerText(std::string_view text, double d) {
  if (!(std::fabs(d) < kExactLimit) || d != std::trunc(d)) return false;
  std::array<char, 24> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<int64_t>(d));
  return ec == std::errc() && std::string_view(buf.data(), static_cast<size_t>(end - buf.data())) == text;
}

// 0x02 and the double's bits, flipped so that bytewise order is numeric order.
std::string NumberPrefix(double d) {
  uint64_t bits = std::bit_cast<uint64_t>(d);
  bits = (bits >> 63) != 0 ? ~bits : bits ^ (uint64_t{1} << 63);
  std::string out(1, kNumberTag);
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((bits >> shift) & 0xff));
  }
  return out;
}

// The escaped segment text without its end mark, for the bounds.
std::string SegmentBody(const std::string& text, KeyOrder order) {
  std::string out;
  if (order == KeyOrder::kNumber) out.push_back(kOtherTag);
  AppendEscaped(text, &out);
  return out;
}

// The value when it is an integer (not a bool) below 2^53 in magnitude,
// which a double holds exactly.
std::optional<int64_t> ExactInteger(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::optional<int64_t> {
        using T = std::decay_t<decltype(v)>;
        constexpr int64_t kLimit = int64_t{1} << 53;
        if constexpr (std::is_same_v<T, bool> || !std::is_integral_v<T>) {
          return std::nullopt;
        } else if constexpr (std::is_signed_v<T>) {
          const auto i = static_cast<int64_t>(v);
          if (i > -kLimit && i < kLimit) return i;
          return std::nullopt;
        } else {
          const auto u = static_cast<uint64_t>(v);
          if (u < static_cast<uint64_t>(kLimit)) return static_cast<int64_t>(u);
          return std::nullopt;
        }
      },
      value);
}

}  // namespace

KeyOrder KeyOrderForType(std::string_view type) {
  static constexpr std::array<std::string_view, 7> kIntegers = {
      "INT", "INTEGER", "BIGINT", "SMALLINT", "TINYINT", "MEDIUMINT", "SERIAL"};
  const std::string upper = common::ToUpperAscii(type);
  for (std::string_view t : kIntegers) {
    if (upper == t) return KeyOrder::kNumber;
  }
  return KeyOrder::kText;
}

void AppendKeySegment(const Value& value, KeyOrder order, std::string* out) {
  if (order == KeyOrder::kNumber) {
    // What the text path below makes of an integer's plain decimal text,
    // without writing the text and reading it back.
    if (std::optional<int64_t> i = ExactInteger(value)) {
      out->append(NumberPrefix(static_cast<double>(*i)));
      out->push_back('\0');
      return;
    }
  }
  const std::string text = ValueText(value);
  if (order == KeyOrder::kNumber) {
    if (std::optional<double> d = NumberOf(text)) {
      out->append(NumberPrefix(*d));
      // The plain decimal form of an integer the double holds exactly is
      // the only text of that number left out: the number says it all, so
      // an integer key stays short (most fit a string without a heap block).
      if (IsPlainIntegerText(text, *d)) {
        out->push_back('\0');
        return;
      }
    } else {
      out->push_back(kOtherTag);
    }
  }
  AppendEscaped(text, out);
  out->push_back('\0');
}

std::string LowerKeyBound(const Value& value, bool inclusive, KeyOrder order) {
  const std::string text = ValueText(value);
  if (order == KeyOrder::kNumber) {
    if (std::optional<double> d = NumberOf(text)) {
      std::string prefix = NumberPrefix(*d);
      if (inclusive || std::fabs(*d) >= kExactLimit) return prefix;
      return PrefixEnd(prefix).value_or(prefix);
    }
  }
  return SegmentBody(text, order) + (inclusive ? '\0' : '\x01');
}

std::string UpperKeyBound(const Value& value, bool inclusive, KeyOrder order) {
  const std::string text = ValueText(value);
  if (order == KeyOrder::kNumber) {
    if (std::optional<double> d = NumberOf(text)) {
      std::string prefix = NumberPrefix(*d);
      if (!inclusive && std::fabs(*d) < kExactLimit) return prefix;
      return *PrefixEnd(prefix);  // the tag byte is never 0xff
    }
  }
  return SegmentBody(text, order) + (inclusive ? '\x01' : '\0');
}

std::string FirstKeyOf(KeyOrder order) {
  return order == KeyOrder::kNumber ? std::string(1, kNumberTag) : std::string();
}

std::optional<std::string> EndKeyOf(KeyOrder order) {
  if (order == KeyOrder::kNumber) return std::string(1, kOtherTag);
  return std::nullopt;
}

std::optional<std::string> PrefixEnd(std::string_view prefix) {
  std::string out(prefix);
  while (!out.empty() && static_cast<unsigned char>(out.back()) == 0xff) out.pop_back();
  if (out.empty()) return std::nullopt;
  out.back() = static_cast<char>(static_cast<unsigned char>(out.back()) + 1);
  return out;
}

}  // namespace brenvik::storage::memory
