/*
 * Compiles a LIKE pattern into tokens, picks a cheaper shape where the tokens allow one, and
 * matches texts against the result. Compile calls ChooseShape last, and Matches switches on the
 * shape it chose, leaving the rest to MatchGeneral. The simple shapes need just literal_ or
 * length_, while the general matcher walks the tokens. Wildcards advance through a text by
 * Utf8CharLength, so they count characters and not bytes.
 */
#include "sql/expr/like_pattern.h"

namespace brenvik::sql::expr {

size_t Utf8CharLength(std::string_view text, size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  size_t n = 1;
  if (lead >= 0xF0 && lead <= 0xF7) {
    n = 4;
  } else if (lead >= 0xE0) {
    n = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC0) {
    n = 2;
  }
  // Only continuation bytes that are present count: E2 82 at the end of the text gives 2, and E2
  // followed by "a" gives 1. The result is at least 1, so callers' loops move forward.
  size_t k = 1;
  while (k < n && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) {
    ++k;
  }
  return k;
}

LikePattern LikePattern::Compile(std::string_view pattern, std::string_view escape) {
  LikePattern p;
  // Extends the literal at the end of the list or starts one, so "a\%b" becomes a single literal
  // "a%b" and gets the exact shape.
  auto literal = [&p]() -> std::string& {
    if (p.tokens_.empty() || p.tokens_.back().kind != TokenKind::kLiteral) {
      p.tokens_.push_back(Token{TokenKind::kLiteral, {}});
    }
    return p.tokens_.back().text;
  };
  size_t i = 0;
  while (i < pattern.size()) {
    // The escape is tested before the wildcards, so it also works when it is itself "%" or "_".
    if (!escape.empty() && pattern.substr(i).starts_with(escape)) {
      i += escape.size();
      if (i == pattern.size()) {
        literal().append(escape);
        break;
      }
      size_t n = Utf8CharLength(pattern, i);
      literal().append(pattern.substr(i, n));
      i += n;
      continue;
    }
    char c = pattern[i];
    if (c == '%') {
      // A run of "%" collapses into one token, so "a%%" still gets the prefix shape.
      if (p.tokens_.empty() || p.tokens_.back().kind != TokenKind::kMany) {
        p.tokens_.push_back(Token{TokenKind::kMany, {}});
      }
      ++i;
    } else if (c == '_') {
      p.tokens_.push_back(Token{TokenKind::kOne, {}});
      ++i;
    } else {
      size_t n = Utf8CharLength(pattern, i);
      literal().append(pattern.substr(i, n));
      i += n;
    }
  }
  p.ChooseShape();
  return p;
}

void LikePattern::ChooseShape() {
  auto kind = [this](size_t k) { return tokens_[k].kind; };
  const size_t n = tokens_.size();
  shape_ = Shape::kGeneral;
  if (n == 0 || (n == 1 && kind(0) == TokenKind::kLiteral)) {
    shape_ = Shape::kExact;
  } else if (n == 1 && kind(0) == TokenKind::kMany) {
    shape_ = Shape::kPrefix;  // with an empty prefix: every text
  } else if (n == 2 && kind(0) == TokenKind::kLiteral && kind(1) == TokenKind::kMany) {
    shape_ = Shape::kPrefix;
  } else if (n == 2 && kind(0) == TokenKind::kMany && kind(1) == TokenKind::kLiteral) {
    shape_ = Shape::kSuffix;
  } else if (n == 3 && kind(0) == TokenKind::kMany && kind(1) == TokenKind::kLiteral &&
             kind(2) == TokenKind::kMany) {
    shape_ = Shape::kContains;
  } else {
    bool all_one = true;
    for (const Token& t : tokens_) all_one = all_one && t.kind == TokenKind::kOne;
    if (all_one) {
      shape_ = Shape::kLength;
      length_ = n;
    }
  }
  if (shape_ == Shape::kGeneral || shape_ == Shape::kLength) return;
  for (const Token& t : tokens_) {
    if (t.kind == TokenKind::kLiteral) literal_ = t.text;
  }
  tokens_.clear();
}

bool LikePattern::Matches(std::string_view text) const {
  switch (shape_) {
    case Shape::kExact:
      return text == literal_;
    case Shape::kPrefix:
      return text.starts_with(literal_);
    case Shape::kSuffix:
      return text.ends_with(literal_);
    case Shape::kContains:
      return text.find(literal_) != std::string_view::npos;
    case Shape::kLength: {
      size_t chars = 0;
      // Counting stops one character past length_, which is enough to tell that the text is too
      // long.
      for (size_t i = 0; i < text.size() && chars <= length_; ++chars) {
        i += Utf8CharLength(text, i);
      }
      return chars == length_;
    }
    case Shape::kGeneral:
      return MatchGeneral(text);
  }
  return false;
}

// Greedy matching that remembers the last "%": on a mismatch it lets that
// "%" swallow one more character and retries from just after it. Literal
// runs match as a whole, which is the same as matching them byte by byte.
bool LikePattern::MatchGeneral(std::string_view text) const {
  const size_t n = tokens_.size();
  size_t ti = 0, pi = 0;
  // star_pi equal to n means that no "%" has been met yet.
  size_t star_pi = n, star_ti = 0;
  while (ti < text.size()) {
    if (pi < n && tokens_[pi].kind == TokenKind::kLiteral &&
        text.substr(ti).starts_with(tokens_[pi].text)) {
      ti += tokens_[pi].text.size();
      ++pi;
    } else if (pi < n && tokens_[pi].kind == TokenKind::kOne) {
      ti += Utf8CharLength(text, ti);
      ++pi;
    } else if (pi < n && tokens_[pi].kind == TokenKind::kMany) {
      star_pi = pi++;
      star_ti = ti;
    } else if (star_pi < n) {
      // For "a%bc_" and "abbcd", "bc" fails at offset 1, the "%" takes one "b", and the retry at
      // offset 2 succeeds.
      star_ti += Utf8CharLength(text, star_ti);
      ti = star_ti;
      pi = star_pi + 1;
    } else {
      return false;
    }
  }
  while (pi < n && tokens_[pi].kind == TokenKind::kMany) ++pi;
  return pi == n;
}

}  // namespace brenvik::sql::expr
