/*
 * Keeps who holds each row in `rows_` and which index keys were given up in `ghosts_`, and works
 * out from those two maps what another transaction may see. Lock and AddGhostKey also list what
 * they add under the transaction in `owners_`, so ReleaseLocks finds its entries without scanning
 * the rest. Enqueue places waiters in `queues_`, mirrored per transaction in `queued_`, and
 * ReleaseLocks hands a row to its next active waiter instead of dropping it. The atomics change
 * together with the maps under `mu_` and let callers skip the lock when there is nothing to find.
 */
#include "storage/memory/row_locks.h"

#include <algorithm>

#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::memory {

std::optional<std::optional<Row>> RowLocks::ForeignVersion(txn::TransactionID viewer,
                                                           uint64_t row_id,
                                                           bool* held_by_other) const {
  if (!MaybeLocked(row_id)) {
    if (held_by_other != nullptr) *held_by_other = false;
    return std::nullopt;
  }
  platform::ReaderLock lock(mu_);
  auto it = rows_.find(row_id);
  const bool other = it != rows_.end() && it->second.owner != viewer;
  if (held_by_other != nullptr) *held_by_other = other;
  // A lock that hides nothing still reports held_by_other as true, but the viewer is sent to the
  // table's current version.
  if (!other || !it->second.hides) return std::nullopt;
  // Wrapped in an engaged outer optional: an empty `committed` comes out as "no such row for the
  // viewer", which differs from the plain nullopt above.
  return it->second.committed;
}

bool RowLocks::HiddenFrom(txn::TransactionID viewer, uint64_t row_id) const {
  if (!MaybeLocked(row_id)) return false;
  platform::ReaderLock lock(mu_);
  auto it = rows_.find(row_id);
  // `hides` has to be tested as well: a passed row and a single-statement update also have an
  // empty `committed`, yet readers do see those rows.
  return it != rows_.end() && it->second.owner != viewer && it->second.hides &&
         !it->second.committed.has_value();
}

void RowLocks::EraseHidden(txn::TransactionID viewer, std::vector<uint64_t>& ids) const {
  platform::ReaderLock lock(mu_);
  if (rows_.empty()) return;
  std::erase_if(ids, [&](uint64_t id) {
    auto it = rows_.find(id);
    return it != rows_.end() && it->second.owner != viewer && it->second.hides &&
           !it->second.committed.has_value();
  });
}

RowLocks::ForeignRows RowLocks::Foreign(txn::TransactionID viewer) const {
  platform::ReaderLock lock(mu_);
  ForeignRows out;
  for (const auto& [row_id, entry] : rows_) {
    // Passed rows and single-statement updates are left out, so a row missing from the snapshot is
    // read at its current version.
    if (entry.owner != viewer && entry.hides) out.emplace(row_id, entry.committed);
  }
  return out;
}

std::vector<uint64_t> RowLocks::GhostRows(txn::TransactionID viewer, std::string_view index_name,
                                          std::string_view lower,
                                          std::optional<std::string_view> upper) const {
  platform::ReaderLock lock(mu_);
  std::vector<uint64_t> out;
  auto keys = ghosts_.find(index_name);
  if (keys == ghosts_.end()) return out;
  // The keys are sorted, so the walk starts at the first key not below `lower` and stops at the
  // first one reaching `upper`: with "b" and "d", keys "b" and "c" count and "d" ends it. A row
  // with two ghost keys in the range is returned twice.
  for (auto it = keys->second.lower_bound(lower); it != keys->second.end(); ++it) {
    if (upper.has_value() && std::string_view(it->first) >= *upper) break;
    if (it->second.owner != viewer) out.push_back(it->second.row_id);
  }
  return out;
}

txn::TransactionID RowLocks::OtherOwner(txn::TransactionID me, uint64_t row_id) const {
  platform::ReaderLock lock(mu_);
  auto it = rows_.find(row_id);
  if (it == rows_.end() || it->second.owner == me) return 0;
  return it->second.owner;
}

std::vector<uint64_t> RowLocks::LockedByOthers(txn::TransactionID me) const {
  platform::ReaderLock lock(mu_);
  std::vector<uint64_t> out;
  for (const auto& [row_id, entry] : rows_) {
    if (entry.owner != me) out.push_back(row_id);
  }
  return out;
}

txn::TransactionID RowLocks::OtherGhostOwner(txn::TransactionID me, std::string_view index_name,
                                             std::string_view key) const {
  platform::ReaderLock lock(mu_);
  auto keys = ghosts_.find(index_name);
  if (keys == ghosts_.end()) return 0;
  // Several transactions or rows may keep the same key, so the viewer's own entries are stepped
  // over until a foreign one turns up.
  auto [first, last] = keys->second.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (it->second.owner != me) return it->second.owner;
  }
  return 0;
}

