#include "storage/txn/metadata_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace brenvik::storage::txn {
namespace {

using namespace std::chrono_literals;
using common::ErrorKind;
using Key = MetadataLockKey;

MetadataLocks::Clock::time_point In(std::chrono::milliseconds ms) {
  return MetadataLocks::Clock::now() + ms;
}

class MetadataLocksTest : public ::testing::Test {
 protected:
  common::Status Shared(MetadataLockOwner& o, const char* db, const char* table,
                        std::chrono::milliseconds wait = 50ms,
                        LockDuration d = LockDuration::kTransaction) {
    return locks_.LockShared(o, db, table, d, In(wait), nullptr);
  }
  common::Status Exclusive(MetadataLockOwner& o, std::vector<Key> keys,
                           std::chrono::milliseconds wait = 50ms,
                           platform::Interrupt* interrupt = nullptr) {
    return locks_.LockExclusive(o, keys, In(wait), interrupt);
  }
  MetadataLocks locks_;
  MetadataLockOwner a_, b_, c_;
};

TEST_F(MetadataLocksTest, SharedLocksShareAndExclusiveOnesWaitForOtherOwners) {
  ASSERT_TRUE(Shared(a_, "d", "t").ok());
  ASSERT_TRUE(Shared(b_, "D", "T").ok());  // names compare without letter case
  EXPECT_EQ(Exclusive(c_, {{"d", "t"}}).kind(), ErrorKind::kLockWaitTimeout);
  // The database is held by the tables' intention locks.
  EXPECT_EQ(Exclusive(c_, {{"d", ""}}).kind(), ErrorKind::kLockWaitTimeout);
  // Another table of the database, and an owner's own lock, do not conflict.
  EXPECT_TRUE(Exclusive(c_, {{"d", "other"}}).ok());
  locks_.Release(c_, LockDuration::kStatement);
  locks_.Release(b_, LockDuration::kTransaction);
  EXPECT_TRUE(Exclusive(a_, {{"d", "t"}}).ok());
  // Held exclusively: others' shared requests wait.
  EXPECT_EQ(Shared(b_, "d", "t").kind(), ErrorKind::kLockWaitTimeout);
  locks_.Release(a_, LockDuration::kStatement);
  locks_.Release(a_, LockDuration::kTransaction);
  EXPECT_TRUE(Shared(b_, "d", "t").ok());
  EXPECT_FALSE(locks_.HeldByOthers(b_, "d", "t"));
  EXPECT_TRUE(locks_.HeldByOthers(a_, "d", "t"));
}

TEST_F(MetadataLocksTest, StatementLocksGoAtTheStatementsEndTransactionLocksAtItsEnd) {
  ASSERT_TRUE(Shared(a_, "d", "s", 50ms, LockDuration::kStatement).ok());
  ASSERT_TRUE(Shared(a_, "d", "t", 50ms, LockDuration::kTransaction).ok());
  locks_.Release(a_, LockDuration::kStatement);
  EXPECT_TRUE(Exclusive(b_, {{"d", "s"}}).ok());
  EXPECT_EQ(Exclusive(c_, {{"d", "t"}}).kind(), ErrorKind::kLockWaitTimeout);
  locks_.Release(a_, LockDuration::kTransaction);
  locks_.Release(b_, LockDuration::kStatement);
  EXPECT_TRUE(Exclusive(c_, {{"d", "t"}, {"d", "s"}}).ok());
}

TEST_F(MetadataLocksTest, AWaitingExclusiveRequestHoldsNewcomersBackButNotItsBlockers) {
  ASSERT_TRUE(Shared(a_, "d", "t").ok());
  ASSERT_TRUE(Shared(a_, "d", "u").ok());
  auto waiting = std::async(std::launch::async, [&] {
    return Exclusive(b_, {{"d", "t"}, {"d", "v"}}, 10s);
  });
  ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  // A newcomer queues behind it, on any key it wants.
  EXPECT_EQ(Shared(c_, "d", "t").kind(), ErrorKind::kLockWaitTimeout);
  EXPECT_EQ(Shared(c_, "d", "v").kind(), ErrorKind::kLockWaitTimeout);
  EXPECT_TRUE(Shared(c_, "d", "u").ok());
  // The owner it waits for goes on, also on keys it did not hold yet.
  EXPECT_TRUE(Shared(a_, "d", "t").ok());
  EXPECT_TRUE(Shared(a_, "d", "v").ok());
  locks_.Release(a_, LockDuration::kTransaction);
  EXPECT_TRUE(waiting.get().ok());
  locks_.Release(b_, LockDuration::kStatement);
  EXPECT_TRUE(Shared(c_, "d", "t").ok());
}

TEST_F(MetadataLocksTest, AFailedWaitHoldsNothingAndReleasesTheQueue) {
  ASSERT_TRUE(Shared(a_, "d", "t").ok());
  platform::Interrupt killed;
  auto waiting = std::async(std::launch::async,
                            [&] { return Exclusive(b_, {{"d", "t"}}, 10s, &killed); });
  ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  // The process list shows what the statement waits for.
  ASSERT_NE(killed.wait_state(), nullptr);
  EXPECT_STREQ(killed.wait_state(), "Waiting for table metadata lock");
  auto queued = std::async(std::launch::async, [&] { return Shared(c_, "d", "t", 10s); });
  ASSERT_EQ(queued.wait_for(100ms), std::future_status::timeout);
  killed.RequestStop();
  EXPECT_EQ(waiting.get().kind(), ErrorKind::kQueryInterrupted);
  EXPECT_EQ(killed.wait_state(), nullptr);
  EXPECT_TRUE(queued.get().ok());
  locks_.Release(a_, LockDuration::kTransaction);
  locks_.Release(c_, LockDuration::kTransaction);
  EXPECT_FALSE(locks_.HeldByOthers(a_, "d", "t"));
}

// A request for locks the owner holds already changes nothing and needs no
// wait, whatever waits meanwhile; one that would upgrade a statement lock
// to the transaction's takes it for the transaction.
TEST_F(MetadataLocksTest, RequestsForLocksHeldAlreadyGoOnBesideAWaitingExclusiveOne) {
  ASSERT_TRUE(Shared(a_, "d", "t", 50ms, LockDuration::kTransaction).ok());
  ASSERT_TRUE(Shared(b_, "d", "u", 50ms, LockDuration::kStatement).ok());
  auto waiting = std::async(std::launch::async, [&] {
    return Exclusive(c_, {{"d", "t"}, {"d", "u"}}, 10s);
  });
  ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  struct Case {
    MetadataLockOwner* owner;
    const char* db;
    const char* table;
    LockDuration duration;
  };
  const Case cases[] = {
      {&a_, "d", "t", LockDuration::kTransaction},
      {&a_, "D", "T", LockDuration::kTransaction},  // letter case aside, the same keys
      {&a_, "d", "t", LockDuration::kStatement},    // a transaction lock serves a statement
      {&b_, "d", "u", LockDuration::kStatement},
      {&b_, "d", "u", LockDuration::kTransaction},  // upgraded: b's hold outlives its statement
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.db << "." << c.table);
    EXPECT_TRUE(locks_.LockShared(*c.owner, c.db, c.table, c.duration, In(0ms), nullptr).ok());
  }
  // An owner that holds nothing there queues behind the waiting request.
  MetadataLockOwner newcomer;
  EXPECT_EQ(Shared(newcomer, "d", "t", 50ms, LockDuration::kStatement).kind(),
            ErrorKind::kLockWaitTimeout);
  locks_.Release(a_, LockDuration::kStatement);  // a holds none: nothing changes
  locks_.Release(b_, LockDuration::kStatement);  // b's lock is the transaction's now
  locks_.Release(a_, LockDuration::kTransaction);
  ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(locks_.HeldByOthers(c_, "d", "u"));
  locks_.Release(b_, LockDuration::kTransaction);
  EXPECT_TRUE(waiting.get().ok());
  EXPECT_FALSE(locks_.HeldByOthers(c_, "d", "t"));
  locks_.Release(c_, LockDuration::kStatement);
  EXPECT_FALSE(locks_.HeldByOthers(a_, "d", "t"));
}

