#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/index/btree.h"

namespace brenvik::storage::index {

// One node of a BTree. A leaf holds entries (keys[i] with values[i]) and
// its neighbours in key order; an internal node holds separators and one
// more child than separators.
struct BTree::Node {
  explicit Node(bool leaf) : is_leaf(leaf) {}

  std::vector<std::string> keys;
  std::vector<std::unique_ptr<Node>> children;  // internal nodes only
  std::vector<uint64_t> values;                 // leaves only, one per key
  Node* next = nullptr;                         // leaves only
  Node* prev = nullptr;                         // leaves only
  bool is_leaf;
};

}  // namespace brenvik::storage::index
