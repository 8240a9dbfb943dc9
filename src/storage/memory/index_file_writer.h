#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/memory/background_passes.h"
#include "storage/memory/table.h"

namespace brenvik::storage::memory {

// The background pass of the index files: every `period` it asks each table
// `list` gives to write its index file when the records the file does not
// cover have grown large (Table::IndexFileWrite::kIfTailLarge), one table at
// a time, on its own thread. The clean stop writes the rest
// (Storage::WriteIndexFiles). Commits never wait for it: a write takes no
// lock of the table but the disk store's shared one, for as long as noting
// the row versions takes.
class IndexFileWriter {
 public:
  using ListTables = std::function<std::vector<std::shared_ptr<Table>>()>;
  // `min_tail`: the bytes past a file's cover that make it worth writing
  // (WriteIndexFile's).
  IndexFileWriter(std::chrono::milliseconds period, uint64_t min_tail, ListTables list);
  ~IndexFileWriter();
  IndexFileWriter(const IndexFileWriter&) = delete;
  IndexFileWriter& operator=(const IndexFileWriter&) = delete;

  void Start();
  // Ends the thread; a write in progress stops at its next chunk of rows.
  void Stop();

 private:
  void RunPass();

  const uint64_t min_tail_;
  const ListTables list_;
  BackgroundPasses passes_;  // last: its thread ends before the rest goes
};

}  // namespace brenvik::storage::memory
