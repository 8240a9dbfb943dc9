#include "sql/executor/statements/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/processors.h"

namespace brenvik::sql::executor::statements {

using common::Status;

ChunkPlan PlanChunks(size_t rows, size_t processors) {
  if (rows < kParallelRowThreshold) return ChunkPlan{1, rows};
  const size_t workers =
      std::max<size_t>(1, std::min((rows + kRowsPerWorker - 1) / kRowsPerWorker, processors));
  const size_t chunk = (rows + workers - 1) / workers;
  return ChunkPlan{(rows + chunk - 1) / chunk, chunk};
}

namespace {

// The rows of one chunk and the first failure among them.
struct Chunk {
  size_t begin = 0;
  size_t end = 0;
  Status failure;
};

void RunChunk(Chunk& c, const RowStep& fn, std::atomic<size_t>& first_failed) {
  for (size_t i = c.begin; i < c.end; ++i) {
    // A lower row failed already: nothing here can be the first failure.
    if (i > first_failed.load(std::memory_order_relaxed)) return;
    Status st = fn(i);
    if (st.ok()) continue;
    c.failure = std::move(st);
    size_t seen = first_failed.load(std::memory_order_relaxed);
    while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
    }
    return;
  }
}

}  // namespace

Status ForEachRowInChunks(size_t rows, bool allow_workers, const RowStep& fn) {
  const ChunkPlan plan = PlanChunks(rows, platform::ProcessorCount());
  if (!allow_workers || plan.workers <= 1) {
    for (size_t i = 0; i < rows; ++i) RETURN_IF_ERROR(fn(i));
    return Status::OK();
  }
  std::vector<Chunk> chunks(plan.workers);
  for (size_t w = 0; w < plan.workers; ++w) {
    chunks[w].begin = w * plan.chunk;
    chunks[w].end = std::min(rows, (w + 1) * plan.chunk);
  }
  std::atomic<size_t> first_failed{rows};
  std::vector<std::thread> threads;
  threads.reserve(chunks.size());
  std::vector<Chunk*> inline_chunks;
  for (Chunk& c : chunks) {
    try {
      threads.emplace_back([&c, &fn, &first_failed] { RunChunk(c, fn, first_failed); });
    } catch (const std::system_error&) {
      inline_chunks.push_back(&c);  // no thread to be had: this thread does it
    }
  }
  for (Chunk* c : inline_chunks) RunChunk(*c, fn, first_failed);
  for (std::thread& t : threads) t.join();
  for (Chunk& c : chunks) {
    if (!c.failure.ok()) return c.failure;
  }
  return Status::OK();
}

}  // namespace brenvik::sql::executor::statements
