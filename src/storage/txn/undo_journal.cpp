#include "storage/txn/undo_journal.h"

#include <fmt/format.h>

#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <map>

#include "common/logger.h"
#include "platform/fs.h"
#include "storage/txn/undo_journal_records.h"

namespace brenvik::storage::txn {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;
using journal::FrameRead;

namespace {

std::atomic<UndoJournal*> default_journal{nullptr};

// True when a valid record starts anywhere after `from`: what follows a
// bad record is then more than a torn append.
bool ValidRecordAfter(std::string_view bytes, size_t from) {
  for (size_t at = from + 1; at + 8 <= bytes.size(); ++at) {
    if (journal::ReadFrame(bytes.substr(at)).kind == FrameRead::Kind::kRecord) return true;
  }
  return false;
}

common::Unexpected Damaged(const std::string& path, size_t at) {
  return Error(ErrorKind::kCorruption,
               fmt::format("undo journal {} is damaged at byte {}", path, at));
}

// The unfinished transactions of the journal's bytes.
Result<UndoJournal::Unfinished> Parse(const std::string& path, std::string_view bytes) {
  // Each record's entry in order, with its transaction id.
  std::vector<std::pair<TransactionID, UndoLogEntry>> entries;
  std::set<TransactionID> ended;
  // The append being read: its start, transaction, size and its whole
  // records (as indexes into `entries`).
  struct Append {
    size_t start = 0;
    TransactionID txn = 0;
    uint32_t count = 0;
    uint64_t number = 0;  // 0 in the older layouts
    std::vector<size_t> records;
    bool whole() const { return records.size() == count; }
  } append;
  std::optional<journal::TornUndo> torn;
  TransactionID max_id = 0;
  UndoJournal::Unfinished unfinished;
  size_t at = 0;
  while (at < bytes.size()) {
    FrameRead read = journal::ReadFrame(bytes.substr(at));
    if (read.kind != FrameRead::Kind::kRecord) {
      if (ValidRecordAfter(bytes, at)) return Damaged(path, at);
      // A whole record that fails its check is a torn append only if its
      // end never reached the disk (reads as zero); a changed byte is damage.
      if (read.kind == FrameRead::Kind::kBad && bytes.back() != 0) return Damaged(path, at);
      // A torn tail: the append that did not finish. What it still names
      // must continue the append being read, or start a new one.
      torn = journal::ReadTornUndo(bytes.substr(at));
      if (torn && !torn->place_known) {
        // Its place was cut off: it must belong to the append being read
        // when that one is unfinished.
        if (!append.whole() && torn->txn_id != append.txn) return Damaged(path, at);
      } else if (torn) {
        const bool continues = !append.whole() && torn->txn_id == append.txn &&
                               torn->count == append.count &&
                               torn->index == append.records.size() &&
                               torn->append.value_or(append.number) == append.number;
        const bool starts = append.whole() && torn->index == 0;
        if (!continues && !starts) return Damaged(path, at);
      }
      break;
    }
    const journal::JournalRecord& record = read.record;
    if (record.type == journal::kRecordStart) {
      // Only ever the first record.
      if (at != 0) return Damaged(path, at);
      unfinished.start = record.append;
      unfinished.kept.insert(record.kept.begin(), record.kept.end());
      at += read.size;
      continue;
    }
    const bool undo = record.type != journal::kRecordEnd;
    if (!append.whole()) {
      // Only the append's next record may follow an unfinished append.
      if (!undo || record.txn_id != append.txn || record.count != append.count ||
          record.index != append.records.size() || record.append != append.number) {
        return Damaged(path, at);
      }
    } else if (undo) {
      if (record.index != 0) return Damaged(path, at);
      append = Append{at, record.txn_id, record.count, record.append, {}};
    }
    if (undo) {
      append.records.push_back(entries.size());
      if (append.whole() && append.number != 0) {
        unfinished.appends.emplace(append.txn, append.number);
      }
      unfinished.max_append = std::max(unfinished.max_append, record.append);
    }
    at += read.size;
    max_id = std::max(max_id, record.txn_id);
    if (!undo) {
      ended.insert(record.txn_id);
    } else {
      entries.emplace_back(record.txn_id, std::move(read.record.entry));
    }
  }
  if (!append.whole() || torn) {
    // The journal ends inside an append: its whole records (none when the
    // torn record starts a new one) and the torn record, when it names its row.
    if (!append.whole()) {
      for (size_t i : append.records) {
        journal::JournalRecord whole;
        whole.txn_id = entries[i].first;
        whole.entry = entries[i].second;
        whole.index = static_cast<uint32_t>(unfinished.cut_short.size());
        whole.count = append.count;
        unfinished.cut_short.push_back(journal::WholeUndo(whole));
      }
      unfinished.cut_at = append.start;
    } else {
      unfinished.cut_at = at;
    }
    if (torn) unfinished.cut_short.push_back(std::move(*torn));
  }
  std::set<TransactionID> open;
  for (auto& [id, entry] : entries) {
    if (ended.contains(id)) continue;
    open.insert(id);
    unfinished.entries.push_back(std::move(entry));
    unfinished.entry_txns.push_back(id);
  }
  unfinished.max_id = max_id;
  unfinished.transactions = open.size();
  // An ended transaction's changes need no append: keep only the others'.
  std::erase_if(unfinished.appends, [&](const auto& a) { return ended.contains(a.first); });
  unfinished.ended = std::move(ended);
  return unfinished;
}

}  // namespace

UndoJournal::UndoJournal(std::string path, platform::AppendFile file, Unfinished unfinished)
    : path_(std::move(path)),
      file_(std::make_shared<platform::AppendFile>(std::move(file))),
      unfinished_(std::move(unfinished)) {
  sync_->SetFile(file_);
}

Result<std::unique_ptr<UndoJournal>> UndoJournal::Open(std::string path) {
  const bool existed = platform::Exists(path);
  ASSIGN_OR_RETURN(platform::AppendFile file, platform::AppendFile::Open(path, 0640));
  ASSIGN_OR_RETURN(std::string bytes, file.ReadAt(0, file.size()));
  if (bytes.size() != file.size()) {
    return Error(ErrorKind::kIo, fmt::format("undo journal {} could not be read whole", path));
  }
  ASSIGN_OR_RETURN(Unfinished unfinished, Parse(path, bytes));
  unfinished.existed = existed;
  const uint64_t next = std::max(unfinished.max_append, unfinished.start.value_or(1) - 1) + 1;
  auto journal = std::unique_ptr<UndoJournal>(
      new UndoJournal(std::move(path), std::move(file), std::move(unfinished)));
  journal->SeedAppendNumbers(next - 1);
  return journal;
}

void UndoJournal::SeedAppendNumbers(uint64_t past) {
  platform::MutexLock lock(mu_);
  next_append_ = std::max(next_append_, past + 1);
}

UndoJournal::Unfinished UndoJournal::TakeUnfinished() {
  platform::MutexLock lock(mu_);
  Unfinished taken = std::move(unfinished_);
  unfinished_ = Unfinished{};
  return taken;
}

uint64_t UndoJournal::size() const {
  platform::MutexLock lock(mu_);
  return file_->size();
}

Status UndoJournal::WriteLocked(TransactionID id, std::string_view bytes) {
  if (broken_) {
    return Error(ErrorKind::kIo,
                 fmt::format("undo journal {} is unusable after a failed write", path_));
  }
  const uint64_t before = file_->size();
  Status st = file_->Append(bytes);
  if (st.ok()) {
    // Ranges of one transaction that follow each other are kept as one.
    auto& ranges = open_[id];
    if (!ranges.empty() && ranges.back().first + ranges.back().second == before) {
      ranges.back().second += bytes.size();
    } else {
      ranges.emplace_back(before, bytes.size());
    }
    sync_->NoteWritten(++ticket_);
    written_at_[id] = ticket_;
    return st;
  }
  // Nothing may follow a torn record: cut it off, or stop writing.
  if (!file_->Truncate(before).ok()) broken_ = true;
  return st.Wrap(fmt::format("undo journal {} not written", path_));
}

Status UndoJournal::Append(TransactionID id, std::span<const UndoLogEntry> entries,
                           platform::SyncTicket* ticket, uint64_t* number) {
  if (entries.empty()) return Status::OK();
  journal::NumberedAppend records(id, entries);
  platform::MutexLock lock(mu_);
  if (unemptied_) {
    if (Status st = CompactLocked(); !st.ok()) {
      return Status(ErrorKind::kDiskFull,
                    fmt::format("Disk full ({}); waiting for someone to free some space... ({})",
                                path_, st.message()));
    }
    unemptied_ = false;
    common::Log("The undo journal {} is emptied: writes are taken again", path_);
  }
  // Numbered under the lock, so numbers grow in file order: a rewrite's
  // start record then says truly that every later append follows it.
  const uint64_t append = next_append_++;
  records.SetNumber(append);
  const std::string& bytes = records.bytes();
  // Open from the first attempt on: a failed append may still have left
  // records that a crash would replay, so the end must be recorded too.
  open_.try_emplace(id);
  RETURN_IF_ERROR(WriteLocked(id, bytes));
  if (ticket != nullptr) *ticket = platform::SyncTicket{sync_, ticket_};
  if (number != nullptr) *number = append;
  return Status::OK();
}

Status UndoJournal::End(TransactionID id, bool rolled_back) {
  platform::MutexLock lock(mu_);
  auto it = open_.find(id);
  if (it == open_.end()) return Status::OK();
  // Not synced: a crash that keeps the records of a committed transaction
  // finds it in the binary log, and a rollback's end is synced by the next
  // commit (RollbackEndSync).
  std::string bytes;
  journal::AppendEndRecord(&bytes, id);
  RETURN_IF_ERROR(WriteLocked(id, bytes));
  if (rolled_back) {
    rollback_end_ = ticket_;
    rollback_end_seen_.store(ticket_, std::memory_order_release);
  }
  open_.erase(id);
  written_at_.erase(id);
  // With nothing open the rewrite is only a start record, so it keeps the
  // file small at the cost of one sync per kEmptyRewriteSize.
  if (file_->size() >= (open_.empty() ? kEmptyRewriteSize : kCompactSize)) {
    if (Status st = CompactLocked(); !st.ok()) {
      common::Log("Warning: undo journal {} not compacted: {}", path_, st.message());
    }
  }
  return Status::OK();
}

platform::SyncTicket UndoJournal::CommitSync(TransactionID id) {
  platform::MutexLock lock(mu_);
  const uint64_t synced = sync_->synced();
  bool needed = rollback_end_ > synced;
  for (const auto& [other, at] : written_at_) {
    if (needed) break;
    needed = other != id && at > synced;
  }
  if (!needed) return platform::SyncTicket{};
  return platform::SyncTicket{sync_, ticket_};
}

platform::SyncTicket UndoJournal::WrittenSync() {
  platform::MutexLock lock(mu_);
  if (ticket_ <= sync_->synced()) return platform::SyncTicket{};
  return platform::SyncTicket{sync_, ticket_};
}

platform::SyncTicket UndoJournal::RollbackEndSync() {
  // A rollback's end that happened before this commit (its rows' locks
  // went after it) is seen here; one that a sync covers needs nothing.
  const uint64_t end = rollback_end_seen_.load(std::memory_order_acquire);
  if (end == 0 || end <= sync_->synced()) return platform::SyncTicket{};
  platform::MutexLock lock(mu_);
  if (rollback_end_ <= sync_->synced()) return platform::SyncTicket{};
  return platform::SyncTicket{sync_, ticket_};
}

namespace {

// Test hook: while the file BRENVIK_TEST_DISK_FULL_WHILE names exists, the
// journal cannot be rewritten, as on a full disk.
bool DiskFullForTest() {
  const char* flag = std::getenv("BRENVIK_TEST_DISK_FULL_WHILE");
  return flag != nullptr && *flag != '\0' && platform::Exists(flag);
}

}  // namespace

Status UndoJournal::CompactLocked() {
  if (DiskFullForTest()) {
    return Status(ErrorKind::kDiskFull, "No space left on device (errno 28, test hook)");
  }
  // The open transactions' records, in file order (so newest-first undo at
  // recovery keeps its order).
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const auto& [id, own] : open_) ranges.insert(ranges.end(), own.begin(), own.end());
  std::sort(ranges.begin(), ranges.end());
  const std::string tmp = path_ + ".tmp";
  (void)platform::RemoveAll(tmp);
  ASSIGN_OR_RETURN(platform::AppendFile out, platform::AppendFile::Open(tmp, 0640));
  // Every append numbered before next_append_ is in the file being
  // replaced; of those, only the open transactions' are kept.
  std::vector<TransactionID> kept;
  for (const auto& [id, own] : open_) {
    if (!own.empty()) kept.push_back(id);
  }
  std::string start;
  journal::AppendStartRecord(&start, next_append_, kept);
  RETURN_IF_ERROR(out.Append(start));
  std::map<uint64_t, uint64_t> moved;  // old offset -> new offset
  for (const auto& [offset, length] : ranges) {
    ASSIGN_OR_RETURN(std::string bytes, file_->ReadAt(offset, length));
    if (bytes.size() != length) {
      return Error(ErrorKind::kIo, fmt::format("undo journal {} could not be read", path_));
    }
    moved[offset] = out.size();
    RETURN_IF_ERROR(out.Append(bytes));
  }
  // Durable before it replaces the journal: the open transactions' undo
  // must survive any crash from here on.
  RETURN_IF_ERROR(out.Sync());
  // One directory sync makes the rename durable (Rename would add another).
  RETURN_IF_ERROR(platform::RenameWithoutSync(tmp, path_));
  RETURN_IF_ERROR(platform::SyncDir(platform::DirName(path_)));
  for (auto& [id, own] : open_) {
    for (auto& range : own) range.first = moved[range.first];
  }
  file_ = std::make_shared<platform::AppendFile>(std::move(out));
  sync_->SetFile(file_);
  return Status::OK();
}

Status UndoJournal::Clear() {
  platform::MutexLock lock(mu_);
  open_.clear();
  written_at_.clear();
  RETURN_IF_ERROR_WRAP(CompactLocked(), fmt::format("undo journal {} not emptied", path_));
  broken_ = false;
  return Status::OK();
}

void UndoJournal::KeepUntilEmptied() {
  platform::MutexLock lock(mu_);
  unemptied_ = true;
}

UndoJournal* DefaultUndoJournal() { return default_journal.load(std::memory_order_acquire); }

void InstallDefaultUndoJournal(std::unique_ptr<UndoJournal> journal) {
  // Kept until the process ends: transactions may hold the pointer.
  default_journal.store(journal.release(), std::memory_order_release);
}

}  // namespace brenvik::storage::txn
