#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binlog/binlog_config.h"
#include "binlog/binlog_format.h"
#include "binlog/recent_events.h"
#include "common/status.h"
#include "platform/append_file.h"

namespace brenvik::binlog {

// One statement for the log: its text and the database it ran in (empty
// when it ran with none, or for an event that needs none, such as the
// SET @name = <value> of a user variable the statement read).
struct LogEntry {
  std::string database;
  std::string text;
  // The statement's time in microseconds since the epoch (what NOW() and
  // the time defaults read), written before it as SET TIMESTAMP =
  // <seconds>.<microseconds>; negative: none (a context event).
  int64_t time_us = -1;
  // A DROP DATABASE: the database it dropped. When that is the database
  // the file's replay is in, the replay has none after it, so the next
  // statement with a database gets its USE again.
  std::string drops_database{};
};

// The text of the query event that sets a replay's statement time:
// SET TIMESTAMP = <seconds>.<six digits of microseconds>.
std::string TimestampStatement(int64_t time_us);

// The text of the query event that makes `database` the current one:
// USE `name`, with back quotes in the name doubled.
std::string UseStatement(std::string_view database);

// The binary log: the text of every statement the executor ran successfully,
// SELECT excepted, in order, in numbered files below its directory
// (docs/formats/binlog.md). Nothing in the server reads it back.
//
// Each statement replays in the database it ran in: before a statement
// whose database differs from the one the file's replay is in (the last
// USE written to the file; none at the start of a file or of a run, nor
// after a DROP DATABASE of it), the log writes a query event USE `db`. A
// statement with no database is written as it is. A statement with a time
// is preceded by its SET TIMESTAMP event.
//
// One process-wide instance (DefaultBinlogManager) is shared by every
// session's executor and lives until the process ends; its current file
// stays open.
//
// Thread-safe. `mu_` serialises every event, a rotation with its two events
// included, so events of different statements never interleave and each
// file's events are in the order their writers took `mu_`. With
// sync_binlog > 0 the writers that finish together share one fdatasync
// (group commit): the first writer to wait syncs, outside `mu_`, everything
// written so far while later writers keep appending; no write returns before
// its own event is on disk.
class BinlogManager {
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  // Use NewBinlogManager.
  BinlogManager(PrivateTag, BinlogConfig config);
  BinlogManager(const BinlogManager&) = delete;
  BinlogManager& operator=(const BinlogManager&) = delete;
  // Trims the current file (TrimFile), logging a failure.
  ~BinlogManager();

  // Writes one query event: the current time, the configured server id and
  // `query` byte for byte, with no USE before it. OK without doing anything
  // when the log is disabled. On success with sync_binlog > 0 the event is
  // on disk. Fails with kInvalidArgument, writing nothing, for a text of
  // more than kMaxPayloadSize bytes, and otherwise with the write, sync or
  // rotation failure. After a failure the manager stays usable and its file
  // holds whole events only: a partly written event is cut off before the
  // next event is appended.
  //
  // With a transaction id `xid` (not 0) an xid event holding it is written
  // first, in the same write: the statement is then one transaction, which
  // counts as committed once both events are whole in the log (start-up
  // recovery takes back the changes of every transaction the log lacks).
  common::Status LogQuery(std::string_view query, uint64_t xid = 0);
  // Writes the events of one autocommit statement: `events` are the
  // user-variable assignments it read, then the statement itself (last),
  // each preceded by the USE event its database needs, with no other
  // writer's event between them. With `xid` (not 0) the xid event goes
  // right before the statement's own event, so the statement's transaction
  // is whole exactly when that event is. Returns once all are durable;
  // fails as LogQuery.
  //
  // `rows` (not empty, with `xid`): the payload of a rows event holding the
  // transaction's row images, written right after its xid event.
  common::Status LogStatement(std::span<const LogEntry> events, uint64_t xid = 0,
                              std::string_view rows = {});
  // Writes one committed transaction: with `xid` (not 0) an xid event
  // holding it, a query event "BEGIN", one query event per statement in
  // order (each preceded by the USE event it needs), and a query event
  // "COMMIT", with no other writer's event between them, and returns once
  // all are durable (one sync). It counts as committed once its COMMIT event
  // is whole in the log. Fails as LogQuery, writing nothing for a text that
  // is too large; a failure part way leaves a group without its COMMIT event.
  //
  // The events of one LogStatement or LogGroup call (a unit) always go to
  // one file: when they would push the current file past its size limit,
  // the file is rotated first (a unit larger than the limit goes alone in a
  // file).
  common::Status LogGroup(std::span<const LogEntry> statements, uint64_t xid = 0,
                          std::string_view rows = {});

