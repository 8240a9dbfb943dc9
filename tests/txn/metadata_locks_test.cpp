#include "storage/txn/metadata_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

}  // namespace
}  // namespace brenvik::storage::txn
