/*
 * Checks the forms a row's values take outside the row map: default text, index keys and the
 * compact encoding. Keys are compared byte for byte, while compact rows are checked by a round
 * trip, decoded either back into a whole Row or into a vector of cells picked by slot. Each decode
 * uses the layout its row was encoded with. The tests share no state, so they may run in any
 * order.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "storage/memory/compact_row.h"
#include "storage/memory/index.h"
#include "storage/memory/value_text.h"

namespace brenvik::storage::memory {
namespace {

TEST(ValueTextTest, EveryKindHasItsDefaultTextForm) {
  // Finite floating-point values switch to exponent form between 100000 and 1e6, and small ones
  // between 0.0001 and 1.5e-7. A float is printed at its own precision: 0.1f widened to double
  // first would show extra digits after 0.1. Bytes holding a zero need an explicit length, because
  // building a string from a bare literal stops at the first zero.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(), "NULL"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(int64_t{-42}), "-42"},
      {Value(int8_t{-128}), "-128"},
      {Value(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Value(3.0), "3"},
      {Value(0.25), "0.25"},
      {Value(100000.0), "100000"},
      {Value(1e6), "1e+06"},
      {Value(1.5e-7), "1.5e-07"},
      {Value(0.0001), "0.0001"},
      {Value(0.1), "0.1"},
      {Value(123456789.0), "1.23456789e+08"},
      {Value(-2.5e100), "-2.5e+100"},
      {Value(0.1f), "0.1"},
      {Value(std::numeric_limits<double>::infinity()), "+Inf"},
      {Value(-std::numeric_limits<double>::infinity()), "-Inf"},
      {Value(std::nan("")), "NaN"},
      {Value(std::string("héllo")), "héllo"},
      {Value(Bytes{"hi"}), "[104 105]"},
      {Value(Bytes{std::string("\xff\x00", 2)}), "[255 0]"},
      {Value(Bytes{}), "[]"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(ValueText(value), text);
}

TEST(IndexKeyTest, KeysAreTextFormsEachEndedByAZeroByteAndNullsHaveNone) {
  Index index("ix", IndexType::kUnique, {"a", "b"});
  // The zero after each text marks where a column ends: ("a", "bc") and ("ab", "c") would
  // otherwise both give "abc".
  EXPECT_EQ(index.KeyFor(Row{{"a", Value(int64_t{1})}, {"b", Value(std::string("x"))}}),
            std::string("1\0x\0", 4));
  EXPECT_EQ(index.KeyFor(Row{{"a", Value(int64_t{1})}}), std::nullopt) << "absent column";
  // A null has a text form, "NULL", but must not reach the key, or it would equal the key of a
  // column holding that word.
  EXPECT_EQ(index.KeyFor(Row{{"a", Value(int64_t{1})}, {"b", Value()}}), std::nullopt);
  // The integer 1, the float 1.0 and the text "1" are one key.
  const Value ones[] = {Value(int64_t{1}), Value(1.0), Value(std::string("1"))};
  for (const Value& v : ones) {
    EXPECT_EQ(Index::EncodeKey(std::span<const Value>(&v, 1)), std::string("1\0", 2));
  }
}

TEST(CompactRowTest, DecodesToExactlyTheRowItWasMadeFrom) {
  RowLayout layout({"id", "name", "gone", "f", "blob"});
  // Columns such as "extra" and "i8" are not in the layout, so these rows also require cells
  // outside it to survive the round trip with name and kind.
  const std::vector<Row> rows = {
      {},
      {{"id", Value(int64_t{-1})}},
      {{"id", Value(int64_t{INT64_MIN})}, {"name", Value()}, {"f", Value(1.5)}},
      {{"id", Value(uint64_t{UINT64_MAX})}, {"name", Value(std::string(300, 'x'))},
       {"blob", Value(Bytes{std::string("\0\1\2", 3)})}, {"extra", Value(false)},
       {"other", Value(float{-0.0f})}},
      {{"i8", Value(int8_t{-5})}, {"i16", Value(int16_t{-300})}, {"i32", Value(int32_t{70000})},
       {"u8", Value(uint8_t{255})}, {"u16", Value(uint16_t{65535})},
       {"u32", Value(uint32_t{4000000000u})}, {"b", Value(true)}, {"name", Value(std::string())}},
  };
  for (const Row& row : rows) {
    CompactRow compact = CompactRow::Encode(layout, row);
    EXPECT_EQ(compact.Decode(layout), row);
  }
  // Absent and null stay apart, and kinds stay exact.
  Row decoded = CompactRow::Encode(layout, rows[2]).Decode(layout);
  EXPECT_FALSE(decoded.contains("gone"));
  EXPECT_EQ(KindOf(decoded.at("name")), ValueKind::kNull);
}

// Decoding into cells left by another row gives what a fresh decode gives:
// stale texts, numbers and cells no longer asked for are all replaced, and
// absent cells read as null.
TEST(CompactRowTest, DecodingIntoReusedCellsMatchesAFreshDecode) {
  RowLayout layout({"id", "name", "gone", "f", "blob"});
  const std::vector<Row> rows = {
      {{"id", Value(int64_t{7})},
       {"name", Value(std::string(40, 'n'))},
       {"f", Value(2.5)},
       {"blob", Value(Bytes{"b"})}},
      {{"id", Value(std::string("text id"))}, {"name", Value()}},
      {},
      {{"name", Value(std::string("short"))}, {"gone", Value(int64_t{3})}},
      {{"id", Value(int64_t{1})},
       {"name", Value(std::string(200, 'x'))},
       {"blob", Value(Bytes{std::string("\0", 2)})}},
  };
  // Which cells are asked for, and where each goes.
  const std::vector<std::pair<std::vector<int>, size_t>> choices = {
      {{0, 1, 2, 3, 4}, 5},
      {{1, -1, -1, 0, -1}, 2},
      {{-1, 0, -1, -1, 2}, 4},  // slot 1 and 3 asked by no layout column
  };
  // slots[i] is the output cell for layout column i, -1 skips that column, and width is the number
  // of output cells. With {1, -1, -1, 0, -1} and width 2, the first row gives {2.5, 7}.
  for (const auto& [slots, width] : choices) {
    // Declared outside the row loop so that each row decodes over the previous row's cells. It
    // starts with six cells, more than any width used, and the vector comparison checks length as
    // well as contents.
    std::vector<Value> reused = {Value(std::string(500, 's')), Value(int64_t{99}),  Value(true),
                                 Value(std::string("stale")),  Value(Bytes{"old"}), Value(1.0)};
    for (size_t r = 0; r < rows.size(); ++r) {
      CompactRow compact = CompactRow::Encode(layout, rows[r]);
      std::optional<std::vector<Value>> fresh = compact.DecodeValues(layout, slots, width);
      ASSERT_TRUE(fresh.has_value());
      ASSERT_TRUE(compact.DecodeValuesInto(layout, slots, width, reused));
      EXPECT_EQ(reused, *fresh) << "row " << r << ", width " << width;
    }
  }
  // A row with a cell outside the layout is refused, as DecodeValues
  // refuses it.
  CompactRow outside =
      CompactRow::Encode(layout, {{"id", Value(int64_t{1})}, {"new", Value(true)}});
  std::vector<Value> cells;
  // Encoding accepts the extra column; only decoding into cells refuses it, since slots can name
  // layout columns alone.
  EXPECT_FALSE(outside.DecodeValues(layout, choices[0].first, 5).has_value());
  EXPECT_FALSE(outside.DecodeValuesInto(layout, choices[0].first, 5, cells));
}

TEST(CompactRowTest, IsFarSmallerThanTheMapForTheBenchmarkRow) {
  RowLayout layout({"id", "k", "c", "pad"});
  Row row{{"id", Value(int64_t{123456})}, {"k", Value(int64_t{4999})},
          {"c", Value(std::string(120, 'c'))}, {"pad", Value(std::string(60, 'p'))}};
  // The two texts take 180 bytes, which leaves at most 20 for both integers and all bookkeeping.
  EXPECT_LE(CompactRow::EncodedSize(layout, row), 200u);
}

}  // namespace
}  // namespace brenvik::storage::memory
