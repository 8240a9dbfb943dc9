#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "common/logger.h"
#include "platform/fs.h"
#include "storage/memory/crash_point.h"
#include "storage/memory/disk_format.h"
#include "storage/memory/index_file.h"
#include "storage/memory/storage.h"
#include "storage/memory/data_file_syncs.h"
#include "storage/memory/table.h"
#include "storage/persistence/file_names.h"
#include "storage/persistence/persistence_manager.h"

// Renaming a table's files crash-safely (docs/formats/table-files.md,
// "Rename"): an intent file names the old and the new name before any file
// moves; the data files move, the schema file last; then the intent goes.
// At start-up a remaining intent is carried forward, so every crash point
// leaves exactly one table with all its rows.
namespace brenvik::storage::memory {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;
using persistence::ToLowerAscii;

constexpr std::string_view kIntentSuffix = ".rename";
constexpr std::string_view kMetaSuffix = ".meta";

struct RenamePlan {
  std::string data_dir, db_name, to;
  std::string intent;  // the intent file, beside the schema files
  // Every file of the table, old path -> new path; the schema file last.
  std::vector<std::pair<std::string, std::string>> files;
  bool case_only = false;  // the names differ in letter case only
};

Result<RenamePlan> PlanRename(const std::string& data_dir, std::string_view db_name,
                              std::string_view from, std::string_view to) {
  RETURN_IF_ERROR(persistence::CheckName(to, persistence::NameRole::kTable));
  persistence::PersistenceManager pm(data_dir);
  ASSIGN_OR_RETURN(std::string meta_from, pm.GetTableDataFilePath(db_name, from));
  ASSIGN_OR_RETURN(std::string meta_to, pm.GetTableDataFilePath(db_name, to));
  ASSIGN_OR_RETURN(std::string dir, persistence::JoinUnder(data_dir, {db_name, kTablesDirName}));
  RenamePlan plan;
  plan.data_dir = data_dir;
  plan.db_name = std::string(db_name);
  plan.to = std::string(to);
  plan.case_only = ToLowerAscii(from) == ToLowerAscii(to);
  const std::string old_wal = std::string(kWalFileSuffix) + std::string(kOldWalSuffix);
  for (std::string_view suffix : {kDataFileSuffix, kWalFileSuffix, std::string_view(old_wal),
                                  kIndexFileSuffix, kIndexKeysSuffix}) {
    ASSIGN_OR_RETURN(std::string a,
                     persistence::JoinUnder(dir, {std::string(from) + std::string(suffix)}));
    ASSIGN_OR_RETURN(std::string b,
                     persistence::JoinUnder(dir, {std::string(to) + std::string(suffix)}));
    plan.files.emplace_back(std::move(a), std::move(b));
  }
  plan.intent = meta_from.substr(0, meta_from.size() - kMetaSuffix.size()) +
                std::string(kIntentSuffix);
  plan.files.emplace_back(std::move(meta_from), std::move(meta_to));
  return plan;
}

// Removes files left under the new name by an interrupted drop, so they
// cannot mix with the moved ones.
Status ClearLeftovers(const RenamePlan& plan) {
  if (plan.case_only) return Status::OK();
  for (const auto& [from, to] : plan.files) {
    RETURN_IF_ERROR(platform::RemoveAll(to));
    RETURN_IF_ERROR(platform::RemoveAll(to + std::string(kTmpSuffix)));
  }
  return Status::OK();
}

// The counters a running table writes into its moved record: the ones it
// holds now rather than the ones its schema file last saved.
struct Counters {
  uint64_t next_row_id;
  int64_t next_auto_inc;
};

// Writes the new name (and `counters`, when given) into the moved schema
// record: the table opens under the name the record keeps (the file name
// is lower-cased).
Status RenameRecord(const RenamePlan& plan, std::optional<Counters> counters) {
  persistence::PersistenceManager pm(plan.data_dir);
  ASSIGN_OR_RETURN(persistence::TableData data, pm.LoadTableData(plan.db_name, plan.to));
  if (data.columns.empty()) return Status::OK();
  if (counters) {
    data.next_row_id = counters->next_row_id;
    data.next_auto_inc = counters->next_auto_inc;
  } else if (data.table_name == plan.to) {
    return Status::OK();
  }
  return pm.SaveTableDataDirect(plan.db_name, plan.to, data.columns, data.rows, data.next_row_id,
                                data.next_auto_inc, data.indexes);
}

// Moves every file still under its old name, syncs their directory once,
// then renames the record; repeatable after a crash (the intent, synced
// before, names what is still to move).
Status MoveFiles(const RenamePlan& plan, std::optional<Counters> counters) {
  for (size_t i = 0; i < plan.files.size(); ++i) {
    const auto& [from, to] = plan.files[i];
    if (i + 1 == plan.files.size()) CrashPoint("rename-before-schema");
    if (from == to || !platform::Exists(from)) continue;
    RETURN_IF_ERROR(platform::RenameWithoutSync(from, to));
  }
  RETURN_IF_ERROR(platform::SyncDir(platform::DirName(plan.files.back().second)));
  CrashPoint("rename-before-record");
  return RenameRecord(plan, counters);
}

// Moves back what MoveFiles moved (a failed rename, best effort).
void MoveFilesBack(const RenamePlan& plan) {
  for (auto it = plan.files.rbegin(); it != plan.files.rend(); ++it) {
    if (it->first == it->second) continue;
    if (platform::Exists(it->second) && !platform::Exists(it->first)) {
      if (Status st = platform::Rename(it->second, it->first); !st.ok()) {
        common::Log("Warning: cannot move {} back to {}: {}", it->second, it->first,
                    st.message());
      }
    }
  }
}

Status RemoveIntent(const RenamePlan& plan) {
  RETURN_IF_ERROR(platform::RemoveAll(plan.intent));
  return platform::SyncDir(platform::DirName(plan.intent));
}

// The intent file's contents: "<from>\n<to>\n" (names hold no line breaks).
std::optional<std::pair<std::string, std::string>> ParseIntent(std::string_view text) {
  size_t first = text.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = text.find('\n', first + 1);
  if (second == std::string_view::npos || second + 1 != text.size()) return std::nullopt;
  std::string from(text.substr(0, first));
  std::string to(text.substr(first + 1, second - first - 1));
  if (from.empty() || to.empty()) return std::nullopt;
  return std::make_pair(std::move(from), std::move(to));
}

}  // namespace

