#include "binlog/binlog_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <utility>

#include <fmt/format.h>
#include <sys/resource.h>

#include "binlog/binlog_scanner.h"
#include "common/logger.h"
#include "platform/fs.h"

namespace brenvik::binlog {
namespace {

using common::ErrorKind;
using common::Status;

// The encode buffer keeps its capacity between events up to this size, so
// one huge statement does not pin its size for the life of the process.
constexpr size_t kMaxKeptBufferCapacity = size_t{1} << 20;

// With sync_binlog > 0 the current file keeps this many zero bytes (at
// least) written ahead of its end: a commit's sync then writes its events
// alone, not the file's length too.
constexpr uint64_t kZerosAhead = uint64_t{1} << 20;

// Test hook: while the file BRENVIK_TEST_BINLOG_FAIL_FILE names exists,
// every append to the log fails as a write to a full or failing disk does.
// A file holding "unannounced" makes the appends fail without CheckWritable
// knowing it beforehand, as an I/O error that comes without warning does.
bool InjectedWriteFailure() {
  static const char* const trigger = std::getenv("BRENVIK_TEST_BINLOG_FAIL_FILE");
  return trigger != nullptr && platform::Exists(trigger);
}

bool InjectedFailureAnnounced() {
  static const char* const trigger = std::getenv("BRENVIK_TEST_BINLOG_FAIL_FILE");
  if (trigger == nullptr || !platform::Exists(trigger)) return false;
  std::ifstream in(trigger);
  std::string word;
  in >> word;
  return word != "unannounced";
}

// Test hook: an append of more bytes than BRENVIK_TEST_BINLOG_FAIL_ABOVE
// says fails, as one past a file-size limit does, while smaller ones go in.
bool InjectedSizeFailure(size_t length) {
  static const char* const limit = std::getenv("BRENVIK_TEST_BINLOG_FAIL_ABOVE");
  return limit != nullptr && length > std::strtoull(limit, nullptr, 10);
}

int64_t NowUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

BinlogManager::BinlogManager(PrivateTag, BinlogConfig config) : config_(std::move(config)) {}

BinlogManager::~BinlogManager() {
  if (Status st = TrimFile(); !st.ok()) common::Log("Warning: {}", st.message());
}

Status BinlogManager::TrimFile() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_) return Status::OK();
  return current_->TrimZerosAhead().Wrap("failed to cut the zeros ahead of binlog file's end");
}

