/*
 * Keeps table, routine and trigger records as one file each, in a subdirectory per kind under the
 * database's directory. Path building checks and lower-cases the names first; a save then encodes,
 * takes the writer lock, seals the bytes and replaces the file, while a load takes the reader
 * lock, unseals and decodes. The lock `mu_` covers file access only, so names are checked and
 * records encoded before it is taken. Single-item operations return name errors to the caller,
 * whereas the load-all methods log and pass over a file they cannot read.
 */
#include "storage/persistence/persistence_manager.h"

#include <fmt/format.h>

#include "common/logger.h"
#include "platform/fs.h"
#include "storage/persistence/record_codec.h"
#include "storage/persistence/record_seal.h"

namespace brenvik::storage::persistence {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

constexpr unsigned kDirMode = 0755;
constexpr unsigned kFileMode = 0640;
constexpr std::string_view kTmpSuffix = ".tmp";
constexpr std::string_view kDatSuffix = ".dat";

// Reads the record file at `path`, falling back to its ".tmp" file when the
// file is missing, fails its checksum or does not decode. The error reported
// is the first one that is not "missing", else kNotFound.
template <typename T>
Result<T> ReadRecordFile(const std::string& path, Result<T> (*decode)(std::string_view)) {
  Status first;
  for (const std::string& candidate : {path, path + std::string(kTmpSuffix)}) {
    Result<std::string> bytes = platform::ReadFile(candidate);
    Status failure;
    if (bytes.has_value()) {
      // The unsealed stream is a view rather than an owned string, so `bytes` stays in scope until
      // decoding is done.
      Result<std::string_view> stream = UnsealRecord(*bytes);
      Result<T> value = stream.has_value() ? decode(*stream) : Result<T>(Error(stream.error()));
      if (value.has_value()) return value;
      failure = value.error().Wrap(fmt::format("failed to decode {}", candidate));
    } else {
      failure = bytes.error();
    }
    // A "missing" result gives way to the later failure, but a real error is kept: a missing main
    // file with a damaged ".tmp" reports the damage, and so does a damaged main file with no
    // ".tmp". Only when both are missing does kNotFound come out, which LoadTableData relies on.
    if (first.ok() || first.kind() == ErrorKind::kNotFound) first = failure;
  }
  return Error(first);
}

// Creates the directory on demand, so the first save into a database needs no setup. Callers hold
// the writer lock.
Status WriteRecordFile(const std::string& dir, const std::string& path, std::string_view bytes) {
  RETURN_IF_ERROR(platform::MakeDirs(dir, kDirMode));
  return platform::WriteFileAtomic(path, SealRecord(bytes), kFileMode);
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The type a routine file's name implies ("x.udf.dat" gives 2).
int64_t TypeFromFileName(std::string_view file_name) {
  // The name must end in ".dat", as those from ListRecordFiles do; a shorter name would make this
  // subtraction wrap.
  std::string_view stem = file_name.substr(0, file_name.size() - kDatSuffix.size());
  const size_t dot = stem.find('.');
  // Nothing but the suffix, as in "x.dat", leaves the type unknown, which is 0.
  if (dot == std::string_view::npos) return 0;
  std::string_view second = stem.substr(dot + 1);
  second = second.substr(0, second.find('.'));
  if (second == "udf") return 2;
  if (second == "func") return 1;
  return 0;
}

// The names in `dir` that end in ".dat"; an empty list when `dir` is missing.
Result<std::vector<std::string>> ListRecordFiles(const std::string& dir) {
  // A database that has not saved a record of this sort has no such directory, and that counts as
  // having none rather than as an error.
  if (!platform::Exists(dir)) return std::vector<std::string>{};
  ASSIGN_OR_RETURN(std::vector<std::string> names, platform::ListDir(dir));
  // This also drops "x.dat.tmp", which ReadRecordFile tries by itself as the fallback for "x.dat";
  // listing it would load the record twice.
  std::erase_if(names, [](const std::string& n) { return !EndsWith(n, kDatSuffix); });
  return names;
}

// For removals that must not stop the caller: a failure is logged and the next path still gets its
// turn.
void RemoveIgnoringFailure(const std::string& path) {
  if (Status st = platform::RemoveAll(path); !st.ok()) {
    common::Log("Warning: failed to remove {}: {}", path, st.message());
  }
}

}  // namespace

// The word becomes part of a routine's file name, and TypeFromFileName maps "func" and "udf" back
// to 1 and 2. Type 0 and any other number give "proc", which reads back as 0.
std::string_view RoutineKindWord(int64_t type) {
  if (type == 1) return "func";
  if (type == 2) return "udf";
  return "proc";
}

// Shortens a path for messages by cutting the data directory off its front. The check for "/"
// keeps a sibling whole: with "./data", "./data/shop/x" becomes "shop/x" but "./data2/x" is
// unchanged.
std::string PersistenceManager::Shown(std::string_view path) const {
  if (path.starts_with(data_dir_) && path.size() > data_dir_.size() &&
      path[data_dir_.size()] == '/') {
    path.remove_prefix(data_dir_.size() + 1);
  }
  return std::string(path);
}

Result<std::string> PersistenceManager::DatabaseSubdir(std::string_view db_name,
                                                       std::string_view subdir) const {
  // The name is checked before it takes part in a path. Lower-casing then sends "Shop" and "SHOP"
  // to the same directory.
  RETURN_IF_ERROR(CheckName(db_name, NameRole::kDatabase));
  return JoinUnder(data_dir_, {ToLowerAscii(db_name), subdir});
}

// Every per-item path is built here. The database name is checked first, so its error wins when
// both names are bad, and the suffix is added after the check and does not count towards the
// name's length limit.
Result<std::string> PersistenceManager::FileIn(std::string_view db_name, std::string_view subdir,
                                               std::string_view name, NameRole role,
                                               std::string_view suffix) const {
  ASSIGN_OR_RETURN(std::string dir, DatabaseSubdir(db_name, subdir));
  RETURN_IF_ERROR(CheckName(name, role));
  return JoinUnder(dir, {ToLowerAscii(name) + std::string(suffix)});
}

Result<std::string> PersistenceManager::GetTableDataDir(std::string_view db_name) const {
  return DatabaseSubdir(db_name, "tables");
}

Result<std::string> PersistenceManager::GetTableDataFilePath(std::string_view db_name,
                                                             std::string_view table_name) const {
  return FileIn(db_name, "tables", table_name, NameRole::kTable, ".meta");
}

Result<std::string> PersistenceManager::GetFunctionDataDir(std::string_view db_name) const {
  return DatabaseSubdir(db_name, "functions");
}

Result<std::string> PersistenceManager::GetFunctionDataFilePath(
    std::string_view db_name, std::string_view func_name, std::optional<int64_t> kind) const {
  // No kind is not the same as kind 0: for "f" the first gives "f.dat", while kinds 0, 1 and 2
  // give "f.proc.dat", "f.func.dat" and "f.udf.dat".
  const std::string suffix =
      kind ? fmt::format(".{}{}", RoutineKindWord(*kind), kDatSuffix) : std::string(kDatSuffix);
  return FileIn(db_name, "functions", func_name, NameRole::kRoutine, suffix);
}

Result<std::string> PersistenceManager::GetTriggerDataDir(std::string_view db_name) const {
  return DatabaseSubdir(db_name, "triggers");
}

Result<std::string> PersistenceManager::GetTriggerDataFilePath(
    std::string_view db_name, std::string_view trigger_name) const {
  return FileIn(db_name, "triggers", trigger_name, NameRole::kTrigger, kDatSuffix);
}

Status PersistenceManager::SaveTableDataDirect(std::string_view db_name,
                                               std::string_view table_name,
                                               const std::vector<ColumnDef>& columns,
                                               const std::map<uint64_t, RowMap>& rows,
                                               uint64_t next_row_id, int64_t next_auto_inc,
                                               const std::vector<IndexDefData>& indexes) {
  ASSIGN_OR_RETURN(std::string path, GetTableDataFilePath(db_name, table_name));
  // The record keeps both names in the caller's spelling; only the path is lower-cased.
  const TableData data{std::string(db_name), std::string(table_name), columns, rows,
                       next_row_id,          next_auto_inc,           indexes};
  const std::string bytes = EncodeTableData(data);
  platform::WriterLock lock(mu_);
  return WriteRecordFile(platform::DirName(path), path, bytes);
}

Result<TableData> PersistenceManager::LoadTableData(std::string_view db_name,
                                                    std::string_view table_name) const {
  ASSIGN_OR_RETURN(std::string path, GetTableDataFilePath(db_name, table_name));
  platform::ReaderLock lock(mu_);
  Result<TableData> data = ReadRecordFile<TableData>(path, DecodeTableData);
  if (!data.has_value()) {
    // A missing file stands for a new, empty table whose counters start at 1. Any other error is
    // passed on, so a damaged file is not taken for an empty table and later overwritten.
    if (data.error().kind() != ErrorKind::kNotFound) return data;
    data = TableData{std::string(db_name), std::string(table_name), {}, {}, 1, 1, {}};
  }
  // A stored counter of 0 is raised to 1, the same start a new table gets.
  if (data->next_row_id == 0) data->next_row_id = 1;
  if (data->next_auto_inc == 0) data->next_auto_inc = 1;
  return data;
}

// Only a bad name makes this fail; the removals are logged when they go wrong and the result is
// still OK.
Status PersistenceManager::DeleteTableData(std::string_view db_name, std::string_view table_name) {
  ASSIGN_OR_RETURN(std::string path, GetTableDataFilePath(db_name, table_name));
  platform::WriterLock lock(mu_);
  RemoveIgnoringFailure(path);
  // The ".tmp" file has to go as well, because LoadTableData would fall back to it and bring the
  // table back.
  RemoveIgnoringFailure(path + std::string(kTmpSuffix));
  RemoveIgnoringFailure(platform::JoinPath(platform::DirName(path),
                                           ToLowerAscii(table_name) + std::string(kDatSuffix)));
  return Status::OK();
}

Status PersistenceManager::SaveFunctionData(std::string_view db_name, std::string_view func_name,
                                            const StoredFunctionData& data) {
  // The type is part of the file name, so a function and a procedure of the same name are kept in
  // separate files.
  ASSIGN_OR_RETURN(std::string path, GetFunctionDataFilePath(db_name, func_name, data.type));
  const std::string bytes = EncodeStoredFunctionData(data);
  platform::WriterLock lock(mu_);
  return WriteRecordFile(platform::DirName(path), path, bytes);
}

Result<std::vector<StoredFunctionData>> PersistenceManager::LoadAllFunctions(
    std::string_view db_name) const {
  ASSIGN_OR_RETURN(std::string dir, GetFunctionDataDir(db_name));
  platform::ReaderLock lock(mu_);
  ASSIGN_OR_RETURN(std::vector<std::string> names, ListRecordFiles(dir));
  std::vector<StoredFunctionData> out;
  for (const std::string& name : names) {
    const std::string path = platform::JoinPath(dir, name);
    Result<StoredFunctionData> data = ReadRecordFile<StoredFunctionData>(path, DecodeStoredFunctionData);
    if (!data.has_value()) {
      common::Log("Warning: skipping routine file {}: {}", path, data.error().message());
      continue;
    }
    // A record without a type gets it from its file name: type 0 in "x.func.dat" becomes 1. A type
    // that is already set is not overridden.
    if (data->type == 0) data->type = TypeFromFileName(name);
    out.push_back(std::move(*data));
  }
  return out;
}

Status PersistenceManager::DeleteFunctionData(std::string_view db_name, std::string_view func_name,
                                              std::optional<int64_t> kind) {
  // With a kind given, one file is removed and a failure reaches the caller. Without one, each of
  // the four possible names is tried and failures are only logged.
  if (kind) {
    ASSIGN_OR_RETURN(std::string path, GetFunctionDataFilePath(db_name, func_name, kind));
    platform::WriterLock lock(mu_);
    return platform::RemoveFile(path, Shown(path));
  }
  std::vector<std::string> paths;
  for (std::optional<int64_t> k : {std::optional<int64_t>(0), std::optional<int64_t>(1),
                                   std::optional<int64_t>(2), std::optional<int64_t>()}) {
    // All paths are built before the lock is taken, so a bad name returns before any file has been
    // removed.
    ASSIGN_OR_RETURN(std::string path, GetFunctionDataFilePath(db_name, func_name, k));
    paths.push_back(std::move(path));
  }
  platform::WriterLock lock(mu_);
  for (const std::string& path : paths) RemoveIgnoringFailure(path);
  return Status::OK();
}

Status PersistenceManager::SaveTriggerData(std::string_view db_name, std::string_view trigger_name,
                                           const TriggerData& data) {
  ASSIGN_OR_RETURN(std::string path, GetTriggerDataFilePath(db_name, trigger_name));
  const std::string bytes = EncodeTriggerData(data);
  platform::WriterLock lock(mu_);
  return WriteRecordFile(platform::DirName(path), path, bytes);
}

Result<TriggerData> PersistenceManager::LoadTriggerData(std::string_view db_name,
                                                        std::string_view trigger_name) const {
  ASSIGN_OR_RETURN(std::string path, GetTriggerDataFilePath(db_name, trigger_name));
  platform::ReaderLock lock(mu_);
  // A missing trigger reaches the caller as kNotFound, unlike a missing table, which loads as an
  // empty one.
  return ReadRecordFile<TriggerData>(path, DecodeTriggerData);
}

Result<std::vector<TriggerData>> PersistenceManager::LoadAllTriggers(std::string_view db_name) const {
  ASSIGN_OR_RETURN(std::string dir, GetTriggerDataDir(db_name));
  platform::ReaderLock lock(mu_);
  ASSIGN_OR_RETURN(std::vector<std::string> names, ListRecordFiles(dir));
  std::vector<TriggerData> out;
  for (const std::string& name : names) {
    const std::string path = platform::JoinPath(dir, name);
    Result<TriggerData> data = ReadRecordFile<TriggerData>(path, DecodeTriggerData);
    if (!data.has_value()) {
      // One unreadable file costs only its own trigger; the others still load and the call
      // succeeds.
      common::Log("Warning: skipping trigger file {}: {}", path, data.error().message());
      continue;
    }
    out.push_back(std::move(*data));
  }
  return out;
}

Status PersistenceManager::DeleteTriggerData(std::string_view db_name,
                                             std::string_view trigger_name) {
  ASSIGN_OR_RETURN(std::string path, GetTriggerDataFilePath(db_name, trigger_name));
  platform::WriterLock lock(mu_);
  // The main file goes first and its failure ends the call with the ".tmp" file untouched. Once it
  // is gone, the ".tmp" file must follow, or LoadTriggerData would read the trigger back from it.
  RETURN_IF_ERROR(platform::RemoveFile(path, Shown(path)));
  RemoveIgnoringFailure(path + std::string(kTmpSuffix));
  return Status::OK();
}

PersistenceManager& DefaultPersistenceManager() {
  // Built on the first call, which C++ makes thread-safe for a local static. The path is relative,
  // so it depends on the working directory. Since `mu_` belongs to the instance, callers are kept
  // apart only when they share this one.
  static PersistenceManager manager("./data");
  return manager;
}

}  // namespace brenvik::storage::persistence