Result<std::shared_ptr<Table>> Table::MoveTo(std::string new_name, Options options) {
  GateWanted wanted(gate_wanted_);
  platform::WriterLock gate(change_gate_);
  // The log's row images of earlier commits name the old table.
  BeforeFilesChange();
  platform::WriterLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  if (new_name == name_) return Error(ErrorKind::kInvalidArgument, "rename to the same name");
  ASSIGN_OR_RETURN(RenamePlan plan, PlanRename(data_dir_, db_name_, name_, new_name));
  // The checkpoint makes the moved log's records already applied at open.
  RETURN_IF_ERROR(store_->Flush());
  // Not moved: the table under the new name writes its own at its next
  // checkpoint, and builds its indexes from the rows until then.
  store_->DiscardIndexFile();
  RETURN_IF_ERROR(ClearLeftovers(plan));
  RETURN_IF_ERROR(platform::WriteFileAtomic(plan.intent,
                                            fmt::format("{}\n{}\n", name_, new_name), 0640));
  CrashPoint("rename-after-intent");
  const Counters counters{next_row_id_.load(), next_auto_inc_.load()};
  if (Status st = MoveFiles(plan, counters); !st.ok()) {
    MoveFilesBack(plan);
    (void)RemoveIntent(plan);
    return Error(st.Wrap("failed to rename table files"));
  }
  CrashPoint("rename-before-intent-removal");
  if (Status st = RemoveIntent(plan); !st.ok()) {
    // The files are moved: the intent only repeats that at the next start.
    common::Log("Warning: cannot remove {}: {}", plan.intent, st.message());
  }

  options.data_dir = data_dir_;
  Result<std::unique_ptr<DiskStore>> store =
      DiskStore::Open(db_name_, new_name, data_dir_, options.disk);
  if (!store.has_value()) {
    dropped_ = true;  // the files are under the new name: this table is gone
    return Error(store.error().Wrap("table files renamed but not reopened"));
  }
  auto moved = std::make_shared<Table>(OpenKey{}, db_name_, new_name, columns_,
                                       std::move(options), std::move(*store));
  {
    platform::WriterLock moved_lock(moved->mu_);
    moved->indexes_ = indexes_;
    moved->PublishSchemaLocked();
    moved->next_row_id_ = next_row_id_.load();
    moved->next_auto_inc_ = next_auto_inc_.load();
    moved->cache_.Reserve(cache_.size());
    cache_.ForEach([&](uint64_t id, const CompactRow& row) {
      moved->cache_.PutWithoutEviction(id, CompactRow::Encode(moved->layout_, row.Decode(layout_)));
      return true;
    });
    // MoveFiles wrote the record with the name's letter case and these
    // counters.
    moved->saved_next_row_id_ = counters.next_row_id;
    moved->saved_next_auto_inc_ = counters.next_auto_inc;
  }
  dropped_ = true;
  // The moved table holds the rows now; this one serves nothing more.
  cache_.Clear();
  return moved;
}

