#pragma once

#include <string_view>

namespace brenvik::sql::parser {

// The keyword table: a fixed list of words, built once before any statement
// is lexed and read without locks afterwards. Lookups ignore letter case.

struct KeywordInfo {
  std::string_view word;  // upper case, static storage
  // A reserved word cannot name a column, table, alias or variable unless it
  // is back-quoted.
  bool reserved;
  // A reserved word that may still name a built-in function when "(" follows
  // (LEFT(s, 2), REPLACE(...), IF(...)).
  bool callable;
};

// Returns the entry for `word` (any letter case), or nullptr when the word is
// not a keyword.
const KeywordInfo* FindKeyword(std::string_view word);

inline bool IsKeyword(std::string_view word) { return FindKeyword(word) != nullptr; }

// True when `word` is a keyword that may not be used as a bare name.
bool IsReservedWord(std::string_view word);

// True when `word` followed by "(" reads as a function call: any word that is
// not a keyword, a non-reserved keyword, or a callable reserved word.
bool IsCallableName(std::string_view word);

// Compares two words ignoring ASCII letter case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace brenvik::sql::parser
