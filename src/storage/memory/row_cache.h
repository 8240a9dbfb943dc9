#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "storage/memory/compact_row.h"

namespace brenvik::storage::memory {

// A table's row cache: row id -> compact row, with the ids in access order
// (least recently used first), kept as a list threaded through the map's
// entries so every operation is O(1).
//
// Caching a row (Put) or touching one (Touch) moves it to the end of the
// order and then, when more than `capacity` rows are cached, evicts the
// least recently used one: one call evicts at most one row. So a cache
// filled beyond its capacity at load (PutWithoutEviction) shrinks by one
// with each touch and stays at its size with each new row.
//
// Owned by its Table; not thread-safe (the table's lock guards it).
class RowCache {
 public:
  static constexpr size_t kDefaultCapacity = 1000;

  // REQUIRES: capacity >= 1.
  explicit RowCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  RowCache(const RowCache&) = delete;
  RowCache& operator=(const RowCache&) = delete;

  // The cached row, or null; the access order is not changed.
  const CompactRow* Peek(uint64_t row_id) const;
  // Marks a cached row most recently used (then evicts as above). False when
  // the row is not cached.
  bool Touch(uint64_t row_id);
  // Caches `row` under `row_id` (replacing a cached version), marks it most
  // recently used, then evicts as above.
  void Put(uint64_t row_id, CompactRow row);
  // Caches `row` as most recently used without evicting (loading at open).
  void PutWithoutEviction(uint64_t row_id, CompactRow row);
  // Removes a row from the cache; no-op when it is not cached.
  void Erase(uint64_t row_id);
  void Clear();
  void Reserve(size_t rows) { map_.reserve(rows); }

  size_t size() const { return map_.size(); }
  size_t capacity() const { return capacity_; }
  // The cached ids, least recently used first (for tests).
  std::vector<uint64_t> AccessOrder() const;

  // Calls fn(row_id, const CompactRow&) for every cached row, in no
  // particular order; stops when fn returns false.
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    for (const auto& [id, entry] : map_) {
      if (!fn(id, entry.row)) return;
    }
  }

 private:
  struct Entry;
  using Node = std::pair<const uint64_t, Entry>;
  struct Entry {
    CompactRow row;
    Node* prev = nullptr;
    Node* next = nullptr;
  };

  void Unlink(Node* node);
  void LinkAtEnd(Node* node);
  void MoveToEndAndEvict(Node* node);

  const size_t capacity_;
  // Pointers to map entries stay valid across rehashing.
  std::unordered_map<uint64_t, Entry> map_;
  Node* head_ = nullptr;  // least recently used
  Node* tail_ = nullptr;  // most recently used
};

}  // namespace brenvik::storage::memory
