/*
 * Counts the processors once, from the affinity mask, and falls back to the online count when that
 * call fails, as on hosts with more CPUs than cpu_set_t holds.
 */
#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

namespace brenvik::platform {
namespace {

size_t CountProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<size_t>(online) : 1;
}

}  // namespace

size_t ProcessorCount() {
  static const size_t count = CountProcessors();
  return count;
}

}  // namespace brenvik::platform
