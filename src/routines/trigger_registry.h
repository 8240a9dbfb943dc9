#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "metadata/stored_object_hooks.h"
#include "platform/mutex.h"
#include "routines/routine.h"
#include "storage/persistence/persistence_manager.h"

namespace brenvik::routines {

// Every trigger of every database, each kept in a record file below the
// data directory (<data_dir>/<db>/triggers/<name>.dat, lower-cased). A
// trigger's name is unique within its database, letter case ignored.
// Triggers are stored, listed and shown; nothing runs them.
//
// Visibility, snapshots and locking as in RoutineRegistry: an entry appears
// once its file is written, a replacement whose file cannot be written
// keeps the old trigger, readers get immutable copies.
class TriggerRegistry final : public metadata::StoredObjectHooks {
 public:
  using Ptr = std::shared_ptr<const Trigger>;

  explicit TriggerRegistry(std::string data_dir);

  // Files the trigger after writing its file. With `replace` an existing
  // trigger of that name in the database is replaced (its file
  // overwritten); without, kTriggerExists "Trigger already exists". On a
  // failed write nothing changes.
  common::Status Create(Trigger trigger, bool replace) EXCLUDES(write_mu_, mu_);

  // The trigger `name` of database `db`, or null.
  Ptr Get(std::string_view db, std::string_view name) const EXCLUDES(mu_);
  // The database's triggers / every trigger, ordered by database and name.
  std::vector<Ptr> List(std::string_view db) const EXCLUDES(mu_);
  std::vector<Ptr> ListAll() const EXCLUDES(mu_);

  // Removes the file, then the trigger; false when there is none. Fails
  // with kCantDeleteFile when the file cannot be removed: the trigger
  // stays, in memory and on disk.
  common::Result<bool> Drop(std::string_view db, std::string_view name) EXCLUDES(write_mu_, mu_);
  // The triggers on table `table` of `db`, ordered by name.
  std::vector<Ptr> ListForTable(std::string_view db, std::string_view table) const EXCLUDES(mu_);
  // Puts every trigger on table `table` of `db` on `new_table` of the same
  // database (RENAME TABLE), each file rewritten, and returns the moved
  // triggers. When a file cannot be written, the ones moved are put back
  // and the write's error returned.
  common::Result<std::vector<Ptr>> MoveToTable(std::string_view db, std::string_view table,
                                               std::string_view new_table)
      EXCLUDES(write_mu_, mu_);

  void LoadDatabase(std::string_view db_key) override EXCLUDES(write_mu_, mu_);
  void ClearDatabase(std::string_view db_key) override EXCLUDES(write_mu_, mu_);

 private:
  static std::string Key(std::string_view db, std::string_view name);
  common::Status DropLocked(const Trigger& t) REQUIRES(write_mu_) EXCLUDES(mu_);

  storage::persistence::PersistenceManager files_;
  platform::Mutex write_mu_;
  mutable platform::SharedMutex mu_;
  std::map<std::string, Ptr> triggers_ GUARDED_BY(mu_);
};

// kTriggerNotFound (1360) "Trigger does not exist".
common::Status TriggerNotFound();

// The process-wide registry over the configured data directory.
TriggerRegistry& DefaultTriggerRegistry();
std::shared_ptr<TriggerRegistry> DefaultTriggerRegistryShared();

}  // namespace brenvik::routines
