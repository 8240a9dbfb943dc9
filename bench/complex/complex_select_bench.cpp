// The complex SELECT: a hash join of 10^5 x 10^5 rows on an integer key, a
// join through the primary key of the inner table (a few outer rows probing
// it), and GROUP BY over 10^6 rows. Items per second are input rows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "metadata/catalog.h"
#include "sql/executor/query/select.h"
#include "sql/parser/parser.h"

namespace {

using namespace brenvik;
namespace mem = storage::memory;

// Builds four tables of one shape once and runs fixed SELECT statements against them, so that the
// timed loop holds execution alone. Shared() creates the Fixture on first use, Fill() loads a
// table, and Run() parses the text, then executes the same statement tree in every iteration. The
// statements read through the catalog pointer in ctx, which is borrowed from the shared_ptr beside
// it.
struct Fixture {
  std::string dir;
  std::shared_ptr<metadata::Catalog> catalog;
  sql::executor::StatementContext ctx;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brenvik-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    metadata::CatalogOptions options;
    options.data_dir = dir + "/data";
    catalog = metadata::NewCatalog(options);
    (void)catalog->CreateDatabase("b");
    mem::Column id{.name = "id", .type = "INT", .primary_key = true};
    mem::Column k{.name = "k", .type = "INT"};
    mem::Column v{.name = "v", .type = "INT"};
    Fill("l", {id, k, v}, 100000, 1000);
    Fill("r", {id, k, v}, 100000, 1000);
    Fill("few", {id, k, v}, 100, 1000);
    Fill("big", {id, k, v}, 1000000, 1000);
    ctx.catalog = catalog.get();
    ctx.database = "b";
  }
  ~Fixture() {
    // Members outlive the destructor body, so the catalog is released by hand here, before the
    // directory beneath it is deleted.
    catalog.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Rows id = 1..rows, k = a permutation of the ids, v = id % groups.
  void Fill(const std::string& name, std::vector<mem::Column> columns, int64_t rows, int64_t groups) {
    (void)catalog->CreateTable("b", name, std::move(columns));
    auto table = *catalog->GetTable("b", name);
    std::vector<mem::Row> batch;
    for (int64_t i = 1; i <= rows; ++i) {
      // 7919 has no factor in common with 10, so for these row counts k takes each value from 1 to
      // rows once. With rows = 100000, id 1 gets k = 7920; with rows = 100 it gets 20. A row count
      // divisible by 7919 would break this.
      batch.push_back({{"id", i}, {"k", (i * 7919) % rows + 1}, {"v", i % groups}});
      // The second test writes the last batch when it is short: the table of 100 rows goes in as
      // one batch.
      if (batch.size() == 10000 || i == rows) {
        (void)table->BatchInsert(batch, nullptr);
        batch.clear();
      }
    }
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void Run(benchmark::State& state, const std::string& sql, int64_t input_rows) {
  Fixture& f = Shared();
  auto parsed = sql::parser::ParseSQL(sql);
  // This reference points into the tree that parsed owns, so parsed has to stay alive until the
  // loop ends.
  const auto& select = *(*parsed)->As<sql::parser::SelectStatement>();
  for (auto _ : state) {
    auto rs = sql::executor::query::ExecuteSelect(select, f.ctx);
    if (!rs.has_value()) state.SkipWithError(rs.error().message().c_str());
    benchmark::DoNotOptimize(rs);
  }
  state.SetItemsProcessed(state.iterations() * input_rows);
}

void BM_HashJoin100kx100k(benchmark::State& state) {
  // k is unique on both sides, so the join yields 100000 rows; the 200000 counts the input of both
  // tables.
  Run(state, "SELECT COUNT(*), SUM(r.v) FROM l JOIN r ON l.k = r.k", 200000);
}
void BM_IndexJoin100x100k(benchmark::State& state) {
  // few.k covers 1 to 100, so each outer row finds exactly one r.id.
  Run(state, "SELECT COUNT(*), SUM(r.v) FROM few JOIN r ON r.id = few.k", 100);
}
void BM_GroupBy1M(benchmark::State& state) {
  // v = id % 1000 gives 1000 groups of 1000 rows.
  Run(state, "SELECT v, COUNT(*), SUM(k) FROM big GROUP BY v", 1000000);
}
void BM_WholeTableAggregate1M(benchmark::State& state) {
  Run(state, "SELECT COUNT(*), SUM(k), MAX(v) FROM big", 1000000);
}

BENCHMARK(BM_HashJoin100kx100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexJoin100x100k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupBy1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeTableAggregate1M)->Unit(benchmark::kMillisecond);

}  // namespace
