#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/index/btree.h"
#include "storage/memory/column.h"
#include "storage/memory/index_key.h"
#include "storage/memory/row.h"

namespace brenvik::storage::memory {

// A named index over columns of one table, with the B+tree of its entries.
//
// Keys: for each of the index's columns in order, the key segment of the
// value's text form (ValueText) in that column's KeyOrder (index_key.h).
// A row with an absent or null key column has no key and is not in the
// index. So the integer 1, the float 1.0 and the text "1" make the same
// key, and keys of a kNumber column order by number, of a kText column by
// text.
//
// Owned (shared) by its Table, which enters keys under its own exclusive
// lock or, while a change with a transaction claims them, under its shared
// lock and writers' mutex (one claiming change at a time), and takes them
// out under the same or, when a change publishes the removal of rows it
// holds locked, under its shared lock; a holder of a shared_ptr
// may probe it at any time (the tree guards itself). Name, kind, columns
// and orders are constant.
class Index {
 public:
  // `orders` holds one KeyOrder per column; missing ones are kText.
  // `descending` is the declared direction of each part (IndexDef's); the
  // tree itself is in ascending key order whatever it says.
  // `prefix_lengths` (IndexDef's) cuts a part's value to its first n
  // characters, or bytes where `binary_parts` marks the part (a binary
  // column: BinaryPartsFor), before it makes the part's key segment, so
  // rows that share the prefix share the key.
  Index(std::string name, IndexType type, std::vector<std::string> columns,
        std::vector<KeyOrder> orders = {}, std::vector<bool> descending = {},
        std::vector<uint32_t> prefix_lengths = {}, std::vector<bool> binary_parts = {});

  const std::string& name() const { return name_; }
  IndexType type() const { return type_; }
  bool is_unique() const { return type_ != IndexType::kNormal; }
  const std::vector<std::string>& columns() const { return columns_; }
  const std::vector<KeyOrder>& orders() const { return orders_; }
  const std::vector<bool>& descending() const { return descending_; }
  const std::vector<uint32_t>& prefix_lengths() const { return prefix_lengths_; }
  const std::vector<bool>& binary_parts() const { return binary_parts_; }
  // Whether a part indexes a prefix: the keys then name no whole value, and
  // a lookup through the index would have to read every row again.
  bool has_prefix() const { return has_prefix_; }
  // Everything that decides the index's keys (kind, columns, their orders,
  // prefixes and binary parts, directions), as text: keys saved by an index
  // of the same text are this index's keys.
  std::string DefinitionText() const;

  // The row's key, or nullopt when a key column is absent or null. With
  // prefix lengths, KeyFor and KeyOf key the prefixes of the values.
  std::optional<std::string> KeyFor(const Row& row) const;
  // The key of the given values, one per leading index column in order (at
  // most as many as there are columns: fewer make a prefix of the keys of
  // rows that hold them); nullopt when one is null.
  std::optional<std::string> KeyOf(std::span<const Value> values) const;
  // The key of the given values when every column is kText.
  static std::optional<std::string> EncodeKey(std::span<const Value> values);

  // The row id stored under `key` as a list of one, or an empty list: for a
  // normal index whose key repeats, the earliest-inserted entry's id.
  // O(log n).
  std::vector<uint64_t> Find(std::string_view key) const;
  // Every row id stored under `key`, earliest-inserted first.
  std::vector<uint64_t> FindAll(std::string_view key) const { return tree_.FindAll(key); }
  // Every row id whose key lies in [lower, upper) (no upper: to the end),
  // in key order.
  std::vector<uint64_t> Range(std::string_view lower, std::optional<std::string_view> upper) const {
    return tree_.Range(lower, upper);
  }
  // The earliest-inserted row id stored under `key`, or nullopt.
  std::optional<uint64_t> Search(std::string_view key) const { return tree_.Search(key); }

  // Whether `row` has a value for the first key column but none (absent or
  // null) for a later one: such a row is not in the index, so a lookup on
  // the first column alone misses it.
  bool LeavesOut(const Row& row) const;
  // The number of stored rows LeavesOut holds for (the table counts them as
  // it enters and removes keys). A lookup on the first column alone finds
  // every row with that value only while this is 0.
  int64_t left_out_rows() const { return left_out_.load(std::memory_order_acquire); }
  void CountLeftOut(int64_t delta) { left_out_.fetch_add(delta, std::memory_order_acq_rel); }

  // Entry maintenance (the tree guards itself; see above for the table's
  // lock).
  void Insert(std::string_view key, uint64_t row_id) { tree_.Insert(key, row_id); }
  bool Delete(std::string_view key, uint64_t row_id) { return tree_.Delete(key, row_id); }
  // Fills the empty index with `entries` (key, row id), sorted by key, at
  // once (BTree::BuildFromSorted).
  void BuildFromSorted(std::vector<std::pair<std::string, uint64_t>> entries) {
    tree_.BuildFromSorted(std::move(entries));
  }
  size_t size() const { return tree_.size(); }

 private:
  // Appends the key segment of `value` as part `part` (its prefix, when the
  // part has a length).
  void AppendPart(size_t part, const Value& value, std::string* key) const;

  const std::string name_;
  const IndexType type_;
  const std::vector<std::string> columns_;
  const std::vector<KeyOrder> orders_;  // one per column
  const std::vector<bool> descending_;  // at most one per column
  const std::vector<uint32_t> prefix_lengths_;  // at most one per column; 0 whole
  const std::vector<bool> binary_parts_;        // at most one per column
  const bool has_prefix_;
  index::BTree tree_;
  std::atomic<int64_t> left_out_{0};
};

// The KeyOrder of each of `index_columns` from the types of `columns`
// (kText for a name not among them).
std::vector<KeyOrder> KeyOrdersFor(const std::vector<Column>& columns,
                                   const std::vector<std::string>& index_columns);
// For each of `index_columns`, whether its column of `columns` holds bytes
// (BINARY, VARBINARY, the BLOB types): its prefix counts bytes.
std::vector<bool> BinaryPartsFor(const std::vector<Column>& columns,
                                 const std::vector<std::string>& index_columns);

}  // namespace brenvik::storage::memory