std::string UseStatement(std::string_view database) {
  std::string out = "USE `";
  for (char c : database) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

std::string TimestampStatement(int64_t time_us) {
  const int64_t seconds = time_us >= 0 ? time_us / 1000000 : 0;
  const int64_t micros = time_us >= 0 ? time_us % 1000000 : 0;
  return fmt::format("SET TIMESTAMP = {}.{:06d}", seconds, micros);
}

common::Result<std::shared_ptr<BinlogManager>> NewBinlogManager(
    std::optional<BinlogConfig> config) {
  auto manager = std::make_shared<BinlogManager>(BinlogManager::PrivateTag{},
                                                 config.value_or(DefaultBinlogConfig()));
  if (!manager->config_.enabled) return manager;
  RETURN_IF_ERROR(manager->Init());
  return manager;
}

namespace {

std::mutex& GlobalBinlogMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<BinlogManager>& GlobalBinlog() {
  static std::shared_ptr<BinlogManager> manager;
  return manager;
}

}  // namespace

Status OpenDefaultBinlogManager(std::string log_dir, int64_t max_file_size) {
  BinlogConfig config = DefaultBinlogConfig();
  config.log_dir = std::move(log_dir);
  config.max_file_size = std::max<int64_t>(max_file_size, 4096);
  ASSIGN_OR_RETURN(std::shared_ptr<BinlogManager> made, NewBinlogManager(std::move(config)));
  std::lock_guard<std::mutex> lock(GlobalBinlogMutex());
  GlobalBinlog() = std::move(made);
  return Status::OK();
}

std::shared_ptr<BinlogManager> DefaultBinlogManager() {
  std::lock_guard<std::mutex> lock(GlobalBinlogMutex());
  std::shared_ptr<BinlogManager>& global_binlog_manager = GlobalBinlog();
  if (global_binlog_manager) return global_binlog_manager;
  auto made = NewBinlogManager(DefaultBinlogConfig());
  if (!made.has_value()) {
    common::Log("binary log unavailable, statements are not logged: {}", made.error().message());
    return nullptr;
  }
  global_binlog_manager = std::move(*made);
  return global_binlog_manager;
}

Status BinlogManager::Init() {
  const std::string& dir = config_.log_dir;
  bool existed = platform::Exists(dir);
  RETURN_IF_ERROR_WRAP(platform::MakeDirs(dir, kDirMode), "failed to create binlog directory");
  if (!existed) {
    RETURN_IF_ERROR_WRAP(platform::SyncDir(platform::DirName(dir)),
                         "failed to create binlog directory");
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    RETURN_IF_ERROR(FindLatestFileLocked());
    RETURN_IF_ERROR(OpenCurrentFileLocked());
    RETURN_IF_ERROR(CheckTailLocked());
  }
  return WriteEvent(BinlogEventType::kFormatDescription, std::string(kFormatDescriptionPayload));
}

Status BinlogManager::LogQuery(std::string_view query, uint64_t xid) {
  const LogEntry entry{std::string(), std::string(query)};
  return WriteUnit(std::span<const LogEntry>(&entry, 1), xid, /*group=*/false, {});
}

Status BinlogManager::LogStatement(std::span<const LogEntry> events, uint64_t xid,
                                   std::string_view rows) {
  return WriteUnit(events, xid, /*group=*/false, rows);
}

Status BinlogManager::LogGroup(std::span<const LogEntry> statements, uint64_t xid,
                               std::string_view rows) {
  return WriteUnit(statements, xid, /*group=*/true, rows);
}

Status BinlogManager::CheckWritable() const {
  if (!config_.enabled) return Status::OK();
  if (InjectedFailureAnnounced()) {
    return Status(ErrorKind::kIo, "append to binary log: Input/output error (injected)");
  }
  std::lock_guard<std::mutex> lock(mu_);
  return broken_;
}

Status BinlogManager::CheckRoomFor(std::span<const LogEntry> entries, size_t slack) const {
  if (!config_.enabled) return Status::OK();
  RETURN_IF_ERROR(CheckWritable());
  // An upper bound of the unit's bytes: each entry with its SET TIMESTAMP
  // and USE events, and the xid event of its transaction.
  uint64_t bytes = 2 * kEventHeaderSize + 16 + slack;
  for (const LogEntry& entry : entries) {
    if (entry.text.size() + slack > kMaxPayloadSize) {
      return Status(
          ErrorKind::kInvalidArgument,
          fmt::format("statement of {} bytes is too large for the binary log (at most {})",
                      entry.text.size() + slack, kMaxPayloadSize));
    }
    bytes += 3 * kEventHeaderSize + entry.text.size() + UseStatement(entry.database).size() +
             TimestampStatement(0).size();
  }
  if (InjectedSizeFailure(bytes)) {
    return Status(ErrorKind::kIo, fmt::format("append to {}: File too large (injected)",
                                              current_path()));
  }
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return Status::OK();
  }
  std::lock_guard<std::mutex> lock(mu_);
  const auto unit = static_cast<int64_t>(bytes);
  const bool rotates = file_has_units_ && config_.max_file_size < file_size_ + unit;
  const int64_t start =
      rotates ? static_cast<int64_t>(kEventHeaderSize + kFormatDescriptionPayload.size())
              : file_size_;
  // The limit bounds the offsets written to, however long the file is; a
  // file that keeps zeros ahead writes a chunk of them past an append that
  // goes beyond them.
  const int64_t on_disk =
      !rotates && current_ ? static_cast<int64_t>(current_->length_on_disk()) : 0;
  int64_t end = start + unit;
  if (end > on_disk && config_.sync_binlog > 0) end += static_cast<int64_t>(kZerosAhead);
  if (static_cast<uint64_t>(end) > limit.rlim_cur) {
    return Status(ErrorKind::kIo,
                  fmt::format("append to {}: File too large (the file-size limit is {} bytes)",
                              current_path_, limit.rlim_cur));
  }
  return Status::OK();
}

BinlogManager::Position BinlogManager::position() const {
  std::lock_guard<std::mutex> lock(mu_);
  return Position{file_num_, file_size_};
}

void BinlogManager::SetBeforeRotate(std::function<Status()> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  before_rotate_ = std::move(hook);
}

