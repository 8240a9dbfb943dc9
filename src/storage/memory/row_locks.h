#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/mutex.h"
#include "storage/memory/row.h"
#include "storage/txn/transaction.h"

namespace brenvik::storage::memory {

// The row locks of one table's transactions, and what readers of other
// transactions see of the locked rows (committed reads).
//
// A row changed by a transaction (insert, update, delete) stays locked by
// it until the transaction ends (TransactionManager::ReleaseLocks); another
// transaction's change of that row waits (Table's write paths). With the
// lock, the set keeps the row's committed version: the version before the
// owner first changed it, or none for a row the owner inserted. Readers see
// the table's current version of a row unless another transaction has it
// locked; then they see the kept version (none: the row does not exist for
// them). So no transaction sees another's uncommitted inserts, updates or
// deletes, and each sees its own.
//
// Index lookups: every key a locked row held while its owner changed it and
// holds no more (the committed key of an updated or deleted row included)
// stays here as a ghost key of its index until the owner ends. A lookup
// adds the rows of the ghost keys in its range to what the index finds
// (callers test each row they read against their condition), so it still
// finds a committed version whose key the owner changed. Ghost keys of a
// unique index also reserve the key: another transaction that wants it
// waits, so a rollback can always put the owner's rows back.
//
// Costs: a reader looks here only while some row is locked (an atomic
// count), and a point read only while a row of its bucket is (the atomic
// counts of `held_`, so most reads of a busy table take no lock here). A
// point read is then one hash lookup under the shared lock; a
// scan takes one snapshot of the other transactions' locked rows (their
// number, not the table's); an index lookup adds O(log g + found) over the
// ghost keys. No reader takes an exclusive lock here.
//
// Owned (shared) by its Table and by the transactions holding locks in it.
// Thread-safe: `mu_` is taken shared by readers and exclusively by writers
// (which hold the table's writers' mutex or its exclusive lock) and by
// ReleaseLocks (which holds no table lock). Only writers lock rows and add
// ghost keys, one table's writers one at a time; ReleaseLocks only ends
// locks or passes them on, so a writer's check that a row is free still
// holds when it locks it. Under `mu_` only the transaction manager's bookkeeping
// is locked (Lock).
class RowLocks final : public txn::LockHolder, public std::enable_shared_from_this<RowLocks> {
 public:
  // What a reader sees of the rows other transactions hold locked: for each
  // such row its committed version (nullopt: none).
  using ForeignRows = std::unordered_map<uint64_t, std::optional<Row>>;

  RowLocks() = default;
  RowLocks(const RowLocks&) = delete;
  RowLocks& operator=(const RowLocks&) = delete;

  // True while no row is locked and no ghost key kept: readers skip the set.
  bool empty() const { return count_.load(std::memory_order_acquire) == 0; }
  // False when `row_id` is surely not locked: no locked row shares its
  // bucket. A lock is counted before its owner writes the row and uncounted
  // after releases() moved, so a reader that read the row's cells and then
  // finds its bucket empty read a committed version, or sees releases()
  // moved.
  bool MaybeLocked(uint64_t row_id) const {
    return held_[BucketOf(row_id)].load(std::memory_order_acquire) != 0;
  }

  // ---- Readers (`viewer`: the reading transaction, 0 for none) ----

  // nullopt when `viewer` sees the table's current version of `row_id`;
  // otherwise the committed version another transaction's lock keeps
  // (itself nullopt when the row does not exist for the viewer).
  // `*held_by_other` (when given) tells whether a transaction other than
  // the viewer holds the row, also with a lock that hides nothing.
  std::optional<std::optional<Row>> ForeignVersion(txn::TransactionID viewer, uint64_t row_id,
                                                   bool* held_by_other = nullptr) const
      EXCLUDES(mu_);
  // True when another transaction than `viewer` holds `row_id` and the
  // row does not exist for the viewer (that transaction inserted it).
  bool HiddenFrom(txn::TransactionID viewer, uint64_t row_id) const EXCLUDES(mu_);
  // Takes out of `ids` every row HiddenFrom `viewer` (one hold of the lock
  // for all of them).
  void EraseHidden(txn::TransactionID viewer, std::vector<uint64_t>& ids) const EXCLUDES(mu_);
  // Every row locked by a transaction other than `viewer`.
  ForeignRows Foreign(txn::TransactionID viewer) const EXCLUDES(mu_);
  // The rows of the ghost keys of `index_name` in [lower, upper) (no upper:
  // to the end) kept for transactions other than `viewer`.
  std::vector<uint64_t> GhostRows(txn::TransactionID viewer, std::string_view index_name,
                                  std::string_view lower,
                                  std::optional<std::string_view> upper) const EXCLUDES(mu_);

  // ---- Writers (with the table's writers' mutex or exclusive lock held) ----

