/*
 * Checks index lookups on a table against a plain scan of its rows. ScanIds applies a predicate to
 * every row, and the ids it finds must agree with what the range, prefix and key lookups return on
 * single-column and composite indexes. The same comparison is repeated after inserts, updates and
 * deletes, a reopen of the directory and a truncate, so it covers index upkeep as well as loading.
 * A second test pins null bounds, empty ranges and unknown index names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "memory/table_testing.h"

namespace brenvik::storage::memory {
namespace {

using Bound = std::optional<Table::KeyBound>;
// Signed and wider than 64 bits, so -1 stays below every uint64 value instead of wrapping to the
// largest one.
__extension__ using Wide = __int128;  // holds every int64 and uint64

// id INT PRIMARY KEY AUTO_INCREMENT, k INT, u BIGINT, s VARCHAR; normal
// indexes on k, u and s and a composite one on (k, s).
std::vector<Column> RangeColumns() {
  return {Col("id", "INT", true, true), Col("k", "INT"), Col("u", "BIGINT"), Col("s", "VARCHAR")};
}

Table::Options RangeIndexes() {
  return IndexesOf({{"k_idx", {"k"}, false},
                    {"u_idx", {"u"}, false},
                    {"s_idx", {"s"}, false},
                    {"ks", {"k", "s"}, false}});
}

Row RandomRow(std::mt19937_64& rng) {
  Row r;
  // Gives -20 to 20, so a few hundred rows must repeat keys.
  if (rng() % 8 != 0) r["k"] = Value(static_cast<int64_t>(rng() % 41) - 20);  // else null
  if (rng() % 2 == 0) {
    r["u"] = Value(static_cast<uint64_t>(rng()));  // beyond INT64_MAX half the time
  } else {
    // Signed values from -100 to 99 share the column with uint64 ones, so one index has to order
    // both kinds together.
    r["u"] = Value(static_cast<int64_t>(rng() % 200) - 100);
  }
  std::string s;
  // Draws up to two characters, and the zero byte inside the literal is one of the five choices,
  // so texts may hold it. An empty text is a value of its own, not a null.
  for (int n = static_cast<int>(rng() % 3); n > 0; --n) s.push_back("aAb\0z"[rng() % 5]);
  if (rng() % 8 != 0) r["s"] = Value(s);
  return r;
}

// Ids of the rows for which `pred` holds on column `col` (a null or absent
// value never matches).
std::vector<uint64_t> ScanIds(const Table& t, const std::string& col,
                              const std::function<bool(const Value&)>& pred) {
  std::vector<uint64_t> out;
  for (const auto& [id, row] : RowsOf(t)) {
    auto it = row.find(col);
    // The null check must come before `pred`: the predicates call std::get, which throws on a
    // null.
    if (it != row.end() && KindOf(it->second) != ValueKind::kNull && pred(it->second)) {
      out.push_back(id);
    }
  }
  // Callers compare this list without sorting it, so it relies on RowsOf giving ids in ascending
  // order.
  return out;
}

// Puts lookup results in id order for comparison, so the order a lookup returns is not checked.
// Duplicates stay, and a row returned twice fails the test.
std::vector<uint64_t> Sorted(std::vector<uint64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Takes uint64 and int64 values only; std::get throws for any other kind.
Wide IntOf(const Value& v) {
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<Wide>(*u);
  return std::get<int64_t>(v);
}

// An unset bound leaves its side open. With a lower bound of 3, x = 3 passes when it is inclusive
// (3 < 3 is false) and fails when it is exclusive (3 <= 3 is true).
bool Within(Wide x, const Bound& lo, const Bound& hi) {
  if (lo && (lo->inclusive ? x < IntOf(lo->value) : x <= IntOf(lo->value))) return false;
  if (hi && (hi->inclusive ? x > IntOf(hi->value) : x >= IntOf(hi->value))) return false;
  return true;
}

class TableRangeTest : public ::testing::Test {
 protected:
  void Open() { t_ = OpenTable(dir_.path(), RangeColumns(), RangeIndexes()); }

  // Every integer range over k and u, and every equality and prefix lookup,
  // gives exactly the rows a scan finds.
  void ExpectLookupsMatchTheScan(const std::string& where) {
    // The composite index counts the rows it leaves out (k set, s null).
    int64_t left_out = 0;
    for (const auto& [id, row] : RowsOf(*t_)) {
      auto has = [&](const char* c) {
        return row.contains(c) && KindOf(row.at(c)) != ValueKind::kNull;
      };
      left_out += has("k") && !has("s") ? 1 : 0;
    }
    // A failed ASSERT leaves only this helper, so the calling test goes on to its next phase.
    ASSERT_EQ(t_->GetIndexByName("ks")->left_out_rows(), left_out) << where;
    std::vector<Bound> bounds = {std::nullopt};
    // -21 and 21 lie just outside the values of k, while -20 and 20 sit on its ends. With the open
    // bound and the huge one this makes 16 bounds and 256 pairs, among them pairs whose lower
    // bound is above the upper one and which must match nothing.
    for (int64_t v : {-21, -20, -5, 0, 3, 20, 21}) {
      for (bool inc : {true, false}) bounds.push_back(Table::KeyBound{Value(v), inc});
    }
    // This is INT64_MAX held as a uint64. Its kind is what selects the looser check below, so any
    // other uint64 bound added here would be checked loosely too.
    bounds.push_back(Table::KeyBound{Value(std::numeric_limits<uint64_t>::max() / 2), true});
    for (const Bound& lo : bounds) {
      for (const Bound& hi : bounds) {
        for (const char* col : {"k", "u"}) {
          std::string index = std::string(col) + "_idx";
          auto want = ScanIds(*t_, col, [&](const Value& v) { return Within(IntOf(v), lo, hi); });
          auto got = Must(t_->LookupRange(index, lo, hi));
          // The huge bound lies beyond 2^53, where a range may hold more;
          // the others are exact.
          const bool exact = !(lo && KindOf(lo->value) == ValueKind::kUint64) &&
                             !(hi && KindOf(hi->value) == ValueKind::kUint64);
          if (exact) {
            ASSERT_EQ(Sorted(got), want) << where << " " << col;
          } else {
            auto g = Sorted(got);
            // std::includes needs both lists sorted; it allows extra rows but no missing one.
            ASSERT_TRUE(std::includes(g.begin(), g.end(), want.begin(), want.end())) << where;
          }
        }
      }
    }
    for (int64_t v = -21; v <= 21; ++v) {
      Value key(v);
      auto want = ScanIds(*t_, "k", [&](const Value& x) { return IntOf(x) == v; });
      ASSERT_EQ(Sorted(Must(t_->LookupPrefix("k_idx", std::span(&key, 1)))), want) << where;
      // The composite index holds no row whose s is null.
      auto keyed = ScanIds(*t_, "k", [&](const Value& x) { return IntOf(x) == v; });
      std::erase_if(keyed, [&](uint64_t id) {
        const Row row = *Must(t_->ScanByRowID(id));
        return !row.contains("s") || KindOf(row.at("s")) == ValueKind::kNull;
      });
      // Only the first of the index's two columns is given, so rows with any non-null s must come
      // back, and k = 2 must not bring in k = 20.
      ASSERT_EQ(Sorted(Must(t_->LookupPrefix("ks", std::span(&key, 1)))), keyed) << where;
      std::vector<uint64_t> by_key;
      for (auto& r : Must(t_->LookupByKey("k_idx", std::span(&key, 1)))) by_key.push_back(r.row_id);
      ASSERT_EQ(Sorted(by_key), want) << where << ": every row of a repeated key";
    }
    // Texts compare byte by byte, so "A" sorts before "a" and is left out of a range starting at
    // "a". From "", the inclusive range holds every non-null s and the exclusive one drops just
    // the empty texts.
    for (const char* s : {"", "a", "A", "ab", "z"}) {
      const std::string text = s;
      for (bool inc : {true, false}) {
        Bound lo = Table::KeyBound{Value(text), inc};
        auto want = ScanIds(*t_, "s", [&](const Value& x) {
          const auto& xs = std::get<std::string>(x);
          return inc ? xs >= text : xs > text;
        });
        ASSERT_EQ(Sorted(Must(t_->LookupRange("s_idx", lo, std::nullopt))), want) << where << s;
      }
    }
  }

  TempDir dir_;
  std::shared_ptr<Table> t_;
};

TEST_F(TableRangeTest, LookupsMatchTheScanThroughChangesAndRestart) {
  Open();
  // The standard fixes this engine's output and RandomRow uses only '%', so the seed gives the
  // same rows on every platform and a failure can be repeated.
  std::mt19937_64 rng(11);
  std::vector<Row> rows;
  for (int i = 0; i < 400; ++i) rows.push_back(RandomRow(rng));
  Must(t_->BatchInsert(rows, nullptr));
  ExpectLookupsMatchTheScan("after insert");
  // Move keys (also to and from null) and delete rows.
  for (uint64_t id = 1; id <= 400; id += 3) {
    Row r = RandomRow(rng);
    // emplace does nothing when the column is already there, so a drawn value is kept.
    r.emplace("k", Value());  // null when RandomRow left it out
    r.emplace("s", Value());
    ASSERT_TRUE(Must(t_->Update(id, r, nullptr)));
  }
  // The steps of 3 and 5 overlap: row 7, for one, is updated first and then deleted, so its new
  // key has to go as well as its old one.
  for (uint64_t id = 2; id <= 400; id += 5) ASSERT_TRUE(Must(t_->Delete(id, nullptr)));
  ExpectLookupsMatchTheScan("after update and delete");
  // Drops the test's reference before the same directory is opened again.
  t_.reset();
  Open();
  ExpectLookupsMatchTheScan("after restart");
  ASSERT_TRUE(t_->Truncate().ok());
  EXPECT_EQ(t_->GetIndexByName("ks")->left_out_rows(), 0);
  // One row after the truncate is enough to show index entries that outlived it, as they would
  // come back as ids the scan does not have.
  Must(t_->Insert(rows[0], nullptr));
  ExpectLookupsMatchTheScan("after truncate");
}

TEST_F(TableRangeTest, NullAndEmptyRangesHoldNothing) {
  Open();
  for (int64_t k = 0; k <= 5; ++k) {
    Row r{{"k", k == 0 ? Value() : Value(k)}};
    Must(t_->Insert(r, nullptr));
  }
  // A bound holding a null differs from an unset one: it matches nothing, while an unset bound
  // leaves the side open.
  const Bound null = Table::KeyBound{Value(), true};
  EXPECT_TRUE(Must(t_->LookupRange("k_idx", null, std::nullopt)).empty());
  EXPECT_TRUE(Must(t_->LookupRange("k_idx", std::nullopt, null)).empty());
  EXPECT_EQ(Must(t_->LookupRange("k_idx", std::nullopt, std::nullopt)).size(), 5u)
      << "an open range holds every keyed row, never the null one";
  const Bound three = Table::KeyBound{Value(int64_t{3}), true};
  const Bound three_ex = Table::KeyBound{Value(int64_t{3}), false};
  EXPECT_EQ(Must(t_->LookupRange("k_idx", three, three)).size(), 1u);
  // From 3 up to but excluding 3 is empty, and so is the reversed range from 4 to 3 below; neither
  // is an error.
  EXPECT_TRUE(Must(t_->LookupRange("k_idx", three, three_ex)).empty());
  EXPECT_TRUE(
      Must(t_->LookupRange("k_idx", Table::KeyBound{Value(int64_t{4}), true}, three)).empty());
  // An unknown index is an error, so a wrong name cannot pass for a range without rows.
  EXPECT_EQ(t_->LookupRange("nope", three, three).error().kind(), common::ErrorKind::kNotFound);
  const Value k(int64_t{3});
  EXPECT_EQ(t_->LookupPrefix("nope", std::span(&k, 1)).error().kind(),
            common::ErrorKind::kNotFound);
}

}  // namespace
}  // namespace brenvik::storage::memory
