/*
 * Renames files into a directory per statement and keeps a record there, so that they can later be
 * deleted or returned. An AsideUnit goes through MoveAside and NoteMade, then Mark, and ends in
 * Finish or PutBack; settled_ lets just the first of these two act. SettleAsideUnits does the same
 * work at start-up from the decoded record instead of the members, sharing PutBackFiles and
 * RemoveUnit. Position ties the record to the files: the k-th path in moves is the file named k in
 * the unit, so the order of moves must be kept.
 */
#include "storage/memory/aside.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include <unistd.h>

#include <fmt/format.h>

#include "common/logger.h"
#include "platform/fs.h"
#include "storage/memory/compaction.h"
#include "storage/memory/crash_point.h"
#include "storage/memory/disk_format.h"
#include "storage/memory/index_file.h"
#include "storage/persistence/file_names.h"

// Setting a statement's destroyed files aside until the binary log holds
// the statement (docs/formats/table-files.md, "Set aside").
namespace brenvik::storage::memory {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

constexpr std::string_view kRecordName = "record";
constexpr std::string_view kRecordHeader = "aside 1\n";

// The process id separates processes that share a timestamp, and the counter separates units made
// by one process within the same clock reading.
std::string UnitName() {
  static std::atomic<uint64_t> counter{0};
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return fmt::format("{:x}-{:x}-{}", nanos, ::getpid(), counter.fetch_add(1));
}

// The length in front lets a value hold spaces and newlines without escaping: key db with value
// shop gives "db 4", a newline, "shop" and a newline.
void AppendField(std::string& out, std::string_view key, std::string_view value) {
  out += fmt::format("{} {}\n", key, value.size());
  out.append(value);
  out += '\n';
}

// Reads "<key> <n>\n<n bytes>\n" at `pos`.
bool ReadField(std::string_view text, size_t& pos, std::string& key, std::string& value) {
  const size_t space = text.find(' ', pos);
  const size_t eol = text.find('\n', pos);
  // A first line without a space would otherwise match a space further on in the text, hence the
  // comparison with eol.
  if (space == std::string_view::npos || eol == std::string_view::npos || space > eol) {
    return false;
  }
  key = std::string(text.substr(pos, space - pos));
  const std::string_view digits = text.substr(space + 1, eol - space - 1);
  // At most 19 digits, so the number fits in 64 bits.
  if (digits.empty() || digits.size() > 19 ||
      !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const uint64_t n = std::strtoull(std::string(digits).c_str(), nullptr, 10);
  const size_t start = eol + 1;
  // Testing n alone first keeps start + n from wrapping around. For "db 4", newline, "shop",
  // newline at pos 0, start is 5, text[9] must be the closing newline, and pos moves on to 10.
  if (n > text.size() || start + n >= text.size() || text[start + n] != '\n') {
    return false;
  }
  value = std::string(text.substr(start, n));
  pos = start + n + 1;
  return true;
}

// A recorded path must stay below the data directory.
bool SafeRelative(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  // The bound is <= so that a trailing slash is caught: "db/" leaves start at 3, equal to the
  // size, and the empty last part is refused.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string AsideRoot(const std::string& data_dir) {
  return platform::JoinPath(data_dir, kAsideDirName);
}

// Puts a unit back from its record: the made paths go, every file still
// in the unit returns to its place. Repeatable.
Status PutBackFiles(const std::string& data_dir, const std::string& dir,
                    const std::vector<std::string>& moves, const std::vector<std::string>& made) {
  Status first;
  auto note = [&](Status st) {
    if (!st.ok() && first.ok()) first = std::move(st);
  };
  std::vector<std::string> synced;
  for (const std::string& path : made) {
    // A made path that was set aside too gets its own file back below (or
    // has it back already, when a put back is repeated).
    if (std::ranges::find(moves, path) != moves.end()) continue;
    note(platform::RemoveAll(platform::JoinPath(data_dir, path)));
  }
  // Newest first, because a later move may hold the parent of an earlier one. If "db/t" was moved
  // as 0 and then "db" as 1, the directory must return before the file can be renamed into it.
  for (size_t i = moves.size(); i-- > 0;) {
    const std::string to = platform::JoinPath(data_dir, moves[i]);
    const std::string from = platform::JoinPath(dir, std::to_string(i));
    // A missing source was either not moved before a crash or already returned by an earlier
    // attempt; skipping it is what makes a repeat possible.
    if (!platform::Exists(from)) continue;
    if (Status st = platform::RenameWithoutSync(from, to); !st.ok()) {
      note(st.Wrap(fmt::format("cannot put {} back", moves[i])));
      continue;
    }
    const std::string parent = platform::DirName(to);
    if (std::ranges::find(synced, parent) == synced.end()) synced.push_back(parent);
  }
  // Each target directory is synced once, and before the callers delete the unit, so that the
  // record outlasts the renames it describes.
  for (const std::string& parent : synced) note(platform::SyncDir(parent));
  return first;
}

Status RemoveUnit(const std::string& dir) {
  RETURN_IF_ERROR(platform::RemoveAll(dir));
  return platform::SyncDir(platform::DirName(dir));
}

}  // namespace

// The mark's lines come first and are left out as a group when there is no mark; DecodeAsideRecord
// expects them in this order, right after the header.
std::string EncodeAsideRecord(const AsideRecord& record) {
  std::string out(kRecordHeader);
  if (record.mark) {
    out += fmt::format("log {} {}\n", record.mark->log_file, record.mark->log_offset);
    AppendField(out, "db", record.mark->database);
    AppendField(out, "text", record.mark->text);
  }
  for (const std::string& path : record.made) AppendField(out, "made", path);
  for (const std::string& path : record.moves) AppendField(out, "move", path);
  return out;
}

// Anything unexpected makes the whole record undecodable, so a damaged one does not lead to a
// partial put back. A bare header is valid and gives a record with no mark and no paths.
std::optional<AsideRecord> DecodeAsideRecord(std::string_view text) {
  if (!text.starts_with(kRecordHeader)) return std::nullopt;
  AsideRecord record;
  size_t pos = kRecordHeader.size();
  if (text.substr(pos).starts_with("log ")) {
    const size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) return std::nullopt;
    const std::string line(text.substr(pos + 4, eol - pos - 4));
    AsideMark mark;
    char* end = nullptr;
    mark.log_file = std::strtoull(line.c_str(), &end, 10);
    // strtoull leaves end at the start when it read no digits, and the number must be followed by
    // the space before the offset.
    if (end == line.c_str() || *end != ' ') return std::nullopt;
    const char* offset_at = end + 1;
    mark.log_offset = std::strtoll(offset_at, &end, 10);
    if (end == offset_at || *end != '\0' || mark.log_offset < 0) return std::nullopt;
    pos = eol + 1;
    std::string key;
    if (!ReadField(text, pos, key, mark.database) || key != "db") return std::nullopt;
    if (!ReadField(text, pos, key, mark.text) || key != "text") return std::nullopt;
    record.mark = std::move(mark);
  }
  while (pos < text.size()) {
    std::string key;
    std::string value;
    if (!ReadField(text, pos, key, value) || !SafeRelative(value)) return std::nullopt;
    if (key == "made") {
      record.made.push_back(std::move(value));
    } else if (key == "move") {
      record.moves.push_back(std::move(value));
    } else {
      return std::nullopt;
    }
  }
  return record;
}