Status Storage::RenameTable(std::string_view old_name, std::string_view new_name) {
  platform::WriterLock lock(mu_);
  const std::string old_key = ToLowerAscii(old_name);
  const std::string new_key = ToLowerAscii(new_name);
  auto it = tables_.find(old_key);
  if (it == tables_.end()) {
    return Error(ErrorKind::kUnknownTable,
                 fmt::format("Table '{}.{}' doesn't exist", db_name_, old_name));
  }
  persistence::PersistenceManager pm(data_dir_);
  ASSIGN_OR_RETURN(std::string new_meta, pm.GetTableDataFilePath(db_name_, new_name));
  if (new_key != old_key && (tables_.contains(new_key) || platform::Exists(new_meta))) {
    return Error(ErrorKind::kTableExists, fmt::format("Table '{}' already exists", new_name));
  }
  if (it->second->name() == new_name) return Status::OK();
  ASSIGN_OR_RETURN(std::shared_ptr<Table> moved,
                   it->second->MoveTo(std::string(new_name), TableOptions()));
  tables_.erase(it);
  tables_.emplace(new_key, std::move(moved));
  return Status::OK();
}

Status Storage::FinishPendingRenames() {
  platform::WriterLock lock(mu_);
  persistence::PersistenceManager pm(data_dir_);
  ASSIGN_OR_RETURN(std::string dir, pm.GetTableDataDir(db_name_));
  if (!platform::Exists(dir)) return Status::OK();
  ASSIGN_OR_RETURN(std::vector<std::string> names, platform::ListDir(dir));
  Status first;
  for (const std::string& file : names) {
    if (!file.ends_with(kIntentSuffix)) continue;
    const std::string path = platform::JoinPath(dir, file);
    Status st;
    Result<std::string> text = platform::ReadFile(path);
    std::optional<std::pair<std::string, std::string>> names_in;
    if (text.has_value()) names_in = ParseIntent(*text);
    if (!text.has_value()) {
      st = text.error();
    } else if (!names_in) {
      st = Status(ErrorKind::kCorruption, "rename intent does not decode");
    } else if (Result<RenamePlan> plan = PlanRename(data_dir_, db_name_, names_in->first,
                                                    names_in->second);
               !plan.has_value()) {
      st = plan.error();
    } else if (st = MoveFiles(*plan, std::nullopt); st.ok()) {
      st = RemoveIntent(*plan);
      common::Log("Renamed table {}.{} to {} (an interrupted rename completed)", db_name_,
                  names_in->first, names_in->second);
    }
    if (!st.ok()) {
      st = st.Wrap(fmt::format("interrupted rename {} not completed", path));
      common::Log("Warning: {}", st.message());
      if (first.ok()) first = st;
    }
  }
  return first;
}

}  // namespace brenvik::storage::memory
