#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mutex.h"

namespace brenvik::storage::index {

// An in-memory B+tree from byte-string keys to row ids: the entries of one
// table index. Keys compare bytewise as unsigned bytes, a proper prefix
// first. Keys may repeat (an ordinary index holds one entry per row); equal
// keys keep their insertion order, and an entry is removed by its key and
// row id together, so removing one row's entry never removes another's.
//
// Nodes hold at most order-1 keys and, except the root, at least
// (order-1)/2; entries live in leaves chained in key order. Inserts split
// full nodes on the way down; deletes repair an underfull child on the way
// back up. The tree is never written to disk.
//
// Range and FindAll walk the leaf chain from the first candidate leaf.
//
// Thread-safe: Insert and Delete take `mu_` exclusively, readers shared.
// `mu_` is the innermost lock of the storage engine: the tree calls nothing
// that locks.
class BTree {
 public:
  static constexpr int64_t kDefaultOrder = 128;

  // A tree whose root is an empty leaf. REQUIRES: order >= 4 and even, so
  // that both halves of a split node keep (order-1)/2 keys or more.
  explicit BTree(int64_t order = kDefaultOrder);
  ~BTree();
  BTree(const BTree&) = delete;
  BTree& operator=(const BTree&) = delete;

  // Adds one entry, after every entry with an equal key. The tree keeps its
  // own copy of `key`. Duplicates are accepted: refusing them is the
  // caller's business.
  void Insert(std::string_view key, uint64_t value) EXCLUDES(mu_);

  // The row id of the earliest-inserted entry whose key equals `key`, or
  // nullopt when there is none.
  std::optional<uint64_t> Search(std::string_view key) const EXCLUDES(mu_);

  // The row ids of every entry whose key k satisfies lower <= k < upper
  // (no upper: to the end), in key order and, for equal keys, in insertion
  // order. O(log n + the entries visited).
  std::vector<uint64_t> Range(std::string_view lower, std::optional<std::string_view> upper) const
      EXCLUDES(mu_);

  // The row ids of every entry whose key equals `key`, earliest-inserted
  // first. O(log n + their number).
  std::vector<uint64_t> FindAll(std::string_view key) const EXCLUDES(mu_);

  // Removes the entry (key, value), the earliest-inserted one when it occurs
  // more than once; true when there was one. Other entries with the same
  // key stay.
  bool Delete(std::string_view key, uint64_t value) EXCLUDES(mu_);

  // Fills an empty tree with `entries`, which are in key order (equal keys
  // in the order they keep, as if inserted one by one in that order), by
  // building it bottom up: O(n), with every node but the root at least half
  // full. REQUIRES: the tree is empty and `entries` is sorted by key.
  void BuildFromSorted(std::vector<std::pair<std::string, uint64_t>> entries) EXCLUDES(mu_);

  // The number of entries.
  size_t size() const EXCLUDES(mu_);
  int64_t order() const { return order_; }

  // Checks the tree's structural invariants (key order and bounds, node
  // sizes, equal leaf depth, the leaf chain, the entry count). Returns an
  // empty string when they all hold, else what is broken. For tests.
  std::string CheckInvariants() const EXCLUDES(mu_);

  // A tree node; defined in btree_node.h for the tree's own sources.
  struct Node;

 private:

  // The leaf and position of the first entry whose key is >= `key`
  // (position == keys.size() only in the last leaf).
  std::pair<const Node*, size_t> SeekLocked(std::string_view key) const REQUIRES_SHARED(mu_);

  size_t FullKeys() const { return static_cast<size_t>(order_ - 1); }
  size_t MinKeys() const { return static_cast<size_t>((order_ - 1) / 2); }

  void InsertNonFullLocked(Node* node, std::string_view key, uint64_t value) REQUIRES(mu_);
  void SplitChildLocked(Node* parent, size_t j) REQUIRES(mu_);
  bool DeleteFromLocked(Node* node, std::string_view key, uint64_t value) REQUIRES(mu_);
  void RebalanceLocked(Node* parent, size_t j) REQUIRES(mu_);
  void BorrowFromLeftLocked(Node* parent, size_t j) REQUIRES(mu_);
  void BorrowFromRightLocked(Node* parent, size_t j) REQUIRES(mu_);
  void MergeLocked(Node* parent, size_t j) REQUIRES(mu_);

  // Constant after construction.
  const int64_t order_;

  mutable platform::SharedMutex mu_;
  std::unique_ptr<Node> root_ GUARDED_BY(mu_);
  size_t size_ GUARDED_BY(mu_) = 0;
};

}  // namespace brenvik::storage::index