// Readers that take a table's lock once per transaction and then read it
// again and again (the requests that need no mutex), beside a definition
// statement that wants the table now and then: the definition statement
// gets in each time (newcomers queue behind it) and never while a reader
// holds the table.
TEST(MetadataLocksConcurrencyTest, ExclusiveRequestsGetInBetweenRepeatedReaders) {
  MetadataLocks locks;
  std::atomic<int> readers{0};
  std::atomic<bool> exclusive_held{false};
  std::atomic<bool> overlap{false};
  std::atomic<bool> stop{false};
  std::atomic<int> transactions{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      MetadataLockOwner owner;
      while (!stop.load()) {
        if (!locks.LockShared(owner, "d", "t", LockDuration::kTransaction, In(5s), nullptr).ok()) {
          continue;
        }
        readers.fetch_add(1);
        if (exclusive_held.load()) overlap.store(true);
        for (int i = 0; i < 20; ++i) {
          EXPECT_TRUE(
              locks.LockShared(owner, "d", "t", LockDuration::kStatement, In(5s), nullptr).ok());
          locks.Release(owner, LockDuration::kStatement);
        }
        readers.fetch_sub(1);
        locks.Release(owner, LockDuration::kTransaction);
        transactions.fetch_add(1);
      }
    });
  }
  MetadataLockOwner definer;
  const std::vector<Key> keys = {{"d", "t"}};
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(locks.LockExclusive(definer, keys, In(10s), nullptr).ok()) << round;
    exclusive_held.store(true);
    if (readers.load() != 0) overlap.store(true);
    std::this_thread::sleep_for(1ms);
    exclusive_held.store(false);
    locks.Release(definer, LockDuration::kStatement);
    std::this_thread::sleep_for(2ms);
  }
  stop.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_GT(transactions.load(), 0);
  EXPECT_FALSE(locks.HeldByOthers(definer, "d", "t"));
}

