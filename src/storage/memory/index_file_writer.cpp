#include "storage/memory/index_file_writer.h"

#include <algorithm>
#include <new>

#include "common/logger.h"

namespace brenvik::storage::memory {

IndexFileWriter::IndexFileWriter(std::chrono::milliseconds period, uint64_t min_tail,
                                 ListTables list)
    : period_(period), min_tail_(min_tail), list_(std::move(list)) {}

IndexFileWriter::~IndexFileWriter() { Stop(); }

void IndexFileWriter::Start() {
  thread_ = std::thread([this] { Run(); });
}

void IndexFileWriter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stop_flag_.store(true);
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void IndexFileWriter::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait_for(lock, period_, [this] { return stopping_; });
      if (stopping_) return;
    }
    ++pass_;
    try {
      RunPass();
    } catch (const std::bad_alloc&) {
      // Out of memory for this pass: the next one tries again (a thread
      // that ended here would end the process).
    }
  }
}

void IndexFileWriter::RunPass() {
  for (const std::shared_ptr<Table>& table : list_()) {
    if (stop_flag_.load()) return;
    if (table->dropped() || !table->health().ok()) continue;
    const std::string key = table->db_name() + "." + table->name();
    auto put_off = put_off_.find(key);
    if (put_off != put_off_.end() && pass_ < put_off->second.next_pass) continue;
    common::Status st = table->WriteIndexFile(Table::IndexFileWrite::kIfTailLarge, &stop_flag_, min_tail_);
    if (st.ok()) {
      put_off_.erase(key);
      continue;
    }
    // The data file rewritten meanwhile, or a stop: the next pass starts over.
    if (st.kind() == common::ErrorKind::kLockWaitTimeout) continue;
    if (put_off == put_off_.end()) {
      common::Log("Warning: table {}: index file not written: {}", key, st.message());
    }
    PutOff& p = put_off_[key];
    p.passes = std::min<uint64_t>(p.passes == 0 ? 1 : p.passes * 2, 64);
    p.next_pass = pass_ + p.passes;
  }
}

}  // namespace brenvik::storage::memory
