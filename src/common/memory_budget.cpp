/*
 * Keeps a running byte total with relaxed atomics, since only the count itself is shared.
 */
#include "common/memory_budget.h"

namespace brenvik::common {

bool MemoryBudget::TryTake(uint64_t bytes) {
  const uint64_t limit = limit_.load(std::memory_order_relaxed);
  const uint64_t before = used_.fetch_add(bytes, std::memory_order_relaxed);
  // With limit 100 and 90 used, taking 20 reaches 110, so the 20 are subtracted again.
  if (limit == 0 || before + bytes <= limit) return true;
  used_.fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

void MemoryBudget::Give(uint64_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

MemoryBudget& ServerMemoryBudget() {
  static MemoryBudget budget;
  return budget;
}

}  // namespace brenvik::common