// Two transactions each hold a table the other's next statement reads,
// while a definition statement waits for each table: without a check the
// four waits would last until the deadline.
TEST_F(MetadataLocksTest, ACircleOfWaitsEndsWithTheReadThatClosesIt) {
  MetadataLockOwner d;
  ASSERT_TRUE(Shared(a_, "db", "t").ok());
  ASSERT_TRUE(Shared(b_, "db", "u").ok());
  auto alter_t = std::async(std::launch::async, [&] { return Exclusive(c_, {{"db", "t"}}, 10s); });
  auto alter_u = std::async(std::launch::async, [&] { return Exclusive(d, {{"db", "u"}}, 10s); });
  std::this_thread::sleep_for(100ms);
  auto a_reads_u = std::async(std::launch::async, [&] { return Shared(a_, "db", "u", 10s); });
  ASSERT_EQ(a_reads_u.wait_for(100ms), std::future_status::timeout);
  // b's read of t closes the circle: it gives way at once.
  const auto start = MetadataLocks::Clock::now();
  EXPECT_EQ(Shared(b_, "db", "t", 10s).kind(), ErrorKind::kLockDeadlock);
  EXPECT_LT(MetadataLocks::Clock::now() - start, 1s);
  // Its session rolls the transaction back; the others then go on in turn.
  locks_.Release(b_, LockDuration::kTransaction);
  ASSERT_TRUE(alter_u.get().ok());
  locks_.Release(d, LockDuration::kStatement);
  ASSERT_TRUE(a_reads_u.get().ok());
  locks_.Release(a_, LockDuration::kTransaction);
  ASSERT_TRUE(alter_t.get().ok());
  locks_.Release(c_, LockDuration::kStatement);
}

TEST_F(MetadataLocksTest, ADefinitionStatementClosingACircleWaitsWhileAReadGivesWay) {
  MetadataLockOwner e, f, g;
  ASSERT_TRUE(Shared(e, "db", "v").ok());
  ASSERT_TRUE(Shared(g, "db", "w").ok());
  auto f_alters_v = std::async(std::launch::async, [&] { return Exclusive(f, {{"db", "v"}}, 10s); });
  std::this_thread::sleep_for(100ms);
  auto g_reads_v = std::async(std::launch::async, [&] { return Shared(g, "db", "v", 10s); });
  ASSERT_EQ(g_reads_v.wait_for(100ms), std::future_status::timeout);
  // e waits for g, g for f, f for e: the read is the one chosen.
  auto e_alters_w = std::async(std::launch::async, [&] { return Exclusive(e, {{"db", "w"}}, 10s); });
  ASSERT_EQ(g_reads_v.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(g_reads_v.get().kind(), ErrorKind::kLockDeadlock);
  EXPECT_EQ(e_alters_w.wait_for(100ms), std::future_status::timeout);
  locks_.Release(g, LockDuration::kTransaction);
  ASSERT_TRUE(e_alters_w.get().ok());
  locks_.Release(e, LockDuration::kStatement);
  locks_.Release(e, LockDuration::kTransaction);
  ASSERT_TRUE(f_alters_v.get().ok());
  locks_.Release(f, LockDuration::kStatement);
}

}  // namespace
}  // namespace brenvik::storage::txn
