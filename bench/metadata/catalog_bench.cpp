// Start-up cost of the catalog: opening a data directory with many tables,
// and one with a single large table. The data directories are built once
// per process (below the system's temporary directory) and removed at exit.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "metadata/catalog.h"
#include "platform/fs.h"

namespace brenvik::metadata {
namespace {

using storage::memory::Row;
using storage::memory::Value;

// Measures NewCatalog on two prepared data directories. ManyTables() and OneBigTable() each fill a
// subdirectory of the shared BenchDir on first call and hand back the options that reopen it. The
// catalog that wrote the data is a local of the initializer and goes out of scope before the
// options are returned. Start() then opens the directory once per iteration, checks the table
// count and drops the catalog with the clock stopped.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "brenvik-catalog-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~BenchDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing, which in a destructor
    // would end the process.
    std::filesystem::remove_all(path_, ec);
  }
  CatalogOptions Options(std::string_view name) const {
    CatalogOptions o;
    // A separate name per data set keeps the two catalogs from sharing a directory.
    o.data_dir = platform::JoinPath(path_, name);
    return o;
  }

 private:
  std::string path_;
};

BenchDir& Dir() {
  static BenchDir dir;
  return dir;
}

std::vector<Column> TenColumns() {
  std::vector<Column> columns;
  for (int i = 0; i < 10; ++i) {
    Column c;
    c.name = "c" + std::to_string(i);
    c.type = i == 0 ? "INT" : "VARCHAR";
    c.primary_key = i == 0;
    c.not_null = i == 0;
    columns.push_back(c);
  }
  return columns;
}

const CatalogOptions& ManyTables() {
  // A function-local static runs this lambda once, so later calls reuse the files already written.
  static const CatalogOptions options = [] {
    CatalogOptions o = Dir().Options("many");
    auto catalog = NewCatalog(o);
    (void)catalog->CreateDatabase("shop");
    for (int i = 0; i < 500; ++i) {
      const std::string name = "t" + std::to_string(i);
      if (!catalog->CreateTable("shop", name, TenColumns()).ok()) abort();
      auto table = catalog->GetTable("shop", name);
      std::vector<Row> rows;
      // Rows set just the key c0, with values 0 to 9; the nine VARCHAR columns are absent from the
      // row map. In total 500 tables hold 5000 rows, so the table count outweighs the data.
      for (int64_t r = 0; r < 10; ++r) rows.push_back(Row{{"c0", Value(r)}});
      if (!(*table)->BatchInsert(rows, nullptr).has_value()) abort();
    }
    return o;
  }();
  return options;
}

const CatalogOptions& OneBigTable() {
  static const CatalogOptions options = [] {
    CatalogOptions o = Dir().Options("big");
    auto catalog = NewCatalog(o);
    (void)catalog->CreateDatabase("shop");
    std::vector<Column> columns = TenColumns();
    // Keeps c0 to c3, with c0 still the primary key.
    columns.resize(4);
    if (!catalog->CreateTable("shop", "big", columns).ok()) abort();
    auto table = catalog->GetTable("shop", "big");
    for (int64_t chunk = 0; chunk < 100; ++chunk) {
      std::vector<Row> rows;
      rows.reserve(10000);
      for (int64_t r = 0; r < 10000; ++r) {
        // Ids continue across chunks, so keys stay unique: chunk 99 with r = 9999 gives 999999,
        // the last of a million.
        const int64_t id = chunk * 10000 + r;
        rows.push_back(Row{{"c0", Value(id)},
                           {"c1", Value("name-" + std::to_string(id))},
                           {"c2", Value(std::string("some text of the row"))},
                           {"c3", Value(std::string("x"))}});
      }
      if (!(*table)->BatchInsert(rows, nullptr).has_value()) abort();
    }
    return o;
  }();
  return options;
}

void Start(benchmark::State& state, const CatalogOptions& options, size_t want_tables) {
  for (auto _ : state) {
    auto catalog = NewCatalog(options);
    // The check runs inside the timed part, and fails the benchmark if the open found a different
    // number of tables.
    if (catalog->ListTables("shop").size() != want_tables) state.SkipWithError("tables missing");
    benchmark::DoNotOptimize(catalog);
    // Closing is left out of the measurement, and it comes before the next iteration opens the
    // same directory.
    state.PauseTiming();
    catalog.reset();
    state.ResumeTiming();
  }
}

void BM_StartWith500TablesOf10Columns(benchmark::State& state) {
  // Fetching the options first builds the directory, if needed, outside the timed loop.
  const CatalogOptions& options = ManyTables();
  Start(state, options, 500);
}
BENCHMARK(BM_StartWith500TablesOf10Columns)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StartWithOneTableOfAMillionRows(benchmark::State& state) {
  const CatalogOptions& options = OneBigTable();
  Start(state, options, 1);
}
BENCHMARK(BM_StartWithOneTableOfAMillionRows)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace brenvik::metadata

BENCHMARK_MAIN();
