#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/ascii.h"

namespace brenvik::introspection {

// The lexical pieces the front door tells apart in SQL text before any
// parsing: plain code, string literals, quoted names and comments. The
// splitter, the routing mask and the statement tokenizer all walk text with
// this one scanner, so they agree on where a literal or a comment ends.
//
// Rules: '...' and "..." are string literals in which a backslash escapes
// the next byte and a doubled quote stands for itself; `...` is a quoted
// name in which a doubled back quote stands for itself; "#" and "-- " (two
// dashes and a blank or control character, or the end of the text) begin a
// comment to the end of the line; "/* ... */" is a comment. An executable
// comment "/*!" (or "/*M!"), with an optional version number, holds code
// when that number is not above the announced version (ReadExecutableComment):
// only its opening marker and its closing "*/" are comment. With a higher
// number the whole of it is a comment. An unterminated
// literal, name or comment runs to the end of the text.
enum class PieceKind : uint8_t {
  kCode,           // one byte of code
  kString,         // a whole string literal, quotes included
  kQuotedName,     // a whole back-quoted name, quotes included
  kComment,        // a whole comment
  kCommentMarker,  // the opening or closing marker of an executable comment
};

struct Piece {
  PieceKind kind = PieceKind::kCode;
  size_t begin = 0;
  size_t end = 0;  // one past the last byte
  // For kString and kQuotedName: whether the closing quote was found.
  bool terminated = true;
};

// Walks `text` piece by piece. Borrows `text`: it must outlive the walker.
// Not thread-safe; cheap to copy.
class SqlWalker {
 public:
  explicit SqlWalker(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  size_t pos() const { return pos_; }
  std::string_view text() const { return text_; }

  // The piece that begins at the current position. REQUIRES: !AtEnd().
  Piece Peek() const;
  // Moves past `piece` (as returned by Peek) and keeps track of executable
  // comments.
  void Skip(const Piece& piece);
  // Moves to `pos` without looking at the bytes in between (used after a
  // delimiter). REQUIRES: pos <= text().size().
  void JumpTo(size_t pos) { pos_ = pos; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool in_exec_comment_ = false;
};

// White space as the front door trims it: blank, tab, line feed, vertical
// tab, form feed and carriage return.
bool IsSpace(char c);
std::string_view TrimSpace(std::string_view s);

// ASCII upper or lower case of `s`; other bytes are kept.
using common::ToLowerAscii;
using common::ToUpperAscii;
// Whether `s` begins with `prefix`, comparing ASCII letters without regard
// to case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return common::EqualsIgnoreCase(a, b);
}

// The routing copy of one statement: upper-cased, with every string
// literal, quoted name and comment (and the markers of executable comments)
// replaced by blanks, with leading white space removed (the blanks a
// literal leaves at the end are kept, so "HELP 'x'" still reads "HELP ").
// Routing tests run on this copy so that words inside literals, names or
// comments never decide a route.
std::string MaskForRouting(std::string_view statement);

// MaskForRouting's copy up to the first kRoutingHead bytes of code (the
// blanks before them kept whole): what the routing tests read, which look
// only at a statement's leading words. A bulk INSERT's values are never
// walked for it.
inline constexpr size_t kRoutingHead = 512;
std::string MaskHeadForRouting(std::string_view statement);

// The number of "?" placeholders in `statement` outside literals, quoted
// names and comments.
uint32_t CountPlaceholders(std::string_view statement);

}  // namespace brenvik::introspection
