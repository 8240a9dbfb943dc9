// Three-valued logic, comparisons, IN, BETWEEN, IS, truth values, short
// circuits and evaluation errors.

#include <gtest/gtest.h>

#include "expr/expr_test_util.h"

namespace brenvik::sql::expr {
namespace {

using testing::EvalNoRow;

// Pins down how operators treat NULL, mixed operand types, truth values and errors. Most rows are
// constant expressions run through ExpectAll; conditions use EvalTruth instead, which keeps
// unknown apart from false. The later tests bind stored values as a row, so that long IN lists can
// be checked against an equivalent chain of equalities and deep trees are evaluated over a column.
struct Case {
  const char* expr;
  const char* want;
};

// The evaluator returns a std::string, so comparing it with the const char* checks the characters,
// not the pointers.
void ExpectAll(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(EvalNoRow(c.expr), c.want);
  }
}

// IN behaves as an OR of equalities: 2 IN (1, NULL) is false OR unknown, hence NULL, while a real
// match still gives true. BETWEEN behaves as two comparisons joined by AND: for 5 BETWEEN NULL AND
// 3 the upper bound is already false, so the result is false and NOT BETWEEN is true.
TEST(OperatorsTest, NullFollowsThreeValuedLogic) {
  ExpectAll({
      {"NULL = NULL", "NULL"},
      {"NULL <> 1", "NULL"},
      {"NULL < 1", "NULL"},
      {"1 >= NULL", "NULL"},
      {"NOT NULL", "NULL"},
      {"FALSE AND NULL", "bool:0"},
      {"NULL AND FALSE", "bool:0"},
      {"TRUE AND NULL", "NULL"},
      {"NULL AND NULL", "NULL"},
      {"TRUE OR NULL", "bool:1"},
      {"NULL OR TRUE", "bool:1"},
      {"NULL OR FALSE", "NULL"},
      {"NOT (NULL OR FALSE)", "NULL"},
      {"NULL + 1", "NULL"},
      {"-NULL", "NULL"},
      {"2 NOT IN (1, NULL)", "NULL"},
      {"2 IN (1, NULL)", "NULL"},
      {"3 IN (1, NULL, 3)", "bool:1"},
      {"NULL IN (NULL)", "NULL"},
      {"NULL IN (1, 2)", "NULL"},
      {"2 NOT IN (1, 3)", "bool:1"},
      {"NULL LIKE 'x'", "NULL"},
      {"NULL NOT LIKE 'x'", "NULL"},
      {"'x' LIKE NULL", "NULL"},
      {"NULL BETWEEN 1 AND 2", "NULL"},
      {"NULL NOT BETWEEN 1 AND 2", "NULL"},
      {"2 BETWEEN NULL AND 3", "NULL"},
      {"5 BETWEEN NULL AND 3", "bool:0"},
      {"5 NOT BETWEEN NULL AND 3", "bool:1"},
      {"0 BETWEEN 1 AND NULL", "bool:0"},
  });
}

// These predicates turn NULL into a plain true or false, so NULL IS FALSE is 0, not NULL. A text
// is judged by its leading number: '3x' counts as 3 and is true, 'abc' counts as 0 and is not.
TEST(OperatorsTest, IsPredicates) {
  ExpectAll({
      {"NULL IS NULL", "bool:1"},
      {"NULL IS NOT NULL", "bool:0"},
      {"0 IS NULL", "bool:0"},
      {"NULL IS UNKNOWN", "bool:1"},
      {"1 IS TRUE", "bool:1"},
      {"0 IS FALSE", "bool:1"},
      {"NULL IS FALSE", "bool:0"},
      {"NULL IS NOT TRUE", "bool:1"},
      {"'0' IS FALSE", "bool:1"},
      {"'abc' IS TRUE", "bool:0"},
      {"'3x' IS TRUE", "bool:1"},
  });
}

// The operand types choose the rule. '10' > '9' compares bytes and is false, while '10' > 9
// compares numbers and is true. Trailing characters are ignored when a text is read as a number,
// so '-2.5e1z' is -25. X'41' equals both 'A' and 65, depending on the other side.
TEST(OperatorsTest, ComparisonsByKind) {
  // The large integers guard against comparing through a double: 9007199254740993 is 2^53 + 1,
  // which a double would round to 9007199254740992, making the two look equal. Plain fractions are
  // exact decimals, so 0.1 + 0.2 equals 0.3; the exponent in 0.1e0 makes the sum a binary float,
  // which misses 0.3 slightly.
  ExpectAll({
      // Text with text: byte order, case counts.
      {"'10' > '9'", "bool:0"},
      {"'b' > 'a'", "bool:1"},
      {"'abc' = 'ABC'", "bool:0"},
      {"'abc' < 'abd'", "bool:1"},
      {"'' < 'a'", "bool:1"},
      {"'é' > 'z'", "bool:1"},
      // Number with text: the text's number.
      {"'10' > 9", "bool:1"},
      {"10 > '9'", "bool:1"},
      {"'1e2' = 100", "bool:1"},
      {"' 1' = 1", "bool:1"},
      {"'abc' = 0", "bool:1"},
      {"'3x' = 3", "bool:1"},
      {"'3x' = 4", "bool:0"},
      {"'-2.5e1z' = -25", "bool:1"},
      {"'x' < 1", "bool:1"},
      // A hexadecimal literal: bytes with a text, its number with a number.
      {"X'41' = 'A'", "bool:1"},
      {"0x41 = 'a'", "bool:0"},
      {"X'41' = 65", "bool:1"},
      {"0x4142 > 'A'", "bool:1"},
      {"TRUE = '1'", "bool:1"},
      {"TRUE = 'TRUE'", "bool:0"},
      // Numbers: exact, no tolerance.
      {"1 = 1.0", "bool:1"},
      {"1 = 1.0000000001", "bool:0"},
      {"1 < 1.0000000001", "bool:1"},
      {"TRUE = 1", "bool:1"},
      {"9007199254740993 = 9007199254740992", "bool:0"},
      {"9007199254740993 > 9007199254740992.0", "bool:1"},
      {"9007199254740992.0 < 9007199254740993", "bool:1"},
      {"9223372036854775807 < 9223372036854775808.0", "bool:1"},
      {"-9223372036854775808 > -9223372036854775809.0", "bool:1"},
      {"-9223372036854775808 = -9223372036854775808.0", "bool:1"},
      {"18446744073709551615 > 9223372036854775807", "bool:1"},
      {"-1 < 18446744073709551615", "bool:1"},
      {"18446744073709551615 = 18446744073709551615.0", "bool:1"},
      {"0.1 + 0.2 = 0.3", "bool:1"},
      {"0.1e0 + 0.2 = 0.3", "bool:0"},
      {"1.50 = 1.5", "bool:1"},
      {"123456789012345678901234567890.1 > 123456789012345678901234567890.09", "bool:1"},
      {"-0.5 < -0.49", "bool:1"},
      {"2.5 = '2.50'", "bool:1"},
      {"1e19 > 9223372036854775807", "bool:1"},
      {"2.5 >= 2", "bool:1"},
      {"-2.5 < -2", "bool:1"},
      {"3 <> 3", "bool:0"},
      {"3 != 4", "bool:1"},
      {"3 <= 3", "bool:1"},
  });
}

// Both bounds are inclusive. '5' BETWEEN 1 AND 10 holds because number bounds make the comparison
// numeric; as text, '5' would sort after '10'. The dates are compared as text, which works because
// they are zero-padded with the year first.
TEST(OperatorsTest, InAndBetweenUseTheComparisonRules) {
  ExpectAll({
      {"2 IN ('2', 3)", "bool:1"},
      {"1.5 IN ('1.5')", "bool:1"},
      {"'a' IN ('A', 'b')", "bool:0"},
      {"'a' NOT IN ('A', 'b')", "bool:1"},
      {"2 BETWEEN 1 AND 3", "bool:1"},
      {"2 NOT BETWEEN 1 AND 3", "bool:0"},
      {"3 BETWEEN 3 AND 3", "bool:1"},
      {"'2024-01-15' BETWEEN '2024-01-01' AND '2024-01-31'", "bool:1"},
      {"'2024-02-15' BETWEEN '2024-01-01' AND '2024-01-31'", "bool:0"},
      {"'2023-12-31' BETWEEN '2024-01-01' AND '2024-01-31'", "bool:0"},
      {"'5' BETWEEN 1 AND 10", "bool:1"},
  });
}

// A text condition is true when its leading number is not zero, so 'abc' and even 'false' are
// false. Hexadecimal literals are judged by their number here: X'01' is true although its byte is
// not a digit.
TEST(OperatorsTest, TruthOfValuesInConditions) {
  Scope none;
  EvalContext ctx;
  const Case cases[] = {
      {"'0'", "FALSE"},    {"''", "FALSE"},           {"'0.0'", "FALSE"}, {"'abc'", "FALSE"},
      {"'false'", "FALSE"}, {"0.5", "TRUE"},           {"0", "FALSE"},     {"NULL", "UNKNOWN"},
      {"-1", "TRUE"},      {"'0' OR FALSE", "FALSE"}, {"NOT ''", "TRUE"}, {"1 = 1 AND 'x'", "FALSE"},
      {"'3x'", "TRUE"},    {"' 1'", "TRUE"},          {"X'00'", "FALSE"}, {"X'01'", "TRUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    testing::Parsed p(c.expr);
    auto compiled = CompileExpr(*p.get(), none);
    // Stops here on failure, because the next line reaches through the result.
    ASSERT_TRUE(compiled.has_value()) << compiled.error().message();
    EXPECT_EQ(testing::ShowTruth(compiled->EvalTruth(RowView(), ctx)), c.want);
  }
}

// An operand that cannot change the answer is not evaluated, so its error stays hidden: FALSE
// settles AND, the first match settles IN, and a false lower bound settles BETWEEN. NULL does not
// settle AND, so the division runs and fails. A NULL operand does not spare "=" from evaluating
// its other side either. Arithmetic is stricter than comparison: 'abc' = 0 is true, but 'abc' + 1
// is an error.
TEST(OperatorsTest, AndOrShortCircuitAndErrorsFailTheStatement) {
  ExpectAll({
      {"FALSE AND 1 / 0 = 1", "bool:0"},
      {"TRUE OR 1 / 0 = 1", "bool:1"},
      {"0 AND 'abc' + 1", "bool:0"},
      {"1 IN (1, 1 / 0)", "bool:1"},
      {"0 BETWEEN 1 AND 1 / 0", "bool:0"},
      {"TRUE AND 1 / 0 = 1", "error division by zero: division by zero"},
      {"NULL AND 1 / 0 = 1", "error division by zero: division by zero"},
      {"FALSE OR 1 / 0 = 1", "error division by zero: division by zero"},
      {"2 IN (1, 1 / 0)", "error division by zero: division by zero"},
      {"NULL = 1 / 0", "error division by zero: division by zero"},
      {"-'5'", "error invalid argument: cannot apply negative to non-numeric value"},
      {"'abc' + 1", "error invalid argument: invalid number"},
      {"1 IN (SELECT 1)", "error not supported yet: IN (SELECT ...)"},
      {"@@version", "error unknown system variable: Unknown system variable 'version'"},
  });
}

}  // namespace
}  // namespace brenvik::sql::expr

