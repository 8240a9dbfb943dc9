/*
 * Finds character sets by name, collation name or collation number in one static table, and
 * converts client text to and from UTF-8. `DecodeToUtf8` and `EncodeFromUtf8` return a plain copy
 * when the text is pure ASCII or needs no change. For latin1 and ascii they run a thread's own
 * iconv descriptor over the longest stretch it can convert, settle the character it stopped at by
 * hand, and resume behind it. The utf8mb3 direction needs no iconv and walks the text with
 * `Utf8CharLength`.
 */
#include "common/text_encoding.h"

#include <fmt/format.h>
#include <iconv.h>

#include <array>
#include <cerrno>

#include "common/ascii.h"
#include "common/charset.h"

namespace brenvik::common {
namespace {

// The order matters: `FindCharset` takes entry 1 and `FindCollationCharset` entry 4 by index, and
// `CharsetOf` falls back to entry 0.
constexpr std::array<CharsetInfo, 5> kCharsets = {{
    {ClientCharset::kUtf8mb4, kCharsetName, kCollationName, kCollationId},
    {ClientCharset::kUtf8mb3, "utf8mb3", "utf8mb3_general_ci", 33},
    {ClientCharset::kLatin1, "latin1", "latin1_swedish_ci", 8},
    {ClientCharset::kAscii, "ascii", "ascii_general_ci", 11},
    {ClientCharset::kBinary, "binary", "binary", kBinaryCollationId},
}};

// iconv's names for the single-byte character sets.
const char* IconvName(ClientCharset cs) {
  return cs == ClientCharset::kLatin1 ? "CP1252" : "ASCII";
}

// One conversion descriptor per direction and thread (a descriptor keeps
// state and may not be shared); (iconv_t)-1 when the C library lacks it.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  // A copy would close the same descriptor twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of `in` as it can onto `out`: returns the bytes of
  // `in` it took; stops before the first sequence it cannot convert.
  size_t Run(std::string_view in, std::string& out) {
    // Resets the shift state, so that a call that stopped midway cannot affect this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
      const size_t old_size = out.size();
      // Sized for the worst growth of the bytes still unread: 10 left give 56. The loop asks for
      // more if iconv still runs out.
      const size_t room = left * 4 + 16;
      out.resize(old_size + room);
      char* dst = out.data() + old_size;
      size_t dst_left = room;
      const size_t r = iconv(cd_, &src, &left, &dst, &dst_left);
      // Cuts `out` back to the bytes iconv wrote, also when it stopped early.
      out.resize(old_size + (room - dst_left));
      if (r != static_cast<size_t>(-1)) break;
      // Only a full output buffer is worth another round. On an invalid or cut-off sequence `left`
      // still counts it, so the return value points the caller at it.
      if (errno != E2BIG) break;
    }
    return in.size() - left;
  }

 private:
  iconv_t cd_;
};

// Any set but latin1 gets the ascii descriptor, so callers pass only latin1 or ascii. Both are
// opened on a thread's first call.
Converter& Decoder(ClientCharset cs) {
  thread_local Converter latin1("UTF-8", IconvName(ClientCharset::kLatin1));
  thread_local Converter ascii("UTF-8", IconvName(ClientCharset::kAscii));
  return cs == ClientCharset::kLatin1 ? latin1 : ascii;
}

Converter& Encoder(ClientCharset cs) {
  thread_local Converter latin1(IconvName(ClientCharset::kLatin1), "UTF-8");
  thread_local Converter ascii(IconvName(ClientCharset::kAscii), "UTF-8");
  return cs == ClientCharset::kLatin1 ? latin1 : ascii;
}

// ISO-8859-1, whose bytes are the first 256 code points: how latin1 reads
// the five bytes cp1252 leaves unassigned (0x81 is U+0081).
Converter& Iso88591Decoder() {
  thread_local Converter c("UTF-8", "ISO-8859-1");
  return c;
}
Converter& Iso88591Encoder() {
  thread_local Converter c("ISO-8859-1", "UTF-8");
  return c;
}

// The length of the well-formed UTF-8 character at the start of `s`, or 0.
size_t Utf8CharLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked: `s` must not be empty.
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint32_t cp = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only code points past
  // U+10FFFF, so they fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Catches what the lead byte alone does not show: E0 80 80 is an overlong 0, ED A0 80 the
  // surrogate 0xD800, F4 90 80 80 is 0x110000.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether cp1252 leaves byte `b` unassigned, as iconv reads it.
bool Cp1252Unassigned(unsigned char b) {
  std::string out;
  const char byte = static_cast<char>(b);
  // Asks the decoder itself instead of keeping a list, so the answer agrees with what
  // `DecodeToUtf8` does with the byte.
  return Decoder(ClientCharset::kLatin1).Run(std::string_view(&byte, 1), out) == 0;
}

}  // namespace

const CharsetInfo* FindCharset(std::string_view name) {
  // The alias is in no table entry, so it is matched before the search.
  if (EqualsIgnoreCase(name, "utf8")) return &kCharsets[1];
  for (const CharsetInfo& c : kCharsets) {
    if (EqualsIgnoreCase(name, c.name)) return &c;
  }
  return nullptr;
}