  // OK unless the log is known to refuse writes now (a failed sync broke
  // it, or the disk fails every append): what a statement that cannot be
  // taken back checks before it runs. A later write may still fail.
  common::Status CheckWritable() const;
  // OK when the log can take a unit of `entries` now: CheckWritable, each
  // text within kMaxPayloadSize, and the file able to grow by the unit
  // (the process's file-size limit; a unit that needs a rotation is
  // measured against the next file). What a definition that cannot be
  // taken back checks before it changes anything, so that the usual reason
  // its write fails refuses it before it is made; an I/O error of the
  // append itself can still come later. `slack`: bytes the texts may still
  // grow by once the statement has run (stored password forms in place of
  // clear ones).
  common::Status CheckRoomFor(std::span<const LogEntry> entries, size_t slack = 0) const;

  // A place in the log: the file's number and a byte offset in it.
  struct Position {
    uint64_t file = 0;
    int64_t offset = 0;
    friend bool operator==(const Position&, const Position&) = default;
  };
  // The end of the current file.
  Position position() const;
  // Appends a checkpoint event saying that the table changes of every
  // transaction logged before `covered` are on disk; nothing when the log
  // has moved to another file since (a rotation syncs the data files
  // itself). With `sync` the event is durable on return; without, the next
  // synced write carries it (losing it only makes recovery look further
  // back). OK without doing anything when the log is disabled. `appended`,
  // when given, is set to the log's end just before and just after the
  // event (left alone when none was appended), so the caller can tell
  // whether another writer appended while its pass ran.
  struct Appended {
    Position before;
    Position after;
  };
  common::Status AppendCheckpoint(Position covered, bool sync, Appended* appended = nullptr);
  // Called (with the log's lock held) before a rotation ends the current
  // file, to make every table change that file's transactions made durable:
  // recovery reads the newest file only. Its failure fails the rotation.
  // Set before writers start.
  void SetBeforeRotate(std::function<common::Status()> hook);
  // Ends the current file and moves the log to the next number now (FLUSH
  // BINARY LOGS), as a rotation by size does; the new file's first event
  // is durable on return. OK without doing anything when the log is
  // disabled; fails as a rotation does.
  common::Status Rotate();

  const BinlogConfig& config() const { return config_; }

  // With sync_binlog > 0 the current file keeps written zeros ahead of its
  // last event (docs/formats/binlog.md), so that a commit's sync does not
  // also write the file's length. Cuts them off and syncs: at a clean
  // shutdown, after the last event, so the file holds its events alone. A
  // later write extends the file again. OK when the log is disabled.
  common::Status TrimFile();

  // The current file's number, path and size in bytes (0 and empty when the
  // log is disabled).
  uint64_t file_number() const;
  std::string current_path() const;
  int64_t file_size() const;
  // The in-memory list of recent events (count and bytes); nothing reads it.
  size_t recent_event_count() const;
  size_t recent_event_bytes() const;

 private:
  friend common::Result<std::shared_ptr<BinlogManager>> NewBinlogManager(
      std::optional<BinlogConfig> config);

  // One writer waiting for its event to reach the disk. Shared between the
  // writer and the sync that completes it, which signals it after letting
  // go of `mu_`: a completed writer returns without taking `mu_` again, so
  // the writers a sync covers neither queue on the mutex nor hold up the
  // writers appending meanwhile. Its other fields than `signal` and
  // `done` are guarded by `mu_`. The first writer left after a sync is
  // signalled (not done) to lead the next one; a sync wakes no writer that
  // would only go back to sleep.
  struct Waiter {
    uint64_t seq = 0;
    uint64_t file_num = 0;
    int64_t unit_start = 0;  // the file's size before the writer's events
    common::Status status;  // set before MarkDone
    // Set (under `mu_`) once a sync covered it; read without `mu_` by a
    // signalled writer, which then reads `status`.
    std::atomic<bool> done{false};
    void MarkDone() { done.store(true, std::memory_order_release); }
    bool done_seen() const { return done.load(std::memory_order_acquire); }
    // Released once per wake-up (done, or to lead); a writer woken twice
    // finds the extra count left when it is gone.
    std::counting_semaphore<> signal{0};
  };
  // The writers a sync completed (or asked to lead), to be signalled once
  // `mu_` is let go (SignalWaiters).
  using Wakeups = std::vector<std::shared_ptr<Waiter>>;
  static void SignalWaiters(Wakeups& wakeups);

  // Creates the directory, finds and checks the newest file, opens it and
  // writes the run's format-description event.
  common::Status Init();
  // Builds an event of `type` stamped now, writes it with the size test and
  // waits until it is durable. OK without doing anything when disabled.
  common::Status WriteEvent(BinlogEventType type, std::string data);
  BinlogEvent MakeEvent(BinlogEventType type, std::string data) const;

