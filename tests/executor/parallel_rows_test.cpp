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

}  // namespace
}  // namespace brenvik::sql::executor::statements