void RowLocks::NoteOwnerLocked(txn::Transaction& tx) {
  // An entry in `owners_` means tx is registered with the manager already; it goes only in
  // ReleaseLocks, so each holder is registered once per stay. shared_from_this needs this object
  // to be owned by a shared_ptr.
  if (owners_.contains(tx.id())) return;
  owners_.emplace(tx.id(), Owned{});
  txn::DefaultTransactionManager().NoteLockHolder(tx, shared_from_this());
}

void RowLocks::Lock(txn::Transaction& tx, uint64_t row_id, const std::optional<Row>& committed) {
  // A single statement's inserts stay hidden (that costs no copy): a
  // multi-row INSERT may insert row by row and fail part way.
  const bool hides = !tx.single_statement() || !committed.has_value();
  // The copy is made before the lock: readers wait while it is held.
  std::optional<Row> kept;
  if (hides) kept = committed;
  platform::WriterLock lock(mu_);
  // Leaves an existing entry untouched, which is how the first committed version survives later
  // changes by the same transaction.
  auto [it, added] = rows_.try_emplace(row_id);
  if (!added) {
    // Held by tx already: its committed version stays; a row passed to tx
    // from the queue becomes its lock with this first change.
    if (it->second.passed && it->second.owner == tx.id()) {
      it->second.passed = false;
      it->second.hides = hides;
      if (hides) it->second.committed = std::move(kept);
    }
    // Nothing is counted or listed here: a passed row kept its place in `held_` and `count_`, and
    // ReleaseLocks has put it in the new owner's list.
    return;
  }
  // Raised before the caller writes the row; the release order pairs with the acquire load in
  // MaybeLocked.
  held_[BucketOf(row_id)].fetch_add(1, std::memory_order_release);
  it->second.owner = tx.id();
  it->second.hides = hides;
  if (hides) it->second.committed = std::move(kept);
  NoteOwnerLocked(tx);
  owners_[tx.id()].rows.push_back(row_id);
  count_.fetch_add(1, std::memory_order_release);
}

void RowLocks::AddGhostKey(txn::Transaction& tx, const std::string& index_name, std::string key,
                           uint64_t row_id) {
  platform::WriterLock lock(mu_);
  GhostKeys& keys = ghosts_[index_name];
  auto [first, last] = keys.equal_range(key);
  for (auto it = first; it != last; ++it) {
    // A row whose key goes from a to b, back to a and to b again gives up a twice; one ghost is
    // enough, and a second would be counted twice.
    if (it->second.owner == tx.id() && it->second.row_id == row_id) return;
  }
  NoteOwnerLocked(tx);
  // Copies `key` for the owner's list, so it must come before the move into the multimap below.
  owners_[tx.id()].ghosts.emplace_back(index_name, key);
  keys.emplace(std::move(key), Ghost{row_id, tx.id()});
  count_.fetch_add(1, std::memory_order_release);
}

RowLocks::Place RowLocks::Enqueue(txn::Transaction& tx, uint64_t row_id, Holder* holder) {
  platform::WriterLock lock(mu_);
  auto it = rows_.find(row_id);
  if (it == rows_.end()) return Place::kNotLocked;
  if (it->second.owner == tx.id()) return Place::kHeld;
  if (holder != nullptr) {
    // Read under `mu_`: the holder's release of this row comes after, so
    // it changes the generation read here.
    holder->owner = it->second.owner;
    holder->generation = txn::DefaultTransactionManager().HoldGeneration(holder->owner);
  }
  std::deque<txn::TransactionID>& queue = queues_[row_id];
  // A transaction that tries again keeps its earlier place and is not listed twice.
  if (std::find(queue.begin(), queue.end(), tx.id()) == queue.end()) {
    queue.push_back(tx.id());
    queued_[tx.id()].push_back(row_id);
    any_queued_.store(true, std::memory_order_release);
  }
  return Place::kQueued;
}

void RowLocks::LeaveQueues(txn::TransactionID id) {
  // Checked without the lock, so a transaction's end costs nothing here while nobody queues.
  if (!any_queued_.load(std::memory_order_acquire)) return;
  platform::WriterLock lock(mu_);
  auto rows = queued_.find(id);
  if (rows == queued_.end()) return;
  for (uint64_t row_id : rows->second) {
    auto queue = queues_.find(row_id);
    if (queue == queues_.end()) continue;
    std::erase(queue->second, id);
    if (queue->second.empty()) queues_.erase(queue);
  }
  queued_.erase(rows);
  if (queued_.empty()) any_queued_.store(false, std::memory_order_release);
}

