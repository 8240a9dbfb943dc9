// Row store costs: a point read through the primary index at 10^3 and 10^6
// rows (O(log n): microseconds either way), a one-row insert at both sizes
// (the fsync dominates, so the two cost about the same), and the heap held
// per resident row of a 4-column table (int, int, char(120), char(60))
// after it is opened with every row in memory (reported as a counter).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "storage/memory/table.h"

namespace brenvik::storage::memory {
namespace {

class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brenvik-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~BenchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<Column> BenchColumns() {
  std::vector<Column> cols(4);
  const char* names[] = {"id", "k", "c", "pad"};
  const char* types[] = {"INT", "INT", "CHAR", "CHAR"};
  for (size_t i = 0; i < cols.size(); ++i) {
    cols[i].name = names[i];
    cols[i].type = types[i];
  }
  cols[0].not_null = cols[0].primary_key = cols[0].auto_increment = true;
  cols[2].length = 120;
  cols[3].length = 60;
  return cols;
}

Row BenchRow(int64_t i) {
  std::string c(120, 'c'), pad(60, 'p');
  const std::string digits = std::to_string(i * 7919);
  c.replace(0, digits.size(), digits);
  return Row{{"k", Value(i % 10007)}, {"c", Value(std::move(c))}, {"pad", Value(std::move(pad))}};
}

Table::Options BenchOptions(const std::string& dir) {
  Table::Options o;
  o.data_dir = dir;
  return o;
}

// A table of `rows` rows, written in batches, then reopened so that every
// row is resident as after a start. Kept per size for the whole run.
struct Fixture {
  BenchDir dir;
  std::shared_ptr<Table> table;
  double bytes_per_row = 0;
};

Fixture& FixtureOf(int64_t rows) {
  static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[rows];
  if (f) return *f;
  f = std::make_unique<Fixture>();
  {
    auto t = std::move(*Table::Open("bench", "t", BenchColumns(), BenchOptions(f->dir.path())));
    std::vector<Row> batch;
    for (int64_t i = 1; i <= rows; ++i) {
      batch.push_back(BenchRow(i));
      if (batch.size() == 10000 || i == rows) {
        if (!t->BatchInsert(batch, nullptr).has_value()) std::abort();
        batch.clear();
      }
    }
    if (!t->Checkpoint().ok()) std::abort();
  }
  malloc_trim(0);
  const size_t before = mallinfo2().uordblks;
  f->table = std::move(*Table::Open("bench", "t", BenchColumns(), BenchOptions(f->dir.path())));
  malloc_trim(0);
  f->bytes_per_row = static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(rows);
  return *f;
}

void BM_PointReadByPrimaryKey(benchmark::State& state) {
  Fixture& f = FixtureOf(state.range(0));
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int64_t> pick(1, state.range(0));
  for (auto _ : state) {
    const Value key(pick(rng));
    auto rows = f.table->LookupByKey("PRIMARY", std::span<const Value>(&key, 1));
    if (!rows.has_value() || rows->size() != 1) std::abort();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["heap_bytes_per_row"] = f.bytes_per_row;
}
BENCHMARK(BM_PointReadByPrimaryKey)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_InsertOneRow(benchmark::State& state) {
  Fixture& f = FixtureOf(state.range(0));
  int64_t i = state.range(0);
  for (auto _ : state) {
    Row row = BenchRow(++i);
    if (!f.table->Insert(row, nullptr).has_value()) std::abort();
  }
}
BENCHMARK(BM_InsertOneRow)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
}  // namespace brenvik::storage::memory

BENCHMARK_MAIN();
