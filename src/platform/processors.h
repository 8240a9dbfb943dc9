#pragma once

#include <cstddef>

namespace brenvik::platform {

// The number of processors this process may run on (its CPU affinity set,
// else the online processors), at least 1. Counted on the first call (the
// server makes it at start-up) and the same for every later call.
// Thread-safe.
size_t ProcessorCount();

}  // namespace brenvik::platform