namespace brenvik::sql::expr {
namespace {

// Long constant IN lists are looked up in a set; the answers must be those
// of the OR of "=" over the same items.
TEST(OperatorsTest, LongInListsAgreeWithTheOrOfEquals) {
  using StoredValue = storage::persistence::Value;
  // Varies what a set lookup could get wrong: a NULL among the items, texts mixed with numbers, a
  // decimal, TRUE, and an integer beyond the signed range.
  const std::vector<std::string> lists = {
      "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12",
      "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, NULL, 12",
      "'a', 'b', 'c', 'd', 'e', 'f', '5', '10', 'x', 'y'",
      "'a', 'b', 'c', 'd', 'e', 'f', '5', '10', NULL, 'y'",
      "1, 2, 3, 4, 5, 6, 7, 'a', 9, 10",
      "1.5, 2, 3, 4, 5, 6, 7, 8, 9, 10",
      "TRUE, 2, 3, 4, 5, 6, 7, 8, 9, 18446744073709551615",
  };
  // Values that are equal under one rule and different under another. The text "5.0" equals the
  // number 5 but not the text '5', and -1 must not match 18446744073709551615 although both have
  // the same 64-bit pattern.
  const std::vector<StoredValue> lefts = {int64_t{5},
                                          int64_t{13},
                                          double{5.0},
                                          double{1.5},
                                          std::string("5"),
                                          std::string("10"),
                                          std::string("a"),
                                          std::string("A"),
                                          std::string("5.0"),
                                          true,
                                          uint64_t{18446744073709551615u},
                                          int64_t{-1},
                                          std::string("")};
  Scope scope;
  scope.AddSource("d", "t", "", {"x"});
  EvalContext ctx;
  for (const std::string& list : lists) {
    std::string or_chain;
    std::string rest = list;
    // Rewrites the list as equalities, so "1, 2, 3" becomes x = 1 OR x = 2 OR x = 3. Splitting on
    // the separator works because no item contains it.
    for (size_t start = 0; start <= list.size();) {
      size_t comma = list.find(", ", start);
      std::string item =
          list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!or_chain.empty()) or_chain += " OR ";
      or_chain += "x = " + item;
      // The last item has no separator after it, and this is where the loop ends.
      if (comma == std::string::npos) break;
      // Skips the comma and the space.
      start = comma + 2;
    }
    for (const StoredValue& left : lefts) {
      std::vector<StoredValue> row = {left};
      // The view refers to the cells in row, so row has to stay alive and unchanged while the view
      // is in use.
      RowView view{std::span<const StoredValue>(row)};
      std::string in = testing::EvalOver("x IN (" + list + ")", scope, view, ctx);
      // The chain supplies the expected answer, so no result is written down by hand. For x = 13
      // and the list with NULL, both forms must give NULL.
      std::string chained = testing::EvalOver(or_chain, scope, view, ctx);
      EXPECT_EQ(in, chained) << list << " with " << testing::EvalOver("x", scope, view, ctx);
      // Checked separately because NOT keeps unknown as unknown: a lookup that reported a missing
      // item as plain false would turn NULL into true here.
      std::string not_in = testing::EvalOver("x NOT IN (" + list + ")", scope, view, ctx);
      std::string not_chained = testing::EvalOver("NOT (" + or_chain + ")", scope, view, ctx);
      EXPECT_EQ(not_in, not_chained) << list;
    }
  }
}

// The parser allows trees up to its height bound; compiling and evaluating
// one that deep must not exhaust the stack.
TEST(OperatorsTest, DeepExpressions) {
  // Adds a column, not a literal, so the sum cannot be folded to a constant while compiling and
  // the deep tree is really evaluated.
  std::string sum = "a";
  for (int i = 0; i < 900; ++i) sum += " + a";
  using StoredValue = storage::persistence::Value;
  Scope scope;
  scope.AddSource("d", "t", "", {"a"});
  std::vector<StoredValue> row = {int64_t{2}};
  EvalContext ctx;
  // The loop leaves 901 terms of value 2, which makes 1802.
  EXPECT_EQ(testing::EvalOver(sum, scope, RowView(std::span<const StoredValue>(row)), ctx),
            "int:1802");
  // Each condition holds for the row, so AND cannot stop early and has to visit all 901 of them.
  std::string conj = "a = 2";
  for (int i = 0; i < 900; ++i) conj += " AND a = 2";
  EXPECT_EQ(testing::EvalOver(conj, scope, RowView(std::span<const StoredValue>(row)), ctx),
            "bool:1");
}

}  // namespace
}  // namespace brenvik::sql::expr
