#include "storage/memory/row_locks.h"

#include <gtest/gtest.h>

#include <memory>

#include "storage/txn/transaction_manager.h"

// What readers of other transactions see of locked rows, and that a lock's
// end leaves nothing behind, when locked rows are many: readers skip the
// set for a row whose bucket holds no lock, so a row sharing a bucket with
// locked rows must still read as its current version, and a row passed to
// a waiter must stay locked.
namespace brenvik::storage::memory {
namespace {

Row Image(int64_t n) { return Row{{"n", Value(n)}}; }

struct Committed {
  txn::TransactionManager& manager = txn::DefaultTransactionManager();
  std::shared_ptr<RowLocks> locks = std::make_shared<RowLocks>();

  void End(txn::Transaction& tx) {
    manager.Commit(tx);
    manager.ReleaseLocks(tx);
  }
};

TEST(RowLocksTest, ManyLockedRowsHideOnlyThemselves) {
  Committed c;
  auto writer = c.manager.Begin();
  auto reader = c.manager.Begin();
  // Every even row locked: every bucket holds locks, so each odd row
  // shares its bucket with locked ones.
  constexpr uint64_t kRows = 8192;
  for (uint64_t id = 2; id <= kRows; id += 2) {
    c.locks->Lock(*writer, id, Image(static_cast<int64_t>(id)));
  }
  c.locks->Lock(*writer, kRows + 1, std::nullopt);  // an insert: hidden, no version
  EXPECT_EQ(c.locks->locked_rows(), kRows / 2 + 1);
  for (uint64_t id = 1; id <= kRows; ++id) {
    bool held = false;
    std::optional<std::optional<Row>> seen = c.locks->ForeignVersion(reader->id(), id, &held);
    if (id % 2 == 1) {
      EXPECT_FALSE(seen.has_value()) << id;
      EXPECT_FALSE(held) << id;
      EXPECT_FALSE(c.locks->HiddenFrom(reader->id(), id)) << id;
    } else {
      ASSERT_TRUE(seen.has_value() && seen->has_value()) << id;
      EXPECT_EQ(**seen, Image(static_cast<int64_t>(id)));
      EXPECT_TRUE(held);
      // The owner reads its own current version.
      EXPECT_FALSE(c.locks->ForeignVersion(writer->id(), id, nullptr).has_value());
    }
  }
  EXPECT_TRUE(c.locks->HiddenFrom(reader->id(), kRows + 1));

  const uint64_t releases = c.locks->releases();
  c.End(*writer);
  EXPECT_GT(c.locks->releases(), releases);
  EXPECT_TRUE(c.locks->empty());
  for (uint64_t id = 1; id <= kRows + 1; ++id) {
    EXPECT_FALSE(c.locks->MaybeLocked(id)) << id;
    bool held = true;
    EXPECT_FALSE(c.locks->ForeignVersion(reader->id(), id, &held).has_value());
    EXPECT_FALSE(held);
  }
  c.End(*reader);
}

TEST(RowLocksTest, ARowPassedToAWaiterStaysLocked) {
  Committed c;
  auto first = c.manager.Begin();
  auto waiter = c.manager.Begin();
  auto reader = c.manager.Begin();
  c.locks->Lock(*first, 7, Image(1));
  ASSERT_EQ(c.locks->Enqueue(*waiter, 7), RowLocks::Place::kQueued);
  c.End(*first);
  // The waiter holds it now: nobody else may change it, and its first
  // change makes it a lock that hides the version then committed.
  EXPECT_TRUE(c.locks->MaybeLocked(7));
  EXPECT_EQ(c.locks->OtherOwner(reader->id(), 7), waiter->id());
  c.locks->Lock(*waiter, 7, Image(2));
  std::optional<std::optional<Row>> seen = c.locks->ForeignVersion(reader->id(), 7, nullptr);
  ASSERT_TRUE(seen.has_value() && seen->has_value());
  EXPECT_EQ(**seen, Image(2));
  c.End(*waiter);
  EXPECT_FALSE(c.locks->MaybeLocked(7));
  EXPECT_TRUE(c.locks->empty());
  c.End(*reader);
}

}  // namespace
}  // namespace brenvik::storage::memory
