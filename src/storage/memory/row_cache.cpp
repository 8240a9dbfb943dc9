#include "storage/memory/row_cache.h"

#include <algorithm>

namespace brenvik::storage::memory {

RowCache::AllShardsShared::AllShardsShared(const RowCache& cache) : cache_(cache) {
  for (const Shard& shard : cache_.shards_) shard.mu.LockShared();
}

RowCache::AllShardsShared::~AllShardsShared() {
  for (const Shard& shard : cache_.shards_) shard.mu.UnlockShared();
}

RowCache::~RowCache() { Clear(); }

std::vector<const RowCache::Node*> RowCache::NodesInRowIdOrder() const {
  // Each node is read once, for its id: the ordering works on the copies
  // (a node read is a cache miss on a large table).
  std::vector<std::pair<uint64_t, const Node*>> ids;
  ids.reserve(size());
  uint64_t low = UINT64_MAX;
  uint64_t high = 0;
  for (const Shard& shard : shards_) {
    for (const Node* node : shard.ring) {
      const uint64_t id = node->first;
      low = std::min(low, id);
      high = std::max(high, id);
      ids.emplace_back(id, node);
    }
  }
  std::vector<const Node*> nodes;
  nodes.reserve(ids.size());
  if (ids.empty()) return nodes;
  // Row ids are mostly dense (a table's rows are numbered as they come):
  // when the span of ids is at most twice the rows, each row is placed at
  // its id's slot in one pass and the empty slots are passed over.
  if (high - low < 2 * static_cast<uint64_t>(ids.size())) {
    std::vector<const Node*> slots(static_cast<size_t>(high - low) + 1, nullptr);
    for (const auto& [id, node] : ids) slots[static_cast<size_t>(id - low)] = node;
    for (const Node* node : slots) {
      if (node != nullptr) nodes.push_back(node);
    }
    return nodes;
  }
  std::sort(ids.begin(), ids.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : ids) nodes.push_back(entry.second);
  return nodes;
}

bool RowCache::Over() const {
  if (size() <= capacity_) return false;
  return budget_ == nullptr || budget_->over();
}

bool RowCache::HasRoomFor(size_t encoded_bytes) const {
  if (budget_ == nullptr || size() < capacity_) return true;
  return budget_->Fits(encoded_bytes + kEntryBytes);
}

void RowCache::Account(size_t add, size_t sub) {
  bytes_.fetch_add(add, std::memory_order_relaxed);
  bytes_.fetch_sub(sub, std::memory_order_relaxed);
  if (budget_ != nullptr) {
    budget_->Add(add);
    budget_->Sub(sub);
  }
}

size_t RowCache::ShardOf(uint64_t row_id) {
  // Fibonacci hashing: neighbouring ids land in different shards.
  return static_cast<size_t>((row_id * 0x9E3779B97F4A7C15ull) >> 32) % kShards;
}

template <typename Fn>
bool RowCache::VisitMarked(uint64_t row_id, Fn&& fn) {
  {
    Shard& shard = shards_[ShardOf(row_id)];
    platform::ReaderLock lock(shard.mu);
    auto it = shard.map.find(row_id);
    if (it == shard.map.end()) return false;
    // Only the first read since the hand passed writes the mark's line.
    std::atomic<bool>& mark = it->second.referenced;
    if (!mark.load(std::memory_order_relaxed)) mark.store(true, std::memory_order_relaxed);
    fn(it->second.row);
  }
  EvictIfOver(row_id, /*wait=*/false);
  return true;
}

std::optional<Row> RowCache::Get(uint64_t row_id, const RowLayout& layout) {
  std::optional<Row> row;
  VisitMarked(row_id, [&](const CompactRow& cached) { row = cached.Decode(layout); });
  return row;
}

std::optional<std::vector<Value>> RowCache::GetValues(uint64_t row_id, const RowLayout& layout,
                                                     std::span<const int> slots, size_t width) {
  std::optional<std::vector<Value>> values;
  VisitMarked(row_id, [&](const CompactRow& cached) {
    values = cached.DecodeValues(layout, slots, width);
  });
  return values;
}

bool RowCache::GetValuesInto(uint64_t row_id, const RowLayout& layout, std::span<const int> slots,
                             size_t width, std::vector<Value>& values) {
  bool decoded = false;
  VisitMarked(row_id, [&](const CompactRow& cached) {
    decoded = cached.DecodeValuesInto(layout, slots, width, values);
  });
  return decoded;
}

std::optional<Row> RowCache::Peek(uint64_t row_id, const RowLayout& layout) const {
  const Shard& shard = shards_[ShardOf(row_id)];
  platform::ReaderLock lock(shard.mu);
  auto it = shard.map.find(row_id);
  if (it == shard.map.end()) return std::nullopt;
  return it->second.row.Decode(layout);
}

bool RowCache::Contains(uint64_t row_id) const {
  const Shard& shard = shards_[ShardOf(row_id)];
  platform::ReaderLock lock(shard.mu);
  return shard.map.contains(row_id);
}

bool RowCache::PutLocked(Shard& shard, uint64_t row_id, CompactRow row, bool mark) {
  auto [it, added] = shard.map.try_emplace(row_id);
  Entry& entry = it->second;
  const size_t old_bytes = added ? 0 : entry.row.size() + kEntryBytes;
  const size_t new_bytes = row.size() + kEntryBytes;
  entry.row = std::move(row);
  if (mark) entry.referenced.store(true, std::memory_order_relaxed);
  if (added) {
    entry.position = static_cast<uint32_t>(shard.ring.size());
    shard.ring.push_back(&*it);
    size_.fetch_add(1, std::memory_order_relaxed);
  }
  Account(new_bytes, old_bytes);
  return added;
}

void RowCache::MoveStampLocked(Shard& shard) {
  // Sequentially consistent, as the reader's Stamp: a reader that sees the
  // moved stamp reads the store after the change that moved it wrote it.
  shard.stamp.fetch_add(1, std::memory_order_seq_cst);
}

uint64_t RowCache::Stamp(uint64_t row_id) const {
  return shards_[ShardOf(row_id)].stamp.load(std::memory_order_seq_cst);
}

void RowCache::Put(uint64_t row_id, CompactRow row) {
  {
    Shard& shard = shards_[ShardOf(row_id)];
    platform::WriterLock lock(shard.mu);
    MoveStampLocked(shard);
    PutLocked(shard, row_id, std::move(row), /*mark=*/true);
  }
  EvictIfOver(row_id, /*wait=*/true);
}

bool RowCache::PutIfUnchanged(uint64_t row_id, CompactRow row, uint64_t stamp) {
  {
    Shard& shard = shards_[ShardOf(row_id)];
    platform::WriterLock lock(shard.mu);
    if (shard.stamp.load(std::memory_order_relaxed) != stamp) return false;
    PutLocked(shard, row_id, std::move(row), /*mark=*/true);
  }
  EvictIfOver(row_id, /*wait=*/true);
  return true;
}

void RowCache::PutWithoutEviction(uint64_t row_id, CompactRow row) {
  Shard& shard = shards_[ShardOf(row_id)];
  platform::WriterLock lock(shard.mu);
  MoveStampLocked(shard);
  PutLocked(shard, row_id, std::move(row), /*mark=*/false);
}

void RowCache::EraseLocked(Shard& shard, Node* node) {
  const size_t position = node->second.position;
  Node* last = shard.ring.back();
  shard.ring[position] = last;
  last->second.position = position;
  shard.ring.pop_back();
  if (shard.hand >= shard.ring.size()) shard.hand = 0;
  const size_t bytes = node->second.row.size() + kEntryBytes;
  shard.map.erase(node->first);
  size_.fetch_sub(1, std::memory_order_relaxed);
  Account(0, bytes);
}

void RowCache::Erase(uint64_t row_id) {
  Shard& shard = shards_[ShardOf(row_id)];
  platform::WriterLock lock(shard.mu);
  MoveStampLocked(shard);
  auto it = shard.map.find(row_id);
  if (it != shard.map.end()) EraseLocked(shard, &*it);
}

void RowCache::Clear() {
  for (Shard& shard : shards_) {
    platform::WriterLock lock(shard.mu);
    MoveStampLocked(shard);
    size_t bytes = 0;
    for (const Node* node : shard.ring) bytes += node->second.row.size() + kEntryBytes;
    size_.fetch_sub(shard.map.size(), std::memory_order_relaxed);
    Account(0, bytes);
    shard.map.clear();
    shard.ring.clear();
    shard.hand = 0;
  }
}

void RowCache::Reserve(size_t rows) {
  const size_t per_shard = rows / kShards + 1;
  for (Shard& shard : shards_) {
    platform::WriterLock lock(shard.mu);
    shard.map.reserve(per_shard);
    shard.ring.reserve(per_shard);
  }
}

bool RowCache::EvictFromLocked(Shard& shard, uint64_t keep) {
  // One turn of the hand at most, clearing the marks it passes.
  for (size_t step = 0, n = shard.ring.size(); step < n; ++step) {
    if (shard.hand >= n) shard.hand = 0;
    Node* node = shard.ring[shard.hand];
    if (node->first != keep &&
        !node->second.referenced.exchange(false, std::memory_order_relaxed)) {
      EraseLocked(shard, node);
      return true;
    }
    ++shard.hand;
  }
  return false;
}

void RowCache::EvictIfOver(uint64_t keep, bool wait) {
  if (!Over()) return;
  // Every shard's hand once round clears every mark, so the second round
  // finds a victim.
  for (size_t tries = 0; tries < 2 * kShards + 1; ++tries) {
    Shard& shard = shards_[victim_shard_.fetch_add(1, std::memory_order_relaxed) % kShards];
    if (wait) {
      shard.mu.Lock();
    } else if (!shard.mu.TryLock()) {
      continue;
    }
    // Another caller may have brought the count down meanwhile.
    const bool evicted = Over() && EvictFromLocked(shard, keep);
    const bool done = evicted || !Over();
    shard.mu.Unlock();
    if (done) return;
  }
}

}  // namespace brenvik::storage::memory
