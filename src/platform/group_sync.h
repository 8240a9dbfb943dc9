#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "common/status.h"
#include "platform/append_file.h"

namespace brenvik::platform {

// Group commit for one append-only file: writers number their appends
// (tickets, increasing from 1) and wait until a sync covers theirs; one
// fdatasync covers every append made before it started, so writers that
// wait together share it. A sync runs on the waiting thread (the group's
// leader) or, once asked for with Start, on a small pool of sync threads,
// so that a commit touching several files waits about one sync rather than
// one per file.
//
// A failed sync is final: every wait from then on fails with its error
// (what reached the disk is unknown, so the owner must stop trusting
// unsynced state).
//
// Always made shared (std::make_shared): the sync threads keep a group
// alive while it waits for them. Thread-safe. `mu_` is a leaf lock; no sync runs under it, so appends go
// on while a sync is in flight.
class GroupSync : public std::enable_shared_from_this<GroupSync> {
 public:
  GroupSync() = default;
  GroupSync(const GroupSync&) = delete;
  GroupSync& operator=(const GroupSync&) = delete;

  // The file that later syncs cover (shared, so a sync in flight keeps its
  // descriptor open); null while there is none. Callers set it before
  // noting appends to it.
  void SetFile(std::shared_ptr<AppendFile> file);
  // Records that the append numbered `ticket` has been written; tickets
  // must be noted in increasing order, after their bytes were appended.
  void NoteWritten(uint64_t ticket);
  // Asks for a sync that covers `ticket` without waiting for it.
  void Start(uint64_t ticket);
  // Returns once `ticket` is durable, or the sync failure.
  common::Status Wait(uint64_t ticket);
  // The newest ticket known durable; OK or the final sync failure.
  uint64_t synced() const;
  // The newest ticket noted written.
  uint64_t written() const;
  common::Status failure() const;

 private:
  friend class SyncThreads;
  // Syncs once, unless a sync runs, one failed or everything up to
  // `upto` is durable already. REQUIRES: `lock` holds mu_ (released
  // during the sync).
  void SyncOnceLocked(std::unique_lock<std::mutex>& lock, uint64_t upto);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<AppendFile> file_;
  uint64_t written_ = 0;
  uint64_t synced_ = 0;
  uint64_t wanted_ = 0;       // the highest ticket a Start asked for
  bool running_ = false;      // a sync is in flight outside mu_
  bool queued_ = false;       // handed to the sync threads, not yet picked up
  common::Status failure_;
};

// One change waiting for its file's sync: the file's group and the ticket.
struct SyncTicket {
  std::shared_ptr<GroupSync> group;
  uint64_t ticket = 0;
};

// Starts the syncs of all `tickets` at once (all but the last on the sync
// threads), then waits for each: about one sync wait however many files
// they name. Returns the first failure.
common::Status SyncAll(std::span<const SyncTicket> tickets);

}  // namespace brenvik::platform
