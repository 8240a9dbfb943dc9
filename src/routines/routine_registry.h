#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "metadata/stored_object_hooks.h"
#include "platform/mutex.h"
#include "routines/routine.h"
#include "storage/persistence/persistence_manager.h"

namespace brenvik::routines {

// Every stored procedure and function of every database, each kept in a
// record file below the data directory
// (<data_dir>/<db>/functions/<name>.<proc|func|udf>.dat, names lower-cased).
// Routines are filed by lower-cased database, kind and lower-cased name: a
// procedure and a function may share a name, two routines of one kind whose
// names differ only in letter case may not.
//
// A routine is visible only once its file is written, and readers get
// immutable snapshots (a change files a new copy), so nobody sees a routine
// half changed. Loaded per database at start and cleared with a dropped
// database through the catalog's StoredObjectHooks.
//
// Thread-safe: `write_mu_` serialises the changes (file work included);
// `mu_` guards the map and is held exclusively only to swap an entry, so
// lookups never wait for a file write. Lock order: `write_mu_`, `mu_`.
class RoutineRegistry final : public metadata::StoredObjectHooks {
 public:
  using Ptr = std::shared_ptr<const StoredRoutine>;

  explicit RoutineRegistry(std::string data_dir);

  // Writes the routine's file and files it; with `replace` a routine of
  // that name and kind is replaced (its file overwritten in one rename).
  // Fails with kRoutineExists "PROCEDURE p already exists" when the name is
  // taken and `replace` is not set, the name check's error for a name that
  // cannot be a file name, or the write's error (nothing changes).
  common::Status Create(StoredRoutine routine, bool replace = false) EXCLUDES(write_mu_, mu_);

  // The routine, or null.
  Ptr Get(std::string_view db, std::string_view name, RoutineKind kind) const EXCLUDES(mu_);

  // Every routine, ordered by database, kind and name (lower-cased).
  std::vector<Ptr> List() const EXCLUDES(mu_);

  // Removes the routine's file, then the routine. False when there is none.
  // Fails with kCantDeleteFile when the file cannot be removed: the routine
  // stays, in memory and on disk.
  common::Result<bool> Drop(std::string_view db, std::string_view name, RoutineKind kind)
      EXCLUDES(write_mu_, mu_);

  // Files a changed copy of the routine (its file written first): the
  // comment when one is given (an empty one clears it) and the SQL data
  // access when not empty (an ALTER that names neither keeps them). Fails
  // with kUnknownFunction "PROCEDURE db.p does not exist" or the write's
  // error (the old routine stays).
  common::Status Alter(std::string_view db, std::string_view name, RoutineKind kind,
                       std::optional<std::string_view> comment, std::string_view sql_data_access)
      EXCLUDES(write_mu_, mu_);

  // StoredObjectHooks: reads back a database's files (undecodable ones are
  // skipped with a warning) / forgets its routines and removes their files.
  void LoadDatabase(std::string_view db_key) override EXCLUDES(write_mu_, mu_);
  void ClearDatabase(std::string_view db_key) override EXCLUDES(write_mu_, mu_);

 private:
  static std::string Key(std::string_view db, RoutineKind kind, std::string_view name);
  common::Status Save(const StoredRoutine& routine) REQUIRES(write_mu_);

  storage::persistence::PersistenceManager files_;
  platform::Mutex write_mu_;
  mutable platform::SharedMutex mu_;
  std::map<std::string, Ptr> routines_ GUARDED_BY(mu_);
};

// kUnknownFunction (1305) "PROCEDURE db.p does not exist".
common::Status RoutineNotFound(RoutineKind kind, std::string_view db, std::string_view name);

// The process-wide registry over the configured data directory
// (server.data_dir), made on the first call.
RoutineRegistry& DefaultRoutineRegistry();
std::shared_ptr<RoutineRegistry> DefaultRoutineRegistryShared();

}  // namespace brenvik::routines