Status BinlogManager::Rotate() {
  if (!config_.enabled) return Status::OK();
  std::unique_lock<std::mutex> lock(mu_);
  RETURN_IF_ERROR(broken_);
  RETURN_IF_ERROR(PrepareFileLocked());
  RETURN_IF_ERROR(RotateFileLocked());
  if (config_.sync_binlog <= 0) return Status::OK();
  return WaitDurableLocked(lock, written_seq_, 0);
}

Status BinlogManager::AppendCheckpoint(Position covered, bool sync, Appended* appended) {
  if (!config_.enabled) return Status::OK();
  std::unique_lock<std::mutex> lock(mu_);
  RETURN_IF_ERROR(broken_);
  if (covered.file != file_num_ || !current_) return Status::OK();
  RETURN_IF_ERROR(PrepareFileLocked());
  const int64_t start = file_size_;
  uint64_t seq = 0;
  RETURN_IF_ERROR(AppendEventLocked(
      MakeEvent(BinlogEventType::kCheckpoint,
                EncodeCheckpointPayload(static_cast<uint64_t>(covered.offset))),
      &seq));
  if (appended != nullptr) *appended = {{file_num_, start}, {file_num_, file_size_}};
  if (!sync || config_.sync_binlog <= 0) return Status::OK();
  return WaitDurableLocked(lock, seq, start);
}

Status BinlogManager::WriteUnit(std::span<const LogEntry> entries, uint64_t xid, bool group,
                                std::string_view rows) {
  if (!config_.enabled) return Status::OK();
  for (const LogEntry& entry : entries) {
    if (entry.text.size() > kMaxPayloadSize || entry.database.size() > kMaxPayloadSize / 4) {
      return Status(ErrorKind::kInvalidArgument,
                    fmt::format("statement of {} bytes is too large for the binary log (at most {})",
                                entry.text.size(), kMaxPayloadSize));
    }
  }
  if (entries.empty() && !group) return Status::OK();
  if (rows.size() > kMaxPayloadSize) {
    return Status(ErrorKind::kInvalidArgument, "row images too large for the binary log");
  }
  std::unique_lock<std::mutex> lock(mu_);
  RETURN_IF_ERROR(broken_);
  RETURN_IF_ERROR(PrepareFileLocked());
  std::vector<UnitEvent> events = UnitEventsLocked(entries, xid, group, rows);
  int64_t size = 0;
  for (const UnitEvent& e : events) size += static_cast<int64_t>(kEventHeaderSize + e.event.data.size());
  // A unit never straddles two files: recovery and a replay read each
  // file's transactions whole. One larger than a file goes alone in one.
  if (file_has_units_ && config_.max_file_size < file_size_ + size) {
    RETURN_IF_ERROR(RotateFileLocked());
    events = UnitEventsLocked(entries, xid, group, rows);  // the new file needs its USE again
  }
  // The whole unit goes in with one write: one system call however many
  // statements a group holds, and a failed append is cut back whole, so no
  // part of a unit stays in the file for a later unit to follow.
  encode_buffer_.clear();
  for (const UnitEvent& e : events) AppendEncodedEvent(e.event, &encode_buffer_);
  const int64_t unit_start = file_size_;
  RETURN_IF_ERROR(WriteEncodedLocked());
  file_has_units_ = true;
  uint64_t seq = 0;
  for (UnitEvent& e : events) {
    seq = ++written_seq_;
    if (e.use_of != nullptr) file_database_ = *e.use_of;
    if (e.clears_database) file_database_.reset();
    recent_.Add(std::move(e.event));
  }
  if (config_.sync_binlog <= 0) return Status::OK();
  return WaitDurableLocked(lock, seq, unit_start);
}

