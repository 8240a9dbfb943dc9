#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "common/status.h"
#include "platform/group_sync.h"

// The data files' syncs outside the commit path: a commit whose row images
// the binary log carries leaves its data files unsynced, and a background
// checkpoint syncs every data file written since its last pass.
namespace brenvik::storage::memory {

// Appends, for one store, the log records of the deferred appends that a
// sync of its data file covers, so that the table's log points at every
// synced append and start-up after a crash takes only the unsynced rest
// for a torn end. The store clears it before it ends.
class SyncedLogWriter {
 public:
  explicit SyncedLogWriter(std::function<void()> write) : write_(std::move(write)) {}
  // Runs the store's append, unless cleared.
  void Write();
  // Waits for a Write in flight; later ones do nothing.
  void Clear();

 private:
  std::mutex mu_;
  std::function<void()> write_;  // guarded by mu_
};

// Enters the group sync of one data file (each DiskStore's, once), and the
// store's writer of synced log records. Kept weakly: a store's end drops
// them.
void RegisterDataFileSync(const std::shared_ptr<platform::GroupSync>& sync,
                          const std::shared_ptr<SyncedLogWriter>& writer = nullptr);

// Syncs (side by side) every registered data file with appends that no sync
// covers yet, through the appends made before the call, then has each
// store append the log records of what the sync covered (not synced).
// Returns the first failure, this call's or one before (the store of that
// file is damaged from then on, and what its file holds is unknown).
common::Status SyncWrittenDataFiles();

// Called before a table's files are emptied, removed or renamed (Truncate,
// Delete, rename): once they change, the binary log's row images of earlier
// commits no longer describe them, so the hook makes every logged change
// durable and says so in the log first. None by default.
void SetBeforeFilesChange(std::function<void()> hook);
void BeforeFilesChange();

}  // namespace brenvik::storage::memory
