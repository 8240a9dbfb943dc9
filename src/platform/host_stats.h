#pragma once

#include <cstdint>
#include <string>

#include "common/status.h"

// What the host reports need to know about the machine and this process.
namespace brenvik::platform {

// Space of the volume holding a path.
struct DiskStats {
  uint64_t total = 0;
  uint64_t free = 0;
  uint64_t used = 0;  // total - free
};

// statvfs(2) of `path`. Fails with "GetDiskFreeSpaceEx failed: <cause>" (the
// text clients of the disk report already know) when the call fails.
common::Result<DiskStats> GetDiskUsage(const std::string& path);

// Logical processors available to the process, counted once at start.
int ProcessorCount();

// Threads of this process now (from /proc/self/status), at least 1.
int ThreadCount();

// The allocator's figures.
struct MemoryStats {
  uint64_t allocated_bytes = 0;        // in use by live allocations
  uint64_t total_allocated_bytes = 0;  // the heap's size (neither allocator keeps a running total)
  uint64_t system_bytes = 0;           // resident memory obtained from the system
  uint64_t heap_objects = 0;           // live allocations; neither allocator counts them: 0
};
MemoryStats ReadMemoryStats();

// Sets up every arena of jemalloc (when the program runs on it) at once,
// so that a thread's first allocation never has to: jemalloc makes an
// arena the first time a thread is given it, and when the process is out
// of address space that step fails inside the allocator and ends the
// process instead of failing one allocation. Called once at start; gives
// the arenas set up (0 on another allocator).
int PrepareAllocatorArenas();

// What the server's memory budget is when its configuration names none:
// three quarters of the machine's physical memory, and no more than half
// of the process's address-space limit when one is set; 0 (no bound) when
// neither can be read.
uint64_t MachineMemoryLimit();

}  // namespace brenvik::platform
