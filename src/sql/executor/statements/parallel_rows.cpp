#include "sql/executor/statements/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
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

// The chunks of one statement: the statement's thread waits until `left`
// is 0. It lives on that thread's stack; a worker touches it last when it
// counts its chunk done under `mu`.
struct Job {
  const RowStep* fn = nullptr;
  std::atomic<size_t>* first_failed = nullptr;
  std::mutex mu;
  std::condition_variable done;
  size_t left = 0;  // guarded by mu
};

// Worker threads kept for the server's life, so a statement's chunks cost a
// queue entry each rather than a thread start and exit (whose stack unmap
// and allocator teardown took a tenth of a bulk load). Chunks of every
// statement share one queue, first come first served; no chunk waits for
// anything, so every queued chunk ends and no statement can starve another
// for good. Threads are started on demand up to the processor count and
// never ended; the pool is never destroyed (a worker may still be asleep
// in it at exit). Thread-safe.
class WorkerPool {
 public:
  static WorkerPool& Get() {
    static WorkerPool* pool = new WorkerPool(platform::ProcessorCount());
    return *pool;
  }

  // Queues the chunks for the workers; returns how many of them it queued
  // (from the front): none when not one worker thread could be had, and
  // the caller runs those not queued itself.
  size_t Submit(Job& job, std::span<Chunk> chunks) {
    std::lock_guard<std::mutex> lock(mu_);
    while (threads_ < std::min(chunks.size(), max_threads_)) {
      try {
        std::thread([this] { Work(); }).detach();
        ++threads_;
      } catch (const std::system_error&) {
        break;
      }
    }
    if (threads_ == 0) return 0;
    for (Chunk& c : chunks) queue_.push_back(Task{&job, &c});
    if (chunks.size() == 1) {
      cv_.notify_one();
    } else {
      cv_.notify_all();
    }
    return chunks.size();
  }

 private:
  struct Task {
    Job* job;
    Chunk* chunk;
  };

  explicit WorkerPool(size_t max_threads) : max_threads_(std::max<size_t>(1, max_threads)) {}

  void Work() {
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        task = queue_.front();
        queue_.pop_front();
      }
      RunChunk(*task.chunk, *task.job->fn, *task.job->first_failed);
      std::lock_guard<std::mutex> lock(task.job->mu);
      if (--task.job->left == 0) task.job->done.notify_one();
    }
  }

  const size_t max_threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;  // guarded by mu_
  size_t threads_ = 0;      // guarded by mu_: started (they never end)
};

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
  Job job;
  job.fn = &fn;
  job.first_failed = &first_failed;
  job.left = chunks.size();
  const size_t queued = WorkerPool::Get().Submit(job, chunks);
  // No thread to be had: this thread does the chunks.
  for (size_t c = queued; c < chunks.size(); ++c) RunChunk(chunks[c], fn, first_failed);
  {
    std::unique_lock<std::mutex> lock(job.mu);
    job.left -= chunks.size() - queued;
    job.done.wait(lock, [&] { return job.left == 0; });
  }
  for (Chunk& c : chunks) {
    if (!c.failure.ok()) return c.failure;
  }
  return Status::OK();
}

}  // namespace brenvik::sql::executor::statements
