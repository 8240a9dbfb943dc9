#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "storage/memory/compact_row.h"

namespace brenvik::storage::memory {

// The bytes the row caches of every table may hold together (the server's
// memory.buffer_pool_size): each cache adds the bytes of the rows it holds
// and gives rows up while the total is over the limit. Thread-safe
// (atomic counter); shared by the caches that use it.
class CacheBudget {
 public:
  explicit CacheBudget(size_t limit_bytes) : limit_(limit_bytes) {}
  CacheBudget(const CacheBudget&) = delete;
  CacheBudget& operator=(const CacheBudget&) = delete;

  size_t limit() const { return limit_; }
  size_t used() const { return used_.load(std::memory_order_relaxed); }
  bool over() const { return used() > limit_; }
  // Whether `bytes` more still fit within the limit.
  bool Fits(size_t bytes) const { return used() + bytes <= limit_; }
  void Add(size_t bytes) { used_.fetch_add(bytes, std::memory_order_relaxed); }
  void Sub(size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
};

// A table's row cache: row id -> compact row, evicting by CLOCK (second
// chance), so that a read changes nothing but the row's reference mark and
// any number of readers can use the cache at once.
//
// The rows are spread over shards by row id. Each shard keeps its entries
// in an open-addressing table (linear probing, the entries in the slots
// themselves: a lookup reads one slot, with no node to chase) and a ring of
// the slots in use with a clock hand, and guards itself with a
// reader/writer lock:
// reads take it shared (a hit only sets the row's atomic reference mark),
// caching and evicting take it exclusively, for a few table operations and
// never while another shard's lock is held. The capacity holds for the
// whole cache: the row count is one counter, and an eviction takes its
// victim from the shards in turn, sweeping each shard's hand past the rows
// read since it last passed (clearing their marks) to the first unmarked
// one.
//
// Caching a row (Put) or reading one (Get) marks it and then, when more
// than `capacity` rows are cached, evicts one other row: one call evicts
// at most one row. So a cache filled beyond its capacity at load
// (PutWithoutEviction) shrinks by one with each read and stays at its size
// with each new row. Under concurrent callers the count may pass the
// capacity by one row per caller for a moment; a read that finds the
// shards busy leaves its eviction to a later call.
//
// With a CacheBudget, `capacity` is a floor instead: the cache holds more
// rows than that while the budget has room, and a call that finds the
// budget over its limit evicts (as above) while the cache holds more than
// `capacity` rows. A row counts as its encoding's bytes plus kEntryBytes
// for its table slot and ring slot. Without a budget the cache holds at most
// `capacity` rows whatever their size.
//
// Thread-safe. The owning Table decides which versions are cached: a
// change publishes its rows' new versions (Put, PutWithoutEviction, Erase)
// once they are stored, and readers that missed the cache cache what the
// table's disk store holds with PutIfUnchanged. The two may run at once (a
// change publishes under the table's shared lock), so a reader's copy can
// be older than a version published while it read the store: every shard
// keeps a change stamp that each Put, PutWithoutEviction, Erase and Clear
// in it moves on, the reader samples it (Stamp) before it reads the store,
// and PutIfUnchanged caches nothing when the stamp has moved since. An
// eviction leaves the stamp as it is: the stored version it drops a copy
// of is still the current one.
class RowCache {
 public:
  static constexpr size_t kDefaultCapacity = 1000;

  // What one cached row costs besides its encoding: its table slot (the
  // table kept at most three quarters full) and ring slot.
  static constexpr size_t kEntryBytes = 64;

  // REQUIRES: capacity >= 1.
  explicit RowCache(size_t capacity = kDefaultCapacity, std::shared_ptr<CacheBudget> budget = nullptr)
      : capacity_(capacity), budget_(std::move(budget)) {}
  ~RowCache();
  RowCache(const RowCache&) = delete;
  RowCache& operator=(const RowCache&) = delete;