std::shared_ptr<txn::Transaction> RowLocks::NextInQueueLocked(uint64_t row_id,
                                                              txn::TransactionID leaving) {
  auto queue = queues_.find(row_id);
  if (queue == queues_.end()) return nullptr;
  std::shared_ptr<txn::Transaction> next;
  while (next == nullptr && !queue->second.empty()) {
    const txn::TransactionID id = queue->second.front();
    queue->second.pop_front();
    // Both maps must agree: the row leaves the waiter's own list as the waiter leaves the row's
    // queue, whether or not it is chosen.
    if (auto rows = queued_.find(id); rows != queued_.end()) {
      std::erase(rows->second, row_id);
      if (rows->second.empty()) queued_.erase(rows);
      if (queued_.empty()) any_queued_.store(false, std::memory_order_release);
    }
    if (id == leaving) continue;
    // A transaction that ended meanwhile is skipped.
    next = txn::DefaultTransactionManager().Find(id);
    if (next != nullptr && next->state() != txn::TransactionState::kActive) next = nullptr;
  }
  // Those behind the chosen one stay queued in order. With 7, 8, 9 waiting and 7 ended, 8 is
  // returned and 9 waits for 8.
  if (queue->second.empty()) queues_.erase(queue);
  return next;
}

void RowLocks::ReleaseLocks(txn::TransactionID id) {
  // What the release takes out is destroyed after the lock is given back
  // (declared first, so destroyed last): readers wait while it is held.
  std::vector<decltype(rows_)::node_type> ended_rows;
  std::vector<GhostKeys::node_type> ended_ghosts;
  decltype(owners_)::node_type ended_owner;
  platform::WriterLock lock(mu_);
  auto owned = owners_.find(id);
  // A transaction without locks here, or one released before, changes nothing and leaves
  // `releases_` unmoved.
  if (owned == owners_.end()) return;
  // Under `mu_` and before `count_` moves, so a reader that sees any lock
  // of `id` gone (through either) sees this too.
  releases_.fetch_add(1);
  size_t dropped = 0;
  // The rows that pass to waiters, collected first: passing one may add to
  // owners_, which `owned` points into.
  std::vector<std::pair<uint64_t, std::shared_ptr<txn::Transaction>>> passed;
  for (uint64_t row_id : owned->second.rows) {
    auto it = rows_.find(row_id);
    if (it != rows_.end() && it->second.owner == id) {
      if (std::shared_ptr<txn::Transaction> next = NextInQueueLocked(row_id, id)) {
        // The entry stays in `rows_` under its new owner, so the row is never free in between and
        // no newcomer can overtake the queue. It is not added to `dropped` either.
        it->second.owner = next->id();
        it->second.passed = true;
        it->second.hides = false;
        it->second.committed.reset();
        passed.emplace_back(row_id, std::move(next));
        continue;
      }
      // Extracting moves the node out without destroying its row, which is left to the vector's
      // destructor after the lock is gone.
      ended_rows.push_back(rows_.extract(it));
      held_[BucketOf(row_id)].fetch_sub(1, std::memory_order_release);
      ++dropped;
    }
  }
  for (const auto& [index_name, key] : owned->second.ghosts) {
    auto keys = ghosts_.find(index_name);
    // The same key may be listed for two rows; the first pass takes out all of this owner's ghosts
    // under it, so a later pass may find the index's map gone.
    if (keys == ghosts_.end()) continue;
    auto [first, last] = keys->second.equal_range(key);
    for (auto it = first; it != last;) {
      if (it->second.owner == id) {
        // Taken before the extract, which invalidates `it`; the other iterators, `last` included,
        // stay valid.
        auto next = std::next(it);
        ended_ghosts.push_back(keys->second.extract(it));
        it = next;
        ++dropped;
      } else {
        ++it;
      }
    }
    if (keys->second.empty()) ghosts_.erase(keys);
  }
  ended_owner = owners_.extract(owned);
  for (auto& [row_id, next] : passed) {
    NoteOwnerLocked(*next);
    owners_[next->id()].rows.push_back(row_id);
  }
  // Only what really left is subtracted: three rows, one of them passed on, and two ghost keys
  // make 4, and the passed row stays counted.
  count_.fetch_sub(dropped, std::memory_order_release);
}

size_t RowLocks::waiters(uint64_t row_id) const {
  platform::ReaderLock lock(mu_);
  auto it = queues_.find(row_id);
  return it == queues_.end() ? 0 : it->second.size();
}

size_t RowLocks::locked_rows() const {
  platform::ReaderLock lock(mu_);
  return rows_.size();
}

}  // namespace brenvik::storage::memory
