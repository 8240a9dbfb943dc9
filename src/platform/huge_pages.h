#pragma once

#include <cstddef>

namespace brenvik::platform {

// Asks the kernel to back the whole 2 MiB pages within [data, data +
// bytes) with huge pages when they are first touched (transparent huge
// pages in "madvise" mode), so that filling a large fresh buffer takes a
// few page faults instead of one per 4 KiB. Only advice: does nothing
// where the kernel does not offer it, and the memory reads the same.
void AdviseHugePages(void* data, size_t bytes);

}  // namespace brenvik::platform
