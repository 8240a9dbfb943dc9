// Disk store costs: one-row writes at two table sizes (the cost per row
// must not grow with the table), a 10,000-row batch, point reads, and
// opening a large table with a full sequential read of its rows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "storage/memory/disk_store.h"

namespace brenvik::storage::memory {
namespace {

// Runs DiskStore in temporary directories, with a new one for each benchmark call. FilledStore()
// loads a store in batches under row ids 1 to rows, and the benchmarks rely on that numbering to
// append after the last id or to pick an existing one. Each benchmark declares its BenchDir before
// the store, so the store is destroyed first and the directory is removed after it.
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

Row SampleRow(int64_t i) {
  // For i = 42 this gives "customer-42", 52.5 and true, one value of each of four types.
  return Row{{"id", Value(i)},
             {"name", Value("customer-" + std::to_string(i))},
             {"balance", Value(static_cast<double>(i) * 1.25)},
             {"active", Value(i % 2 == 0)}};
}

std::unique_ptr<DiskStore> FilledStore(const std::string& dir, int64_t rows) {
  auto store = std::move(*DiskStore::Open("bench", "t", dir));
  constexpr int64_t kBatch = 10000;
  std::vector<Row> buffer;
  for (int64_t start = 0; start < rows; start += kBatch) {
    buffer.clear();
    // The min cuts the last batch short: 1000 rows make one batch of 1000.
    for (int64_t i = start; i < std::min(rows, start + kBatch); ++i) buffer.push_back(SampleRow(i));
    WriteBatch batch;
    // Row ids start at 1 and run on across batches; start = 10000 with j = 0 gives 10001.
    for (size_t j = 0; j < buffer.size(); ++j) batch.Put(static_cast<uint64_t>(start) + j + 1, buffer[j]);
    if (!store->ApplyBatch(batch).ok()) std::abort();
  }
  if (!store->Flush().ok()) std::abort();
  return store;
}

void BM_WriteRowAtTableSize(benchmark::State& state) {
  BenchDir dir;
  const int64_t size = state.range(0);
  auto store = FilledStore(dir.path(), size);
  // The first id that FilledStore() left unused, so the loop adds rows instead of replacing them.
  uint64_t next = static_cast<uint64_t>(size) + 1;
  const Row row = SampleRow(42);
  for (auto _ : state) {
    if (!store->WriteRow(next++, row).ok()) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations());
}
// The fixed count adds 300 rows to either table, which keeps both near their nominal size: 1000
// ends at 1300.
BENCHMARK(BM_WriteRowAtTableSize)->Arg(1000)->Arg(1000000)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_Batch10000Rows(benchmark::State& state) {
  BenchDir dir;
  auto store = std::move(*DiskStore::Open("bench", "t", dir.path()));
  std::vector<Row> rows;
  for (int64_t i = 0; i < 10000; ++i) rows.push_back(SampleRow(i));
  // Carries on across iterations, so the second batch writes ids 10001 to 20000 and the store
  // keeps growing.
  uint64_t next = 1;
  for (auto _ : state) {
    WriteBatch batch;
    for (const Row& r : rows) batch.Put(next++, r);
    if (!store->ApplyBatch(batch).ok()) state.SkipWithError("batch failed");
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Batch10000Rows)->Unit(benchmark::kMillisecond);

void BM_GetRowRandom(benchmark::State& state) {
  BenchDir dir;
  const int64_t size = state.range(0);
  auto store = FilledStore(dir.path(), size);
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    // The remainder plus one falls in 1 to size, the ids that exist: with size 1000, a draw of
    // 2999 reads row 1000.
    auto row = store->GetRow(rng() % static_cast<uint64_t>(size) + 1);
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetRowRandom)->Arg(1000)->Arg(1000000);

void BM_OpenAndReadAll(benchmark::State& state) {
  BenchDir dir;
  const int64_t size = state.range(0);
  { auto store = FilledStore(dir.path(), size); }
  for (auto _ : state) {
    // The store from the previous iteration is destroyed at the end of its loop body, so closing
    // it is part of the measured time.
    auto store = std::move(*DiskStore::Open("bench", "t", dir.path()));
    auto rows = store->ReadAllRows();
    // Comparing the count makes an incomplete read fail the benchmark instead of looking fast.
    if (!rows.has_value() || rows->size() != static_cast<size_t>(size)) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * size);
}
BENCHMARK(BM_OpenAndReadAll)->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brenvik::storage::memory

BENCHMARK_MAIN();
