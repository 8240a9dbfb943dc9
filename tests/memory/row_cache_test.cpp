#include "storage/memory/row_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "storage/memory/compact_row.h"

namespace brenvik::storage::memory {
namespace {

const RowLayout& Layout() {
  static const RowLayout layout({"id", "version"});
  return layout;
}

// A row that names its id and version, so a reader can tell whose it is.
CompactRow RowOf(uint64_t id, int64_t version = 0) {
  return CompactRow::Encode(
      Layout(), Row{{"id", Value(static_cast<int64_t>(id))}, {"version", Value(version)}});
}

int64_t VersionOf(const Row& row) { return std::get<int64_t>(row.at("version")); }

std::vector<uint64_t> CachedIds(const RowCache& cache) {
  std::vector<uint64_t> ids;
  cache.ForEach([&](uint64_t id, const CompactRow&) {
    ids.push_back(id);
    return true;
  });
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(RowCacheTest, HoldsItsCapacityAndEvictsOneRowPerCall) {
  RowCache cache(3);
  for (uint64_t id = 1; id <= 3; ++id) cache.Put(id, RowOf(id));
  EXPECT_EQ(cache.size(), 3u);
  for (uint64_t id = 4; id <= 50; ++id) {
    cache.Put(id, RowOf(id));
    EXPECT_EQ(cache.size(), 3u) << "after caching row " << id;
    EXPECT_TRUE(cache.Contains(id)) << "the row just cached stays";
  }
  cache.Put(50, RowOf(50, 7));  // a cached row: replaced in place
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(VersionOf(*cache.Get(50, Layout())), 7);
  EXPECT_EQ(cache.Get(1, Layout()), std::nullopt) << "long evicted";

  cache.Erase(50);
  EXPECT_FALSE(cache.Contains(50));
  EXPECT_EQ(cache.size(), 2u);
  cache.Erase(50);  // not cached: no-op
  EXPECT_EQ(cache.size(), 2u);
  cache.Clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_TRUE(CachedIds(cache).empty());
  cache.Put(9, RowOf(9));
  EXPECT_EQ(CachedIds(cache), std::vector<uint64_t>{9}) << "usable again after Clear";
}

TEST(RowCacheTest, ACacheFilledBeyondItsCapacityShrinksByOnePerRead) {
  RowCache cache(2);
  for (uint64_t id = 1; id <= 5; ++id) cache.PutWithoutEviction(id, RowOf(id));
  EXPECT_EQ(cache.size(), 5u);
  cache.Put(6, RowOf(6));
  EXPECT_EQ(cache.size(), 5u) << "a new row keeps the size";
  ASSERT_TRUE(cache.Get(6, Layout()).has_value());
  EXPECT_EQ(cache.size(), 4u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(cache.Get(6, Layout()).has_value());
  EXPECT_EQ(cache.size(), 2u) << "down to the capacity, then it stays";
  EXPECT_TRUE(cache.Contains(6)) << "the row read is never the one evicted";
  EXPECT_TRUE(cache.Peek(6, Layout()).has_value());
  EXPECT_EQ(cache.size(), 2u) << "Peek neither marks nor evicts";
}

// CLOCK: a row read since the hand last passed it gets a second chance, so
// rows read over and over stay while a stream of rows read once passes
// through the rest of the cache.
TEST(RowCacheTest, RowsReadOftenStayWhileRowsReadOnceLeave) {
  constexpr uint64_t kCapacity = 100, kHot = 10;
  RowCache cache(kCapacity);
  for (uint64_t id = 1; id <= kCapacity; ++id) cache.Put(id, RowOf(id));
  uint64_t next_cold = 1000;
  int late_misses = 0;
  for (int round = 0; round < 1000; ++round) {
    for (uint64_t hot = 1; hot <= kHot; ++hot) {
      if (cache.Get(hot, Layout()).has_value()) continue;
      if (round >= 10) ++late_misses;
      cache.Put(hot, RowOf(hot));  // as a table does after a miss
    }
    cache.Put(next_cold, RowOf(next_cold));
    ++next_cold;
    ASSERT_LE(cache.size(), kCapacity);
  }
  EXPECT_EQ(late_misses, 0);
  EXPECT_EQ(cache.size(), kCapacity);
  EXPECT_FALSE(cache.Contains(next_cold - kCapacity)) << "old cold rows left";
}

TEST(RowCacheTest, ForEachVisitsEveryRowOnlyWhenTheCountIsTheOneExpected) {
  RowCache cache(10);
  for (uint64_t id = 1; id <= 4; ++id) cache.Put(id, RowOf(id));
  int visited = 0;
  auto count = [&](uint64_t, const CompactRow&) { return ++visited, true; };
  EXPECT_FALSE(cache.ForEach(count, 5));
  EXPECT_EQ(visited, 0);
  EXPECT_TRUE(cache.ForEach(count, 4));
  EXPECT_EQ(visited, 4);
  visited = 0;
  EXPECT_TRUE(cache.ForEach([&](uint64_t, const CompactRow&) { return ++visited < 2; }));
  EXPECT_EQ(visited, 2) << "stops when fn returns false";
}

// A scan served from the cache gives the rows in row-id order, as one
// served from the data file does, whatever shards they live in and in
// whatever order they were cached: for ids spread far apart (ordered by
// sorting) and for ids close together with gaps (placed by id), and when
// the rows are handed to several threads in parts (each row once, at its
// place in that order).
TEST(RowCacheTest, ForEachVisitsRowsInRowIdOrder) {
  struct Case {
    const char* name;
    uint64_t step;   // ids are multiples of it
    uint64_t every;  // ... leaving out each one divisible by this (0: none)
  };
  const Case cases[] = {{"spread", 7, 0}, {"dense with gaps", 1, 3}, {"dense", 1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RowCache cache(5000);
    std::vector<uint64_t> ids;
    for (uint64_t n = 1; n <= 3000; ++n) {
      if (k.every == 0 || n % k.every != 0) ids.push_back(n * k.step + 1000);
    }
    std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
    for (uint64_t id : ids) cache.Put(id, RowOf(id));
    std::sort(ids.begin(), ids.end());
    std::vector<uint64_t> seen;
    cache.ForEach([&](uint64_t id, const CompactRow&) {
      seen.push_back(id);
      return true;
    });
    EXPECT_EQ(seen, ids);
    for (size_t parts : {1, 4, 64}) {
      std::vector<std::atomic<uint64_t>> placed(ids.size());
      std::atomic<size_t> calls{0};
      EXPECT_TRUE(cache.ForEachInParts(parts, ids.size(), [&](size_t i, uint64_t id, const CompactRow& row) {
        placed[i].store(id);
        if (std::get<int64_t>(row.Decode(Layout()).at("id")) == static_cast<int64_t>(id)) ++calls;
      }));
      EXPECT_EQ(calls.load(), ids.size()) << parts << " parts";
      for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(placed[i].load(), ids[i]) << i;
    }
    EXPECT_FALSE(cache.ForEachInParts(4, ids.size() + 1, [](size_t, uint64_t, const CompactRow&) {
      ADD_FAILURE() << "a row passed although the count differs";
    }));
  }
}

// A long run of caching, replacing and erasing rows answers every lookup
// as a plain map of the same calls would: rows erased from the middle of a
// run of rows that share their first probe slot, and from runs that wrap
// around the end of a shard's table, leave every other row findable; the
// byte count follows the rows held. Ids come dense, widely spread and in a
// few clustered blocks, so the tables grow, fill and empty again.
TEST(RowCacheTest, CachingAndErasingAgreeWithAMapOfTheSameCalls) {
  struct Case {
    const char* name;
    uint64_t span;     // ids drawn from [base, base + span)
    uint64_t stride;   // times this
    uint64_t base;
  };
  const Case cases[] = {
      {"dense", 600, 1, 1},
      {"spread", 600, 0x10001, 7},
      {"high ids", 400, 1, ~uint64_t{0} - 1000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RowCache cache(100000);  // nothing is evicted
    std::map<uint64_t, int64_t> model;
    std::mt19937_64 random(11);
    for (int step = 0; step < 30000; ++step) {
      const uint64_t id = k.base + (random() % k.span) * k.stride;
      const int op = static_cast<int>(random() % 10);
      if (op < 5) {
        cache.Put(id, RowOf(id, step));
        model[id] = step;
      } else if (op < 8) {
        cache.Erase(id);
        model.erase(id);
      } else {
        std::optional<Row> row = cache.Get(id, Layout());
        auto it = model.find(id);
        ASSERT_EQ(row.has_value(), it != model.end()) << id;
        if (row.has_value()) {
          ASSERT_EQ(VersionOf(*row), it->second) << id;
        }
      }
      if (step % 5000 == 0) {
        // Every row the model holds is found, and only those.
        ASSERT_EQ(cache.size(), model.size());
        for (const auto& [held, version] : model) {
          std::optional<Row> row = cache.Peek(held, Layout());
          ASSERT_TRUE(row.has_value()) << held;
          EXPECT_EQ(VersionOf(*row), version);
        }
      }
    }
    std::vector<uint64_t> ids;
    size_t bytes = 0;
    for (const auto& [id, version] : model) {
      ids.push_back(id);
      bytes += RowOf(id, version).size() + RowCache::kEntryBytes;
    }
    EXPECT_EQ(CachedIds(cache), ids);
    EXPECT_EQ(cache.bytes(), bytes);
    for (uint64_t id : ids) cache.Erase(id);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
    cache.Put(k.base, RowOf(k.base, 1));
    EXPECT_TRUE(cache.Contains(k.base));
    cache.Clear();
    EXPECT_FALSE(cache.Contains(k.base));
  }
}

// Readers Get and Put (after a miss) while a writer replaces and erases
// rows: every row read is the one asked for, in a version the writer made,
// and the cache ends within its capacity. Run under ThreadSanitizer too.
TEST(RowCacheTest, ConcurrentReadersAndAWriterKeepRowsWholeAndTheCapacity) {
  constexpr uint64_t kRows = 200, kCapacity = 32;
  constexpr int kReaders = 6, kReads = 20000;
  RowCache cache(kCapacity);
  std::atomic<int64_t> newest_version{0};
  std::atomic<bool> stop{false};
  std::atomic<int> wrong_rows{0}, too_big{0};
  std::thread writer([&] {
    std::mt19937_64 rng(7);
    for (int64_t version = 1; !stop.load(); ++version) {
      const uint64_t id = rng() % kRows + 1;
      newest_version.store(version);
      if (version % 4 == 0) {
        cache.Erase(id);
      } else {
        cache.Put(id, RowOf(id, version));
      }
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937_64 rng(r);
      for (int i = 0; i < kReads; ++i) {
        const uint64_t id = rng() % kRows + 1;
        if (std::optional<Row> row = cache.Get(id, Layout())) {
          const bool whole = std::get<int64_t>(row->at("id")) == static_cast<int64_t>(id) &&
                             VersionOf(*row) <= newest_version.load();
          if (!whole) ++wrong_rows;
        } else {
          cache.Put(id, RowOf(id));
        }
        if (cache.size() > kCapacity + kReaders + 1) ++too_big;
      }
    });
  }
  for (auto& t : readers) t.join();
  stop = true;
  writer.join();
  EXPECT_EQ(wrong_rows.load(), 0);
  EXPECT_EQ(too_big.load(), 0);
  EXPECT_LE(cache.size(), kCapacity) << "each caching call evicted its row";
  EXPECT_EQ(CachedIds(cache).size(), cache.size());
}

// A reader that missed the cache samples the row's stamp, reads the row
// elsewhere and then caches its copy with PutIfUnchanged. A change of the
// row's version in between (a new version, an erase, a reload, a clear)
// makes the copy possibly older than what the cache should hold, so it is
// dropped and the change's outcome stays; an eviction in between changes
// no version, so the copy is cached.
TEST(RowCacheTest, ACopyReadBeforeAVersionChangeIsNotCached) {
  struct Case {
    const char* what;
    std::function<void(RowCache&)> between;
    bool cached;                    // whether PutIfUnchanged caches the copy
    std::optional<int64_t> after;   // the version of row 1 then cached
  };
  // A row of another shard than row 1: its caching leaves row 1's stamp
  // as it is.
  uint64_t other = 2;
  for (RowCache probe(8);; ++other) {
    const uint64_t before = probe.Stamp(1);
    probe.Put(other, RowOf(other));
    if (probe.Stamp(1) == before) break;
  }
  const std::vector<Case> cases = {
      {"nothing", [](RowCache&) {}, true, 0},
      {"a new version", [](RowCache& c) { c.Put(1, RowOf(1, 2)); }, false, 2},
      {"a new version in place", [](RowCache& c) { c.PutWithoutEviction(1, RowOf(1, 2)); },
       false, 2},
      {"an erase", [](RowCache& c) { c.Erase(1); }, false, std::nullopt},
      {"an erase of a row not cached",
       [](RowCache& c) {
         c.Erase(1);
         c.Erase(1);
       },
       false, std::nullopt},
      {"a clear", [](RowCache& c) { c.Clear(); }, false, std::nullopt},
      {"an eviction",
       [other](RowCache& c) {
         // Row 1 is the only row of a full cache: another row evicts it.
         c.Put(other, RowOf(other));
         ASSERT_FALSE(c.Contains(1));
       },
       true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RowCache cache(1);
    cache.Put(1, RowOf(1, 1));
    const uint64_t stamp = cache.Stamp(1);
    c.between(cache);
    EXPECT_EQ(cache.PutIfUnchanged(1, RowOf(1, 0), stamp), c.cached);
    std::optional<Row> row = cache.Peek(1, Layout());
    ASSERT_EQ(row.has_value(), c.after.has_value());
    if (row) {
      EXPECT_EQ(VersionOf(*row), *c.after);
    }
    EXPECT_LE(cache.size(), 1u);
  }
}

}  // namespace
}  // namespace brenvik::storage::memory
