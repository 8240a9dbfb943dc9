/*
 * Walks the whole tree under the reader lock and returns the first broken rule as text, or an
 * empty string when none is found. Walk checks a node's key count, key order and the bounds set by
 * the separators above it, and collects the leaves from left to right. CheckChain compares that
 * list with the prev and next links, so it must run after Walk. A failure is noted but does not
 * stop the checks that follow.
 */
#include <fmt/format.h>

#include <optional>

#include "storage/index/btree.h"
#include "storage/index/btree_node.h"

namespace brenvik::storage::index {
namespace {

struct Checker {
  size_t full;
  size_t min;
  const BTree::Node* root;
  std::vector<const BTree::Node*> leaves;  // in key order
  // Negative until the first leaf is reached; later leaves are compared with the depth stored
  // here.
  int leaf_depth = -1;
  size_t entries = 0;
  std::string error;

  void Fail(std::string what) {
    if (error.empty()) error = std::move(what);
  }

  // Checks the subtree of `node`, whose keys must lie in [lo, hi].
  void Walk(const BTree::Node* node, int depth, std::optional<std::string_view> lo,
            std::optional<std::string_view> hi) {
    const size_t n = node->keys.size();
    if (n > full) Fail(fmt::format("node with {} keys exceeds {}", n, full));
    if (node != root && n < min) Fail(fmt::format("node with {} keys is under {}", n, min));
    for (size_t i = 0; i < n; ++i) {
      std::string_view k = node->keys[i];
      if (i > 0 && k < std::string_view(node->keys[i - 1])) Fail("keys out of order");
      // Both bounds are inclusive, since entries with equal keys can lie on either side of a
      // separator that equals them.
      if ((lo && k < *lo) || (hi && k > *hi)) Fail("key outside its separators");
    }
    if (node->is_leaf) {
      if (node->values.size() != n) Fail("leaf values do not match keys");
      if (leaf_depth >= 0 && depth != leaf_depth) Fail("leaves at different depths");
      leaf_depth = depth;
      entries += n;
      leaves.push_back(node);
      return;
    }
    if (node->children.size() != n + 1) Fail("internal node child count is not keys + 1");
    // A wrong child count does not end the walk, so j <= n keeps the accesses to keys below in
    // range.
    for (size_t j = 0; j < node->children.size() && j <= n; ++j) {
      // With keys [d, m] and bounds [lo, hi], the children get [lo, d], [d, m] and [m, hi].
      std::optional<std::string_view> clo = j == 0 ? lo : std::optional<std::string_view>(node->keys[j - 1]);
      std::optional<std::string_view> chi = j == n ? hi : std::optional<std::string_view>(node->keys[j]);
      Walk(node->children[j].get(), depth + 1, clo, chi);
    }
  }

  void CheckChain() {
    for (size_t i = 0; i < leaves.size(); ++i) {
      const BTree::Node* want_prev = i == 0 ? nullptr : leaves[i - 1];
      const BTree::Node* want_next = i + 1 == leaves.size() ? nullptr : leaves[i + 1];
      if (leaves[i]->prev != want_prev || leaves[i]->next != want_next) Fail("leaf chain broken");
    }
  }
};

}  // namespace

std::string BTree::CheckInvariants() const {
  platform::ReaderLock lock(mu_);
  Checker checker{FullKeys(), MinKeys(), root_.get(), {}, -1, 0, {}};
  checker.Walk(root_.get(), 0, std::nullopt, std::nullopt);
  checker.CheckChain();
  if (checker.entries != size_) {
    checker.Fail(fmt::format("tree holds {} entries, counted {}", checker.entries, size_));
  }
  return checker.error;
}

}  // namespace brenvik::storage::index