  // The transaction other than `me` that holds `row_id` locked, or 0.
  txn::TransactionID OtherOwner(txn::TransactionID me, uint64_t row_id) const EXCLUDES(mu_);
  // Every row a transaction other than `me` holds locked (the candidates
  // of a change that reads every row), in no particular order.
  std::vector<uint64_t> LockedByOthers(txn::TransactionID me) const EXCLUDES(mu_);
  // The transaction other than `me` that keeps `key` of `index_name` as a
  // ghost key, or 0.
  txn::TransactionID OtherGhostOwner(txn::TransactionID me, std::string_view index_name,
                                     std::string_view key) const EXCLUDES(mu_);
  // Locks `row_id` for tx, keeping `committed` as the version others see,
  // unless tx holds it already (the first version kept stays). The lock of
  // a single-statement transaction on a row that existed before hides
  // nothing (readers see the current version; its batch writes are seen
  // whole). REQUIRES: no other transaction holds it.
  void Lock(txn::Transaction& tx, uint64_t row_id, const std::optional<Row>& committed)
      EXCLUDES(mu_);
  // Keeps `key` of `index_name`, which row `row_id` locked by tx no longer
  // holds, as a ghost key of tx.
  void AddGhostKey(txn::Transaction& tx, const std::string& index_name, std::string key,
                   uint64_t row_id) EXCLUDES(mu_);

  // ---- Waiting in order ----
  //
  // Waits for a row lock are served first come, first served: a writer that
  // finds `row_id` locked by `owner` takes a place in the row's queue
  // (keeping the one it has), and when the owner's locks go, the row passes
  // straight to the first transaction in its queue, which finds it held for
  // it when it tries again; newcomers find it held and queue behind. A
  // passed row hides nothing from readers until its new owner changes it.
  //
  // Enqueue: kQueued when tx now has its place in the row's queue (another
  // transaction holds the row), kHeld when the row passed to tx already,
  // kNotLocked when no transaction holds it (its owner ended). With
  // kQueued, `*holder` (when given) is the row's holder now, with its hold
  // generation (TransactionManager::HoldGeneration) read while it holds the
  // row: what tx is to wait for, which may no longer be the owner it found.
  enum class Place { kQueued, kHeld, kNotLocked };
  struct Holder {
    txn::TransactionID owner = 0;
    uint64_t generation = 0;
  };
  Place Enqueue(txn::Transaction& tx, uint64_t row_id, Holder* holder = nullptr) EXCLUDES(mu_);
  // Leaves every queue of this set tx waits in (its wait ended without the
  // row, or its statement is done).
  void LeaveQueues(txn::TransactionID id) EXCLUDES(mu_);

  // Drops every lock and ghost key of `id`; each locked row that others
  // queue for passes to the first of them still active.
  void ReleaseLocks(txn::TransactionID id) override EXCLUDES(mu_);
  // Moved on by every ReleaseLocks that ended a lock or ghost key, before
  // any reader can see it ended: a reader that found rows by their
  // committed keys and sees it unmoved after reading them read them as
  // those keys found them.
  uint64_t releases() const { return releases_.load(); }

  // The number of locked rows (for tests).
  size_t locked_rows() const EXCLUDES(mu_);
  // How many transactions wait in the queue of `row_id` (for tests).
  size_t waiters(uint64_t row_id) const EXCLUDES(mu_);

 private:
  struct Entry {
    txn::TransactionID owner = 0;
    bool hides = true;  // readers of others see `committed`
    // Passed to `owner` from the queue; the first change makes it a lock.
    bool passed = false;
    std::optional<Row> committed;
  };
  struct Ghost {
    uint64_t row_id = 0;
    txn::TransactionID owner = 0;
  };
  using GhostKeys = std::multimap<std::string, Ghost, std::less<>>;
  // What one transaction holds here, for its release.
  struct Owned {
    std::vector<uint64_t> rows;
    std::vector<std::pair<std::string, std::string>> ghosts;  // index, key
  };

  // Records tx as a holder of this set on its first lock here.
  void NoteOwnerLocked(txn::Transaction& tx) REQUIRES(mu_);
  // Takes the first transaction still active (not `leaving`) out of the
  // queue of `row_id`; null when none waits.
  std::shared_ptr<txn::Transaction> NextInQueueLocked(uint64_t row_id, txn::TransactionID leaving)
      REQUIRES(mu_);

  static constexpr size_t kBuckets = 1024;
  static size_t BucketOf(uint64_t row_id) {
    // Fibonacci hashing: neighbouring ids land in different buckets.
    return static_cast<size_t>((row_id * 0x9E3779B97F4A7C15ull) >> 54);
  }

  mutable platform::SharedMutex mu_;
  std::unordered_map<uint64_t, Entry> rows_ GUARDED_BY(mu_);
  // The entries of rows_ in each bucket; changed only under `mu_` held
  // exclusively, read without it (MaybeLocked).
  std::array<std::atomic<uint32_t>, kBuckets> held_{};
  std::map<std::string, GhostKeys, std::less<>> ghosts_ GUARDED_BY(mu_);
  std::unordered_map<txn::TransactionID, Owned> owners_ GUARDED_BY(mu_);
  // The transactions waiting for each locked row, in arrival order, and
  // the rows each one waits in the queue of.
  std::unordered_map<uint64_t, std::deque<txn::TransactionID>> queues_ GUARDED_BY(mu_);
  std::unordered_map<txn::TransactionID, std::vector<uint64_t>> queued_ GUARDED_BY(mu_);
  // Whether queued_ holds anyone; changed only under `mu_` held exclusively.
  std::atomic<bool> any_queued_{false};
  // Locked rows plus ghost keys; changed only under `mu_` held exclusively.
  std::atomic<size_t> count_{0};
  std::atomic<uint64_t> releases_{0};
};

}  // namespace brenvik::storage::memory