std::vector<BinlogManager::UnitEvent> BinlogManager::UnitEventsLocked(
    std::span<const LogEntry> entries, uint64_t xid, bool group, std::string_view rows) const {
  std::vector<UnitEvent> out;
  out.reserve(entries.size() + 4);
  auto add = [&](BinlogEventType type, std::string data, const std::string* use_of = nullptr) {
    out.push_back(UnitEvent{MakeEvent(type, std::move(data)), use_of});
  };
  // A transaction's row images follow its xid event directly.
  const bool with_rows = xid != 0 && !rows.empty();
  if (group && xid != 0) add(BinlogEventType::kXid, EncodeXidPayload(xid));
  if (group && with_rows) add(BinlogEventType::kRows, std::string(rows));
  if (group) add(BinlogEventType::kQuery, "BEGIN");
  const std::string* database = file_database_.has_value() ? &*file_database_ : nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    const LogEntry& entry = entries[i];
    if (entry.time_us >= 0) add(BinlogEventType::kQuery, TimestampStatement(entry.time_us));
    if (!entry.database.empty() && (database == nullptr || *database != entry.database)) {
      add(BinlogEventType::kQuery, UseStatement(entry.database), &entry.database);
      database = &entry.database;
    }
    // An autocommit statement's id comes right before its own event (after
    // the user-variable assignments and the USE it needs), so its
    // transaction is whole exactly when that event is.
    if (!group && xid != 0 && i + 1 == entries.size()) {
      add(BinlogEventType::kXid, EncodeXidPayload(xid));
      if (with_rows) add(BinlogEventType::kRows, std::string(rows));
    }
    add(BinlogEventType::kQuery, entry.text);
    if (!entry.drops_database.empty() && database != nullptr &&
        *database == entry.drops_database) {
      // The replay is in no database after it, as the session was.
      out.back().clears_database = true;
      database = nullptr;
    }
  }
  if (group) add(BinlogEventType::kQuery, "COMMIT");
  return out;
}

BinlogEvent BinlogManager::MakeEvent(BinlogEventType type, std::string data) const {
  return BinlogEvent{NowUnixSeconds(), type, config_.server_id, std::move(data)};
}

Status BinlogManager::WriteEvent(BinlogEventType type, std::string data) {
  if (!config_.enabled) return Status::OK();
  std::unique_lock<std::mutex> lock(mu_);
  uint64_t seq = 0;
  RETURN_IF_ERROR(broken_);
  const auto length = static_cast<int64_t>(kEventHeaderSize + data.size());
  // Stamped under the mutex, so timestamps never go backwards within a file.
  RETURN_IF_ERROR(WriteEventLocked(MakeEvent(type, std::move(data)), &seq));
  if (config_.sync_binlog <= 0) return Status::OK();
  return WaitDurableLocked(lock, seq, file_size_ - length);
}

Status BinlogManager::FindLatestFileLocked() {
  auto names = platform::ListDir(config_.log_dir);
  if (!names.has_value()) return names.error().Wrap("failed to list binlog directory");
  uint64_t latest = 0;
  for (const std::string& name : *names) {
    std::optional<uint64_t> number = ParseFileName(name);
    if (number.has_value() && *number > latest) latest = *number;
  }
  file_num_ = latest > 0 ? latest : 1;
  return Status::OK();
}

Status BinlogManager::OpenCurrentFileLocked() {
  std::string path = platform::JoinPath(config_.log_dir, GenerateFileName(file_num_));
  auto file = platform::AppendFile::Open(path, kFileMode);
  if (!file.has_value()) return file.error().Wrap("failed to open binlog file");
  // Makes a newly created file's name durable with its first events.
  RETURN_IF_ERROR_WRAP(platform::SyncDir(config_.log_dir), "failed to open binlog file");
  current_ = std::make_shared<platform::AppendFile>(std::move(*file));
  if (config_.sync_binlog > 0) {
    RETURN_IF_ERROR_WRAP(current_->KeepZerosAhead(kZerosAhead), "failed to open binlog file");
  }
  current_path_ = std::move(path);
  file_size_ = static_cast<int64_t>(current_->size());
  needs_repair_ = false;
  // A file this run has not written a USE to replays in no known database.
  file_database_.reset();
  // What a file held before this run counts as units (it may be whole).
  file_has_units_ = file_size_ > 0;
  return Status::OK();
}