  // The cached row decoded with `layout`, marked as read (then evicts as
  // above); nullopt when the row is not cached.
  std::optional<Row> Get(uint64_t row_id, const RowLayout& layout);
  // The cached row's cells as CompactRow::DecodeValues(layout, slots,
  // width) gives them, marked as read (then evicts as Get does); nullopt
  // when the row is not cached or holds a cell outside the layout (Get
  // then has it).
  std::optional<std::vector<Value>> GetValues(uint64_t row_id, const RowLayout& layout,
                                              std::span<const int> slots, size_t width);
  // GetValues into `values` (CompactRow::DecodeValuesInto): true when the
  // row is cached and was decoded.
  bool GetValuesInto(uint64_t row_id, const RowLayout& layout, std::span<const int> slots,
                     size_t width, std::vector<Value>& values);
  // The cached row decoded with `layout`, leaving its mark as it is.
  std::optional<Row> Peek(uint64_t row_id, const RowLayout& layout) const;
  bool Contains(uint64_t row_id) const;
  // Caches `row` under `row_id` (replacing a cached version), marks it,
  // then evicts as above.
  void Put(uint64_t row_id, CompactRow row);
  // Caches `row` without evicting (loading at open; replacing a version in
  // place).
  void PutWithoutEviction(uint64_t row_id, CompactRow row);
  // The change stamp of the shard holding `row_id` (see the class
  // comment); sample it before reading the row that PutIfUnchanged caches.
  uint64_t Stamp(uint64_t row_id) const;
  // Caches `row` as Put does, unless a row of its shard was cached,
  // replaced or erased since `stamp` was sampled (Stamp): then caches
  // nothing and returns false. Leaves the stamp as it is.
  bool PutIfUnchanged(uint64_t row_id, CompactRow row, uint64_t stamp);
  // Whether a new row of `encoded_bytes` fits without an eviction: always
  // without a budget; with one, while the cache holds fewer than
  // `capacity` rows or the budget has room for it. Loading caches only the
  // rows that fit.
  bool HasRoomFor(size_t encoded_bytes) const;
  // Removes a row from the cache; no-op when it is not cached.
  void Erase(uint64_t row_id);
  void Clear();
  void Reserve(size_t rows);

  size_t size() const { return size_.load(std::memory_order_relaxed); }
  size_t capacity() const { return capacity_; }
  // The bytes the cached rows count for (see kEntryBytes).
  size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

  // Calls fn(row_id, const CompactRow&) for every cached row in row-id
  // order, holding every shard shared (nothing is cached or evicted
  // meanwhile; concurrent reads go on); stops when fn returns false. When
  // `expected_rows` is given and the cache holds another number of rows,
  // calls fn for none and returns false; true otherwise. fn may read the
  // cache (a nested read of the same table) but must not cache or erase
  // rows.
  //
  // Row-id order is the order a scan served from the data file has, so a
  // table's rows come out the same whether or not they are all cached.
  template <typename Fn>
  bool ForEach(Fn&& fn,
               std::optional<size_t> expected_rows = std::nullopt) const NO_THREAD_SAFETY_ANALYSIS {
    AllShardsShared hold(*this);
    if (expected_rows.has_value() && size() != *expected_rows) return false;
    const std::vector<const Node*> nodes = NodesInRowIdOrder();
    for (size_t i = 0; i < nodes.size(); ++i) {
      Prefetch(nodes, i);
      if (!fn(nodes[i]->id, nodes[i]->row)) return true;
    }
    return true;
  }

  // fn(row_id, row) for each of `row_ids` in order, `row` the cached
  // version or null, under one hold of every shard (shared) as ForEach.
  template <typename Fn>
  void PeekEach(std::span<const uint64_t> row_ids, Fn&& fn) const NO_THREAD_SAFETY_ANALYSIS {
    AllShardsShared hold(*this);
    for (uint64_t row_id : row_ids) {
      const Node* node = FindLocked(shards_[ShardOf(row_id)], row_id);
      fn(row_id, node != nullptr ? &node->row : nullptr);
    }
  }

  // As ForEach, every cached row passed as fn(index, row_id, const
  // CompactRow&), `index` its place in row-id order, when the cache holds
  // exactly `expected_rows` rows (false, and no call, otherwise). The rows
  // are cut into at most `parts` runs (and at most 16) of neighbouring
  // indexes, each run on a thread of its own (the calling thread takes the
  // first, and any that no thread could be started for), so fn must be
  // safe to call from several threads at once for different rows. Returns
  // when every run ended; an exception of a run is thrown again then, on
  // the calling thread.
  template <typename Fn>
  bool ForEachInParts(size_t parts, size_t expected_rows,
                      Fn&& fn) const NO_THREAD_SAFETY_ANALYSIS {
    AllShardsShared hold(*this);
    if (size() != expected_rows) return false;
    const std::vector<const Node*> nodes = NodesInRowIdOrder();
    parts = std::max<size_t>(1, std::min({parts, nodes.size(), kShards}));
    const size_t per = (nodes.size() + parts - 1) / std::max<size_t>(parts, 1);
    auto run = [&](size_t part) {
      const size_t end = std::min(nodes.size(), (part + 1) * per);
      for (size_t i = part * per; i < end; ++i) {
        Prefetch(nodes, i);
        fn(i, nodes[i]->id, nodes[i]->row);
      }
    };
    RunParts(parts, run);
    return true;
  }

