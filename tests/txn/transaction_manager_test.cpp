/*
 * Drives transactions through their states and lock waits, checking both what callers get back and
 * what the manager still counts afterwards. Undo entries gather on an active transaction and leave
 * it at commit, in a rollback's result, or when it becomes a deadlock victim; from then on the
 * transaction takes no more. A lock wait needs its owner noted with a holder first, and it ends by
 * the owner letting go, a timeout or a victim mark. Tests make their own manager, except the one
 * for the process-wide default.
 */
#include <chrono>
#include <future>
#include <thread>
#include <set>

#include <gtest/gtest.h>

#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::txn {
namespace {

// Entries built here differ only in row id, so comparing whole entries checks their order.
UndoLogEntry Entry(uint64_t row_id) {
  return UndoLogEntry{OpType::kInsert, "t", row_id, std::nullopt, "db"};
}

TEST(TransactionManagerTest, IdsStartAtOneAndStayDistinctAcrossThreads) {
  TransactionManager tm;
  EXPECT_EQ(tm.Begin()->id(), 1u) << "the first transaction of the process";
  std::vector<std::thread> threads;
  // One list per thread, sized before the threads start, so the workers append without a lock.
  std::vector<std::vector<TransactionID>> ids(4);
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) ids[w].push_back(tm.Begin()->id());
    });
  }
  for (auto& t : threads) t.join();
  std::set<TransactionID> all;
  for (const auto& list : ids) {
    // Within one thread ids must rise; across threads the set below only checks that none repeats.
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), 400u);
  // 4 * 100 from the threads plus the first one: dropping the returned handle does not end a
  // transaction.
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
  // An empty optional means the transaction had already ended, unlike an engaged but empty list.
  EXPECT_FALSE(tm.Rollback(*committed).has_value());
  tm.AddUndoLog(*committed, Entry(2));
  EXPECT_TRUE(committed->undo_log().empty());

  auto rolled = tm.Begin();
  for (uint64_t id = 1; id <= 3; ++id) tm.AddUndoLog(*rolled, Entry(id));
  auto entries = tm.Rollback(*rolled);
  ASSERT_TRUE(entries.has_value());
  // Added as 1, 2, 3 and returned as 3, 2, 1, so a later change is undone before the one it was
  // built on.
  EXPECT_EQ(*entries, (std::vector<UndoLogEntry>{Entry(3), Entry(2), Entry(1)})) << "newest first";
  EXPECT_EQ(rolled->state(), TransactionState::kRolledBack);
  EXPECT_FALSE(tm.Commit(*rolled));
  EXPECT_FALSE(tm.Rollback(*rolled).has_value());
  EXPECT_EQ(tm.active_count(), 0u);

  auto victim = tm.Begin();
  tm.AddUndoLog(*victim, Entry(1));
  // Takes the id, not the handle; the repeat below returns false because the state is final by
  // then.
  EXPECT_TRUE(tm.RollbackDeadlockVictim(victim->id()));
  EXPECT_EQ(victim->state(), TransactionState::kDeadlockVictim);
  EXPECT_TRUE(victim->undo_log().empty());
  EXPECT_FALSE(tm.RollbackDeadlockVictim(victim->id()));
}

