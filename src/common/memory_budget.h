#pragma once

#include <atomic>
#include <cstdint>

// The one bound on what the whole server holds for its statements: every
// statement's operators (sorts, groups, DISTINCT and UNION keys, join
// lookups, held results) draw from it beside their own statement's bound,
// so do the large packets clients send (beyond their first 64 KiB), and
// the tables' row caches have their share (memory.buffer_pool_size) set
// aside from it at start. The limit is memory.server_memory_limit.
//
// Counting is two atomic counters, no lock: a take adds first and takes
// back what passed the limit, so the total is over the limit only for the
// moment between the two, by at most what the takers asked at once.
// Callers take in chunks (StatementMemory keeps a reserve) so that the
// counters are touched rarely. Thread-safe.
namespace brenvik::common {

class MemoryBudget {
 public:
  // `limit` in bytes; 0: no bound (only counted).
  explicit MemoryBudget(uint64_t limit = 0) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  void SetLimit(uint64_t limit) { limit_.store(limit, std::memory_order_relaxed); }
  uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }

  // Counts `bytes` more held and returns true, or counts nothing and
  // returns false when the total would pass the limit.
  bool TryTake(uint64_t bytes);
  // Gives back `bytes` taken before.
  void Give(uint64_t bytes);

 private:
  std::atomic<uint64_t> limit_;
  std::atomic<uint64_t> used_{0};
};

// Bytes taken from a budget, given back when it goes (shared by the copies
// of what holds them).
class BudgetShare {
 public:
  BudgetShare(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  ~BudgetShare() {
    if (budget_ != nullptr) budget_->Give(bytes_);
  }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  uint64_t bytes() const { return bytes_; }
  // Counts `bytes` more, taken from the budget already.
  void Add(uint64_t bytes) { bytes_ += bytes; }

 private:
  MemoryBudget* budget_;
  uint64_t bytes_;
};

// The server's budget (unbounded until start-up sets its limit).
MemoryBudget& ServerMemoryBudget();

}  // namespace brenvik::common
