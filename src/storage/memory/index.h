#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/index/btree.h"
#include "storage/memory/column.h"
#include "storage/memory/row.h"

namespace brenvik::storage::memory {

// A named index over columns of one table, with the B+tree of its entries.
//
// Keys: for each of the index's columns in order, the value's text form
// (ValueText) followed by one zero byte. A row with an absent or null key
// column has no key and is not in the index. So the integer 1, the float
// 1.0 and the text "1" make the same key.
//
// Owned (shared) by its Table, which changes the entries under its own
// exclusive lock; a holder of a shared_ptr may probe it at any time (the
// tree guards itself). Name, kind and columns are constant.
class Index {
 public:
  Index(std::string name, IndexType type, std::vector<std::string> columns);

  const std::string& name() const { return name_; }
  IndexType type() const { return type_; }
  bool is_unique() const { return type_ != IndexType::kNormal; }
  const std::vector<std::string>& columns() const { return columns_; }

  // The row's key, or nullopt when a key column is absent or null.
  std::optional<std::string> KeyFor(const Row& row) const;
  // The key of the given values, one per index column in order; nullopt
  // when one is null (a probe for a null finds nothing).
  static std::optional<std::string> EncodeKey(std::span<const Value> values);

  // The row id stored under `key` (in the key encoding) as a list of one,
  // or an empty list when there is none. For a normal index whose key
  // repeats, the earliest-inserted entry's id. O(log n).
  std::vector<uint64_t> Find(std::string_view key) const;
  // The earliest-inserted row id stored under `key`, or nullopt.
  std::optional<uint64_t> Search(std::string_view key) const { return tree_.Search(key); }

  // Entry maintenance; the table calls these under its exclusive lock.
  void Insert(std::string_view key, uint64_t row_id) { tree_.Insert(key, row_id); }
  bool Delete(std::string_view key, uint64_t row_id) { return tree_.Delete(key, row_id); }
  size_t size() const { return tree_.size(); }

 private:
  const std::string name_;
  const IndexType type_;
  const std::vector<std::string> columns_;
  index::BTree tree_;
};

}  // namespace brenvik::storage::memory