  // As ForEachInParts for a caller that needs no order among the rows:
  // fn(part, row_id, const CompactRow&) for every cached row, the shards
  // dealt out to at most `parts` runs (part numbers from 0) and each shard's
  // rows taken in the order they lie in its table, so that a run walks
  // memory forwards and no row-id order is built. fn returns false to end
  // its run early. Then, every run ended and the shards still held, calls
  // then() (it may read the rows fn was given: none is moved or evicted
  // before it returns). Threads as ForEachInParts; false, and no call, when
  // the cache does not hold exactly `expected_rows` rows.
  template <typename Fn, typename Then>
  bool ForEachUnorderedInParts(size_t parts, size_t expected_rows, Fn&& fn,
                               Then&& then) const NO_THREAD_SAFETY_ANALYSIS {
    AllShardsShared hold(*this);
    if (size() != expected_rows) return false;
    parts = std::max<size_t>(1, std::min(parts, kShards));
    auto run = [&](size_t part) {
      for (size_t s = part; s < kShards; s += parts) {
        const std::vector<Node>& slots = shards_[s].slots;
        const size_t n = slots.size();
        for (size_t i = 0; i < n; ++i) {
          // The slots come in order (the processor fetches them ahead);
          // the rows' own bytes are allocations of their own.
          constexpr size_t kBytesAhead = 8;
          if (i + kBytesAhead < n && !slots[i + kBytesAhead].empty()) {
            slots[i + kBytesAhead].row.Prefetch();
          }
          const Node& node = slots[i];
          if (node.empty()) continue;
          if (!fn(part, node.id, node.row)) return;
        }
      }
    };
    RunParts(parts, run);
    then();
    return true;
  }

 private:
  // 16 shards: few enough to hold them all for a scan, enough that readers
  // on several cores seldom meet in one.
  static constexpr size_t kShards = 16;

  // One slot of a shard's table: a cached row, or empty (position
  // kEmptySlot). Moved only under the shard's exclusive lock (growing the
  // table, closing the gap an erased row leaves), so the mark is copied
  // with plain loads and stores.
  struct Node {
    static constexpr uint32_t kEmptySlot = UINT32_MAX;
    uint64_t id = 0;
    CompactRow row;
    std::atomic<bool> referenced{false};
    uint32_t position = kEmptySlot;  // in the shard's ring

    Node() = default;
    Node(Node&& other) noexcept { *this = std::move(other); }
    Node& operator=(Node&& other) noexcept {
      id = other.id;
      row = std::move(other.row);
      referenced.store(other.referenced.load(std::memory_order_relaxed), std::memory_order_relaxed);
      position = other.position;
      return *this;
    }
    bool empty() const { return position == kEmptySlot; }
  };

  // Row-id order jumps between the shards' slots, and each row's bytes are
  // an allocation of their own: a scan that waits for each in turn spends
  // most of its time on cache misses. Before row i is read the node of a
  // row further on and the bytes of a nearer one (whose node came before)
  // are asked for. Always inlined, as CompactRow::Prefetch: called out of
  // line it counts as doing nothing and is dropped whole.
  [[gnu::always_inline]] static void Prefetch(const std::vector<const Node*>& nodes, size_t i) {
    constexpr size_t kNodesAhead = 16;
    constexpr size_t kBytesAhead = 8;
    if (i + kNodesAhead < nodes.size()) __builtin_prefetch(nodes[i + kNodesAhead]);
    if (i + kBytesAhead < nodes.size()) nodes[i + kBytesAhead]->row.Prefetch();
  }