AsideUnit::AsideUnit(std::string data_dir) : data_dir_(std::move(data_dir)) {}

AsideUnit::~AsideUnit() {
  // A destructor cannot return the failure, so it is logged.
  if (settled_ || empty()) return;
  if (Status st = PutBack(); !st.ok()) {
    common::Log("Warning: set-aside files not put back: {}", st.message());
  }
}

Status AsideUnit::EnsureDirectory() {
  if (!dir_.empty()) return Status::OK();
  const std::string root = AsideRoot(data_dir_);
  RETURN_IF_ERROR(platform::MakeDirs(root, 0750));
  std::string dir = platform::JoinPath(root, UnitName());
  RETURN_IF_ERROR(platform::MakeDirs(dir, 0750));
  RETURN_IF_ERROR(platform::SyncDir(root));
  // Set last, once the new directory's entry is synced. After a failure dir_ stays empty, and the
  // next call starts over under a new name.
  dir_ = std::move(dir);
  return Status::OK();
}

Status AsideUnit::WriteRecord() const {
  // Initialised by position: moves_ and made_ have the same type, so swapping them would compile
  // and write a wrong record. The record is rebuilt in full, so the members must be up to date
  // before the call.
  AsideRecord record{mark_, moves_, made_};
  return platform::WriteFileAtomic(platform::JoinPath(dir_, kRecordName),
                                   EncodeAsideRecord(record), 0640);
}