  // The helpers below run with `mu_` held and never take it again.
  common::Status FindLatestFileLocked();
  common::Status OpenCurrentFileLocked();
  // Cuts a torn tail off the newest file at start, and moves on to the next
  // number when the newest file is finished (its last event a rotation) or
  // cannot be decoded (it is then left as it is).
  common::Status CheckTailLocked();
  // Syncs and forgets the current file; the first failure is returned.
  common::Status CloseCurrentFileLocked();
  // Ends the current file with a rotate event naming its successor, closes
  // it, then opens the next number and writes its format-description event.
  // Once the rotate event is written the log is committed to the next file:
  // a later failure leaves the next write to open it.
  common::Status RotateFileLocked();
  // Repairs a partly written tail, reopens a file a failed rotation left
  // unopened and writes its missing format-description event.
  common::Status PrepareFileLocked();
  // The size test, a rotation when needed, then the append; `*seq` is set
  // to the event's sequence number.
  common::Status WriteEventLocked(BinlogEvent event, uint64_t* seq);
  common::Status AppendEventLocked(BinlogEvent event, uint64_t* seq);
  // Writes encode_buffer_ to the current file with one append. A failed
  // append is cut back to the file's size before it (or marked for repair
  // before the next one), so no part of it stays for a later append to
  // follow.
  common::Status WriteEncodedLocked();
  // One event of a unit; `use_of` names the database a USE event enters.
  struct UnitEvent {
    BinlogEvent event;
    const std::string* use_of = nullptr;
    bool clears_database = false;  // a DROP DATABASE of the replay's database
  };
  // Writes the unit of `entries` (LogStatement, or LogGroup when `group`)
  // in one file and waits until it is durable.
  common::Status WriteUnit(std::span<const LogEntry> entries, uint64_t xid, bool group,
                           std::string_view rows);
  // The events of that unit in order, with the USE events the current
  // file's database calls for.
  std::vector<UnitEvent> UnitEventsLocked(std::span<const LogEntry> entries, uint64_t xid,
                                          bool group, std::string_view rows) const;
  // Returns once the event `seq` is durable, syncing as the group's leader
  // when no sync runs. REQUIRES: `lock` holds `mu_`.
  // `unit_start`: where the writer's events begin in the current file.
  common::Status WaitDurableLocked(std::unique_lock<std::mutex>& lock, uint64_t seq,
                                   int64_t unit_start);
  // Completes every waiter whose event is at or before `upto` with `status`;
  // they, and the first one left (to lead the next sync), go to `wakeups`
  // to be signalled once `mu_` is let go, or are signalled now when it is
  // null (the rare paths: a rotation, a failed sync).
  void CompleteWaitersLocked(uint64_t upto, const common::Status& status,
                             Wakeups* wakeups = nullptr);
  // After a failed sync: what reached the disk is unknown, so every waiting
  // writer fails, their events are cut off the file (from the oldest one's
  // start, when it is in the current file) and every later write fails
  // with `cause` until the process restarts.
  void FailSyncLocked(const common::Status& cause);

  // Constant after construction.
  const BinlogConfig config_;
  std::function<common::Status()> before_rotate_;  // set before writers start

  mutable std::mutex mu_;

  // Protected by mu_.
  std::shared_ptr<platform::AppendFile> current_;  // shared with a running sync
  std::string current_path_;
  uint64_t file_num_ = 1;
  int64_t file_size_ = 0;          // bytes of whole events in the current file
  bool needs_repair_ = false;      // bytes of a failed append lie past file_size_
  bool needs_format_description_ = false;  // the current number lacks its first event
  // The database the current file's replay is in: set by the USE events
  // written to it; none in a file this run has not written a USE to yet.
  std::optional<std::string> file_database_;
  // The current file holds a unit, or held something before this run.
  bool file_has_units_ = false;
  uint64_t written_seq_ = 0;       // sequence number of the newest event written
  bool sync_in_progress_ = false;  // a leader is syncing outside mu_
  common::Status broken_;          // a sync failed: every write fails with it
  std::deque<std::shared_ptr<Waiter>> waiters_;  // in sequence order
  RecentEvents recent_;
  std::string encode_buffer_;
};

// Makes a manager with `config`, or the built-in settings when none. A
// disabled manager holds only its settings: no directory, no file, and every
// write on it succeeds without doing anything. Failures (no manager is made):
// "failed to create binlog directory: <cause>", "failed to open binlog file:
// <cause>", and the failures of listing the directory, checking the newest
// file's tail and writing the format-description event.
common::Result<std::shared_ptr<BinlogManager>> NewBinlogManager(
    std::optional<BinlogConfig> config = std::nullopt);

// The process-wide manager: the one OpenDefaultBinlogManager made, else one
// made on the first call with DefaultBinlogConfig() (so below "./binlog" in
// the working directory). Calls are serialised, so concurrent first calls
// make one manager. When making it fails the failure is logged, nullptr is
// returned (the executor then logs nothing) and the next call tries again.
std::shared_ptr<BinlogManager> DefaultBinlogManager();

// Makes the process-wide manager with the built-in settings below
// `log_dir` (the configured directory), for start-up: a directory that
// cannot be made or written fails here, with NewBinlogManager's errors,
// and start-up stops rather than log elsewhere. Replaces a manager made
// earlier. `max_file_size` (bytes, at least 4096) is the configured size
// at which a file is ended.
common::Status OpenDefaultBinlogManager(std::string log_dir,
                                        int64_t max_file_size = kBinlogFileSize);

}  // namespace brenvik::binlog
