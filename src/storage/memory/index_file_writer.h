#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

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
  void Run();
  void RunPass();

  const std::chrono::milliseconds period_;
  const uint64_t min_tail_;
  const ListTables list_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mu_
  std::atomic<bool> stop_flag_{false};
  // Used by the thread alone: tables whose last write failed, tried again
  // only from next_pass on (twice as many passes each time, up to 64).
  struct PutOff {
    uint64_t passes = 0;
    uint64_t next_pass = 0;
  };
  uint64_t pass_ = 0;
  std::unordered_map<std::string, PutOff> put_off_;
  std::thread thread_;
};

}  // namespace brenvik::storage::memory
