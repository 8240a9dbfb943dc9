#include "platform/host_stats.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

namespace brenvik::platform {
namespace {

// A "Name:   value kB" line of /proc/self/status, as a number (0 if absent).
uint64_t ProcStatusField(std::string_view name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':') {
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

}  // namespace

common::Result<DiskStats> GetDiskUsage(const std::string& path) {
  struct statvfs st{};
  if (::statvfs(path.c_str(), &st) != 0) {
    return common::Error(common::ErrorKind::kIo,
                         fmt::format("GetDiskFreeSpaceEx failed: {}", std::strerror(errno)));
  }
  DiskStats out;
  out.total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  out.free = static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
  out.used = out.total - out.free;
  return out;
}

int ProcessorCount() {
  static const int count = [] {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
  }();
  return count;
}

int ThreadCount() {
  uint64_t n = ProcStatusField("Threads");
  return n == 0 ? 1 : static_cast<int>(n);
}

namespace {

// jemalloc's control entry point when the program runs on it (the Release
// server links it), else null: glibc's figures are then read.
using MallctlFn = int (*)(const char*, void*, size_t*, void*, size_t);
MallctlFn Mallctl() {
  static const MallctlFn fn = reinterpret_cast<MallctlFn>(::dlsym(RTLD_DEFAULT, "mallctl"));
  return fn;
}

uint64_t JemallocStat(MallctlFn mallctl, const char* name) {
  size_t value = 0;
  size_t len = sizeof(value);
  return mallctl(name, &value, &len, nullptr, 0) == 0 ? value : 0;
}

MemoryStats ReadJemallocStats(MallctlFn mallctl) {
  // The statistics are a snapshot taken when the epoch moves.
  uint64_t epoch = 1;
  size_t len = sizeof(epoch);
  (void)mallctl("epoch", &epoch, &len, &epoch, len);
  MemoryStats out;
  out.allocated_bytes = JemallocStat(mallctl, "stats.allocated");
  out.total_allocated_bytes = JemallocStat(mallctl, "stats.mapped");
  out.system_bytes = ProcStatusField("VmRSS") * 1024;
  return out;
}

}  // namespace

int PrepareAllocatorArenas() {
  MallctlFn mallctl = Mallctl();
  if (mallctl == nullptr) return 0;
  unsigned count = 0;
  size_t len = sizeof(count);
  if (mallctl("opt.narenas", &count, &len, nullptr, 0) != 0) return 0;
  unsigned own = 0;
  len = sizeof(own);
  if (mallctl("thread.arena", &own, &len, nullptr, 0) != 0) return 0;
  // Binding this thread to an arena makes jemalloc set the arena up; then
  // the thread goes back to its own.
  int made = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (mallctl("thread.arena", nullptr, nullptr, &i, sizeof(i)) == 0) ++made;
  }
  (void)mallctl("thread.arena", nullptr, nullptr, &own, sizeof(own));
  return made;
}

MemoryStats ReadMemoryStats() {
  if (MallctlFn mallctl = Mallctl()) return ReadJemallocStats(mallctl);
  struct mallinfo2 mi = ::mallinfo2();
  MemoryStats out;
  out.allocated_bytes = mi.uordblks + mi.hblkhd;
  // glibc keeps no running total of what was ever allocated; the heap's
  // current size (arena plus mmapped chunks) is the closest figure it has.
  out.total_allocated_bytes = mi.arena + mi.hblkhd;
  out.system_bytes = ProcStatusField("VmRSS") * 1024;
  // glibc does not count live allocations either, so this stays 0.
  out.heap_objects = 0;
  return out;
}

uint64_t MachineMemoryLimit() {
  uint64_t limit = 0;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    limit = static_cast<uint64_t>(pages) / 4 * 3 * static_cast<uint64_t>(page_size);
  }
  struct rlimit as {};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    const uint64_t half = static_cast<uint64_t>(as.rlim_cur) / 2;
    limit = limit == 0 ? half : std::min(limit, half);
  }
  return limit;
}

}  // namespace brenvik::platform
