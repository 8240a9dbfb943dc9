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
    // The slots in memory order: one pass over the table.
    for (const Node& node : shard.slots) {
      if (node.empty()) continue;
      low = std::min(low, node.id);
      high = std::max(high, node.id);
      ids.emplace_back(node.id, &node);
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

size_t RowCache::HomeSlot(uint64_t row_id, size_t slot_count) {
  // Another multiplier than ShardOf's, its top bits: the rows of one shard
  // spread over the whole table, neighbouring ids into different slots.
  const uint64_t mixed = (row_id ^ (row_id >> 29)) * 0xBF58476D1CE4E5B9ull;
  return static_cast<size_t>(mixed >> 32) & (slot_count - 1);
}

const RowCache::Node* RowCache::FindLocked(const Shard& shard, uint64_t row_id) {
  const size_t count = shard.slots.size();
  if (count == 0) return nullptr;
  for (size_t i = HomeSlot(row_id, count);; i = (i + 1) & (count - 1)) {
    const Node& node = shard.slots[i];
    if (node.empty()) return nullptr;
    if (node.id == row_id) return &node;
  }
}

RowCache::Node* RowCache::FindLocked(Shard& shard, uint64_t row_id) {
  return const_cast<Node*>(FindLocked(static_cast<const Shard&>(shard), row_id));
}

void RowCache::RehashLocked(Shard& shard, size_t slot_count) {
  std::vector<Node> old = std::move(shard.slots);
  shard.slots = std::vector<Node>(slot_count);
  for (uint32_t& slot : shard.ring) {
    Node& node = old[slot];
    size_t i = HomeSlot(node.id, slot_count);
    while (!shard.slots[i].empty()) i = (i + 1) & (slot_count - 1);
    shard.slots[i] = std::move(node);
    slot = static_cast<uint32_t>(i);
  }
}

template <typename Fn>
bool RowCache::VisitMarked(uint64_t row_id, Fn&& fn) {
  {
    Shard& shard = shards_[ShardOf(row_id)];
    platform::ReaderLock lock(shard.mu);
    Node* node = FindLocked(shard, row_id);
    if (node == nullptr) return false;
    // Only the first read since the hand passed writes the mark's line.
    std::atomic<bool>& mark = node->referenced;
    if (!mark.load(std::memory_order_relaxed)) mark.store(true, std::memory_order_relaxed);
    fn(node->row);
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
  const Node* node = FindLocked(shard, row_id);
  if (node == nullptr) return std::nullopt;
  return node->row.Decode(layout);
}

bool RowCache::Contains(uint64_t row_id) const {
  const Shard& shard = shards_[ShardOf(row_id)];
  platform::ReaderLock lock(shard.mu);
  return FindLocked(shard, row_id) != nullptr;
}

bool RowCache::PutLocked(Shard& shard, uint64_t row_id, CompactRow row, bool mark) {
  const size_t new_bytes = row.size() + kEntryBytes;
  Node* node = FindLocked(shard, row_id);
  const bool added = node == nullptr;
  size_t old_bytes = 0;
  if (added) {
    // At most three quarters full, so probe runs stay short.
    size_t count = shard.slots.size();
    if (4 * (shard.ring.size() + 1) > 3 * count) {
      count = std::max<size_t>(16, 2 * count);
      RehashLocked(shard, count);
    }
    size_t i = HomeSlot(row_id, count);
    while (!shard.slots[i].empty()) i = (i + 1) & (count - 1);
    node = &shard.slots[i];
    node->id = row_id;
    node->referenced.store(false, std::memory_order_relaxed);
    node->position = static_cast<uint32_t>(shard.ring.size());
    shard.ring.push_back(static_cast<uint32_t>(i));
    size_.fetch_add(1, std::memory_order_relaxed);
  } else {
    old_bytes = node->row.size() + kEntryBytes;
  }
  node->row = std::move(row);
  if (mark) node->referenced.store(true, std::memory_order_relaxed);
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

void RowCache::EraseLocked(Shard& shard, size_t slot) {
  Node& gone = shard.slots[slot];
  const size_t bytes = gone.row.size() + kEntryBytes;
  // The ring's last slot takes the erased one's place.
  const uint32_t position = gone.position;
  const uint32_t last = shard.ring.back();
  shard.ring[position] = last;
  shard.slots[last].position = position;
  shard.ring.pop_back();
  if (shard.hand >= shard.ring.size()) shard.hand = 0;
  gone.row = CompactRow();
  gone.position = Node::kEmptySlot;
  // Closes the gap: each later row of the probe run whose home slot is not
  // between the gap and itself moves into the gap, which moves on to the
  // row's old slot. The run ends at the first empty slot.
  const size_t mask = shard.slots.size() - 1;
  size_t hole = slot;
  for (size_t i = (slot + 1) & mask; !shard.slots[i].empty(); i = (i + 1) & mask) {
    const size_t home = HomeSlot(shard.slots[i].id, shard.slots.size());
    // Whether `home` lies cyclically in (hole, i]: the row may not move.
    const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (stays) continue;
    Node& moved = shard.slots[hole];
    moved = std::move(shard.slots[i]);
    shard.ring[moved.position] = static_cast<uint32_t>(hole);
    shard.slots[i].row = CompactRow();
    shard.slots[i].position = Node::kEmptySlot;
    hole = i;
  }
  size_.fetch_sub(1, std::memory_order_relaxed);
  Account(0, bytes);
}

void RowCache::Erase(uint64_t row_id) {
  Shard& shard = shards_[ShardOf(row_id)];
  platform::WriterLock lock(shard.mu);
  MoveStampLocked(shard);
  if (Node* node = FindLocked(shard, row_id)) {
    EraseLocked(shard, static_cast<size_t>(node - shard.slots.data()));
  }
}

void RowCache::Clear() {
  for (Shard& shard : shards_) {
    platform::WriterLock lock(shard.mu);
    MoveStampLocked(shard);
    size_t bytes = 0;
    for (uint32_t slot : shard.ring) bytes += shard.slots[slot].row.size() + kEntryBytes;
    size_.fetch_sub(shard.ring.size(), std::memory_order_relaxed);
    Account(0, bytes);
    shard.slots.clear();
    shard.ring.clear();
    shard.hand = 0;
  }
}

void RowCache::Reserve(size_t rows) {
  const size_t per_shard = rows / kShards + 1;
  for (Shard& shard : shards_) {
    platform::WriterLock lock(shard.mu);
    // Room for per_shard rows at most three quarters full.
    size_t count = std::max<size_t>(16, shard.slots.size());
    while (4 * per_shard > 3 * count) count *= 2;
    if (count > shard.slots.size()) RehashLocked(shard, count);
    shard.ring.reserve(per_shard);
  }
}

bool RowCache::EvictFromLocked(Shard& shard, uint64_t keep) {
  // One turn of the hand at most, clearing the marks it passes.
  for (size_t step = 0, n = shard.ring.size(); step < n; ++step) {
    if (shard.hand >= n) shard.hand = 0;
    const uint32_t slot = shard.ring[shard.hand];
    Node& node = shard.slots[slot];
    if (node.id != keep && !node.referenced.exchange(false, std::memory_order_relaxed)) {
      EraseLocked(shard, slot);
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
