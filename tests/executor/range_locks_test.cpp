// The range-lock registry with the transaction manager's waits: an
// autocommit range write that gives way in a deadlock (to choose its rows
// again) lets the inserters waiting for it go on, yet keeps its range for
// every later one, so no row lands in it unseen before the write commits.
#include "sql/executor/range_locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace brenvik::sql::executor {
namespace {

using namespace std::chrono_literals;
namespace txn = storage::txn;

class Everything final : public RangePredicate {
 public:
  bool Covers(const storage::memory::Row&) const override { return true; }
};

TEST(RangeLocksTest, ARangeWriterThatGivesWayKeepsItsRangeForLaterInserters) {
  txn::TransactionManager& manager = txn::DefaultTransactionManager();
  auto locks = std::make_shared<RangeLocks>();
  const int table = 0;
  const std::vector<storage::memory::Row> rows = {{{"id", storage::memory::Value(int64_t{2})}}};
  auto writer = manager.Begin();
  auto early = manager.Begin();
  auto late = manager.Begin();
  early->set_lock_wait_timeout(10s);
  late->set_lock_wait_timeout(300ms);

  locks->Add(*writer, &table, std::make_shared<Everything>());
  auto waiting = std::async(std::launch::async,
                            [&] { return locks->WaitUntilFree(*early, &table, rows); });
  ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "the range did not hold";

  // Giving way wakes the waiter that met the range before...
  manager.GiveWay(*writer);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the waiter was not woken";
  EXPECT_TRUE(waiting.get().ok());
  // ...while the range stays held for those that come after.
  EXPECT_EQ(locks->HolderCovering(late->id(), &table, rows[0], UINT64_MAX), writer->id());
  EXPECT_EQ(locks->WaitUntilFree(*late, &table, rows).kind(), common::ErrorKind::kLockWaitTimeout);

  // The writer's end frees it for everyone.
  manager.ReleaseLocks(*writer);
  EXPECT_FALSE(locks->AnyOn(&table));
  EXPECT_TRUE(locks->WaitUntilFree(*late, &table, rows).ok());
  for (auto* tx : {writer.get(), early.get(), late.get()}) {
    manager.Commit(*tx);
    manager.ReleaseLocks(*tx);
  }
}

}  // namespace
}  // namespace brenvik::sql::executor