Status BinlogManager::CheckTailLocked() {
  auto scan = ScanBinlogFile(*current_);
  if (!scan.has_value()) return scan.error().Wrap("failed to check binlog file");
  switch (scan->tail) {
    case BinlogScan::Tail::kClean:
      break;
    case BinlogScan::Tail::kTorn:
      common::Log("binlog file {}: cutting a torn last event ({} bytes after offset {})",
                  current_path_, current_->size() - scan->valid_size, scan->valid_size);
      BinlogFileCutTo(current_path_, scan->valid_size);
      RETURN_IF_ERROR_WRAP(current_->Truncate(scan->valid_size),
                           "failed to cut the torn tail of binlog file");
      file_size_ = static_cast<int64_t>(scan->valid_size);
      break;
    case BinlogScan::Tail::kUndecodable:
      common::Log("binlog file {}: unknown event at offset {}; left as it is, continuing in {}",
                  current_path_, scan->valid_size, GenerateFileName(file_num_ + 1));
      ++file_num_;
      return OpenCurrentFileLocked();
  }
  if (scan->tail != BinlogScan::Tail::kUndecodable && scan->unfinished_at.has_value()) {
    // The last transaction's append stopped part way: it never committed
    // (recovery took its changes back), so a replay must not see it.
    common::Log("binlog file {}: cutting an unfinished transaction ({} bytes after offset {})",
                current_path_, file_size_ - static_cast<int64_t>(*scan->unfinished_at),
                *scan->unfinished_at);
    ForgetBinlogScans();
    RETURN_IF_ERROR_WRAP(current_->Truncate(*scan->unfinished_at),
                         "failed to cut an unfinished transaction from binlog file");
    file_size_ = static_cast<int64_t>(*scan->unfinished_at);
    return Status::OK();
  }
  if (scan->last_type == BinlogEventType::kRotate) {
    // A rotation was cut short after its rotate event: the file is finished
    // and names its successor, so new events belong there.
    ++file_num_;
    return OpenCurrentFileLocked();
  }
  return Status::OK();
}

Status BinlogManager::CloseCurrentFileLocked() {
  if (!current_) return Status::OK();
  // A finished file holds its events alone: only the newest file may end
  // in zeros, which its start-up check cuts off.
  Status synced = current_->length_on_disk() > current_->size() ? current_->TrimZerosAhead()
                                                                : current_->Sync();
  current_.reset();  // a running group sync may still hold it; it closes after that
  return synced;
}

Status BinlogManager::RotateFileLocked() {
  // Recovery reads the newest file only: the changes of every transaction
  // in this one must be on disk before a newer file exists.
  if (before_rotate_) RETURN_IF_ERROR_WRAP(before_rotate_(), "binary log not rotated");
  uint64_t seq = 0;
  RETURN_IF_ERROR(
      AppendEventLocked(MakeEvent(BinlogEventType::kRotate, GenerateFileName(file_num_ + 1)), &seq));
  Status closed = CloseCurrentFileLocked();
  // The closing sync covered every event of the old file.
  if (closed.ok()) {
    CompleteWaitersLocked(written_seq_, closed);
  } else {
    FailSyncLocked(closed);
  }
  ++file_num_;
  needs_format_description_ = true;
  RETURN_IF_ERROR(closed);
  return PrepareFileLocked();
}

Status BinlogManager::PrepareFileLocked() {
  if (needs_repair_) {
    ForgetBinlogScans();
    RETURN_IF_ERROR_WRAP(current_->Truncate(static_cast<uint64_t>(file_size_)),
                         "failed to cut a partly written event from binlog file");
    needs_repair_ = false;
  }
  if (!current_) RETURN_IF_ERROR(OpenCurrentFileLocked());
  if (needs_format_description_) {
    uint64_t seq = 0;
    RETURN_IF_ERROR(AppendEventLocked(
        MakeEvent(BinlogEventType::kFormatDescription, std::string(kFormatDescriptionPayload)),
        &seq));
    needs_format_description_ = false;
  }
  return Status::OK();
}

Status BinlogManager::WriteEventLocked(BinlogEvent event, uint64_t* seq) {
  RETURN_IF_ERROR(PrepareFileLocked());
  int64_t after = file_size_ + static_cast<int64_t>(kEventHeaderSize + event.data.size());
  if (config_.max_file_size < after) RETURN_IF_ERROR(RotateFileLocked());
  return AppendEventLocked(std::move(event), seq);
}

Status BinlogManager::WriteEncodedLocked() {
  const size_t length = encode_buffer_.size();
  Status written = InjectedWriteFailure() || InjectedSizeFailure(length)
                       ? Status(ErrorKind::kIo, fmt::format("append to {}: Input/output error (injected)",
                                                            current_path_))
                       : current_->Append(encode_buffer_);
  if (encode_buffer_.capacity() > kMaxKeptBufferCapacity) std::string().swap(encode_buffer_);
  if (!written.ok()) {
    // Cut the partial append now so the next one starts on a boundary; if
    // that fails too, PrepareFileLocked tries again before the next append.
    needs_repair_ = true;
    ForgetBinlogScans();
    if (current_->Truncate(static_cast<uint64_t>(file_size_)).ok()) needs_repair_ = false;
    return written;
  }
  file_size_ += static_cast<int64_t>(length);
  return Status::OK();
}

