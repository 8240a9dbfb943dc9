/*
 * Keeps stored routines both in memory and on disk, tied together by a key of database, kind and
 * name. Create, Drop and Alter hold `write_mu_` for their whole length, look the entry up under a
 * shared `mu_`, do the file work with `mu_` free, and take it exclusively at the end to update the
 * map. Loading a database fills the map from its files; clearing one forgets the entries first and
 * deletes the files after.
 */
#include "routines/routine_registry.h"

#include <fmt/format.h>

#include "common/ascii.h"
#include "common/logger.h"
#include "config/config.h"

namespace brenvik::routines {

using common::ErrorKind;
using common::Status;
namespace ps = storage::persistence;

namespace {

// Kind and parameter modes are stored as the enums' own numbers, and FromRecord gives 1 and 2 a
// fixed meaning, so renumbering RoutineKind or ParamMode would change what existing files say.
ps::StoredFunctionData ToRecord(const StoredRoutine& r) {
  ps::StoredFunctionData d;
  d.name = r.name;
  d.db_name = r.db_name;
  d.type = static_cast<int64_t>(r.kind);
  for (const RoutineParam& p : r.params) {
    d.params.push_back({p.name, static_cast<int64_t>(p.mode), p.data_type});
  }
  d.return_type = r.return_type;
  d.body = r.body;
  d.deterministic = r.deterministic;
  d.sql_data_access = r.sql_data_access;
  d.comment = r.comment;
  d.definer = r.definer;
  return d;
}

StoredRoutine FromRecord(const ps::StoredFunctionData& d) {
  StoredRoutine r;
  r.name = d.name;
  r.db_name = d.db_name;
  // A number other than 1 or 2 falls through to a procedure: a record with type 7 still loads, as
  // kProcedure.
  r.kind = d.type == 1 ? RoutineKind::kFunction
           : d.type == 2 ? RoutineKind::kUdf
                         : RoutineKind::kProcedure;
  for (const ps::StoredFunctionParam& p : d.params) {
    ParamMode mode = p.type == 1 ? ParamMode::kOut : p.type == 2 ? ParamMode::kInOut : ParamMode::kIn;
    r.params.push_back({p.name, mode, p.data_type});
  }
  r.return_type = d.return_type;
  r.body = d.body;
  r.deterministic = d.deterministic;
  r.sql_data_access = d.sql_data_access;
  r.comment = d.comment;
  r.definer = d.definer;
  return r;
}

}  // namespace

Status RoutineNotFound(RoutineKind kind, std::string_view db, std::string_view name) {
  return Status(ErrorKind::kUnknownFunction,
                fmt::format("{} {}.{} does not exist", KindWord(kind), db, name));
}

RoutineRegistry::RoutineRegistry(std::string data_dir) : files_(std::move(data_dir)) {}

// Letter case is folded in the database and the name. `Shop` and `AddTax` give "shop.", the kind's
// word, then ".addtax", so `SHOP` and `addtax` of the same kind reach the same entry.
std::string RoutineRegistry::Key(std::string_view db, RoutineKind kind, std::string_view name) {
  return common::ToLowerAscii(db) + "." + std::string(ps::RoutineKindWord(static_cast<int64_t>(kind))) +
         "." + common::ToLowerAscii(name);
}

Status RoutineRegistry::Save(const StoredRoutine& r) {
  return files_.SaveFunctionData(common::ToLowerAscii(r.db_name), r.name, ToRecord(r));
}

Status RoutineRegistry::Create(StoredRoutine routine, bool replace) {
  // Held from the check to the swap, so two calls for one name cannot both find it free.
  platform::MutexLock writer(write_mu_);
  const std::string key = Key(routine.db_name, routine.kind, routine.name);
  {
    platform::ReaderLock lock(mu_);
    if (!replace && routines_.contains(key)) {
      return Status(ErrorKind::kRoutineExists,
                    fmt::format("{} {} already exists", KindWord(routine.kind), routine.name));
    }
  }
  // A failed write returns here, before the map is touched. `routine` is moved from just below, so
  // its name cannot be read after this step.
  RETURN_IF_ERROR_WRAP(Save(routine), fmt::format("failed to store {} {}", KindWord(routine.kind),
                                                  routine.name));
  auto filed = std::make_shared<const StoredRoutine>(std::move(routine));
  platform::WriterLock lock(mu_);
  routines_[key] = std::move(filed);
  return Status::OK();
}

RoutineRegistry::Ptr RoutineRegistry::Get(std::string_view db, std::string_view name,
                                          RoutineKind kind) const {
  const std::string key = Key(db, kind, name);
  platform::ReaderLock lock(mu_);
  auto it = routines_.find(key);
  return it == routines_.end() ? nullptr : it->second;
}

std::vector<RoutineRegistry::Ptr> RoutineRegistry::List() const {
  platform::ReaderLock lock(mu_);
  std::vector<Ptr> out;
  out.reserve(routines_.size());
  for (const auto& [key, r] : routines_) out.push_back(r);
  return out;
}

common::Result<bool> RoutineRegistry::Drop(std::string_view db, std::string_view name,
                                           RoutineKind kind) {
  platform::MutexLock writer(write_mu_);
  const std::string key = Key(db, kind, name);
  Ptr old;
  {
    platform::ReaderLock lock(mu_);
    auto it = routines_.find(key);
    if (it == routines_.end()) return false;
    // The stored names, not the caller's spelling, locate the file below; the pointer keeps them
    // alive once the read lock is gone.
    old = it->second;
  }
  // The routine goes only with its file: one left behind would bring it
  // back at the next start.
  RETURN_IF_ERROR(files_.DeleteFunctionData(common::ToLowerAscii(old->db_name), old->name,
                                            static_cast<int64_t>(kind)));
  platform::WriterLock lock(mu_);
  routines_.erase(key);
  return true;
}

Status RoutineRegistry::Alter(std::string_view db, std::string_view name, RoutineKind kind,
                              std::optional<std::string_view> comment,
                              std::string_view sql_data_access) {
  platform::MutexLock writer(write_mu_);
  const std::string key = Key(db, kind, name);
  Ptr old;
  {
    platform::ReaderLock lock(mu_);
    auto it = routines_.find(key);
    if (it != routines_.end()) old = it->second;
  }
  if (old == nullptr) return RoutineNotFound(kind, db, name);
  // Filed routines are const and readers may hold this one, so the change is made on a copy and
  // the pointer swapped.
  StoredRoutine changed = *old;
  if (comment.has_value()) changed.comment.assign(*comment);
  if (!sql_data_access.empty()) changed.sql_data_access.assign(sql_data_access);
  RETURN_IF_ERROR(Save(changed));
  auto filed = std::make_shared<const StoredRoutine>(std::move(changed));
  platform::WriterLock lock(mu_);
  routines_[key] = std::move(filed);
  return Status::OK();
}

void RoutineRegistry::LoadDatabase(std::string_view db_key) {
  platform::MutexLock writer(write_mu_);
  common::Result<std::vector<ps::StoredFunctionData>> records = files_.LoadAllFunctions(db_key);
  // A failed read is only logged, and entries filed earlier stay as they were.
  if (!records.has_value()) {
    common::Log("Warning: routines of database {} not loaded: {}", db_key,
                records.error().message());
    return;
  }
  platform::WriterLock lock(mu_);
  for (const ps::StoredFunctionData& d : *records) {
    StoredRoutine r = FromRecord(d);
    // The directory decides the database the routine belongs to.
    if (common::ToLowerAscii(r.db_name) != db_key) r.db_name.assign(db_key);
    // Built before the move, which may empty `r`'s strings. Of two records with the same key, the
    // later one stays filed.
    std::string key = Key(r.db_name, r.kind, r.name);
    routines_[key] = std::make_shared<const StoredRoutine>(std::move(r));
  }
}

void RoutineRegistry::ClearDatabase(std::string_view db_key) {
  platform::MutexLock writer(write_mu_);
  // `db_key` is used as it comes, so it has to be lower-cased already. The dot keeps `shop` from
  // matching keys of `shop2`.
  const std::string prefix = std::string(db_key) + ".";
  // Keeps the erased routines alive, so their names are at hand for deleting files after `mu_` is
  // released.
  std::vector<Ptr> gone;
  {
    platform::WriterLock lock(mu_);
    for (auto it = routines_.lower_bound(prefix);
         it != routines_.end() && it->first.starts_with(prefix);) {
      gone.push_back(it->second);
      it = routines_.erase(it);
    }
  }
  // The database's directory is usually gone already; whatever is left of
  // these files must not come back at the next start.
  for (const Ptr& r : gone) {
    (void)files_.DeleteFunctionData(db_key, r->name, static_cast<int64_t>(r->kind));
  }
}

std::shared_ptr<RoutineRegistry> DefaultRoutineRegistryShared() {
  // A local static is built once even when first calls race. `data_dir` is read just then, so a
  // later change to it has no effect here.
  static const std::shared_ptr<RoutineRegistry> registry =
      std::make_shared<RoutineRegistry>(config::GetConfig().data_dir);
  return registry;
}

RoutineRegistry& DefaultRoutineRegistry() { return *DefaultRoutineRegistryShared(); }

}  // namespace brenvik::routines
