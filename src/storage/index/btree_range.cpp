/*
 * Reads values in key order by finding a starting leaf and then following the next links, under
 * one reader lock per call. SeekLocked descends to the first entry not below the key and returns
 * its leaf and position; Range and FindAll scan on from there until a key ends the scan or the
 * leaves run out.
 */
#include <algorithm>

#include "storage/index/btree.h"
#include "storage/index/btree_node.h"

namespace brenvik::storage::index {
namespace {

size_t LowerBound(const std::vector<std::string>& keys, std::string_view key) {
  auto it = std::lower_bound(keys.begin(), keys.end(), key,
                             [](const std::string& a, std::string_view b) { return a < b; });
  return static_cast<size_t>(it - keys.begin());
}

}  // namespace

std::pair<const BTree::Node*, size_t> BTree::SeekLocked(std::string_view key) const {
  const Node* node = root_.get();
  // Children left of the first separator >= key hold only smaller keys.
  while (!node->is_leaf) node = node->children[LowerBound(node->keys, key)].get();
  size_t pos = LowerBound(node->keys, key);
  // The first candidate may start a later leaf (an empty leaf only as the root).
  while (pos == node->keys.size() && node->next != nullptr) {
    node = node->next;
    pos = 0;
  }
  // When no key is large enough, this is the last leaf with pos equal to its key count, so the
  // callers' loops add nothing.
  return {node, pos};
}

std::vector<uint64_t> BTree::Range(std::string_view lower,
                                   std::optional<std::string_view> upper) const {
  platform::ReaderLock lock(mu_);
  std::vector<uint64_t> out;
  if (upper && *upper <= lower) return out;
  auto [node, pos] = SeekLocked(lower);
  for (; node != nullptr; node = node->next, pos = 0) {
    for (; pos < node->keys.size(); ++pos) {
      // The upper bound is exclusive; without one the scan runs to the last leaf.
      if (upper && std::string_view(node->keys[pos]) >= *upper) return out;
      out.push_back(node->values[pos]);
    }
  }
  return out;
}

std::vector<uint64_t> BTree::FindAll(std::string_view key) const {
  platform::ReaderLock lock(mu_);
  std::vector<uint64_t> out;
  auto [node, pos] = SeekLocked(key);
  for (; node != nullptr; node = node->next, pos = 0) {
    for (; pos < node->keys.size(); ++pos) {
      // Equal keys are contiguous, even across leaves, so the first different key ends the search.
      if (node->keys[pos] != key) return out;
      out.push_back(node->values[pos]);
    }
  }
  return out;
}

}  // namespace brenvik::storage::index
