// Parsing and rendering costs: a short statement, and a large multi-row
// INSERT whose cost should grow linearly with its size.

#include <benchmark/benchmark.h>

#include <string>

#include "sql/parser/parser.h"

namespace {

using brenvik::sql::parser::ParseSQL;

// Times ParseSQL and String() separately on one short SELECT, then ParseSQL on generated INSERT
// text of growing size. Inputs are prepared before the loops, so neither generating the text nor
// the parse behind the render benchmark is counted.
constexpr const char* kShort = "SELECT a, b FROM t WHERE id = 42 AND name = 'x' ORDER BY a LIMIT 10";

void BM_ParseShort(benchmark::State& state) {
  for (auto _ : state) {
    auto stmt = ParseSQL(kShort);
    benchmark::DoNotOptimize(stmt);
  }
}
BENCHMARK(BM_ParseShort);

void BM_RenderShort(benchmark::State& state) {
  auto stmt = ParseSQL(kShort);
  for (auto _ : state) {
    std::string text = (*stmt)->String();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_RenderShort);

std::string MultiRowInsert(size_t bytes) {
  std::string sql = "INSERT INTO t (id, name, price) VALUES ";
  // Stops at the first row that reaches the requested size, so the text may exceed it by part of a
  // row. Row 1 adds ", (1, 'name 1', 12.5)".
  for (int i = 0; sql.size() < bytes; ++i) {
    if (i > 0) sql += ", ";
    sql += "(" + std::to_string(i) + ", 'name " + std::to_string(i) + "', 12.5)";
  }
  return sql;
}

void BM_ParseInsert(benchmark::State& state) {
  std::string sql = MultiRowInsert(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto stmt = ParseSQL(sql);
    benchmark::DoNotOptimize(stmt);
  }
  // Uses the real text length; linear cost shows as a steady byte rate across sizes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sql.size()));
}
BENCHMARK(BM_ParseInsert)->Range(64 << 10, 1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
