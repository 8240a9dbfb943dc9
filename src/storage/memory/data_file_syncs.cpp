#include "storage/memory/data_file_syncs.h"

#include <mutex>
#include <vector>

namespace brenvik::storage::memory {
namespace {

struct Entry {
  std::weak_ptr<platform::GroupSync> sync;
  std::weak_ptr<SyncedLogWriter> writer;
  bool expired() const { return sync.expired(); }
};

struct Registry {
  std::mutex mu;
  std::vector<Entry> syncs;
  std::function<void()> before_change;
};

Registry& Global() {
  static Registry* registry = new Registry();  // never destroyed: used until exit
  return *registry;
}

}  // namespace

void SyncedLogWriter::Write() {
  std::lock_guard<std::mutex> lock(mu_);
  if (write_) write_();
}

void SyncedLogWriter::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  write_ = nullptr;
}

void RegisterDataFileSync(const std::shared_ptr<platform::GroupSync>& sync,
                          const std::shared_ptr<SyncedLogWriter>& writer) {
  Registry& r = Global();
  std::lock_guard<std::mutex> lock(r.mu);
  // Drops the ended stores' entries now and then, so the list follows the
  // tables that exist.
  if (r.syncs.size() >= 64 && (r.syncs.size() & (r.syncs.size() - 1)) == 0) {
    std::erase_if(r.syncs, [](const Entry& e) { return e.expired(); });
  }
  r.syncs.push_back({sync, writer});
}

common::Status SyncWrittenDataFiles() {
  std::vector<platform::SyncTicket> due;
  std::vector<std::shared_ptr<SyncedLogWriter>> writers;
  common::Status failed;
  {
    Registry& r = Global();
    std::lock_guard<std::mutex> lock(r.mu);
    std::erase_if(r.syncs, [](const Entry& e) { return e.expired(); });
    for (const Entry& e : r.syncs) {
      std::shared_ptr<platform::GroupSync> sync = e.sync.lock();
      if (sync == nullptr) continue;
      // A file whose sync failed holds an unknown part of its appends: no
      // pass may report them durable until the server restarts (and the
      // binary log's images repair the table).
      if (common::Status st = sync->failure(); !st.ok()) {
        if (failed.ok()) failed = std::move(st);
        continue;
      }
      const uint64_t written = sync->written();
      if (written > sync->synced()) {
        due.push_back({std::move(sync), written});
        if (std::shared_ptr<SyncedLogWriter> w = e.writer.lock()) writers.push_back(std::move(w));
      }
    }
  }
  common::Status synced = platform::SyncAll(due);
  // Outside the registry's lock: each takes its store's lock.
  for (const std::shared_ptr<SyncedLogWriter>& w : writers) w->Write();
  return failed.ok() ? synced : failed;
}

void SetBeforeFilesChange(std::function<void()> hook) {
  Registry& r = Global();
  std::lock_guard<std::mutex> lock(r.mu);
  r.before_change = std::move(hook);
}

void BeforeFilesChange() {
  std::function<void()> hook;
  {
    Registry& r = Global();
    std::lock_guard<std::mutex> lock(r.mu);
    hook = r.before_change;
  }
  if (hook) hook();
}

}  // namespace brenvik::storage::memory
