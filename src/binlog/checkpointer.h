#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "binlog/binlog_manager.h"
#include "common/status.h"

namespace brenvik::binlog {

// The background data sync: commits whose row images the binary log
// carries leave their table files unsynced, and this makes them durable
// after the fact. One pass notes the log's end, runs `sync_tables` (which
// syncs the undo journal where its records cover changes the data syncs
// make durable, then every data file written since), and appends a
// checkpoint event naming the noted end: every change logged before it is
// on disk, so start-up recovery reads the log from there
// (docs/formats/commit.md). Passes run every `period` while anything was
// logged since the last one, on demand (RunOnce), and once more at Stop.
// Nothing on a commit's path waits for a pass.
//
// Thread-safe: passes are serialised by `pass_mu_`, which is taken before
// the log's lock and is never held by a writer of the log.
class Checkpointer {
 public:
  Checkpointer(std::shared_ptr<BinlogManager> log, std::function<common::Status()> sync_tables,
               std::chrono::milliseconds period);
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Starts the background passes.
  void Start();
  // One pass now. With `sync_event` the checkpoint event is durable on
  // return (needed before a table's files are emptied or renamed, since
  // after that the log's images no longer describe them). With `force` a
  // pass runs even when nothing was logged since the last.
  common::Status RunOnce(bool sync_event, bool force = false);
  // Ends the background passes, then runs a last one with a durable event
  // (the clean-shutdown step). Idempotent.
  common::Status Stop();

 private:
  void Loop();
  // Writes the checkpoint record (start_check.h) with the place in the log
  // known on disk after this pass. REQUIRES: pass_mu_ held.
  void RecordLocked(BinlogManager::Position covered, bool synced);

  const std::shared_ptr<BinlogManager> log_;
  const std::function<common::Status()> sync_tables_;
  const std::chrono::milliseconds period_;

  std::mutex pass_mu_;  // one pass at a time
  BinlogManager::Position last_;  // the log's end after the last pass; guarded by pass_mu_
  // The end of the log's last transaction as of the last pass, and the end
  // of the checkpoint event that pass appended (none: zero); guarded by
  // pass_mu_.
  BinlogManager::Position units_end_;
  BinlogManager::Position own_event_end_;
  // The end of the last transaction the last pass noted, and the place last
  // recorded; guarded by pass_mu_.
  std::optional<BinlogManager::Position> previous_covered_;
  std::optional<BinlogManager::Position> recorded_;

  std::mutex mu_;  // guards stop_ and started_
  std::condition_variable cv_;
  bool stop_ = false;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace brenvik::binlog
