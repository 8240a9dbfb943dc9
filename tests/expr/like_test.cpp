// LIKE patterns: shapes, escapes, UTF-8 characters, and a cross-check of
// the matcher against a plain recursive one.

#include <gtest/gtest.h>

#include <random>

#include "expr/expr_test_util.h"
#include "sql/expr/like_pattern.h"

namespace brenvik::sql::expr {
namespace {

// Checks LIKE at two levels: the compiled matcher directly, and whole expressions passed through
// the parser and evaluator. Fixed tables pin down wildcards, escapes and character handling, and
// random short inputs are compared with a simple recursive matcher. The expression tests then add
// what the evaluator contributes: turning operands into text, validating ESCAPE and reading
// patterns from a row.
struct LikeCase {
  std::string pattern;
  std::string text;
  bool match;
};

// "_" takes one UTF-8 character, so the two bytes of "é" need one "_", and an invalid byte such as
// \xff counts as one character. Wildcards also match a newline.
TEST(LikePatternTest, DefaultEscape) {
  // Backslash is the default escape, written doubled in these C++ literals. Before an ordinary
  // character it is dropped, and at the end of the pattern it stands for itself. The pattern %\%%
  // means anything, a literal percent sign, then anything.
  const LikeCase cases[] = {
      {"a%", "abc", true},
      {"%c", "abc", true},
      {"___", "abc", true},
      {"__", "abc", false},
      {"____", "abc", false},
      {"a", "a", true},
      {"a", "ab", false},
      {"a%", "ABC", false},
      {"a%b", "a\nb", true},
      {"a_b", "a\nb", true},
      {"%", "", true},
      {"", "", true},
      {"", "a", false},
      {"_", "é", true},
      {"__", "é", false},
      {"_", "\xff", true},
      {"%b%", "abc", true},
      {"%x%", "abc", false},
      {"a%c%e", "abcde", true},
      {"a%c%e", "abcdef", false},
      {"%a%a%a%", "aaa", true},
      {"%a%a%a%", "aa", false},
      {"a_c", "abc", true},
      {"a_c", "ac", false},
      {"%%%", "x", true},
      {"_%_", "ab", true},
      {"_%_", "a", false},
      {".*+?[](){}|^$", ".*+?[](){}|^$", true},
      {"a.c", "abc", false},
      {"a\\%", "a%", true},
      {"a\\%", "ab", false},
      {"a\\_c", "a_c", true},
      {"a\\_c", "abc", false},
      {"a\\\\", "a\\", true},
      {"100\\%", "100%", true},
      {"a\\", "a\\", true},
      {"\\a", "a", true},
      {"%\\%%", "50% off", true},
      {"%\\%%", "50 off", false},
      {"x%y_z", "xyz", false},
      {"x%y_z", "xabyQz", true},
  };
  for (const LikeCase& c : cases) {
    SCOPED_TRACE(c.pattern + " / " + c.text);
    EXPECT_EQ(LikePattern::Compile(c.pattern).Matches(c.text), c.match);
  }
}

TEST(LikePatternTest, OtherOrNoEscape) {
  EXPECT_TRUE(LikePattern::Compile("a|%b", "|").Matches("a%b"));
  EXPECT_FALSE(LikePattern::Compile("a|%b", "|").Matches("axb"));
  EXPECT_TRUE(LikePattern::Compile("a\\%", "|").Matches("a\\xyz"));
  EXPECT_TRUE(LikePattern::Compile("a\\%", "").Matches("a\\"));
  // The escape is a whole character, not a byte: the first é makes the second literal, and the %
  // stays a wildcard.
  EXPECT_TRUE(LikePattern::Compile("éé%", "é").Matches("éx"));
  EXPECT_TRUE(LikePattern::Compile("é%", "é").Matches("%"));
  EXPECT_FALSE(LikePattern::Compile("é%", "é").Matches("%x"));
}

TEST(LikePatternTest, ManyWildcardsOverALongTextStayFast) {
  // There is no time limit to check; a matcher that retried every placement of the six a's before
  // the missing b would simply not finish in reasonable time.
  std::string text(20000, 'a');
  EXPECT_FALSE(LikePattern::Compile("%a%a%a%a%a%a%b").Matches(text));
  EXPECT_TRUE(LikePattern::Compile("%a%a%a%a%a%a%").Matches(text));
  EXPECT_FALSE(LikePattern::Compile("%_b").Matches(text));
}

// Plain recursive matcher over single bytes ("%", "_", no escape).
bool Reference(std::string_view p, std::string_view t) {
  if (p.empty()) return t.empty();
  // A "%" either matches nothing and is dropped, or takes one byte and stays. For "%b" on "ab",
  // dropping it fails, taking "a" leaves "%b" on "b", and dropping it then succeeds. The emptiness
  // test ends the recursion.
  if (p[0] == '%') return Reference(p.substr(1), t) || (!t.empty() && Reference(p, t.substr(1)));
  // Has to follow the "%" case, because "%" can still match an empty text.
  if (t.empty()) return false;
  return (p[0] == '_' || p[0] == t[0]) && Reference(p.substr(1), t.substr(1));
}

TEST(LikePatternTest, AgreesWithAReferenceMatcher) {
  // A fixed seed repeats the same inputs on each run, so a mismatch can be reproduced.
  std::mt19937 rng(11);
  const char pattern_chars[] = "ab%_";
  for (int i = 0; i < 20000; ++i) {
    std::string p, t;
    // At most six pattern characters and seven text characters keep the exponential reference
    // cheap. With ASCII alone, its byte-wise "_" agrees with the character-wise one.
    for (int k = rng() % 7; k > 0; --k) p.push_back(pattern_chars[rng() % 4]);
    for (int k = rng() % 8; k > 0; --k) t.push_back("ab"[rng() % 2]);
    ASSERT_EQ(LikePattern::Compile(p, "").Matches(t), Reference(p, t)) << p << " / " << t;
  }
}

// Numbers and TRUE are matched as their text, "15" or "1". An ESCAPE of two characters or NULL is
// an error, not a failed match.
TEST(LikeExprTest, ThroughTheEvaluator) {
  const std::pair<const char*, const char*> cases[] = {
      {"'abc' LIKE 'a%'", "bool:1"},
      {"'abc' NOT LIKE 'a%'", "bool:0"},
      {"'ABC' LIKE 'a%'", "bool:0"},
      {"'a%b' LIKE 'a|%b' ESCAPE '|'", "bool:1"},
      {"'axb' LIKE 'a|%b' ESCAPE '|'", "bool:0"},
      {"'a\\\\x' LIKE 'a\\\\%' ESCAPE ''", "bool:1"},
      {"15 LIKE '1%'", "bool:1"},
      {"1.5 LIKE '1.5'", "bool:1"},
      {"TRUE LIKE '1'", "bool:1"},
      {"'a' LIKE 'a' ESCAPE 'ab'", "error wrong parameter count: Incorrect arguments to ESCAPE"},
      {"'a' LIKE 'a' ESCAPE NULL", "error wrong parameter count: Incorrect arguments to ESCAPE"},
      {"CONCAT('a', 'b') LIKE CONCAT('a', '%')", "bool:1"},
  };
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(testing::EvalNoRow(expr), want);
  }
}

TEST(LikeExprTest, PatternsFromTheRow) {
  using storage::persistence::Value;
  Scope scope;
  scope.AddSource("d", "t", "", {"name", "pat", "esc"});
  // Without an escape, "!" in the pattern is an ordinary character that "50% off" lacks. With
  // ESCAPE '!' the pattern asks for a literal percent sign.
  std::vector<Value> row = {std::string("50% off"), std::string("%!%%"), std::string("!")};
  RowView view{std::span<const Value>(row)};
  EvalContext ctx;
  EXPECT_EQ(testing::EvalOver("name LIKE pat", scope, view, ctx), "bool:0");
  EXPECT_EQ(testing::EvalOver("name LIKE pat ESCAPE '!'", scope, view, ctx), "bool:1");
  EXPECT_EQ(testing::EvalOver("'50 off' LIKE pat ESCAPE '!'", scope, view, ctx), "bool:0");
  // Refused although the cell holds a single character: a column cannot supply the escape.
  EXPECT_EQ(testing::EvalOver("name LIKE 'x' ESCAPE esc", scope, view, ctx),
            "error wrong parameter count: Incorrect arguments to ESCAPE");
}

}  // namespace
}  // namespace brenvik::sql::expr
