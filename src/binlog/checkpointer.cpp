#include "binlog/checkpointer.h"

#include <algorithm>
#include <new>

#include "binlog/start_check.h"
#include "common/logger.h"

namespace brenvik::binlog {

using common::Status;

Checkpointer::Checkpointer(std::shared_ptr<BinlogManager> log,
                           std::function<Status()> sync_tables, std::chrono::milliseconds period)
    : log_(std::move(log)), sync_tables_(std::move(sync_tables)), period_(period) {}

Checkpointer::~Checkpointer() { (void)Stop(); }

void Checkpointer::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_ || stop_) return;
  started_ = true;
  thread_ = std::thread([this] { Loop(); });
}

void Checkpointer::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    cv_.wait_for(lock, period_, [&] { return stop_; });
    if (stop_) break;
    lock.unlock();
    try {
      if (Status st = RunOnce(/*sync_event=*/false); !st.ok()) {
        common::Log("Warning: background data sync failed: {}", st.message());
      }
    } catch (const std::bad_alloc&) {
      // Out of memory for this pass: the next period tries again (a thread
      // that ended here would end the process).
    }
    lock.lock();
  }
}

Status Checkpointer::RunOnce(bool sync_event, bool force) {
  // Without a log every commit syncs its own table files.
  if (log_ == nullptr || !log_->config().enabled) return Status::OK();
  std::lock_guard<std::mutex> pass(pass_mu_);
  // Noted first: every transaction logged before this point appended its
  // table changes before it was logged, so the syncs below cover them.
  const BinlogManager::Position covered = log_->position();
  // A durable event is always written: the one of the last pass may not be.
  if (!force && !sync_event && covered == last_) {
    // Quiet since the last pass: what that pass noted is on disk now.
    if (log_->config().sync_binlog > 0 && previous_covered_ && previous_covered_ != recorded_) {
      RecordLocked(*previous_covered_, /*synced=*/true);
    }
    return Status::OK();
  }
  // What the record may name: the end of the log's last transaction, not
  // counting this checkpointer's own last event (a cut that takes only
  // checkpoint events loses no commit and must not be reported).
  const BinlogManager::Position units_end = covered == own_event_end_ ? units_end_ : covered;
  RETURN_IF_ERROR(sync_tables_());
  BinlogManager::Appended appended{covered, covered};
  RETURN_IF_ERROR(log_->AppendCheckpoint(covered, sync_event, &appended));
  // Quiet from here only if nothing but this pass's own event came after
  // `covered`: a commit logged while the tables synced (or just after the
  // event) is not covered, so the next pass must sync and note it again.
  // (No event appended, after a rotation: `covered` is behind the log's
  // end, which makes the next pass a full one.)
  last_ = appended.before == covered ? appended.after : covered;
  units_end_ = appended.before == covered ? units_end : appended.before;
  own_event_end_ = appended.after == covered ? BinlogManager::Position{} : appended.after;
  RecordLocked(units_end, sync_event);
  return Status::OK();
}

void Checkpointer::RecordLocked(BinlogManager::Position covered, bool synced) {
  // A log not synced per commit may lose its tail to a crash of the
  // machine, which the record must not then report as damage.
  if (log_->config().sync_binlog <= 0) return;
  // After a synced checkpoint event everything before the noted end is on
  // disk; without, the previous pass's noted end is (every write before it
  // was synced before its writer was answered, well before this pass).
  const std::optional<BinlogManager::Position> durable =
      synced ? std::optional<BinlogManager::Position>(covered) : previous_covered_;
  previous_covered_ = covered;
  if (!durable || durable == recorded_) return;
  Status st = WriteCheckpointRecord(
      log_->config().log_dir,
      {durable->file, static_cast<uint64_t>(std::max<int64_t>(durable->offset, 0))}, synced);
  if (!st.ok()) {
    common::Log("Warning: cannot record the checkpoint beside the binary log: {}", st.message());
    return;
  }
  recorded_ = durable;
}

Status Checkpointer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) return Status::OK();
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  return RunOnce(/*sync_event=*/true);
}

}  // namespace brenvik::binlog
