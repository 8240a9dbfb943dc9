#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/status.h"
#include "storage/memory/background_passes.h"
#include "platform/append_file.h"
#include "storage/persistence/record_types.h"

// Reclaiming the dead row versions of a table's data file: the live rows
// are copied to a new file beside it, which then replaces it
// (docs/formats/table-files.md, "Compaction"). The file work is
// DiskStore's (compaction.cpp), the locking Table::Compact's, and the
// automatic trigger the Compactor's below.
namespace brenvik::storage::memory {

class Table;

// Suffix of the new data file and of its checkpoint while a compaction
// writes them.
inline constexpr std::string_view kCompactSuffix = ".compact";

// A compaction in progress of one DiskStore.
struct CompactionState {
  // Ids written or deleted since the last copy (guarded by the store's lock).
  std::unordered_set<uint64_t> touched;
  // The rest belongs to the compacting thread.
  std::optional<platform::AppendFile> file;  // the new data file
  persistence::RowIndexMap index;             // id -> offset in the new file
  bool first_copy_done = false;
  bool sealed = false;
};

// When a table is worth compacting: its dead bytes (the data file's size
// less its live bytes) pass both its live bytes and `min_dead_bytes`.
struct CompactionPolicy {
  uint64_t min_dead_bytes = 16ull << 20;
  bool ShouldCompact(uint64_t file_bytes, uint64_t live_bytes) const {
    if (file_bytes <= live_bytes) return false;
    const uint64_t dead = file_bytes - live_bytes;
    return dead >= min_dead_bytes && dead > live_bytes;
  }
};

// How long Table::Compact waits for the transactions that wrote to the old
// file to be logged, and how long it goes on trying (the copy before takes
// as long as it needs).
struct CompactOptions {
  // One wait, holding off new changes of the table (readers go on).
  std::chrono::milliseconds drain_wait{50};
  // All tries together; past it the compaction is dropped (kLockWaitTimeout).
  std::chrono::milliseconds give_up_after{10000};
  // When set and true, the compaction is dropped at its next chunk.
  const std::atomic<bool>* cancel = nullptr;
};

// The background trigger: every `period` it asks each table `list` gives
// whether its dead bytes pass the policy, and compacts those that do, one
// at a time, on its own thread.
class Compactor {
 public:
  using ListTables = std::function<std::vector<std::shared_ptr<Table>>()>;
  Compactor(CompactionPolicy policy, std::chrono::milliseconds period, ListTables list);
  ~Compactor();
  Compactor(const Compactor&) = delete;
  Compactor& operator=(const Compactor&) = delete;

  void Start();
  // Ends the thread, after the compaction in progress stops (it is dropped
  // at its next chunk).
  void Stop();
  // Compactions that switched files.
  uint64_t done() const { return done_.load(); }

 private:
  // One look at every table: compacts those worth it.
  void RunPass();

  const CompactionPolicy policy_;
  const ListTables list_;
  std::atomic<uint64_t> done_{0};
  BackgroundPasses passes_;  // last: its thread ends before the rest goes
};

}  // namespace brenvik::storage::memory