Status AsideUnit::MoveAside(const std::vector<std::string>& paths) {
  std::vector<std::string> present;
  for (const std::string& path : paths) {
    if (!platform::Exists(path)) continue;
    std::string relative = path;
    const std::string prefix = platform::JoinPath(data_dir_, "");
    if (relative.starts_with(prefix)) relative.erase(0, prefix.size());
    // An absolute path outside the data directory keeps its leading slash and is refused here. The
    // whole list is checked before the first rename, so a refusal leaves this call's files in
    // place.
    if (!SafeRelative(relative)) {
      return Status(ErrorKind::kInternal, fmt::format("{} is not below the data directory", path));
    }
    present.push_back(std::move(relative));
  }
  if (present.empty()) return Status::OK();
  RETURN_IF_ERROR(EnsureDirectory());
  if (!mark_ && mark_source_) mark_ = mark_source_();
  // Numbering continues across calls: after two earlier moves first is 2, and this batch becomes
  // files 2, 3 and so on.
  const size_t first = moves_.size();
  moves_.insert(moves_.end(), present.begin(), present.end());
  // The record names each file before it moves: a crash part way leaves
  // the unit put back at the next start.
  if (Status st = WriteRecord(); !st.ok()) {
    moves_.resize(first);
    return st;
  }
  Status failed;
  size_t moved = first;
  for (; moved < moves_.size(); ++moved) {
    failed = platform::RenameWithoutSync(platform::JoinPath(data_dir_, moves_[moved]),
                                         platform::JoinPath(dir_, std::to_string(moved)));
    if (!failed.ok()) break;
  }
  if (failed.ok()) failed = platform::SyncDir(dir_);
  if (failed.ok()) return Status::OK();
  // After a failed rename, moved is the index of the file that did not move. With first 2 and a
  // failure at 3, file 2 alone goes back; after a failed sync the whole batch does.
  for (size_t i = moved; i-- > first;) {
    if (Status st = platform::Rename(platform::JoinPath(dir_, std::to_string(i)),
                                     platform::JoinPath(data_dir_, moves_[i]));
        !st.ok()) {
      common::Log("Warning: cannot move {} back: {}", moves_[i], st.message());
    }
  }
  moves_.resize(first);
  (void)WriteRecord();
  return failed.Wrap("cannot set the files aside");
}

Status AsideUnit::NoteMade(const std::vector<std::string>& paths) {
  // A unit can start here without any file set aside. A later start removes just the paths the
  // record names, so a path made before this call returns could outlive a crash.
  RETURN_IF_ERROR(EnsureDirectory());
  const std::string prefix = platform::JoinPath(data_dir_, "");
  for (const std::string& path : paths) {
    std::string relative = path;
    if (relative.starts_with(prefix)) relative.erase(0, prefix.size());
    if (!SafeRelative(relative)) {
      return Status(ErrorKind::kInternal, fmt::format("{} is not below the data directory", path));
    }
    made_.push_back(std::move(relative));
  }
  return WriteRecord();
}

void AsideUnit::OnPutBack(std::function<void()> step) { put_back_.push_back(std::move(step)); }

void AsideUnit::OnFinish(std::function<void()> step) { finish_.push_back(std::move(step)); }

Status AsideUnit::Mark(AsideMark mark) {
  // Without a directory there is nothing on disk for a start to settle, so no mark is needed.
  if (dir_.empty()) return Status::OK();
  // The position is not compared: an older one still lies before the append, so the record can
  // stand as it is.
  if (!mark_ || mark_->text != mark.text || mark_->database != mark.database) {
    mark_ = std::move(mark);
    RETURN_IF_ERROR(WriteRecord());
  }
  CrashPoint("aside-before-append");
  return Status::OK();
}

void AsideUnit::Finish() {
  if (settled_) return;
  // Set before the work, so that neither a later PutBack nor the destructor restores files of a
  // logged statement, even if the removal fails.
  settled_ = true;
  if (!dir_.empty()) {
    CrashPoint("aside-before-removal");
    // Not synced: should the unit come back after a machine crash, the
    // log holds the statement and the start removes it again.
    if (Status st = platform::RemoveAll(dir_); !st.ok()) {
      // The log holds the statement: the next start finishes the removal.
      common::Log("Warning: cannot remove set-aside files {}: {}", dir_, st.message());
    }
  }
  // These run even when the removal failed, since the statement stands either way.
  for (std::function<void()>& step : finish_) step();
}

