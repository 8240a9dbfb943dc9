// Single-table SELECT over tables of 10^3 to 10^6 rows: a point select
// through the primary key (its cost should not grow with the table), LIMIT
// without ORDER BY (stops early), ORDER BY with LIMIT (top-k) and a
// filtering scan.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "metadata/catalog.h"
#include "sql/executor/query/select.h"
#include "sql/parser/parser.h"

namespace {

using namespace brenvik;

struct Fixture {
  std::string dir;
  std::shared_ptr<metadata::Catalog> catalog;
  sql::executor::StatementContext ctx;

  explicit Fixture(int64_t rows) {
    std::string pattern = (std::filesystem::temp_directory_path() / "brenvik-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    metadata::CatalogOptions options;
    options.data_dir = dir + "/data";
    catalog = metadata::NewCatalog(options);
    (void)catalog->CreateDatabase("b");
    storage::memory::Column id{.name = "id", .type = "INT", .primary_key = true};
    storage::memory::Column k{.name = "k", .type = "INT"};
    storage::memory::Column c{.name = "c", .type = "VARCHAR"};
    // g: a normal index whose every key repeats 100 times at either size.
    storage::memory::Column g{.name = "g", .type = "INT"};
    (void)catalog->CreateTable("b", "t", {id, k, c, g});
    auto table = *catalog->GetTable("b", "t");
    (void)table->CreateIndex({"g_idx", {"g"}, false});
    const int64_t groups = std::max<int64_t>(1, rows / 100);
    std::vector<storage::memory::Row> batch;
    for (int64_t i = 1; i <= rows; ++i) {
      batch.push_back({{"id", i}, {"k", (i * 7919) % 1000}, {"c", std::string(i % 3 ? "xa" : "yb")},
                       {"g", i % groups}});
      if (batch.size() == 10000 || i == rows) {
        (void)table->BatchInsert(batch, nullptr);
        batch.clear();
      }
    }
    ctx.catalog = catalog.get();
    ctx.database = "b";
  }
  ~Fixture() {
    catalog.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& FixtureFor(int64_t rows) {
  static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[rows];
  if (!f) f = std::make_unique<Fixture>(rows);
  return *f;
}

void RunQuery(benchmark::State& state, const std::string& sql) {
  Fixture& f = FixtureFor(state.range(0));
  auto parsed = sql::parser::ParseSQL(sql);
  const auto& select = *(*parsed)->As<sql::parser::SelectStatement>();
  for (auto _ : state) {
    auto rs = sql::executor::query::ExecuteSelect(select, f.ctx);
    benchmark::DoNotOptimize(rs);
  }
}

void BM_PointSelect(benchmark::State& state) { RunQuery(state, "SELECT c FROM t WHERE id = 500"); }
void BM_LimitWithoutOrder(benchmark::State& state) { RunQuery(state, "SELECT * FROM t LIMIT 10"); }
void BM_TopK(benchmark::State& state) { RunQuery(state, "SELECT id FROM t ORDER BY k DESC LIMIT 10"); }
void BM_FilterScan(benchmark::State& state) {
  RunQuery(state, "SELECT id FROM t WHERE k + 1 > id AND c LIKE 'y%'");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Through the indexes: 100 rows of a primary-key range and the 100 rows of
// one key of a normal index, O(log n + 100) at either size.
void BM_RangeSelect100(benchmark::State& state) {
  RunQuery(state, "SELECT c FROM t WHERE id >= 500 AND id < 600");
}
void BM_NonUniqueKeySelect100(benchmark::State& state) {
  RunQuery(state, "SELECT id FROM t WHERE g = 7");
}

BENCHMARK(BM_PointSelect)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_RangeSelect100)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NonUniqueKeySelect100)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LimitWithoutOrder)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_TopK)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterScan)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
