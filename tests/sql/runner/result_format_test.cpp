/*
 * Pins down the written form of cells, the type check and the row comparison with small literal
 * inputs; no server is involved. The first two tests start from tables of cases, and the last
 * compares row lists in order and sorted. Messages are matched as substrings, so the wording
 * around the quoted parts is not fixed here.
 */
#include "sql/runner/result_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenvik::slt {
namespace {

using ::testing::HasSubstr;

TEST(ResultFormatTest, WritesCellsUnambiguously) {
  struct Case {
    e2e::Cell cell;
    std::string_view written;
  } cases[] = {
      {std::nullopt, "NULL"},
      {"", "(empty)"},
      {"NULL", "NULL"},  // the text "NULL" cannot be told apart; tests avoid it
      {"a b", "a b"},
      {"tab\there", "tab\\there"},
      {"two\nlines\r", "two\\nlines\\r"},
      {"back\\slash", "back\\\\slash"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatCell(c.cell), c.written);
  EXPECT_EQ(FormatRow({"1", std::nullopt, ""}), "1\tNULL\t(empty)");
  EXPECT_EQ(CountCells("1\tNULL\t(empty)"), 3u);
  EXPECT_EQ(CountCells("x"), 1u);
}

TEST(ResultFormatTest, ChecksDeclaredTypes) {
  struct Case {
    e2e::Cell cell;
    char type;
    bool fits;
  } cases[] = {
      {"42", 'I', true},    {"-7", 'I', true},       {"1.0", 'I', false},       {"", 'I', false},
      {"-", 'I', false},    {"x1", 'I', false},      {std::nullopt, 'I', true}, {"1.5", 'R', true},
      {"-2e10", 'R', true}, {"3", 'R', true},        {"1.5x", 'R', false},      {" 1", 'R', false},
      {"", 'R', false},     {"anything", 'T', true},
  };
  // The streamed text names the failing cell and type, since one EXPECT serves the whole table.
  for (const Case& c : cases) {
    EXPECT_EQ(CellMatchesType(c.cell, c.type), c.fits) << FormatCell(c.cell) << " as " << c.type;
  }
  EXPECT_FALSE(CheckRowTypes({"1", "x"}, "IT").has_value());
  // value_or("") turns an unexpected nullopt into an empty string, which fails the match instead
  // of reading an empty optional.
  EXPECT_THAT(CheckRowTypes({"1"}, "IT").value_or(""),
              HasSubstr("1 columns, the query declares 2"));
  EXPECT_THAT(CheckRowTypes({"1", "x"}, "II").value_or(""),
              HasSubstr("column 2 is declared I but holds 'x'"));
}

TEST(ResultFormatTest, ComparesRowsInOrderOrSorted) {
  std::vector<std::string> expected = {"1\ta", "2\tb"};
  std::vector<std::string> swapped = {"2\tb", "1\ta"};
  EXPECT_FALSE(CompareRows(expected, expected, SortMode::kNoSort).has_value());
  EXPECT_FALSE(CompareRows(expected, swapped, SortMode::kRowSort).has_value());
  auto diff = CompareRows(expected, swapped, SortMode::kNoSort);
  ASSERT_TRUE(diff.has_value());
  // The lists differ at index 0, so each marks its first row; unmarked rows get a space in place
  // of '>'.
  EXPECT_THAT(*diff,
              HasSubstr("expected 2 rows:\n  > 1\ta\n    2\tb\ngot 2 rows:\n  > 2\tb\n    1\ta\n"));
  auto missing = CompareRows(expected, {"1\ta"}, SortMode::kRowSort);
  ASSERT_TRUE(missing.has_value());
  // The lists agree on row 0 and the actual one ends there, so the mismatch index is 1 and the
  // single row printed carries no mark.
  EXPECT_THAT(*missing, HasSubstr("got 1 rows:\n    1\ta\n"));
  EXPECT_THAT(CompareRows({}, {"x"}, SortMode::kNoSort).value_or(""), HasSubstr("(no rows)"));
}

}  // namespace
}  // namespace brenvik::slt
