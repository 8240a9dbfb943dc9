/*
 * Keeps views in a sorted map with one file behind each, and changes the file before the map.
 * Create, Alter and Drop hold write_mu_ from their look-up to their end, so the entry they decided
 * on cannot change in between; File and Remove then take mu_ for the map step alone. Get and List
 * copy shared pointers out under a reader lock, so a view in a caller's hands outlives its
 * replacement. LoadDatabase fills the map from one database's directory, and ClearDatabase empties
 * it again.
 */
#include "views/view_registry.h"

#include <fmt/format.h>

#include "common/ascii.h"
#include "common/logger.h"
#include "config/config.h"
#include "platform/fs.h"
#include "storage/persistence/file_names.h"
#include "views/view_file.h"

namespace brenvik::views {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;
namespace ps = storage::persistence;

ViewRegistry::ViewRegistry(std::string data_dir) : data_dir_(std::move(data_dir)) {}

// Both parts are lower-cased, so "Shop" and "V1" give "shop.v1", and List finds a database's views
// by the prefix "shop.".
std::string ViewRegistry::Key(std::string_view db, std::string_view name) {
  return common::ToLowerAscii(db) + "." + common::ToLowerAscii(name);
}

// Both names are checked before they become parts of a path. View "V1" of "Shop" gives
// shop/views/v1.json below data_dir_.
Result<std::string> ViewRegistry::PathOf(std::string_view db, std::string_view name) const {
  RETURN_IF_ERROR(ps::CheckName(db, ps::NameRole::kDatabase));
  RETURN_IF_ERROR(ps::CheckName(name, ps::NameRole::kTable));
  return ps::JoinUnder(data_dir_, {common::ToLowerAscii(db), kViewsDir,
                                   common::ToLowerAscii(name) + std::string(kViewFileSuffix)});
}

Status ViewRegistry::Save(const View& v) {
  ASSIGN_OR_RETURN(std::string path, PathOf(v.database, v.name));
  RETURN_IF_ERROR(platform::MakeDirs(platform::DirName(path), 0755));
  return platform::WriteFileAtomic(path, EncodeViewFile(v), 0644);
}

Status ViewRegistry::File(View v) {
  RETURN_IF_ERROR_WRAP(Save(v), "failed to store view " + v.name);
  // Taken before `v` is moved from. The shared copy is also made ahead of the lock, which then
  // covers just the map entry.
  const std::string key = Key(v.database, v.name);
  auto filed = std::make_shared<const View>(std::move(v));
  platform::WriterLock lock(mu_);
  views_[key] = std::move(filed);
  return Status::OK();
}

Status ViewRegistry::Remove(const View& v) {
  ASSIGN_OR_RETURN(std::string path, PathOf(v.database, v.name));
  // The view goes only with its file: one left behind would bring it back
  // at the next start.
  const std::string shown = common::ToLowerAscii(v.database) + "/" + std::string(kViewsDir) +
                            "/" + common::ToLowerAscii(v.name) + std::string(kViewFileSuffix);
  RETURN_IF_ERROR(platform::RemoveFile(path, shown));
  platform::WriterLock lock(mu_);
  views_.erase(Key(v.database, v.name));
  return Status::OK();
}

Status ViewRegistry::Create(View view, bool replace) {
  platform::MutexLock writer(write_mu_);
  // Looked up under write_mu_: otherwise two creations of one name could both find it free.
  Ptr old = Get(view.database, view.name);
  if (old != nullptr && !replace) {
    return Status(ErrorKind::kTableExists, fmt::format("Table '{}' already exists", view.name));
  }
  // Only the creation time is carried over; the other fields are those of the new view.
  if (old != nullptr) view.created = old->created;
  return File(std::move(view));
}

Status ViewRegistry::Alter(View view) {
  platform::MutexLock writer(write_mu_);
  Ptr old = Get(view.database, view.name);
  if (old == nullptr) {
    return Status(ErrorKind::kUnknownTable,
                  fmt::format("Table '{}.{}' doesn't exist", view.database, view.name));
  }
  view.created = old->created;
  return File(std::move(view));
}

Result<bool> ViewRegistry::Drop(std::string_view db, std::string_view name) {
  platform::MutexLock writer(write_mu_);
  Ptr old = Get(db, name);
  if (old == nullptr) return false;
  RETURN_IF_ERROR(Remove(*old));
  return true;
}

ViewRegistry::Ptr ViewRegistry::Get(std::string_view db, std::string_view name) const {
  platform::ReaderLock lock(mu_);
  auto it = views_.find(Key(db, name));
  return it == views_.end() ? nullptr : it->second;
}

std::vector<ViewRegistry::Ptr> ViewRegistry::List(std::string_view db) const {
  const std::string prefix = common::ToLowerAscii(db) + ".";
  platform::ReaderLock lock(mu_);
  std::vector<Ptr> out;
  // Keys with one prefix lie side by side in the sorted map, so the walk can stop at the first
  // that differs. The dot in the prefix keeps "shop2.v" out of the list for "shop".
  for (auto it = views_.lower_bound(prefix); it != views_.end() && it->first.starts_with(prefix);
       ++it) {
    out.push_back(it->second);
  }
  return out;
}

// `db_key` serves as the directory name as it stands and is compared with a lower-cased name
// below, so callers pass it in lower case.
void ViewRegistry::LoadDatabase(std::string_view db_key) {
  platform::MutexLock writer(write_mu_);
  const std::string dir = platform::JoinPath(platform::JoinPath(data_dir_, db_key), kViewsDir);
  if (!platform::Exists(dir)) return;
  Result<std::vector<std::string>> names = platform::ListDir(dir);
  if (!names.has_value()) {
    common::Log("Warning: views of database {} not loaded: {}", db_key, names.error().message());
    return;
  }
  for (const std::string& file : *names) {
    // Only <name>.json: the temporary files of an interrupted write are not views.
    if (file.size() <= kViewFileSuffix.size() || !file.ends_with(kViewFileSuffix)) continue;
    const std::string path = platform::JoinPath(dir, file);
    Result<std::string> text = platform::ReadFile(path);
    // A failed read and a failed decode end in the same result, so one warning covers both and the
    // loop goes on with the next file.
    Result<View> v = text.has_value() ? DecodeViewFile(*text) : Result<View>(Error(text.error()));
    if (!v.has_value()) {
      common::Log("Warning: view file {} skipped: {}", path, v.error().message());
      continue;
    }
    // The directory decides the database the view belongs to.
    if (common::ToLowerAscii(v->database) != db_key) v->database.assign(db_key);
    const std::string key = Key(v->database, v->name);
    // Locked per file, after the reading and decoding, so readers wait for one insertion and not
    // for the whole directory.
    platform::WriterLock lock(mu_);
    views_[key] = std::make_shared<const View>(std::move(*v));
  }
}

void ViewRegistry::ClearDatabase(std::string_view db_key) {
  platform::MutexLock writer(write_mu_);
  // The database's directory goes after this: a file left behind here is
  // removed with it, so the view is forgotten in any case.
  for (const Ptr& v : List(db_key)) {
    // List returned its own pointers, so erasing entries does not disturb the loop and `v` stays
    // valid. Remove erases the entry when the file is gone; after a failure it is erased here.
    if (Status st = Remove(*v); !st.ok()) {
      common::Log("Warning: file of view {}.{} not removed: {}", v->database, v->name,
                  st.message());
      platform::WriterLock lock(mu_);
      views_.erase(Key(v->database, v->name));
    }
  }
}

std::shared_ptr<ViewRegistry> DefaultViewRegistryShared() {
  // A local static is initialised once even when first calls race, so the data directory is read
  // from the configuration at that one moment.
  static const std::shared_ptr<ViewRegistry> registry =
      std::make_shared<ViewRegistry>(config::GetConfig().data_dir);
  return registry;
}

ViewRegistry& DefaultViewRegistry() { return *DefaultViewRegistryShared(); }

}  // namespace brenvik::views
