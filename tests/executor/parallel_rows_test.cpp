// The worker scheme of large statements: how rows are cut into chunks, and
// that the failure reported is the one of the lowest failing row, as a
// serial run would give.
#include "sql/executor/statements/parallel_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace brenvik::sql::executor::statements {
namespace {

using common::ErrorKind;
using common::Status;

TEST(ParallelRowsTest, PlansChunksOfAtLeastAHundredRowsAndNoMoreWorkersThanProcessors) {
  struct Case {
    size_t rows, processors, workers, chunk;
  };
  const std::vector<Case> cases = {
      {999, 8, 1, 999},     {1000, 4, 4, 250},    {2500, 64, 25, 100},
      {1001, 64, 11, 91},   {10000, 8, 8, 1250},  {1000, 1, 1, 1000},
      {0, 8, 1, 0},         {1050, 11, 11, 96},
  };
  for (const Case& c : cases) {
    ChunkPlan plan = PlanChunks(c.rows, c.processors);
    EXPECT_EQ(plan.workers, c.workers) << c.rows << " rows, " << c.processors << " processors";
    EXPECT_EQ(plan.chunk, c.chunk) << c.rows << " rows, " << c.processors << " processors";
    if (plan.workers > 1) {
      EXPECT_LT((plan.workers - 1) * plan.chunk, c.rows);
    }
  }
}

TEST(ParallelRowsTest, EveryRowRunsOnceOnWorkersForBigStatementsOnly) {
  for (size_t rows : {size_t{10}, size_t{999}, size_t{1000}, size_t{4321}}) {
    for (bool allow : {false, true}) {
      std::vector<std::atomic<int>> seen(rows);
      std::mutex mu;
      std::set<std::thread::id> threads;
      Status st = ForEachRowInChunks(rows, allow, [&](size_t i) {
        seen[i].fetch_add(1);
        std::lock_guard<std::mutex> lock(mu);
        threads.insert(std::this_thread::get_id());
        return Status::OK();
      });
      ASSERT_TRUE(st.ok());
      for (size_t i = 0; i < rows; ++i) ASSERT_EQ(seen[i].load(), 1) << "row " << i;
      const bool on_caller = threads.size() == 1 && threads.contains(std::this_thread::get_id());
      if (!allow || rows < kParallelRowThreshold) {
        EXPECT_TRUE(on_caller) << rows;
      }
      if (allow && rows >= kParallelRowThreshold && std::thread::hardware_concurrency() > 1) {
        EXPECT_FALSE(threads.contains(std::this_thread::get_id())) << rows;
      }
    }
  }
}

TEST(ParallelRowsTest, TheLowestFailingRowIsReportedAndLaterRowsAreNotStarted) {
  const size_t rows = 5000;
  // Rows 4100, 2600 and 2601 fail; a serial run stops at 2600.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::atomic<size_t> max_started{0};
    Status st = ForEachRowInChunks(rows, true, [&](size_t i) {
      if (i < 2600) {
        size_t seen = max_started.load();
        while (i > seen && !max_started.compare_exchange_weak(seen, i)) {
        }
      }
      if (i == 4100 || i == 2600 || i == 2601) {
        return Status(ErrorKind::kDataTooLong, "row " + std::to_string(i));
      }
      return Status::OK();
    });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), "row 2600");
    EXPECT_EQ(st.kind(), ErrorKind::kDataTooLong);
    EXPECT_EQ(max_started.load(), 2599u);  // every row before the failure ran
  }
}

TEST(ParallelRowsTest, StatementsAtOnceShareTheWorkersAndEachGetsItsOwnRowsAndFailure) {
  // Several statements' chunks are queued for the same workers together:
  // each call must see only its own rows, every one once, and the failure
  // of its own lowest failing row, however the chunks interleave.
  constexpr size_t kStatements = 6;
  constexpr size_t kRows = 3000;
  for (int round = 0; round < 10; ++round) {
    std::vector<std::vector<std::atomic<int>>> seen(kStatements);
    std::vector<Status> results(kStatements);
    std::vector<std::thread> callers;
    for (size_t s = 0; s < kStatements; ++s) {
      seen[s] = std::vector<std::atomic<int>>(kRows);
      callers.emplace_back([&, s] {
        results[s] = ForEachRowInChunks(kRows, true, [&, s](size_t i) {
          seen[s][i].fetch_add(1);
          // The odd statements fail at a row of their own.
          if (s % 2 == 1 && i == 1000 + s) return Status(ErrorKind::kDataTooLong, std::to_string(s));
          return Status::OK();
        });
      });
    }
    for (std::thread& t : callers) t.join();
    for (size_t s = 0; s < kStatements; ++s) {
      if (s % 2 == 0) {
        ASSERT_TRUE(results[s].ok()) << s;
        for (size_t i = 0; i < kRows; ++i) ASSERT_EQ(seen[s][i].load(), 1) << s << " row " << i;
      } else {
        ASSERT_FALSE(results[s].ok()) << s;
        EXPECT_EQ(results[s].message(), std::to_string(s));
        for (size_t i = 0; i <= 1000 + s; ++i) ASSERT_EQ(seen[s][i].load(), 1) << s << " row " << i;
      }
    }
  }
}

}  // namespace
}  // namespace brenvik::sql::executor::statements
