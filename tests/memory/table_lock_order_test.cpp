// Row-lock waits are served in the order they began: when a row's holder
// ends, the row passes to the first transaction waiting for it, and a
// transaction that comes later, while others wait, queues behind them
// instead of taking the row first.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memory/table_testing.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::memory {
namespace {

txn::TransactionManager& Manager() { return txn::DefaultTransactionManager(); }

// Polls (at most ten seconds) until `done` holds.
template <typename F>
bool Eventually(F&& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class LockOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = OpenTable(dir_.path(), UserColumns());
    ASSERT_NE(table_, nullptr);
    Row r = UserRow("shared", 0);
    row_ = Must(table_->Insert(r, nullptr));
  }

  // Sets n of the shared row to `n` in a transaction of its own, records
  // `who` in the order the changes got the row, and commits.
  void Change(int who, int n) {
    auto tx = Manager().Begin();
    auto changed = table_->Update(row_, Row{{"n", Value(int64_t{n})}}, tx.get());
    EXPECT_TRUE(changed.has_value() && *changed) << who;
    {
      std::lock_guard<std::mutex> lock(mu_);
      order_.push_back(who);
    }
    Manager().Commit(*tx);
    Manager().ReleaseLocks(*tx);
  }

  TempDir dir_;
  std::shared_ptr<Table> table_;
  uint64_t row_ = 0;
  std::mutex mu_;
  std::vector<int> order_;
};

TEST_F(LockOrderTest, WaitersGetTheRowInTheOrderTheyCame) {
  auto holder = Manager().Begin();
  ASSERT_TRUE(Must(table_->Update(row_, Row{{"n", Value(int64_t{-1})}}, holder.get())));
  constexpr int kWaiters = 5;
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([this, w] { Change(w, w); });
    // The next one starts once this one has its place.
    ASSERT_TRUE(Eventually([&] { return table_->lock_waiters(row_) == static_cast<size_t>(w + 1); }))
        << "waiter " << w << " never queued";
  }
  Manager().Commit(*holder);
  Manager().ReleaseLocks(*holder);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(order_, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(Must(table_->ScanByRowID(row_))->at("n"), Value(int64_t{kWaiters - 1}));
  EXPECT_EQ(table_->lock_waiters(row_), 0u);
  EXPECT_EQ(table_->locked_rows(), 0u);
}

// A waiter keeps its place while newcomers hammer the row: it is served
// as soon as the holder ends, however many others try in between.
TEST_F(LockOrderTest, NewcomersDoNotOvertakeAWaiter) {
  auto holder = Manager().Begin();
  ASSERT_TRUE(Must(table_->Update(row_, Row{{"n", Value(int64_t{-1})}}, holder.get())));
  std::thread waiter([this] { Change(0, 100); });
  ASSERT_TRUE(Eventually([&] { return table_->lock_waiters(row_) == 1; }));
  std::atomic<bool> stop{false};
  std::vector<std::thread> newcomers;
  for (int w = 1; w <= 3; ++w) {
    newcomers.emplace_back([this, w, &stop] {
      for (int i = 0; !stop.load() && i < 20; ++i) Change(w, w);
    });
  }
  ASSERT_TRUE(Eventually([&] { return table_->lock_waiters(row_) == 4; }));
  Manager().Commit(*holder);
  Manager().ReleaseLocks(*holder);
  waiter.join();
  stop = true;
  for (std::thread& t : newcomers) t.join();
  ASSERT_FALSE(order_.empty());
  EXPECT_EQ(order_.front(), 0) << "a newcomer took the row before the waiter";
  EXPECT_EQ(table_->lock_waiters(row_), 0u);
  EXPECT_EQ(table_->locked_rows(), 0u);
}