Status AsideUnit::PutBack() {
  // After the first call this returns OK, even if that call reported a failure.
  if (settled_) return Status::OK();
  settled_ = true;
  Status first;
  if (!dir_.empty()) {
    first = PutBackFiles(data_dir_, dir_, moves_, made_);
    if (first.ok()) {
      // The unit goes just after a complete put back; removing it earlier would delete files that
      // are still inside.
      if (Status st = RemoveUnit(dir_); !st.ok()) first = st;
    } else {
      // Left with its record: the next start tries again.
      common::Log("Warning: set-aside files {} not all put back: {}", dir_, first.message());
    }
  }
  // Later steps are undone before the ones they were built on, and they run even if some files did
  // not return.
  for (auto it = put_back_.rbegin(); it != put_back_.rend(); ++it) (*it)();
  return first;
}

Status SettleAsideUnits(const std::string& data_dir, const AsideLogCheck& in_log) {
  const std::string root = AsideRoot(data_dir);
  if (!platform::Exists(root)) return Status::OK();
  ASSIGN_OR_RETURN(std::vector<std::string> units, platform::ListDir(root));
  Status first;
  for (const std::string& name : units) {
    const std::string dir = platform::JoinPath(root, name);
    // Each unit has its own status, so one that cannot be settled does not keep the others from
    // being tried.
    Status st;
    Result<std::string> text = platform::ReadFile(platform::JoinPath(dir, kRecordName));
    std::optional<AsideRecord> record;
    if (text.has_value()) {
      record = DecodeAsideRecord(*text);
      if (!record) st = Status(ErrorKind::kCorruption, "its record does not decode");
    } else if (text.error().kind() == ErrorKind::kNotFound) {
      // Made, but nothing was moved into it yet.
      record = AsideRecord{};
    } else {
      // With an error in st the steps below are skipped and the unit stays untouched for the next
      // start.
      st = text.error();
    }
    if (st.ok()) {
      // Stays false without a mark, which sends an unmarked unit to the put back below.
      bool logged = false;
      if (record->mark) {
        Result<bool> found = in_log(*record->mark);
        if (!found.has_value()) {
          st = found.error().Wrap("the binary log does not tell whether it holds the statement");
        } else {
          logged = *found;
        }
      }
      if (st.ok() && logged) {
        st = RemoveUnit(dir);
        if (st.ok()) {
          common::Log("Finished the statement whose files were set aside in {}: {}", dir,
                      record->mark->text);
        }
      } else if (st.ok()) {
        st = PutBackFiles(data_dir, dir, record->moves, record->made);
        // On a failed put back the unit keeps its record and remaining files, so the next start
        // can repeat the work.
        if (st.ok()) st = RemoveUnit(dir);
        if (st.ok() && !record->moves.empty()) {
          common::Log("Put back the files set aside in {} (their statement is not in the "
                      "binary log)",
                      dir);
        }
      }
    }
    if (!st.ok()) {
      st = st.Wrap(fmt::format("set-aside files {} not settled", dir));
      common::Log("Warning: {}", st.message());
      if (first.ok()) first = st;
    }
  }
  return first;
}

Result<std::vector<std::string>> TableFilePaths(const std::string& data_dir, std::string_view db,
                                                std::string_view table) {
  // Both names are checked before they become part of a path.
  RETURN_IF_ERROR(persistence::CheckName(db, persistence::NameRole::kDatabase));
  RETURN_IF_ERROR(persistence::CheckName(table, persistence::NameRole::kTable));
  ASSIGN_OR_RETURN(std::string dir, persistence::JoinUnder(data_dir, {db, kTablesDirName}));
  // A named string, because the suffix list below holds a view of it that must stay valid through
  // the loops.
  const std::string old_wal = std::string(kWalFileSuffix) + std::string(kOldWalSuffix);
  std::vector<std::string> bases{std::string(table)};
  const std::string lower = persistence::ToLowerAscii(table);
  // Files may carry the name as given or in lower case. For "Orders" that makes two bases, each
  // with 7 suffixes and 3 endings, so at most 42 paths.
  if (lower != table) bases.push_back(lower);
  std::vector<std::string> paths;
  for (const std::string& base : bases) {
    for (std::string_view suffix :
         {kDataFileSuffix, kWalFileSuffix, std::string_view(old_wal), kIndexFileSuffix,
          kIndexKeysSuffix, std::string_view(".meta"), std::string_view(".rename")}) {
      for (std::string_view extra : {std::string_view(), kTmpSuffix, kCompactSuffix}) {
        ASSIGN_OR_RETURN(std::string path,
                         persistence::JoinUnder(dir, {base + std::string(suffix) +
                                                      std::string(extra)}));
        if (std::ranges::find(paths, path) == paths.end()) paths.push_back(std::move(path));
      }
    }
  }
  return paths;
}

}  // namespace brenvik::storage::memory
