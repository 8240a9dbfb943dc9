#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::txn {
namespace {

using namespace std::chrono_literals;

TEST(DeadlockDetectorTest, FindsACycleAndPicksTheYoungestTransaction) {
  DeadlockDetector d(kDefaultLockTimeout, nullptr, 1h);
  EXPECT_TRUE(d.DetectCycle().empty());
  d.AddWaitEdge(4, 7, 1);
  d.AddWaitEdge(7, 5, 2);
  d.AddWaitEdge(9, 4, 3);  // waits into the cycle without being on it
  EXPECT_TRUE(d.DetectCycle().empty()) << "no cycle until 5 waits for 4";
  d.AddWaitEdge(5, 4, 3);
  std::vector<TransactionID> cycle = d.DetectCycle();
  ASSERT_EQ(cycle.size(), 4u);
  EXPECT_EQ(cycle.front(), cycle.back());
  std::vector<TransactionID> members(cycle.begin(), cycle.end() - 1);
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<TransactionID>{4, 5, 7}));
  EXPECT_EQ(DeadlockDetector::SelectVictim(cycle), 7u);
  d.RemoveTransaction(7);
  EXPECT_TRUE(d.DetectCycle().empty());
  d.AddWaitEdge(3, 3, 1);
  EXPECT_EQ(d.DetectCycle(), (std::vector<TransactionID>{3, 3}));
}

// A deadlock ends as the wait that closes it begins, not at the task's next
// tick: until then every transaction queued behind the rows of the cycle
// waits too. (The task here would look only after an hour.)
TEST(DeadlockDetectorTest, AWaitThatClosesACycleEndsItAtOnce) {
  std::vector<TransactionID> victims;
  DeadlockDetector d(
      kDefaultLockTimeout,
      [&](TransactionID victim, const std::vector<TransactionID>&) { victims.push_back(victim); },
      1h);
  d.AddWaitEdge(4, 7, 1);
  d.AddWaitEdge(9, 4, 2);
  d.CheckNow();
  EXPECT_TRUE(victims.empty()) << "no cycle yet";
  d.AddWaitEdge(7, 4, 3);
  d.CheckNow();
  EXPECT_EQ(victims, (std::vector<TransactionID>{7}));
  EXPECT_TRUE(d.DetectCycle().empty()) << "the victim's wait is gone";
  d.CheckNow();
  EXPECT_EQ(victims.size(), 1u) << "a cycle is reported once";
  // One that gives way is chosen first, as the task chooses.
  d.AddWaitEdge(7, 4, 4);
  d.AddWaitEdge(4, 7, 5, /*gives_way=*/true);
  d.CheckNow();
  EXPECT_EQ(victims, (std::vector<TransactionID>{7, 4}));
  d.Stop();
  d.AddWaitEdge(4, 7, 6);
  d.CheckNow();
  EXPECT_EQ(victims.size(), 2u) << "nothing once stopped";
}

TEST(DeadlockDetectorTest, TheVictimIsTheYoungestOfTheMembersThatGiveWay) {
  struct Case {
    const char* what;
    std::vector<TransactionID> cycle;
    std::set<TransactionID> giving_way;
    TransactionID victim;
  };
  const Case cases[] = {
      {"none gives way: the youngest", {4, 7, 5, 4}, {}, 7},
      {"the youngest gives way", {4, 7, 5, 4}, {7}, 7},
      {"an older one gives way", {4, 7, 5, 4}, {4}, 4},
      {"the youngest of those that give way", {4, 7, 5, 4}, {4, 5}, 5},
      {"one off the cycle does not count", {4, 7, 5, 4}, {9}, 7},
      {"a wait for itself", {3, 3}, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DeadlockDetector::SelectVictim(c.cycle, c.giving_way), c.victim);
  }
}

TEST(DeadlockDetectorTest, TheTaskEndsTheYoungerOnesWaitAndStopsWhenAsked) {
  TransactionManager tm;
  auto a = tm.Begin(), b = tm.Begin();
  struct NoLocks : LockHolder {
    void ReleaseLocks(TransactionID) override {}
  };
  tm.NoteLockHolder(*a, std::make_shared<NoLocks>());
  tm.NoteLockHolder(*b, std::make_shared<NoLocks>());
  tm.deadlock_detector().AddWaitEdge(a->id(), b->id(), 1);
  b->set_lock_wait_timeout(5s);
  // b's wait for a closes the cycle; b is the younger one.
  common::Status st = tm.WaitForLock(*b, a->id(), 2);
  EXPECT_EQ(st.kind(), common::ErrorKind::kLockDeadlock) << st.ToString();
  EXPECT_EQ(a->state(), TransactionState::kActive) << "its session rolls it back";
  EXPECT_TRUE(tm.deadlock_detector().DetectCycle().empty()) << "the victim's waits are gone";
  const auto before = std::chrono::steady_clock::now();
  tm.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the stop wakes the task";
  EXPECT_TRUE(tm.deadlock_detector().stopped());
}

// A statement that would give way loses nothing as the victim, so it is
// chosen before a younger one that would fail: a writer retried by its
// client is always the youngest and would otherwise lose every time.
TEST(DeadlockDetectorTest, TheTaskEndsTheWaitOfOneThatGivesWayBeforeAYoungerOnes) {
  TransactionManager tm;
  auto older = tm.Begin(), younger = tm.Begin();
  struct NoLocks : LockHolder {
    void ReleaseLocks(TransactionID) override {}
  };
  tm.NoteLockHolder(*older, std::make_shared<NoLocks>());
  tm.NoteLockHolder(*younger, std::make_shared<NoLocks>());
  older->set_lock_wait_timeout(5s);
  younger->set_lock_wait_timeout(5s);
  auto gives_way = std::async(std::launch::async, [&] {
    return tm.WaitForLock(*older, younger->id(), 1, std::nullopt, /*gives_way=*/true);
  });
  ASSERT_EQ(gives_way.wait_for(200ms), std::future_status::timeout);
  auto fails = std::async(std::launch::async, [&] { return tm.WaitForLock(*younger, older->id(), 2); });
  ASSERT_EQ(gives_way.wait_for(3s), std::future_status::ready) << "no victim chosen";
  common::Status st = gives_way.get();
  EXPECT_EQ(st.kind(), common::ErrorKind::kLockDeadlock) << st.ToString();
  EXPECT_EQ(fails.wait_for(100ms), std::future_status::timeout) << "both waits ended";
  // Giving way wakes the other.
  tm.GiveWay(*older);
  ASSERT_EQ(fails.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(fails.get().ok());
}

}  // namespace
}  // namespace brenvik::storage::txn
