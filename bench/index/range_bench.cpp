// Ordered index reads of a table at 10^3 and 10^6 rows: a range of 100
// rows on the primary key, a range of 100 rows on a normal index, and an
// equality on a normal index whose key repeats 100 times. Each costs
// O(log n + 100): the two sizes should differ by the tree depth only.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/memory/table.h"

namespace brenvik::storage::memory {
namespace {

class BenchDir {
 public:
  BenchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "brenvik-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~BenchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// id INT PRIMARY KEY, k INT (normal index; n / 100 distinct values, so each
// repeats 100 times), v INT (normal index, distinct).
struct Fixture {
  explicit Fixture(int64_t n) : rows(n) {
    std::vector<Column> cols(3);
    cols[0].name = "id";
    cols[1].name = "k";
    cols[2].name = "v";
    for (Column& c : cols) c.type = "INT";
    cols[0].primary_key = cols[0].not_null = true;
    Table::Options o;
    o.data_dir = dir.path();
    o.indexes = {{"k_idx", {"k"}, false}, {"v_idx", {"v"}, false}};
    table = *Table::Open("bench", "ranges", cols, o);
    const int64_t keys = std::max<int64_t>(1, n / 100);
    std::vector<Row> batch;
    for (int64_t i = 0; i < n; ++i) {
      batch.push_back(Row{{"id", Value(i)}, {"k", Value(i % keys)}, {"v", Value(n - i)}});
      if (batch.size() == 10000 || i + 1 == n) {
        if (!table->BatchInsert(batch, nullptr).has_value()) abort();
        batch.clear();
      }
    }
  }

  BenchDir dir;
  int64_t rows;
  std::shared_ptr<Table> table;
};

Fixture& FixtureOf(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[n];
  if (!f) f = std::make_unique<Fixture>(n);
  return *f;
}

void RangeOf100(benchmark::State& state, const char* index) {
  Fixture& f = FixtureOf(state.range(0));
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    const int64_t lo = static_cast<int64_t>(rng() % static_cast<uint64_t>(f.rows - 100)) + 1;
    auto ids = f.table->LookupRange(index, Table::KeyBound{Value(lo), true},
                                    Table::KeyBound{Value(lo + 100), false});
    if (!ids.has_value() || ids->size() != 100) abort();
    benchmark::DoNotOptimize(ids);
  }
}

void BM_PrimaryRange100(benchmark::State& state) { RangeOf100(state, "PRIMARY"); }
void BM_NormalRange100(benchmark::State& state) { RangeOf100(state, "v_idx"); }

void BM_NormalEquality100(benchmark::State& state) {
  Fixture& f = FixtureOf(state.range(0));
  std::mt19937_64 rng(2);
  const int64_t keys = std::max<int64_t>(1, f.rows / 100);
  for (auto _ : state) {
    Value k(static_cast<int64_t>(rng() % static_cast<uint64_t>(keys)));
    auto ids = f.table->LookupPrefix("k_idx", std::span(&k, 1));
    if (!ids.has_value() || ids->size() != 100) abort();
    benchmark::DoNotOptimize(ids);
  }
}

BENCHMARK(BM_PrimaryRange100)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalRange100)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalEquality100)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brenvik::storage::memory

BENCHMARK_MAIN();
