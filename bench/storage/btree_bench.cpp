// BTree against std::multimap on the same index keys (decimal text of an
// integer and a zero byte): insert, search and delete of n keys in random
// order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage/index/btree.h"

namespace brenvik::storage::index {
namespace {

// Compares BTree with the standard ordered containers on identical input. Keys() produces n
// distinct keys in a shuffled order fixed by the seed, so both sides of a comparison see the same
// sequence. Two benchmarks build, search and empty a container within each iteration; the other
// two fill one beforehand and time lookups alone.
std::vector<std::string> Keys(int64_t n) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    std::string k = std::to_string(i * 7 + 3);
    // The end byte stops one key from being a prefix of another, as with "3" and "31" (i = 0 and i
    // = 4). Order is that of text, so 10 sorts before 3.
    k.push_back('\0');
    keys.push_back(std::move(k));
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  return keys;
}

void BM_BTreeInsertSearchDelete(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  for (auto _ : state) {
    BTree tree;
    for (size_t i = 0; i < keys.size(); ++i) tree.Insert(keys[i], i);
    for (const auto& k : keys) benchmark::DoNotOptimize(tree.Search(k));
    // Delete takes the value along with the key, so it has to receive the same i that Insert
    // stored.
    for (size_t i = 0; i < keys.size(); ++i) tree.Delete(keys[i], i);
  }
  // Three operations per key: insert, search and delete.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}
BENCHMARK(BM_BTreeInsertSearchDelete)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_MultimapInsertSearchDelete(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  for (auto _ : state) {
    std::multimap<std::string, uint64_t> map;
    for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], i);
    for (const auto& k : keys) benchmark::DoNotOptimize(map.find(k));
    // Erasing by iterator removes one entry and needs find() to succeed, which holds because each
    // key was inserted once and is erased once.
    for (const auto& k : keys) map.erase(map.find(k));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}
BENCHMARK(BM_MultimapInsertSearchDelete)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_BTreeSearch(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  BTree tree;
  for (size_t i = 0; i < keys.size(); ++i) tree.Insert(keys[i], i);
  size_t i = 0;
  // The modulo wraps around after the last key, so any iteration count works and lookups follow
  // the shuffled order.
  for (auto _ : state) benchmark::DoNotOptimize(tree.Search(keys[i++ % keys.size()]));
}
BENCHMARK(BM_BTreeSearch)->Arg(1000000);

void BM_MapSearch(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  // A plain map loses nothing here, since the keys are distinct.
  std::map<std::string, uint64_t> map;
  for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], i);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(map.find(keys[i++ % keys.size()]));
}
BENCHMARK(BM_MapSearch)->Arg(1000000);

}  // namespace
}  // namespace brenvik::storage::index

BENCHMARK_MAIN();
