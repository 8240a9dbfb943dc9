// LogQuery throughput with one and many writers (group commit shares the
// fdatasync between writers that finish together), and the start-up check
// of a large newest file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "binlog/binlog_format.h"
#include "binlog/binlog_manager.h"
#include "platform/append_file.h"
#include "platform/fs.h"

namespace brenvik::binlog {
namespace {

std::string MakeTempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/brenvik-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) abort();
  return pattern;
}

std::shared_ptr<BinlogManager> OpenLog(const std::string& dir, int64_t sync_binlog) {
  BinlogConfig config;
  config.log_dir = dir;
  config.sync_binlog = sync_binlog;
  auto log = NewBinlogManager(config);
  if (!log.has_value()) abort();
  return *log;
}

// Shared by the threads of one run; thread 0 makes and removes it.
std::shared_ptr<BinlogManager> g_log;
std::string g_dir;

void BM_LogQuery(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_dir = MakeTempDir();
    g_log = OpenLog(g_dir, state.range(0));
  }
  const std::string query = "INSERT INTO orders (id, customer, amount) VALUES (123456, 'someone', 42.5)";
  for (auto _ : state) {
    if (!g_log->LogQuery(query).ok()) state.SkipWithError("LogQuery failed");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    g_log.reset();
    (void)platform::RemoveAll(g_dir);
  }
}
// Arg: sync_binlog (1: every event durable before it returns, 0: no sync).
BENCHMARK(BM_LogQuery)->Arg(1)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(BM_LogQuery)->Arg(0)->Threads(1)->Threads(8)->UseRealTime();

// Opening a log whose newest file holds `range(0)` MiB of 100-byte events.
void BM_OpenLargeFile(benchmark::State& state) {
  std::string dir = MakeTempDir();
  {
    auto file = platform::AppendFile::Open(platform::JoinPath(dir, GenerateFileName(1)));
    if (!file.has_value()) abort();
    std::string chunk;
    BinlogEvent event{1700000000, BinlogEventType::kQuery, 1, std::string(84, 'q')};
    while (chunk.size() < (size_t{1} << 20)) AppendEncodedEvent(event, &chunk);
    for (int64_t i = 0; i < state.range(0); ++i) {
      if (!file->Append(chunk).ok()) abort();
    }
  }
  for (auto _ : state) {
    auto log = OpenLog(dir, 0);
    benchmark::DoNotOptimize(log);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * (int64_t{1} << 20));
  (void)platform::RemoveAll(dir);
}
BENCHMARK(BM_OpenLargeFile)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brenvik::binlog

BENCHMARK_MAIN();
