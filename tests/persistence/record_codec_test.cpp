/*
 * Checks that rows, row indexes, tables, routines and triggers come back unchanged from encoding
 * and decoding, and that bytes of the wrong shape are refused. Some tests decode what the encoders
 * wrote. Others build a stream by hand with StreamWriter, in a fixed order: describe the types,
 * write the body values in the order of the described fields, then call Finish with the name of
 * the outer type. All of it happens in memory, without files.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "storage/persistence/record_codec.h"
#include "storage/persistence/record_format.h"
#include "storage/persistence/record_stream.h"
#include "persistence/column_def_builder.h"

namespace brenvik::storage::persistence {
namespace {

using common::ErrorKind;

// Values compare by kind and by bits, so NaN and -0.0 count as themselves.
bool SameValue(const Value& a, const Value& b) {
  // This test must come first: once the indexes agree, std::get on b cannot throw for the kind
  // found in a.
  if (a.index() != b.index()) return false;
  if (auto* f = std::get_if<float>(&a)) return std::bit_cast<uint32_t>(*f) == std::bit_cast<uint32_t>(std::get<float>(b));
  if (auto* d = std::get_if<double>(&a)) return std::bit_cast<uint64_t>(*d) == std::bit_cast<uint64_t>(std::get<double>(b));
  return a == b;
}

TEST(RecordCodecTest, EveryValueKindReadsBackAsItself) {
  const std::vector<Value> values = {
      Value(),
      Value(true),
      Value(false),
      Value(std::numeric_limits<int8_t>::min()),
      Value(int8_t{7}),
      Value(std::numeric_limits<int16_t>::min()),
      Value(std::numeric_limits<int32_t>::max()),
      Value(std::numeric_limits<int64_t>::min()),
      Value(std::numeric_limits<int64_t>::max()),
      Value(int64_t{-1}),
      Value(uint8_t{255}),
      Value(uint16_t{65535}),
      Value(uint32_t{4294967295u}),
      Value(std::numeric_limits<uint64_t>::max()),
      Value(0.1f),  // must not widen: 0.1f != 0.1
      Value(-0.0f),
      Value(std::numeric_limits<float>::quiet_NaN()),
      Value(0.1),
      Value(-0.0),
      Value(std::numeric_limits<double>::infinity()),
      Value(std::numeric_limits<double>::denorm_min()),
      Value(std::string()),
      Value(std::string("h\0llo\xff", 6)),
      Value(Bytes{std::string("\x00\x01\x02", 3)}),
      Value(Bytes{}),
  };
  for (size_t i = 0; i < values.size(); ++i) {
    // The second column follows the same path as the value under test, and the size check below
    // makes sure that neither is lost.
    RowMap row{{"c", values[i]}, {"other", Value(int64_t{5})}};
    auto decoded = DecodeRow(EncodeRow(row));
    ASSERT_TRUE(decoded.has_value()) << i << ": " << decoded.error().ToString();
    ASSERT_EQ(decoded->size(), 2u);
    // Compared with SameValue because == would reject a NaN that came back correctly and accept a
    // -0.0 that had lost its sign.
    EXPECT_TRUE(SameValue(decoded->at("c"), values[i]))
        << "value " << i << " came back as kind " << decoded->at("c").index();
  }
}

TEST(RecordCodecTest, EqualNumbersOfDifferentKindsStayApart) {
  // The same number, or its text, in seven kinds. A decoder that chose a kind by the size of the
  // number would merge several of them.
  RowMap row{{"a", Value(int8_t{1})}, {"b", Value(uint64_t{1})}, {"c", Value(int64_t{1})},
             {"d", Value(1.0f)},      {"e", Value(1.0)},         {"f", Value(std::string("1"))},
             {"g", Value(Bytes{"1"})}};
  auto decoded = DecodeRow(EncodeRow(row));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, row);
  EXPECT_EQ(KindOf(decoded->at("a")), ValueKind::kInt8);
  EXPECT_EQ(KindOf(decoded->at("b")), ValueKind::kUint64);
  EXPECT_EQ(KindOf(decoded->at("d")), ValueKind::kFloat32);
  EXPECT_EQ(KindOf(decoded->at("g")), ValueKind::kBytes);
}

TEST(RecordCodecTest, RowIndexRoundTrips) {
  RowIndexMap index;
  // Keys run from 1 to 7911082 in steps of 7919. Offsets run from 0 to 123333332211, which no
  // longer fits in 32 bits, so a narrowed offset would show.
  for (uint64_t i = 0; i < 1000; ++i) index[i * 7919 + 1] = static_cast<int64_t>(i * 123456789);
  // The largest key and the largest offset, to cover the ends of both ranges.
  index[std::numeric_limits<uint64_t>::max()] = std::numeric_limits<int64_t>::max();
  auto decoded = DecodeRowIndex(EncodeRowIndex(index));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, index);
  auto empty = DecodeRowIndex(EncodeRowIndex({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// Fills as many parts of the record as it can with values other than the defaults, because a field
// that the codec drops is noticed only if its value differs from the default. A field added to the
// record should get a value here.
TableData SampleTable() {
  TableData t;
  t.db_name = "Shop";
  t.table_name = "Orders";
  t.columns = {Col("id", "INT", true, true, true, Value()),
               Col("note", "VARCHAR", false, false, false, Value(std::string("none"))),
               Col("price", "DOUBLE", true, false, false, Value(1.5f))};
  // The member list of an ENUM and the current-time flags of a DATETIME(3).
  t.columns.push_back(Col("state", "ENUM", true, false, false, Value(std::string("b"))));
  t.columns.back().members = {"a", "b", "it's"};
  t.columns.push_back(Col("made", "DATETIME", false, false, false, Value()));
  t.columns.back().length = 3;
  t.columns.back().default_now = true;
  t.columns.back().on_update_now = true;
  t.columns.front().primary_key_desc = true;  // PRIMARY KEY (id DESC)
  t.rows[3] = RowMap{{"id", Value(int64_t{3})}, {"blob", Value(Bytes{"\x01"})}};
  // The two counters are checked at different values, and the negative one shows that the
  // auto-increment counter keeps its sign.
  t.next_row_id = 42;
  t.next_auto_inc = -7;
  // KEY k (note, price DESC) and an ascending UNIQUE KEY u (state).
  t.indexes = {IndexDefData("k", {"note", "price"}, false, {false, true}),
               IndexDefData("u", {"state"}, true), IndexDefData("p", {"note", "state"}, true)};
  // The lengths run parallel to the columns of index p: 4 belongs to note and 0 to state. The
  // indexes k and u leave the list empty, so both forms are encoded.
  t.indexes.back().prefix_lengths = {4, 0};
  return t;
}

TEST(RecordCodecTest, RecordsRoundTrip) {
  const TableData table = SampleTable();
  auto t = DecodeTableData(EncodeTableData(table));
  ASSERT_TRUE(t.has_value()) << t.error().ToString();
  // Compares the whole record, so this one check covers everything that SampleTable sets.
  EXPECT_EQ(*t, table);

  StoredFunctionData f{"Total", "Shop", 1, {{"a", 0, "INT"}, {"b", 2, "TEXT"}},
                       "INT", "RETURN a;", true, "READS SQL DATA", "sum", "bob@%"};
  auto fd = DecodeStoredFunctionData(EncodeStoredFunctionData(f));
  ASSERT_TRUE(fd.has_value()) << fd.error().ToString();
  EXPECT_EQ(*fd, f);

  TriggerData g{"trg", "Shop", "Orders", 1, 2, "SET x = 1", true, "c", "bob@%"};
  auto gd = DecodeTriggerData(EncodeTriggerData(g));
  ASSERT_TRUE(gd.has_value());
  EXPECT_EQ(*gd, g);
}

TEST(RecordCodecTest, StreamsOfOneTypeDoNotDecodeAsAnother) {
  // The bytes are a valid stream of another type, so the refusal must come from the type and not
  // from damage.
  auto wrong = DecodeTriggerData(EncodeTableData(SampleTable()));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), ErrorKind::kCorruption);
  EXPECT_FALSE(DecodeRow(EncodeRowIndex({{1, 2}})).has_value());
}

// A stream written by another version of the record: fields reordered, one
// unknown field added and one known field missing.
TEST(RecordCodecTest, FieldsAreMatchedByName) {
  static constexpr std::array kFields = {
      FieldSpec{"Comment", "text"}, FieldSpec{"Extra", "list<map<text,any>>"},
      FieldSpec{"Name", "text"},    FieldSpec{"Enabled", "bool"},
      FieldSpec{"Timing", "int64"},
  };
  static constexpr TypeSpec kOtherTrigger{"TriggerData", kFields};
  StreamWriter w;
  w.Describe(kOtherTrigger);
  // A record is written as an array with one entry per described field, so the values below must
  // follow the order of kFields.
  w.body().ArrayHeader(kFields.size());
  w.body().Text("note");
  // The unknown field is nested on purpose: a list of one map with one entry, k to an int16 of 3.
  // The decoder must step over exactly this much to find the name "t1" after it.
  w.body().ArrayHeader(1);
  w.body().MapHeader(1);
  w.body().Text("k");
  w.Any(Value(int16_t{3}));
  w.body().Text("t1");
  w.body().Bool(true);
  w.body().Int(1);
  auto d = DecodeTriggerData(w.Finish("TriggerData"));
  ASSERT_TRUE(d.has_value()) << d.error().ToString();
  EXPECT_EQ(d->name, "t1");
  EXPECT_EQ(d->comment, "note");
  EXPECT_TRUE(d->enabled);
  EXPECT_EQ(d->timing, 1);
  EXPECT_EQ(d->db_name, "");  // missing: zero value
  EXPECT_EQ(d->event, 0);
}

// A schema file written before index parts kept their direction and their
// prefix lengths: its indexes read back with every part ascending and whole.
TEST(RecordCodecTest, IndexesOfOlderFilesAreAscending) {
  static constexpr std::array kOldIndexFields = {
      FieldSpec{"Name", "text"}, FieldSpec{"Columns", "list<text>"}, FieldSpec{"Unique", "bool"}};
  static constexpr TypeSpec kOldIndexDef{"IndexDef", kOldIndexFields};
  StreamWriter w;
  w.Describe(kTableDataType);
  w.Describe(kColumnDefType);
  w.Describe(kOldIndexDef);
  // The count comes from the current table type, while the values are written by hand: two names,
  // no columns, no rows, two counters and a list of one index. A field added to the table type
  // needs another value here, in its place.
  w.body().ArrayHeader(kTableDataFields.size());
  w.body().Text("Shop");
  w.body().Text("Orders");
  w.body().ArrayHeader(0);
  w.body().MapHeader(0);
  w.body().Uint(1);
  w.body().Int(1);
  w.body().ArrayHeader(1);
  // The index is written with the three old fields only, as described in kOldIndexDef: name,
  // columns and unique.
  w.body().ArrayHeader(kOldIndexFields.size());
  w.body().Text("k");
  w.body().ArrayHeader(2);
  w.body().Text("a");
  w.body().Text("b");
  w.body().Bool(true);
  auto d = DecodeTableData(w.Finish(kTableDataType.name));
  ASSERT_TRUE(d.has_value()) << d.error().ToString();
  ASSERT_EQ(d->indexes.size(), 1u);
  EXPECT_EQ(d->indexes[0], IndexDefData("k", {"a", "b"}, true));
  // The lists stay empty and are not filled with one default per column, which is what makes the
  // result equal to an index built without them.
  EXPECT_TRUE(d->indexes[0].descending.empty());
  EXPECT_TRUE(d->indexes[0].prefix_lengths.empty());
}

TEST(RecordCodecTest, AKnownFieldOfAnotherKindIsAnError) {
  // The name is one the trigger decoder knows, but the kind is int64 where it expects text. The
  // body below agrees with this description, so the mismatch with the known field is the one thing
  // wrong.
  static constexpr std::array kFields = {FieldSpec{"Name", "int64"}};
  static constexpr TypeSpec kBad{"TriggerData", kFields};
  StreamWriter w;
  w.Describe(kBad);
  w.body().ArrayHeader(1);
  w.body().Int(5);
  auto d = DecodeTriggerData(w.Finish("TriggerData"));
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().kind(), ErrorKind::kCorruption);
}

// Damaged bytes must fail cleanly (or decode to something), never crash or
// hang; every proper prefix of a stream fails.
TEST(RecordCodecTest, DamagedStreamsFailCleanly) {
  const std::string table = EncodeTableData(SampleTable());
  // Covers each length from 0 up to one byte short of the whole.
  for (size_t cut = 0; cut < table.size(); ++cut) {
    EXPECT_FALSE(DecodeTableData(table.substr(0, cut)).has_value()) << "prefix " << cut;
  }
  // The fixed seed gives the same damaged bytes on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = table;
    // Cycles through 1 to 4 changed bytes: round 0 gives 1, round 3 gives 4 and round 4 gives 1
    // again.
    const int flips = 1 + round % 4;
    // The new byte is random and may equal the old one, and a change may still leave a readable
    // stream. That is why the results are thrown away and only a crash or a hang counts as
    // failure.
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    (void)DecodeTableData(bytes);
    (void)DecodeRow(bytes);
  }
  EXPECT_FALSE(DecodeRow(std::string("\x9b\xff\xff\xff\xff\xff\xff\xff\xff", 9)).has_value());
  EXPECT_FALSE(DecodeTableData("").has_value());
}

}  // namespace
}  // namespace brenvik::storage::persistence
