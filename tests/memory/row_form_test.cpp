#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "storage/memory/compact_row.h"
#include "storage/memory/index.h"
#include "storage/memory/value_text.h"

namespace brenvik::storage::memory {
namespace {

TEST(ValueTextTest, EveryKindHasItsDefaultTextForm) {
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
  EXPECT_EQ(index.KeyFor(Row{{"a", Value(int64_t{1})}, {"b", Value(std::string("x"))}}),
            std::string("1\0x\0", 4));
  EXPECT_EQ(index.KeyFor(Row{{"a", Value(int64_t{1})}}), std::nullopt) << "absent column";
  EXPECT_EQ(index.KeyFor(Row{{"a", Value(int64_t{1})}, {"b", Value()}}), std::nullopt);
  // The integer 1, the float 1.0 and the text "1" are one key.
  const Value ones[] = {Value(int64_t{1}), Value(1.0), Value(std::string("1"))};
  for (const Value& v : ones) {
    EXPECT_EQ(Index::EncodeKey(std::span<const Value>(&v, 1)), std::string("1\0", 2));
  }
}

TEST(CompactRowTest, DecodesToExactlyTheRowItWasMadeFrom) {
  RowLayout layout({"id", "name", "gone", "f", "blob"});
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

TEST(CompactRowTest, IsFarSmallerThanTheMapForTheBenchmarkRow) {
  RowLayout layout({"id", "k", "c", "pad"});
  Row row{{"id", Value(int64_t{123456})}, {"k", Value(int64_t{4999})},
          {"c", Value(std::string(120, 'c'))}, {"pad", Value(std::string(60, 'p'))}};
  EXPECT_LE(CompactRow::EncodedSize(layout, row), 200u);
}

}  // namespace
}  // namespace brenvik::storage::memory
