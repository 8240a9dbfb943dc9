#include <thread>
#include <set>

#include <gtest/gtest.h>

#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::txn {
namespace {

UndoLogEntry Entry(uint64_t row_id) {
  return UndoLogEntry{OpType::kInsert, "t", row_id, std::nullopt, "db"};
}

TEST(TransactionManagerTest, IdsStartAtOneAndStayDistinctAcrossThreads) {
  TransactionManager tm;
  EXPECT_EQ(tm.Begin()->id(), 1u) << "the first transaction of the process";
  std::vector<std::thread> threads;
  std::vector<std::vector<TransactionID>> ids(4);
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) ids[w].push_back(tm.Begin()->id());
    });
  }
  for (auto& t : threads) t.join();
  std::set<TransactionID> all;
  for (const auto& list : ids) {
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), 400u);
  EXPECT_EQ(tm.active_count(), 401u);
}

TEST(TransactionManagerTest, FinalStatesTakeNoEntriesAndRollBackToNothing) {
  TransactionManager tm;
  auto committed = tm.Begin();
  tm.AddUndoLog(*committed, Entry(1));
  EXPECT_TRUE(tm.Commit(*committed));
  EXPECT_EQ(committed->state(), TransactionState::kCommitted);
  EXPECT_TRUE(committed->undo_log().empty());
  EXPECT_FALSE(tm.Commit(*committed));
  EXPECT_FALSE(tm.Rollback(*committed).has_value());
  tm.AddUndoLog(*committed, Entry(2));
  EXPECT_TRUE(committed->undo_log().empty());

  auto rolled = tm.Begin();
  for (uint64_t id = 1; id <= 3; ++id) tm.AddUndoLog(*rolled, Entry(id));
  auto entries = tm.Rollback(*rolled);
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(*entries, (std::vector<UndoLogEntry>{Entry(3), Entry(2), Entry(1)})) << "newest first";
  EXPECT_EQ(rolled->state(), TransactionState::kRolledBack);
  EXPECT_FALSE(tm.Commit(*rolled));
  EXPECT_FALSE(tm.Rollback(*rolled).has_value());
  EXPECT_EQ(tm.active_count(), 0u);

  auto victim = tm.Begin();
  tm.AddUndoLog(*victim, Entry(1));
  EXPECT_TRUE(tm.RollbackDeadlockVictim(victim->id()));
  EXPECT_EQ(victim->state(), TransactionState::kDeadlockVictim);
  EXPECT_TRUE(victim->undo_log().empty());
  EXPECT_FALSE(tm.RollbackDeadlockVictim(victim->id()));
}

TEST(TransactionManagerTest, RollbackToTakesOnlyTheNewerEntriesAndKeepsTheTransaction) {
  TransactionManager tm;
  auto tx = tm.Begin();
  for (uint64_t id = 1; id <= 4; ++id) tm.AddUndoLog(*tx, Entry(id));
  auto newer = tm.RollbackTo(*tx, 2);
  ASSERT_TRUE(newer.has_value());
  EXPECT_EQ(*newer, (std::vector<UndoLogEntry>{Entry(4), Entry(3)})) << "newest first";
  EXPECT_EQ(tx->state(), TransactionState::kActive);
  EXPECT_EQ(tx->undo_log(), (std::vector<UndoLogEntry>{Entry(1), Entry(2)}));
  EXPECT_EQ(tm.RollbackTo(*tx, 5)->size(), 0u) << "a position past the end takes nothing";
  EXPECT_TRUE(tm.Commit(*tx));
  EXPECT_FALSE(tm.RollbackTo(*tx, 0).has_value());
}

TEST(TransactionManagerTest, TheDefaultManagerIsMadeOnceAndItsTaskStopsAtShutdown) {
  std::vector<std::thread> threads;
  std::vector<TransactionManager*> seen(4);
  for (int w = 0; w < 4; ++w) threads.emplace_back([&, w] { seen[w] = &DefaultTransactionManager(); });
  for (auto& t : threads) t.join();
  for (auto* m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_FALSE(seen[0]->deadlock_detector().stopped());
  ShutdownDefaultTransactionManager();
  EXPECT_TRUE(seen[0]->deadlock_detector().stopped());
  ShutdownDefaultTransactionManager();  // idempotent
  auto tx = seen[0]->Begin();
  EXPECT_TRUE(seen[0]->Commit(*tx)) << "the manager stays usable";
}

}  // namespace
}  // namespace brenvik::storage::txn
