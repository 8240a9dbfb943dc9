#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "platform/mutex.h"
#include "storage/persistence/file_names.h"
#include "storage/persistence/record_types.h"

namespace brenvik::storage::persistence {

// Writes, reads, lists and removes the record files of table schemas,
// stored routines and triggers below one data directory:
//   <dataDir>/<db>/tables/<table>.meta
//   <dataDir>/<db>/functions/<routine>.<proc|func|udf>.dat
//   <dataDir>/<db>/triggers/<trigger>.dat
// with database and object names lower-cased. Every name is checked with
// CheckName before a path is built (an invalid name fails the call).
//
// A record file is replaced crash-safely: the new bytes go to "<file>.tmp",
// which is synced and renamed over the file, and the directory is synced;
// a failed replace is an error. Readers take the file itself, or the ".tmp"
// file when the file is missing or does not decode.
//
// Thread-safe: writers take `mu_` exclusively, readers shared; the lock
// orders only calls through this manager instance.
class PersistenceManager {
 public:
  explicit PersistenceManager(std::string data_dir) : data_dir_(std::move(data_dir)) {}
  PersistenceManager(const PersistenceManager&) = delete;
  PersistenceManager& operator=(const PersistenceManager&) = delete;

  const std::string& data_dir() const { return data_dir_; }

  // Writes the schema file of a table. `rows` is stored as given (the tables
  // pass an empty map). Fails on an invalid name or a file-system error.
  common::Status SaveTableDataDirect(std::string_view db_name, std::string_view table_name,
                                     const std::vector<ColumnDef>& columns,
                                     const std::map<uint64_t, RowMap>& rows,
                                     uint64_t next_row_id, int64_t next_auto_inc,
                                     const std::vector<IndexDefData>& indexes = {})
      EXCLUDES(mu_);

  // Reads a table's schema file. When neither the file nor its ".tmp" file
  // exists: an empty record (the names as passed, no columns, counters 1).
  // Counters stored as 0 read as 1. Fails (kCorruption) when the file exists
  // but neither it nor the ".tmp" file decodes, or on a read error.
  common::Result<TableData> LoadTableData(std::string_view db_name,
                                          std::string_view table_name) const EXCLUDES(mu_);

  // Removes the schema file, its ".tmp" file and "<table>.dat" beside them;
  // failures are ignored. Fails only for an invalid name.
  common::Status DeleteTableData(std::string_view db_name, std::string_view table_name)
      EXCLUDES(mu_);

  // Writes a routine's file; its kind word comes from `data.type`.
  common::Status SaveFunctionData(std::string_view db_name, std::string_view func_name,
                                  const StoredFunctionData& data) EXCLUDES(mu_);

  // Reads every routine file ("*.dat") of a database in name order. A record
  // of type 0 takes its type from the file name's kind word. Files that do
  // not decode are skipped with a logged warning. A missing directory is an
  // empty list; a directory that cannot be listed is an error.
  common::Result<std::vector<StoredFunctionData>> LoadAllFunctions(std::string_view db_name) const
      EXCLUDES(mu_);

  // With a kind: removes that kind's file (missing is no error; one that
  // cannot be removed is kCantDeleteFile). Without:
  // removes the proc, func and udf files and "<routine>.dat", ignoring
  // failures.
  common::Status DeleteFunctionData(std::string_view db_name, std::string_view func_name,
                                    std::optional<int64_t> kind = std::nullopt) EXCLUDES(mu_);

  common::Status SaveTriggerData(std::string_view db_name, std::string_view trigger_name,
                                 const TriggerData& data) EXCLUDES(mu_);

  // Reads one trigger's file (or its ".tmp" file). kNotFound when neither
  // exists; kCorruption when none decodes.
  common::Result<TriggerData> LoadTriggerData(std::string_view db_name,
                                              std::string_view trigger_name) const EXCLUDES(mu_);

  // Reads every trigger whose "<name>.dat" file exists, in name order;
  // undecodable files are skipped with a logged warning.
  common::Result<std::vector<TriggerData>> LoadAllTriggers(std::string_view db_name) const
      EXCLUDES(mu_);

  // Removes the trigger's file, then its ".tmp" file (that one ignoring
  // failures). Fails with kCantDeleteFile when the file stays.
  common::Status DeleteTriggerData(std::string_view db_name, std::string_view trigger_name)
      EXCLUDES(mu_);

  // Paths (names lower-cased and checked).
  common::Result<std::string> GetTableDataDir(std::string_view db_name) const;
  common::Result<std::string> GetTableDataFilePath(std::string_view db_name,
                                                   std::string_view table_name) const;
  common::Result<std::string> GetFunctionDataDir(std::string_view db_name) const;
  // Without a kind: "<routine>.dat".
  common::Result<std::string> GetFunctionDataFilePath(std::string_view db_name,
                                                      std::string_view func_name,
                                                      std::optional<int64_t> kind) const;
  common::Result<std::string> GetTriggerDataDir(std::string_view db_name) const;
  common::Result<std::string> GetTriggerDataFilePath(std::string_view db_name,
                                                     std::string_view trigger_name) const;

 private:
  // `path` as a client may see it: below the data directory.
  std::string Shown(std::string_view path) const;
  common::Result<std::string> DatabaseSubdir(std::string_view db_name,
                                             std::string_view subdir) const;
  common::Result<std::string> FileIn(std::string_view db_name, std::string_view subdir,
                                     std::string_view name, NameRole role,
                                     std::string_view suffix) const;

  // Constant after construction.
  const std::string data_dir_;
  // Orders the file work of this manager's callers.
  mutable platform::SharedMutex mu_;
};

// The kind word of a routine's file name: 1 "func", 2 "udf", else "proc".
std::string_view RoutineKindWord(int64_t type);

// The process-wide manager over "./data" in the working directory, used by
// the routine and trigger registries. Created once, on the first call.
PersistenceManager& DefaultPersistenceManager();

}  // namespace brenvik::storage::persistence