// A waiter whose wait ends (timeout) leaves the queue; the row passes to
// the next one.
TEST_F(LockOrderTest, AWaiterThatGivesUpLeavesTheQueue) {
  auto holder = Manager().Begin();
  ASSERT_TRUE(Must(table_->Update(row_, Row{{"n", Value(int64_t{-1})}}, holder.get())));
  std::thread impatient([this] {
    auto tx = Manager().Begin();
    tx->set_lock_wait_timeout(std::chrono::milliseconds(50));
    auto changed = table_->Update(row_, Row{{"n", Value(int64_t{7})}}, tx.get());
    EXPECT_FALSE(changed.has_value());
    if (!changed.has_value()) {
      EXPECT_EQ(changed.error().kind(), common::ErrorKind::kLockWaitTimeout);
    }
    Manager().Rollback(*tx);
    Manager().ReleaseLocks(*tx);
  });
  impatient.join();
  EXPECT_EQ(table_->lock_waiters(row_), 0u);
  std::thread patient([this] { Change(1, 1); });
  ASSERT_TRUE(Eventually([&] { return table_->lock_waiters(row_) == 1; }));
  Manager().Commit(*holder);
  Manager().ReleaseLocks(*holder);
  patient.join();
  EXPECT_EQ(order_, (std::vector<int>{1}));
  EXPECT_EQ(Must(table_->ScanByRowID(row_))->at("n"), Value(int64_t{1}));
  EXPECT_EQ(table_->locked_rows(), 0u);
}


// Rows passed crosswise: two autocommit statements that each want both
// rows waited for different holders, so when those end each statement is
// handed one row and waits for the other's. Neither has changed anything,
// so the one the deadlock detector picks gives its row on and tries again:
// both statements complete, neither fails with a deadlock.
TEST_F(LockOrderTest, StatementsHandedRowsCrosswiseBothComplete) {
  const uint64_t first = row_;
  Row other = UserRow("other", 0);
  const uint64_t second = Must(table_->Insert(other, nullptr));
  ASSERT_LT(first, second);
  // Sets n of every row to `n` in a statement transaction of its own.
  auto whole_table = [this](int64_t n) -> common::Result<uint64_t> {
    auto tx = Manager().Begin();
    tx->set_single_statement(true);
    auto changed = table_->BatchUpdate(
        Table::RowQuery{},
        [n](std::span<const RowWithID> rows) -> common::Result<std::vector<std::optional<Row>>> {
          return std::vector<std::optional<Row>>(rows.size(), Row{{"n", Value(n)}});
        },
        tx.get());
    if (changed.has_value()) {
      Manager().Commit(*tx);
    } else {
      Manager().Rollback(*tx);
    }
    Manager().ReleaseLocks(*tx);
    return changed;
  };
  auto holds_second = Manager().Begin();
  ASSERT_TRUE(Must(table_->Update(second, Row{{"n", Value(int64_t{-1})}}, holds_second.get())));
  common::Result<uint64_t> late_result = uint64_t{0};
  // Queues for the second row (the first is free).
  std::thread late([&] { late_result = whole_table(200); });
  ASSERT_TRUE(Eventually([&] { return table_->lock_waiters(second) == 1; }));
  auto holds_first = Manager().Begin();
  ASSERT_TRUE(Must(table_->Update(first, Row{{"n", Value(int64_t{-2})}}, holds_first.get())));
  common::Result<uint64_t> early_result = uint64_t{0};
  // Queues for the first row.
  std::thread early([&] { early_result = whole_table(100); });
  ASSERT_TRUE(Eventually([&] { return table_->lock_waiters(first) == 1; }));
  Manager().Commit(*holds_second);
  Manager().ReleaseLocks(*holds_second);
  // The second row passed to `late`, which now queues behind `early`.
  ASSERT_TRUE(Eventually([&] { return table_->lock_waiters(first) == 2; }));
  Manager().Commit(*holds_first);
  Manager().ReleaseLocks(*holds_first);
  early.join();
  late.join();
  ASSERT_TRUE(early_result.has_value()) << early_result.error().message();
  ASSERT_TRUE(late_result.has_value()) << late_result.error().message();
  EXPECT_EQ(*early_result, 2u);
  EXPECT_EQ(*late_result, 2u);
  const Value first_n = Must(table_->ScanByRowID(first))->at("n");
  EXPECT_TRUE(first_n == Value(int64_t{100}) || first_n == Value(int64_t{200}));
  EXPECT_EQ(Must(table_->ScanByRowID(second))->at("n"), first_n) << "one statement applied in part";
  EXPECT_EQ(table_->locked_rows(), 0u);
  EXPECT_EQ(table_->lock_waiters(first), 0u);
  EXPECT_EQ(table_->lock_waiters(second), 0u);
}

}  // namespace
}  // namespace brenvik::storage::memory