const CharsetInfo* FindCollationCharset(std::string_view collation) {
  // Has no underscore, so the prefix rule below would miss it.
  if (EqualsIgnoreCase(collation, "binary")) return &kCharsets[4];
  const size_t underscore = collation.find('_');
  if (underscore == std::string_view::npos || underscore + 1 == collation.size()) return nullptr;
  // The part before the first underscore names the set: "latin1_swedish_ci" looks up "latin1".
  return FindCharset(collation.substr(0, underscore));
}

const CharsetInfo* CharsetOfCollationId(uint16_t id) {
  switch (id) {
    case 5: case 8: case 15: case 31: case 47: case 48: case 49: case 94:
      return &CharsetOf(ClientCharset::kLatin1);
    case 11: case 65:
      return &CharsetOf(ClientCharset::kAscii);
    case 33: case 83: case 223:
      return &CharsetOf(ClientCharset::kUtf8mb3);
    case 45: case 46: case 255:
      return &CharsetOf(ClientCharset::kUtf8mb4);
    case 63:
      return &CharsetOf(ClientCharset::kBinary);
    default:
      break;
  }
  // The Unicode collations of utf8mb3 (192-215) and utf8mb4 (224-247).
  if (id >= 192 && id <= 215) return &CharsetOf(ClientCharset::kUtf8mb3);
  if (id >= 224 && id <= 247) return &CharsetOf(ClientCharset::kUtf8mb4);
  return nullptr;
}

const CharsetInfo& CharsetOf(ClientCharset id) {
  for (const CharsetInfo& c : kCharsets) {
    if (c.id == id) return c;
  }
  return kCharsets[0];
}

bool DecodesDifferently(ClientCharset cs) {
  // utf8mb3 is missing here because its text is already valid UTF-8; only sending can meet a
  // character it lacks.
  return cs == ClientCharset::kLatin1 || cs == ClientCharset::kAscii;
}

bool EncodesDifferently(ClientCharset cs) {
  return cs == ClientCharset::kLatin1 || cs == ClientCharset::kAscii ||
         cs == ClientCharset::kUtf8mb3;
}

size_t FirstInvalidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = Utf8CharLength(text.substr(i));
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

std::string DecodeToUtf8(ClientCharset cs, std::string_view text) {
  if (!DecodesDifferently(cs) || IsAscii(text)) return std::string(text);
  Converter& decoder = Decoder(cs);
  // Without a descriptor the text passes through unconverted.
  if (!decoder.ok()) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  while (!text.empty()) {
    // For latin1 41 81 42, the first run takes 41 and stops; 81 is added below as C2 81, and the
    // next run takes 42.
    text.remove_prefix(decoder.Run(text, out));
    if (text.empty()) break;
    // A byte the character set does not assign: latin1 reads it as the
    // code point of the same number; for ascii it stays as sent.
    if (cs != ClientCharset::kLatin1 || Iso88591Decoder().Run(text.substr(0, 1), out) == 0) {
      out.push_back(text.front());
    }
    // Dropping the byte in both cases guarantees that the loop moves on.
    text.remove_prefix(1);
  }
  return out;
}

std::string EncodeFromUtf8(ClientCharset cs, std::string_view utf8) {
  if (!EncodesDifferently(cs) || IsAscii(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  if (cs == ClientCharset::kUtf8mb3) {
    // Three bytes a character at most: a four-byte one has no form.
    size_t i = 0;
    while (i < utf8.size()) {
      const size_t n = Utf8CharLength(utf8.substr(i));
      // The whole character becomes one mark: four bytes in, one '?' out.
      if (n == 4) {
        out.push_back('?');
        i += 4;
      } else {
        const size_t take = n == 0 ? 1 : n;
        out.append(utf8.substr(i, take));
        i += take;
      }
    }
    return out;
  }
  Converter& encoder = Encoder(cs);
  if (!encoder.ok()) return std::string(utf8);
  while (!utf8.empty()) {
    utf8.remove_prefix(encoder.Run(utf8, out));
    if (utf8.empty()) break;
    const size_t n = Utf8CharLength(utf8);
    // Steps over a whole character, so it yields one '?' and not one per byte; a malformed byte is
    // stepped over alone.
    const size_t take = n == 0 ? 1 : n;
    // The C1 controls latin1 keeps in cp1252's unassigned bytes.
    std::string byte;
    // U+0081 (C2 81) maps to byte 81, which cp1252 leaves free, so it is kept. U+0080 maps to byte
    // 80, which cp1252 uses for the euro sign, so it becomes '?' instead of reading back as
    // another character.
    if (cs == ClientCharset::kLatin1 && n == 2 &&
        Iso88591Encoder().Run(utf8.substr(0, 2), byte) == 2 && byte.size() == 1 &&
        Cp1252Unassigned(static_cast<unsigned char>(byte[0]))) {
      out += byte;
    } else {
      out.push_back('?');
    }
    utf8.remove_prefix(take);
  }
  return out;
}

std::string PrintableBytes(std::string_view text, size_t offset) {
  constexpr size_t kShown = 6;
  std::string out;
  // An offset at or past the end gives an empty result; `substr` would throw past the end.
  const std::string_view rest = offset < text.size() ? text.substr(offset) : std::string_view();
  for (size_t i = 0; i < rest.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c == 0x7F) {
      out += "\\007F";
    } else {
      out += fmt::format("\\x{:02X}", c);
    }
  }
  if (rest.size() > kShown) out += "...";
  return out;
}

}  // namespace brenvik::common
