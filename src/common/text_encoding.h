#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The character sets a connection may speak, and the conversions between
// them and the server's own UTF-8 (common/charset.h). The server keeps and
// compares all text as UTF-8; a client that speaks another character set
// has its text converted on the way in and its results on the way out.
// Conversions go through the C library's iconv.
namespace brenvik::common {

enum class ClientCharset : uint8_t {
  kUtf8mb4,
  kUtf8mb3,  // also named utf8: UTF-8 of at most three bytes a character
  kLatin1,   // cp1252, its five unassigned bytes read as the C1 controls
  kAscii,
  kBinary,  // bytes taken and sent as they are
};

struct CharsetInfo {
  ClientCharset id;
  std::string_view name;               // as the character set variables read it
  std::string_view default_collation;  // what collation_connection reads
  uint16_t collation_id;               // the default collation's number on the wire
};

// The character set a name stands for (letter case aside; "utf8" is
// utf8mb3), or null for a name the server does not know.
const CharsetInfo* FindCharset(std::string_view name);
// The character set of a collation name ("latin1_swedish_ci", "binary"),
// or null.
const CharsetInfo* FindCollationCharset(std::string_view collation);
// The character set of a collation number, as a client's handshake sends
// it; null for a number the server does not know.
const CharsetInfo* CharsetOfCollationId(uint16_t collation_id);
const CharsetInfo& CharsetOf(ClientCharset id);

// Whether text in `cs` differs from UTF-8 anywhere (latin1, ascii): only
// then is a conversion needed on the way in.
bool DecodesDifferently(ClientCharset cs);
// Whether UTF-8 text needs converting before it is sent in `cs` (latin1,
// ascii, and utf8mb3, which has no four-byte characters).
bool EncodesDifferently(ClientCharset cs);

// The offset of the first byte of `text` that does not begin a well-formed
// UTF-8 character of at most four bytes (no overlong forms, no surrogates,
// nothing past U+10FFFF), or npos when the whole text is well formed.
size_t FirstInvalidUtf8(std::string_view text);
inline bool IsValidUtf8(std::string_view text) {
  return FirstInvalidUtf8(text) == std::string_view::npos;
}

// Text in `cs` as UTF-8. A byte that is no character of `cs` (a byte above
// 0x7F from an ascii client) is kept as it is, so that a column check
// refuses it as the bytes the client sent. utf8mb4, utf8mb3 and binary
// text is returned unchanged.
std::string DecodeToUtf8(ClientCharset cs, std::string_view text);

// UTF-8 text as `cs` writes it: a character `cs` has no byte for (and a
// byte that is not UTF-8) becomes '?'. utf8mb4 and binary text is returned
// unchanged.
std::string EncodeFromUtf8(ClientCharset cs, std::string_view utf8);

// The start of the text at `offset` as an error message shows it: at most
// six bytes, a printable ASCII byte as itself, DEL as \007F, any other as
// \xHH, and "..." when more bytes follow.
std::string PrintableBytes(std::string_view text, size_t offset);

}  // namespace brenvik::common