Status BinlogManager::AppendEventLocked(BinlogEvent event, uint64_t* seq) {
  encode_buffer_.clear();
  AppendEncodedEvent(event, &encode_buffer_);
  RETURN_IF_ERROR(WriteEncodedLocked());
  *seq = ++written_seq_;
  recent_.Add(std::move(event));
  return Status::OK();
}

Status BinlogManager::WaitDurableLocked(std::unique_lock<std::mutex>& lock, uint64_t seq,
                                        int64_t unit_start) {
  auto self = std::make_shared<Waiter>();
  self->seq = seq;
  self->file_num = file_num_;
  self->unit_start = unit_start;
  waiters_.push_back(self);
  for (;;) {
    if (self->done_seen()) return self->status;
    if (sync_in_progress_) {
      // Signalled when a sync completes it (done is then set; `mu_` is not
      // taken again) or when it comes first and must lead the next sync.
      lock.unlock();
      self->signal.acquire();
      if (self->done_seen()) return self->status;
      lock.lock();
      continue;
    }
    // Lead one group: sync everything written so far, outside the mutex.
    sync_in_progress_ = true;
    std::shared_ptr<platform::AppendFile> file = current_;
    uint64_t target = written_seq_;
    lock.unlock();
    Status synced = file ? file->Sync()
                         : Status(ErrorKind::kInternal, "binlog has no open file to sync");
    lock.lock();
    sync_in_progress_ = false;
    if (!synced.ok()) {
      FailSyncLocked(synced);
      continue;
    }
    Wakeups wakeups;
    CompleteWaitersLocked(target, synced, &wakeups);
    // The leader is not asleep: a signal to it would only cost a system
    // call on every commit (most of all a lone committer's).
    std::erase(wakeups, self);
    // The writers covered return without the mutex; new writers append
    // meanwhile.
    lock.unlock();
    SignalWaiters(wakeups);
    if (!self->done_seen()) {
      // Not covered (written after the sync began; cannot happen for the
      // leader's own event, which was written before it led).
      lock.lock();
      continue;
    }
    return self->status;
  }
}

void BinlogManager::SignalWaiters(Wakeups& wakeups) {
  for (const std::shared_ptr<Waiter>& waiter : wakeups) waiter->signal.release();
  wakeups.clear();
}

void BinlogManager::FailSyncLocked(const Status& cause) {
  broken_ = cause.Wrap("the binary log could not be synced; it takes no writes until restart");
  common::Log("Error: {}", broken_.message());
  // The waiting writers' transactions are rolled back by their sessions, so
  // the log must not keep them either.
  if (!waiters_.empty() && waiters_.front()->file_num == file_num_ && current_) {
    const int64_t start = waiters_.front()->unit_start;
    ForgetBinlogScans();
    if (current_->Truncate(static_cast<uint64_t>(start)).ok()) {
      file_size_ = start;
      (void)current_->Sync();
    }
  }
  CompleteWaitersLocked(written_seq_, cause);
}

void BinlogManager::CompleteWaitersLocked(uint64_t upto, const Status& status, Wakeups* wakeups) {
  Wakeups now;
  Wakeups& out = wakeups != nullptr ? *wakeups : now;
  while (!waiters_.empty() && waiters_.front()->seq <= upto) {
    std::shared_ptr<Waiter> waiter = std::move(waiters_.front());
    waiters_.pop_front();
    waiter->status = status;
    waiter->MarkDone();
    out.push_back(std::move(waiter));
  }
  // The first writer left (if any) leads the next sync; the others sleep
  // on until a sync covers them or they come first.
  if (!waiters_.empty()) out.push_back(waiters_.front());
  if (wakeups == nullptr) SignalWaiters(now);
}

uint64_t BinlogManager::file_number() const {
  std::lock_guard<std::mutex> lock(mu_);
  return config_.enabled ? file_num_ : 0;
}

std::string BinlogManager::current_path() const {
  std::lock_guard<std::mutex> lock(mu_);
  return current_path_;
}

int64_t BinlogManager::file_size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return file_size_;
}

size_t BinlogManager::recent_event_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return recent_.count();
}

size_t BinlogManager::recent_event_bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return recent_.bytes();
}

}  // namespace brenvik::binlog
