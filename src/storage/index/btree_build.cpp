#include <algorithm>
#include <cassert>

#include "storage/index/btree.h"
#include "storage/index/btree_node.h"

// Building a tree bottom up from entries already in key order: leaves are
// filled one after the other and each level above is made from the one
// below, so n entries cost O(n) moves instead of n descents and the splits
// they cause.
namespace brenvik::storage::index {
namespace {

// How many of `count` items each of `groups` nodes takes, spread evenly:
// the first count % groups nodes take one more.
size_t ShareOf(size_t count, size_t groups, size_t g) {
  return count / groups + (g < count % groups ? 1 : 0);
}

size_t CeilDiv(size_t a, size_t b) { return (a + b - 1) / b; }

}  // namespace

void BTree::BuildFromSorted(std::vector<std::pair<std::string, uint64_t>> entries) {
  platform::WriterLock lock(mu_);
  assert(size_ == 0);
  assert(std::is_sorted(entries.begin(), entries.end(),
                        [](const auto& a, const auto& b) { return a.first < b.first; }));
  if (entries.empty()) return;
  // A level's nodes with the smallest key of each one's subtree, which is
  // the separator its parent keeps in front of it.
  struct Built {
    std::unique_ptr<Node> node;
    std::string first_key;
  };
  std::vector<Built> level;
  // Leaves as full as a node may be, spread evenly, so each holds at least
  // half (the rule every node but the root keeps).
  const size_t leaves = CeilDiv(entries.size(), FullKeys());
  level.reserve(leaves);
  size_t next = 0;
  Node* previous = nullptr;
  for (size_t g = 0; g < leaves; ++g) {
    const size_t take = ShareOf(entries.size(), leaves, g);
    auto leaf = std::make_unique<Node>(true);
    leaf->keys.reserve(take);
    leaf->values.reserve(take);
    for (size_t i = 0; i < take; ++i, ++next) {
      leaf->keys.push_back(std::move(entries[next].first));
      leaf->values.push_back(entries[next].second);
    }
    leaf->prev = previous;
    if (previous != nullptr) previous->next = leaf.get();
    previous = leaf.get();
    std::string first = leaf->keys.front();
    level.push_back({std::move(leaf), std::move(first)});
  }
  const size_t max_children = static_cast<size_t>(order_);
  while (level.size() > 1) {
    const size_t parents = CeilDiv(level.size(), max_children);
    std::vector<Built> above;
    above.reserve(parents);
    size_t child = 0;
    for (size_t g = 0; g < parents; ++g) {
      const size_t take = ShareOf(level.size(), parents, g);
      auto parent = std::make_unique<Node>(false);
      parent->children.reserve(take);
      parent->keys.reserve(take - 1);
      std::string first = std::move(level[child].first_key);
      for (size_t i = 0; i < take; ++i, ++child) {
        if (i > 0) parent->keys.push_back(std::move(level[child].first_key));
        parent->children.push_back(std::move(level[child].node));
      }
      above.push_back({std::move(parent), std::move(first)});
    }
    level = std::move(above);
  }
  root_ = std::move(level.front().node);
  size_ = entries.size();
}

}  // namespace brenvik::storage::index
