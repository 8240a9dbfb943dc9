/*
 * Maps UTF-8 text to upper or lower case, one code point at a time. MapCase handles ASCII letters
 * itself and passes longer sequences through Decode, MapCodePoint and Encode in turn. The one
 * piece of shared state is the locale, created on first use and then kept for the life of the
 * process.
 */
#include "sql/expr/case_map.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace brenvik::sql::expr {
namespace {

// The process's UTF-8 character classification, made once; (locale_t)0 when
// the C library has none.
locale_t Utf8Locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Decodes the UTF-8 sequence at text[i]; returns its length, or 0 when it is
// not a valid, shortest-form sequence of a scalar value.
size_t Decode(std::string_view text, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned char lead = b(0);
  // Leads below 0xC2 are ASCII, stray continuation bytes, or C0 and C1, which could only begin an
  // overlong form. For C3 A9, n is 2, the mask 0x7F >> 2 keeps 3, and 3 << 6 | 0x29 gives U+00E9.
  size_t n = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  cp = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(k) & 0x3F);
  }
  // Indexed by sequence length, the smallest code point that needs that many bytes. It rejects E0
  // 80 80, which would spell U+0000 in three bytes.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Expects a Unicode scalar value, which MapCodePoint ensures; U+00E9 becomes C3 A9.
void Encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t MapCodePoint(char32_t cp, bool upper, locale_t loc) {
  if (loc == static_cast<locale_t>(0)) return cp;
  wint_t mapped =
      upper ? towupper_l(static_cast<wint_t>(cp), loc) : towlower_l(static_cast<wint_t>(cp), loc);
  auto m = static_cast<char32_t>(mapped);
  // A result that is no scalar value is dropped for the original character, so that Encode writes
  // valid UTF-8.
  if (m > 0x10FFFF || (m >= 0xD800 && m <= 0xDFFF)) return cp;
  return m;
}

std::string MapCase(std::string_view text, bool upper) {
  const locale_t loc = Utf8Locale();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out.push_back(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = Decode(text, i, cp);
    // Skipping a single byte lets decoding pick up again at the next valid sequence.
    if (n == 0) {
      out.push_back(c);
      ++i;
      continue;
    }
    Encode(MapCodePoint(cp, upper, loc), out);
    i += n;
  }
  return out;
}

}  // namespace

std::string ToUpperCase(std::string_view text) { return MapCase(text, true); }
std::string ToLowerCase(std::string_view text) { return MapCase(text, false); }

}  // namespace brenvik::sql::expr