TEST(TransactionManagerTest, RollbackToTakesOnlyTheNewerEntriesAndKeepsTheTransaction) {
  TransactionManager tm;
  auto tx = tm.Begin();
  for (uint64_t id = 1; id <= 4; ++id) tm.AddUndoLog(*tx, Entry(id));
  // The position is the number of entries to keep: with four entries, 2 keeps ids 1 and 2 and
  // takes out 3 and 4.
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
  // The threads race for the first use, each writing its own slot; equal pointers show that one
  // manager was made.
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

// A wait for a lock's owner ends at the owner's release also when the
// owner takes locks again before the waiter wakes (a statement giving way
// in a deadlock releases and at once chooses its rows again), and at a
// GiveWay that keeps some of its locks.
TEST(TransactionManagerTest, AWaitEndsAtAReleaseFollowedAtOnceByNewLocks) {
  using namespace std::chrono_literals;
  // Holds no real locks: its GiveWay only reports whether the transaction still has locks here
  // afterwards.
  struct Holder : LockHolder {
    explicit Holder(bool keep) : keeps(keep) {}
    void ReleaseLocks(TransactionID) override {}
    bool GiveWay(TransactionID) override { return keeps; }
    const bool keeps;
  };
  enum class End { kReleaseAndRetake, kGiveWayKeeping, kGiveWayDropping };
  struct Case {
    const char* what;
    End end;
    bool seen_before;  // the generation read before the owner ended, as a finder does
  };
  const Case cases[] = {
      {"release and retake while asleep", End::kReleaseAndRetake, false},
      {"release and retake before the wait", End::kReleaseAndRetake, true},
      {"giving way, keeping a lock", End::kGiveWayKeeping, false},
      {"giving way, keeping a lock, before the wait", End::kGiveWayKeeping, true},
      {"giving way, keeping nothing", End::kGiveWayDropping, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransactionManager tm;
    auto owner = tm.Begin(), waiter = tm.Begin();
    auto holder = std::make_shared<Holder>(c.end == End::kGiveWayKeeping);
    tm.NoteLockHolder(*owner, holder);
    // Longer than the 2s allowed below, so a missed wake-up fails the test instead of passing as a
    // wait that timed out.
    waiter->set_lock_wait_timeout(3s);
    // Zero stands for an owner that holds nothing, so a noted holder must give another value.
    const uint64_t seen = tm.HoldGeneration(owner->id());
    EXPECT_NE(seen, 0u);
    auto end_owner = [&] {
      if (c.end == End::kReleaseAndRetake) {
        tm.ReleaseLocks(*owner);
        // The owner holds locks again at once, so a waiter that only asked whether it holds any
        // would sleep on; the changed generation tells it that the earlier hold is over.
        tm.NoteLockHolder(*owner, holder);
      } else {
        tm.GiveWay(*owner);
      }
    };
    std::future<common::Status> wait;
    if (c.seen_before) {
      end_owner();
      // The owner has already ended its hold, so no wake-up is still to come; passing the older
      // generation lets the wait see that and return.
      wait = std::async(std::launch::async,
                        [&] { return tm.WaitForLock(*waiter, owner->id(), 1, seen); });
    } else {
      wait = std::async(std::launch::async, [&] { return tm.WaitForLock(*waiter, owner->id(), 1); });
      // The waiter must be asleep before the owner ends its hold, or this case would test the same
      // order as the other branch.
      ASSERT_EQ(wait.wait_for(200ms), std::future_status::timeout) << "did not wait";
      end_owner();
    }
    ASSERT_EQ(wait.wait_for(2s), std::future_status::ready) << "the wait missed the owner's end";
    EXPECT_TRUE(wait.get().ok());
    // Retaking or keeping a lock leaves a generation; dropping everything brings it back to zero.
    EXPECT_EQ(tm.HoldGeneration(owner->id()) != 0, c.end != End::kGiveWayDropping);
    tm.ReleaseLocks(*owner);
    EXPECT_EQ(tm.HoldGeneration(owner->id()), 0u);
  }
}

// A victim is chosen from a cycle of waits; a choice that comes after the
// victim's wait ended (its owner let go meanwhile) is dropped, or the
// victim's next wait would fail at once with a deadlock that is not there.
TEST(TransactionManagerTest, AVictimChosenOutsideAWaitIsNotHeldAgainstTheNextOne) {
  using namespace std::chrono_literals;
  struct NoLocks : LockHolder {
    void ReleaseLocks(TransactionID) override {}
  };
  TransactionManager tm;
  auto owner = tm.Begin(), waiter = tm.Begin();
  // Without a noted holder the owner would count as holding nothing, and there would be nothing to
  // wait for.
  tm.NoteLockHolder(*owner, std::make_shared<NoLocks>());
  waiter->set_lock_wait_timeout(300ms);
  tm.MarkDeadlockVictim(waiter->id());
  // Running into the 300ms timeout, not a deadlock error, proves the early mark was dropped.
  EXPECT_EQ(tm.WaitForLock(*waiter, owner->id(), 1).kind(), common::ErrorKind::kLockWaitTimeout);
  // Chosen during the wait, it ends the wait.
  waiter->set_lock_wait_timeout(5s);
  auto wait = std::async(std::launch::async, [&] { return tm.WaitForLock(*waiter, owner->id(), 1); });
  // The second mark must arrive while the wait is running, since one made earlier would be dropped
  // like the first.
  ASSERT_EQ(wait.wait_for(200ms), std::future_status::timeout);
  tm.MarkDeadlockVictim(waiter->id());
  ASSERT_EQ(wait.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(wait.get().kind(), common::ErrorKind::kLockDeadlock);
}

}  // namespace
}  // namespace brenvik::storage::txn
