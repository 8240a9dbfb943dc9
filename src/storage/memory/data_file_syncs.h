#pragma once

#include <functional>
#include <memory>

#include "common/status.h"
#include "platform/group_sync.h"

// The data files' syncs outside the commit path: a commit whose row images
// the binary log carries leaves its data files unsynced, and a background
// checkpoint syncs every data file written since its last pass.
namespace brenvik::storage::memory {

// Enters the group sync of one data file (each DiskStore's, once). Kept
// weakly: a store's end drops it.
void RegisterDataFileSync(const std::shared_ptr<platform::GroupSync>& sync);

// Syncs (side by side) every registered data file with appends that no sync
// covers yet, through the appends made before the call. Returns the first
// failure, this call's or one before (the store of that file is damaged
// from then on, and what its file holds is unknown).
common::Status SyncWrittenDataFiles();

// Called before a table's files are emptied, removed or renamed (Truncate,
// Delete, rename): once they change, the binary log's row images of earlier
// commits no longer describe them, so the hook makes every logged change
// durable and says so in the log first. None by default.
void SetBeforeFilesChange(std::function<void()> hook);
void BeforeFilesChange();

}  // namespace brenvik::storage::memory
