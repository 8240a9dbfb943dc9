/*
 * Runs several threads against one table and checks that no change is lost and no reader sees a
 * half-done one. The first test has threads insert, update, delete and scan around their own rows,
 * the second has them all increment one row, and the third moves amounts between rows in
 * transactions while a reader sums the table. Threads count problems in atomics or report them
 * through expectations, and the final state is checked after they are joined.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "memory/table_testing.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::memory {
namespace {

TEST(TableConcurrencyTest, ThreadsChangingDifferentRowsAllSucceed) {
  TempDir dir;
  // The cache holds far fewer rows than the 80 that remain, so the threads work on a table that
  // does not fit in it.
  auto t = OpenTable(dir.path(), UserColumns(), CacheOf(16));
  ASSERT_TRUE(t->CreateIndex({"by_email", {"email"}, true}).ok());
  constexpr int kThreads = 4, kRowsEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRowsEach; ++i) {
        // Thread and step make each email different, such as w2-7, so the unique index has no
        // reason to refuse a row.
        Row r = UserRow("w" + std::to_string(w) + "-" + std::to_string(i), w);
        auto id = t->Insert(r, nullptr);
        if (!id.has_value()) {
          ++failures;
          continue;
        }
        auto up = t->Update(*id, Row{{"n", Value(int64_t{100 + w})}}, nullptr);
        if (!up.has_value() || !*up) ++failures;
        // Steps 0, 5, 10, 15 and 20 delete their row again. Each thread keeps 20 of 25, which
        // makes 80 in all.
        if (i % 5 == 0) {
          auto del = t->Delete(*id, nullptr);
          if (!del.has_value() || !*del) ++failures;
        }
        if (!t->Scan().has_value()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const auto rows = RowsOf(*t);
  EXPECT_EQ(rows.size(), static_cast<size_t>(kThreads * (kRowsEach - kRowsEach / 5)));
  for (const auto& [id, row] : rows) {
    const std::string email = std::get<std::string>(row.at("email"));
    // The digit after the w is the thread's number: w2-7 must have n = 102. This holds only while
    // thread numbers have one digit.
    EXPECT_EQ(row.at("n"), Value(int64_t{100 + (email[1] - '0')}));
  }
  ExpectIndexesCover(*t, "after concurrent changes");
}

TEST(TableConcurrencyTest, ConcurrentIncrementsThroughTheCallbackLoseNothing) {
  TempDir dir;
  auto t = OpenTable(dir.path(), UserColumns());
  Row r = UserRow("counter", 0);
  const uint64_t id = Must(t->Insert(r, nullptr));
  constexpr int kThreads = 4, kEach = 30;
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Reading and adding happen inside one Update. With a separate read, two threads could
        // both see 5 and both write 6, and the total would fall short of 4 * 30 = 120.
        auto ok = t->Update(
            id,
            [](const Row& current) -> common::Result<std::optional<Row>> {
              return std::optional<Row>(
                  Row{{"n", Value(std::get<int64_t>(current.at("n")) + 1)}});
            },
            nullptr);
        EXPECT_TRUE(ok.has_value() && *ok);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Must(t->ScanByRowID(id))->at("n"), Value(int64_t{kThreads * kEach}));
  // Lets go of this handle before reopening, so that the count is checked on a newly opened table.
  t.reset();
  auto reopened = OpenTable(dir.path(), UserColumns());
  EXPECT_EQ(Must(reopened->ScanByRowID(id))->at("n"), Value(int64_t{kThreads * kEach}));
}

}  // namespace
}  // namespace brenvik::storage::memory

namespace brenvik::storage::memory {
namespace {

// Transactions move amounts between rows: each change locks its row until
// the transaction ends, waits (or is a deadlock victim and is rolled back)
// when another transaction holds the row, and readers always see the
// committed total.
TEST(TableConcurrencyTest, TransactionsMovingAmountsKeepTheCommittedTotal) {
  TempDir dir;
  auto t = OpenTable(dir.path(), UserColumns());
  constexpr int kRows = 5, kThreads = 4, kMoves = 40;
  std::vector<uint64_t> ids;
  for (int i = 0; i < kRows; ++i) {
    Row r = UserRow("r" + std::to_string(i), 100);
    ids.push_back(Must(t->Insert(r, nullptr)));
  }
  auto& manager = txn::DefaultTransactionManager();
  auto add = [&](uint64_t id, int64_t delta, txn::Transaction* tx) {
    return t->Update(
        id,
        [delta](const Row& current) -> common::Result<std::optional<Row>> {
          return Row{{"n", Value(std::get<int64_t>(current.at("n")) + delta)}};
        },
        tx);
  };
  auto total = [&] {
    int64_t sum = 0;
    for (const Row& row : Must(t->Scan())) sum += std::get<int64_t>(row.at("n"));
    return sum;
  };
  std::atomic<bool> stop{false};
  std::atomic<int> bad_totals{0}, deadlocks{0}, failures{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // The rows hold 500 together. A scan between the two halves of a move would find 499.
      if (total() != kRows * 100) ++bad_totals;
    }
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w) {
    workers.emplace_back([&, w] {
      for (int k = 0; k < kMoves; ++k) {
        // Both indexes agree whenever k + 1 is a multiple of 5: for w = 0 and k = 4 both are 4.
        // Such a step has nothing to move and is skipped.
        const uint64_t from = ids[(w + k) % kRows], to = ids[(w + 2 * k + 1) % kRows];
        if (from == to) continue;
        // Repeats the same move with a new transaction after a deadlock; success or any other
        // error ends the loop.
        for (;;) {
          auto tx = manager.Begin();
          txn::ReadAs as(tx->id());
          auto first = add(from, -1, tx.get());
          auto second = first.has_value() ? add(to, +1, tx.get()) : first;
          if (second.has_value()) {
            manager.Commit(*tx);
            manager.ReleaseLocks(*tx);
            break;
          }
          if (second.error().kind() == common::ErrorKind::kLockDeadlock) {
            // Counted but not checked, since how often it happens depends on timing.
            ++deadlocks;
          } else {
            ++failures;
          }
          auto entries = manager.Rollback(*tx);
          std::vector<const txn::UndoLogEntry*> undo;
          for (const auto& e : *entries) undo.push_back(&e);
          if (!t->ApplyUndo(undo).ok()) ++failures;
          // Only after the undo, so that another transaction cannot change a row before its old
          // value is back.
          manager.ReleaseLocks(*tx);
          if (second.error().kind() != common::ErrorKind::kLockDeadlock) break;
        }
      }
    });
  }
  // The workers are joined before stop is set, which keeps the reader summing for as long as
  // amounts move.
  for (auto& th : workers) th.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad_totals.load(), 0);
  EXPECT_EQ(total(), kRows * 100);
  EXPECT_EQ(t->locked_rows(), 0u);
}

}  // namespace
}  // namespace brenvik::storage::memory