  // Runs run(part) for each part below `parts` (at most kShards), part 0
  // on the calling thread and each other on a thread of its own, or on the
  // calling thread when no thread can be started for it; returns when all
  // ended. An exception of any part (an allocation that failed) is thrown
  // again on the calling thread once every part ended, so that a worker's
  // failure fails the caller's statement rather than the process.
  template <typename Run>
  static void RunParts(size_t parts, Run& run) {
    std::array<std::thread, kShards> threads;
    std::array<std::exception_ptr, kShards> failures;
    auto guarded = [&](size_t part) {
      try {
        run(part);
      } catch (...) {
        failures[part] = std::current_exception();
      }
    };
    for (size_t part = 1; part < parts; ++part) {
      try {
        threads[part] = std::thread(guarded, part);
      } catch (const std::system_error&) {
      }
    }
    guarded(0);
    for (size_t part = 1; part < parts; ++part) {
      if (threads[part].joinable()) {
        threads[part].join();
      } else {
        guarded(part);
      }
    }
    for (size_t part = 0; part < parts; ++part) {
      if (failures[part]) std::rethrow_exception(failures[part]);
    }
  }

  struct alignas(64) Shard {
    mutable platform::SharedMutex mu;
    // A power of two of slots, or none before the first row.
    std::vector<Node> slots GUARDED_BY(mu);
    // The slot of each cached row, in the order the clock hand visits.
    std::vector<uint32_t> ring GUARDED_BY(mu);
    size_t hand GUARDED_BY(mu) = 0;
    // Moved on under `mu` held exclusively by every change of which
    // version a row has here; read without it (Stamp).
    std::atomic<uint64_t> stamp{0};
  };

  // Holds every shard's lock shared for its scope.
  class AllShardsShared {
   public:
    explicit AllShardsShared(const RowCache& cache) NO_THREAD_SAFETY_ANALYSIS;
    ~AllShardsShared() NO_THREAD_SAFETY_ANALYSIS;
    AllShardsShared(const AllShardsShared&) = delete;
    AllShardsShared& operator=(const AllShardsShared&) = delete;

   private:
    const RowCache& cache_;
  };
  static size_t ShardOf(uint64_t row_id);
  // Every cached row, sorted by row id; call with every shard held.
  std::vector<const Node*> NodesInRowIdOrder() const NO_THREAD_SAFETY_ANALYSIS;
  // The slot that holds `row_id`, or nullptr.
  static Node* FindLocked(Shard& shard, uint64_t row_id) REQUIRES_SHARED(shard.mu);
  static const Node* FindLocked(const Shard& shard, uint64_t row_id) REQUIRES_SHARED(shard.mu);
  // The slot where the probe for `row_id` starts in a table of
  // `slot_count` slots (a power of two).
  static size_t HomeSlot(uint64_t row_id, size_t slot_count);
  // Grows the table to `slot_count` slots (a power of two, above the rows
  // held), keeping the ring's order.
  static void RehashLocked(Shard& shard, size_t slot_count) REQUIRES(shard.mu);
  // Calls fn(const CompactRow&) with the cached row under its shard's
  // shared lock and marks it as read, then evicts as Put does; false (fn not
  // called) when the row is not cached.
  template <typename Fn>
  bool VisitMarked(uint64_t row_id, Fn&& fn);
  // Caches under the shard's exclusive lock; true when the row is new.
  bool PutLocked(Shard& shard, uint64_t row_id, CompactRow row, bool mark) REQUIRES(shard.mu);
  static void MoveStampLocked(Shard& shard) REQUIRES(shard.mu);
  // Removes the row in slot `slot` and closes the gap it leaves in its
  // probe run.
  void EraseLocked(Shard& shard, size_t slot) REQUIRES(shard.mu);
  // Whether the cache holds more than it may (see the class comment).
  bool Over() const;
  void Account(size_t add, size_t sub);
  // When more rows than the cache may hold are cached, evicts one row
  // other than `keep`, taking the shards in turn. With `wait` false a shard whose lock
  // is busy is passed over.
  void EvictIfOver(uint64_t keep, bool wait) NO_THREAD_SAFETY_ANALYSIS;
  // Moves the shard's hand one turn at most, clearing marks, to the first
  // unmarked row other than `keep` and evicts it; false when it finds none.
  bool EvictFromLocked(Shard& shard, uint64_t keep) REQUIRES(shard.mu);

  // Constant after construction.
  const size_t capacity_;
  const std::shared_ptr<CacheBudget> budget_;  // may be null
  std::array<Shard, kShards> shards_;
  // Changed only under the lock of the shard that gains or loses the row.
  std::atomic<size_t> size_{0};
  std::atomic<size_t> bytes_{0};
  // The shard the next eviction starts at.
  std::atomic<size_t> victim_shard_{0};
};

}  // namespace brenvik::storage::memory
