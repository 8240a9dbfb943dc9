/*
 * Removes one entry, a key with its value, under the writer lock and restores the minimum fill on
 * the way back up. DeleteFromLocked recurses to the leaf; when a child falls below MinKeys(), its
 * parent calls RebalanceLocked, which borrows from a sibling or else merges two siblings. A merge
 * takes a key and a child from the parent, so the shortfall can climb to the root, where Delete
 * drops a level.
 */
#include <algorithm>
#include <iterator>

#include "storage/index/btree.h"
#include "storage/index/btree_node.h"

namespace brenvik::storage::index {
namespace {

size_t LowerBound(const std::vector<std::string>& keys, std::string_view key) {
  auto it = std::lower_bound(keys.begin(), keys.end(), key,
                             [](const std::string& a, std::string_view b) { return a < b; });
  return static_cast<size_t>(it - keys.begin());
}

template <typename T>
void AppendAll(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  from.clear();
}

template <typename T>
void EraseAt(std::vector<T>& v, size_t i) {
  v.erase(v.begin() + static_cast<ptrdiff_t>(i));
}

// Appends then rotates (rather than inserting at begin(), which draws a
// false -Wnull-dereference from GCC 12 at -O2).
template <typename T>
void InsertFront(std::vector<T>& v, T item) {
  v.push_back(std::move(item));
  // Reverse iterators make this a rotation to the right: [2, 3] with 1 becomes [2, 3, 1], then [1,
  // 2, 3].
  std::rotate(v.rbegin(), v.rbegin() + 1, v.rend());
}

}  // namespace

bool BTree::Delete(std::string_view key, uint64_t value) {
  platform::WriterLock lock(mu_);
  const bool removed = DeleteFromLocked(root_.get(), key, value);
  // A merge of the root's last two children leaves it with one child and no keys; that child
  // becomes the root. It is moved out first because the old root owns it.
  if (!root_->is_leaf && root_->keys.empty()) {
    std::unique_ptr<Node> child = std::move(root_->children.front());
    root_ = std::move(child);
  }
  if (removed) --size_;
  return removed;
}

bool BTree::DeleteFromLocked(Node* node, std::string_view key, uint64_t value) {
  if (node->is_leaf) {
    for (size_t pos = LowerBound(node->keys, key); pos < node->keys.size() && node->keys[pos] == key;
         ++pos) {
      if (node->values[pos] != value) continue;
      EraseAt(node->keys, pos);
      EraseAt(node->values, pos);
      return true;
    }
    return false;
  }
  // Entries equal to `key` lie in c(i) and in every later child whose left
  // separator equals `key`; try them in order.
  const size_t first = LowerBound(node->keys, key);
  for (size_t j = first; j < node->children.size(); ++j) {
    // For key f and keys [c, f, f, k], first is 1: children 1, 2 and 3 are tried, and child 4 is
    // not, as keys[3] is k.
    if (j > first && node->keys[j - 1] != key) break;
    if (!DeleteFromLocked(node->children[j].get(), key, value)) continue;
    // Rebalancing may remove child j or shift its siblings, so the loop must not go on after it.
    if (node->children[j]->keys.size() < MinKeys()) RebalanceLocked(node, j);
    return true;
  }
  return false;
}

void BTree::RebalanceLocked(Node* parent, size_t j) {
  // A sibling above MinKeys() can give up one key and still meet the minimum.
  if (j > 0 && parent->children[j - 1]->keys.size() > MinKeys()) {
    BorrowFromLeftLocked(parent, j);
  } else if (j + 1 < parent->children.size() &&
             parent->children[j + 1]->keys.size() > MinKeys()) {
    BorrowFromRightLocked(parent, j);
  } else {
    // The right node of the pair is folded into the left one, so child 0 absorbs child 1 and any
    // other child goes into its left neighbour.
    MergeLocked(parent, j > 0 ? j - 1 : 0);
  }
}

void BTree::BorrowFromLeftLocked(Node* parent, size_t j) {
  Node* left = parent->children[j - 1].get();
  Node* child = parent->children[j].get();
  if (child->is_leaf) {
    InsertFront(child->keys, std::move(left->keys.back()));
    InsertFront(child->values, left->values.back());
    left->keys.pop_back();
    left->values.pop_back();
    parent->keys[j - 1] = child->keys.front();
  } else {
    InsertFront(child->keys, std::move(parent->keys[j - 1]));
    // Keys rotate through the parent: left [a, b, c], separator d and child [e] become [a, b], c
    // and [d, e]. The last child of left moves along with them.
    parent->keys[j - 1] = std::move(left->keys.back());
    left->keys.pop_back();
    InsertFront(child->children, std::move(left->children.back()));
    left->children.pop_back();
  }
}

void BTree::BorrowFromRightLocked(Node* parent, size_t j) {
  Node* child = parent->children[j].get();
  Node* right = parent->children[j + 1].get();
  if (child->is_leaf) {
    child->keys.push_back(std::move(right->keys.front()));
    child->values.push_back(right->values.front());
    EraseAt(right->keys, 0);
    EraseAt(right->values, 0);
    // In a leaf pair the separator is a copy of the right leaf's first key, so it is refreshed
    // after the erase.
    parent->keys[j] = right->keys.front();
  } else {
    child->keys.push_back(std::move(parent->keys[j]));
    parent->keys[j] = std::move(right->keys.front());
    EraseAt(right->keys, 0);
    child->children.push_back(std::move(right->children.front()));
    EraseAt(right->children, 0);
  }
}

void BTree::MergeLocked(Node* parent, size_t j) {
  Node* left = parent->children[j].get();
  Node* right = parent->children[j + 1].get();
  if (left->is_leaf) {
    AppendAll(left->keys, right->keys);
    AppendAll(left->values, right->values);
    left->next = right->next;
    if (right->next != nullptr) right->next->prev = left;
  } else {
    // Two internal nodes with n and m keys bring n + m + 2 children, which need n + m + 1 keys;
    // the separator comes down to supply the extra one. Leaves just drop it.
    left->keys.push_back(std::move(parent->keys[j]));
    AppendAll(left->keys, right->keys);
    AppendAll(left->children, right->children);
  }
  EraseAt(parent->keys, j);
  // Destroys the right node, so its contents and its leaf links must have been taken over before
  // this.
  EraseAt(parent->children, j + 1);
}

}  // namespace brenvik::storage::index
