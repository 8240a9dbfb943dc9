#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "metadata/stored_object_hooks.h"
#include "platform/mutex.h"
#include "views/view.h"

namespace brenvik::views {

// Every view of every database, each in its own JSON file below the data
// directory (<data_dir>/<db>/views/<name>.json, names lower-cased; format
// in docs/formats/views.md). Views are filed by lower-cased database and
// name, as tables are, so a view and a table never differ only in letter
// case.
//
// A view is visible only once its file is written (temporary file, sync,
// rename); a failed write changes nothing. Readers get immutable
// snapshots: a change files a new copy, so a statement that expands a view
// never sees it half changed. Loaded per database at start and cleared
// with a dropped database through the catalog's StoredObjectHooks.
//
// Thread-safe: `write_mu_` serialises the changes with their file work;
// `mu_` guards the map and is held exclusively only to swap an entry, so
// readers never wait for a file write. Lock order: `write_mu_`, `mu_`.
class ViewRegistry final : public metadata::StoredObjectHooks {
 public:
  using Ptr = std::shared_ptr<const View>;

  explicit ViewRegistry(std::string data_dir);

  // Writes the view's file, then files it. With `replace` a view of that
  // name is replaced and keeps its creation time. Fails with kTableExists
  // "Table 'v' already exists" when the name is taken and `replace` is not
  // set, the name check's error for a name that cannot be a file name, or
  // the write's error (nothing changes).
  common::Status Create(View view, bool replace) EXCLUDES(write_mu_, mu_);

  // Replaces a filed view (ALTER VIEW), keeping its creation time. Fails
  // with kUnknownTable "Table 'db.v' doesn't exist" when there is none, or
  // the write's error (the old view stays).
  common::Status Alter(View view) EXCLUDES(write_mu_, mu_);

  // Removes the view's file, then the view. False when there is none.
  // Fails with kCantDeleteFile when the file cannot be removed: the view
  // stays, in memory and on disk.
  common::Result<bool> Drop(std::string_view db, std::string_view name) EXCLUDES(write_mu_, mu_);

  // The view, or null. Names compare without regard to letter case.
  Ptr Get(std::string_view db, std::string_view name) const EXCLUDES(mu_);

  // The database's views, by lower-cased name.
  std::vector<Ptr> List(std::string_view db) const EXCLUDES(mu_);

  // StoredObjectHooks: reads back a database's files (unreadable ones are
  // skipped with a warning) / forgets its views and removes their files.
  void LoadDatabase(std::string_view db_key) override EXCLUDES(write_mu_, mu_);
  void ClearDatabase(std::string_view db_key) override EXCLUDES(write_mu_, mu_);
  bool HoldsTableName(std::string_view db, std::string_view name) const override EXCLUDES(mu_) {
    return Get(db, name) != nullptr;
  }

 private:
  static std::string Key(std::string_view db, std::string_view name);
  common::Result<std::string> PathOf(std::string_view db, std::string_view name) const;
  common::Status Save(const View& view) REQUIRES(write_mu_);
  common::Status File(View view) REQUIRES(write_mu_) EXCLUDES(mu_);
  common::Status Remove(const View& view) REQUIRES(write_mu_) EXCLUDES(mu_);

  const std::string data_dir_;
  platform::Mutex write_mu_;
  mutable platform::SharedMutex mu_;
  std::map<std::string, Ptr> views_ GUARDED_BY(mu_);
};

// The process-wide registry over the configured data directory
// (server.data_dir), made on the first call.
ViewRegistry& DefaultViewRegistry();
std::shared_ptr<ViewRegistry> DefaultViewRegistryShared();

}  // namespace brenvik::views
