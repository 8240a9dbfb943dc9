// Evaluation cost per row of a typical WHERE condition over resident rows,
// for positional rows and for row maps bound through MapRowBinder; and the
// cost of compiling it.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sql/expr/compiled_expr.h"
#include "sql/parser/ast.h"
#include "sql/parser/parser.h"

namespace {

using brenvik::sql::expr::CompiledExpr;
using brenvik::sql::expr::CompileExpr;
using brenvik::sql::expr::EvalContext;
using brenvik::sql::expr::MapRowBinder;
using brenvik::sql::expr::RowView;
using brenvik::sql::expr::Scope;
using brenvik::sql::expr::Truth;
using StoredValue = brenvik::storage::persistence::Value;
using RowMap = brenvik::storage::persistence::RowMap;

// Times one compiled filter over a million rows held in memory, first as value vectors and then as
// maps keyed by column name, with a third benchmark that measures compilation alone. The Fixture
// parses the condition, describes the columns in a Scope and makes the rows once; each benchmark
// compiles its own CompiledExpr from that tree and scope. Both row loops evaluate the same data,
// so their difference is the price of the row form.
constexpr const char* kCondition = "a + 1 > b AND c LIKE 'x%'";
constexpr int kRows = 1000000;

struct Fixture {
  Fixture() {
    // The condition is parsed inside a complete SELECT because ParseSQL takes statements; where
    // then points into the tree that stmt owns.
    stmt = std::move(
        *brenvik::sql::parser::ParseSQL(std::string("SELECT * FROM t WHERE ") + kCondition));
    where = stmt->As<brenvik::sql::parser::SelectStatement>()->where.get();
    // This column order has to match the order of the values pushed below, since positional rows
    // carry no names.
    scope.AddSource("d", "t", "", {"a", "b", "c"});
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      // b = i makes a + 1 > b true, b = i + 5 makes it false: for i = 3, 4 > 3; for i = 4, 5 > 9
      // fails. Even i also match 'x%', so the multiples of 6 pass, 166667 rows per pass.
      rows.push_back({int64_t{i}, int64_t{i % 3 == 0 ? i : i + 5},
                      std::string(i % 2 == 0 ? "xylophone" : "marimba")});
    }
  }
  brenvik::sql::parser::StatementPtr stmt;
  const brenvik::sql::parser::Expr* where = nullptr;
  Scope scope;
  std::vector<std::vector<StoredValue>> rows;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_WherePositionalRows(benchmark::State& state) {
  Fixture& f = Shared();
  CompiledExpr cond = std::move(*CompileExpr(*f.where, f.scope, {.clause = "where clause"}));
  EvalContext ctx;
  int64_t kept = 0;
  for (auto _ : state) {
    for (const auto& row : f.rows) {
      auto t = cond.EvalTruth(RowView(std::span<const StoredValue>(row)), ctx);
      // Errors and any truth value other than kTrue add zero, as a WHERE clause drops such rows.
      kept += (t.has_value() && *t == Truth::kTrue);
    }
  }
  benchmark::DoNotOptimize(kept);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WherePositionalRows)->Unit(benchmark::kMillisecond);

void BM_WhereRowMaps(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<RowMap> maps;
  maps.reserve(kRows);
  for (const auto& row : f.rows) maps.push_back({{"a", row[0]}, {"b", row[1]}, {"c", row[2]}});
  CompiledExpr cond = std::move(*CompileExpr(*f.where, f.scope, {.clause = "where clause"}));
  // The binder takes its columns from the compiled condition, so cond has to be built first.
  MapRowBinder binder(f.scope, cond.columns());
  EvalContext ctx;
  int64_t kept = 0;
  for (auto _ : state) {
    for (const auto& row : maps) {
      // Binding happens per row inside the timed loop, so its cost is part of the result.
      auto t = cond.EvalTruth(binder.Bind(row), ctx);
      kept += (t.has_value() && *t == Truth::kTrue);
    }
  }
  benchmark::DoNotOptimize(kept);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WhereRowMaps)->Unit(benchmark::kMillisecond);

void BM_Compile(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    auto cond = CompileExpr(*f.where, f.scope, {.clause = "where clause"});
    benchmark::DoNotOptimize(cond);
  }
}
BENCHMARK(BM_Compile);

}  // namespace
