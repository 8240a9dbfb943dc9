#include "storage/index/btree.h"

#include <algorithm>
#include <cassert>
#include <iterator>

#include "storage/index/btree_node.h"

namespace brenvik::storage::index {
namespace {

// The first position whose key is >= `key`.
size_t LowerBound(const std::vector<std::string>& keys, std::string_view key) {
  auto it = std::lower_bound(keys.begin(), keys.end(), key,
                             [](const std::string& a, std::string_view b) { return a < b; });
  return static_cast<size_t>(it - keys.begin());
}

// The first position whose key is > `key`.
size_t UpperBound(const std::vector<std::string>& keys, std::string_view key) {
  auto it = std::upper_bound(keys.begin(), keys.end(), key,
                             [](std::string_view a, const std::string& b) { return a < b; });
  return static_cast<size_t>(it - keys.begin());
}

template <typename T>
void MoveTail(std::vector<T>& from, size_t start, std::vector<T>& to) {
  to.insert(to.end(), std::make_move_iterator(from.begin() + static_cast<ptrdiff_t>(start)),
            std::make_move_iterator(from.end()));
  from.resize(start);
}

}  // namespace

BTree::BTree(int64_t order) : order_(order), root_(std::make_unique<Node>(true)) {
  assert(order >= 4 && order % 2 == 0);
}

BTree::~BTree() = default;

size_t BTree::size() const {
  platform::ReaderLock lock(mu_);
  return size_;
}

void BTree::Insert(std::string_view key, uint64_t value) {
  platform::WriterLock lock(mu_);
  if (root_->keys.size() >= FullKeys()) {
    auto new_root = std::make_unique<Node>(false);
    new_root->children.push_back(std::move(root_));
    root_ = std::move(new_root);
    SplitChildLocked(root_.get(), 0);
  }
  InsertNonFullLocked(root_.get(), key, value);
  ++size_;
}

void BTree::InsertNonFullLocked(Node* node, std::string_view key, uint64_t value) {
  while (!node->is_leaf) {
    // The last child that may hold `key`, so the entry goes after its equals.
    size_t j = UpperBound(node->keys, key);
    if (node->children[j]->keys.size() >= FullKeys()) {
      SplitChildLocked(node, j);
      if (key >= std::string_view(node->keys[j])) ++j;
    }
    node = node->children[j].get();
  }
  const size_t pos = UpperBound(node->keys, key);
  node->keys.insert(node->keys.begin() + static_cast<ptrdiff_t>(pos), std::string(key));
  node->values.insert(node->values.begin() + static_cast<ptrdiff_t>(pos), value);
}

void BTree::SplitChildLocked(Node* parent, size_t j) {
  Node* full = parent->children[j].get();
  auto right = std::make_unique<Node>(full->is_leaf);
  const size_t mid = static_cast<size_t>((order_ - 1) / 2);
  std::string separator;
  if (full->is_leaf) {
    MoveTail(full->keys, mid, right->keys);
    MoveTail(full->values, mid, right->values);
    separator = right->keys.front();
    right->next = full->next;
    if (full->next != nullptr) full->next->prev = right.get();
    full->next = right.get();
    right->prev = full;
  } else {
    separator = std::move(full->keys[mid]);
    MoveTail(full->keys, mid + 1, right->keys);
    full->keys.resize(mid);
    MoveTail(full->children, mid + 1, right->children);
  }
  // The left half gives back the room of the half it handed on: a tree
  // filled in key order never inserts there again, and would otherwise keep
  // every leaf at half its reserved size.
  full->keys.shrink_to_fit();
  full->values.shrink_to_fit();
  full->children.shrink_to_fit();
  parent->keys.insert(parent->keys.begin() + static_cast<ptrdiff_t>(j), std::move(separator));
  parent->children.insert(parent->children.begin() + static_cast<ptrdiff_t>(j) + 1,
                          std::move(right));
}

std::optional<uint64_t> BTree::Search(std::string_view key) const {
  platform::ReaderLock lock(mu_);
  const Node* node = root_.get();
  // Children left of the first separator >= key hold only smaller keys.
  while (!node->is_leaf) node = node->children[LowerBound(node->keys, key)].get();
  size_t pos = LowerBound(node->keys, key);
  while (pos == node->keys.size()) {  // the first candidate starts the next leaf
    node = node->next;
    if (node == nullptr) return std::nullopt;
    pos = 0;
  }
  if (node->keys[pos] != key) return std::nullopt;
  return node->values[pos];
}

}  // namespace brenvik::storage::index
