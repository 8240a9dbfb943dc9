/*
 * Shrinks a buffer to the 2 MiB-aligned range inside it and advises the kernel on that alone.
 */
#include "platform/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace brenvik::platform {

void AdviseHugePages(void* data, size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (begin + bytes) & ~(kHugePage - 1);
  // A 2 MiB buffer starting at 1 MiB gives first = end = 2 MiB: no whole page.
  if (data == nullptr || end <= first) return;
#ifdef MADV_HUGEPAGE
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace brenvik::platform
