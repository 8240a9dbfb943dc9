#pragma once

#include <cstdlib>
#include <string_view>

namespace brenvik::storage::memory {

// Test hook: when BRENVIK_CRASH_POINT names `step`, the process ends at
// once, as a crash would end it there (no destructor, no flush), so crash
// tests can stop a multi-step file change between any two of its steps.
inline void CrashPoint(std::string_view step) {
  const char* at = std::getenv("BRENVIK_CRASH_POINT");
  if (at != nullptr && step == at) std::_Exit(137);
}

}  // namespace brenvik::storage::memory
