#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::sql::expr {

// A LIKE pattern, compiled once and matched against any number of texts.
// "%" stands for any run of characters and "_" for exactly one character (a
// whole UTF-8 sequence; a stray byte counts as one character), line breaks
// included. The escape character makes the character after it stand for
// itself; an escape at the very end stands for itself. Everything else
// matches itself byte for byte, so letter case counts. The whole text must
// match.
//
// Matching is linear for the common shapes (exact, prefix, suffix,
// substring, fixed length) and at worst proportional to the text length times
// the pattern length otherwise; no regular expression is built.
// Immutable after Compile; safe to share between threads.
class LikePattern {
 public:
  // `escape` is the escape character (one UTF-8 character), or empty for
  // none. The caller checks that it is at most one character.
  static LikePattern Compile(std::string_view pattern, std::string_view escape = "\\");

  bool Matches(std::string_view text) const;

 private:
  enum class Shape : uint8_t { kExact, kPrefix, kSuffix, kContains, kLength, kGeneral };
  enum class TokenKind : uint8_t { kLiteral, kOne, kMany };
  struct Token {
    TokenKind kind;
    std::string text;  // kLiteral only
  };

  void ChooseShape();
  bool MatchGeneral(std::string_view text) const;

  Shape shape_ = Shape::kExact;
  std::string literal_;  // the fixed text of the simple shapes
  size_t length_ = 0;    // kLength: the number of characters
  std::vector<Token> tokens_;
};

// The length of the UTF-8 sequence that starts at text[i] (1 for a stray
// byte), never running past the end. REQUIRES: i < text.size().
size_t Utf8CharLength(std::string_view text, size_t i);

}  // namespace brenvik::sql::expr
