/*
 * Keeps triggers in an ordered map and in files, and lets a table rename carry its triggers along.
 * Changes are serialised by `write_mu_` and touch the file before the map; lookups take `mu_`
 * shared and hand out shared pointers to const triggers. The keys of one database sit side by side
 * in the map, so List can pick them as a range, and ListForTable, MoveToTable and ClearDatabase
 * build on that.
 */
#include "routines/trigger_registry.h"

#include "common/ascii.h"
#include "common/logger.h"
#include "config/config.h"

namespace brenvik::routines {

using common::Error;
using common::ErrorKind;
using common::Status;
namespace ps = storage::persistence;

namespace {

ps::TriggerData ToRecord(const Trigger& t) {
  ps::TriggerData d;
  d.name = t.name;
  d.db_name = t.db_name;
  d.table_name = t.table_name;
  d.timing = static_cast<int64_t>(t.timing);
  d.event = static_cast<int64_t>(t.event);
  d.body = t.body;
  d.enabled = t.enabled;
  d.comment = t.comment;
  d.definer = t.definer;
  return d;
}

Trigger FromRecord(const ps::TriggerData& d) {
  Trigger t;
  t.name = d.name;
  t.db_name = d.db_name;
  t.table_name = d.table_name;
  // A number other than 1 reads as BEFORE, and `event` falls back to INSERT in the same way:
  // timing 0 with event 2 is a BEFORE DELETE trigger. ToRecord stores the enums' own numbers, so
  // the two must agree.
  t.timing = d.timing == 1 ? TriggerTiming::kAfter : TriggerTiming::kBefore;
  t.event = d.event == 1 ? TriggerEvent::kUpdate
            : d.event == 2 ? TriggerEvent::kDelete
                           : TriggerEvent::kInsert;
  t.body = d.body;
  t.enabled = d.enabled;
  t.comment = d.comment;
  t.definer = d.definer;
  return t;
}

}  // namespace

Status TriggerNotFound() { return Status(ErrorKind::kTriggerNotFound, "Trigger does not exist"); }

TriggerRegistry::TriggerRegistry(std::string data_dir) : files_(std::move(data_dir)) {}

// The table is no part of the key: triggers on two tables of one database still compete for a
// name, and a move to another table leaves the key as it is.
std::string TriggerRegistry::Key(std::string_view db, std::string_view name) {
  return common::ToLowerAscii(db) + "." + common::ToLowerAscii(name);
}

Status TriggerRegistry::Create(Trigger trigger, bool replace) {
  platform::MutexLock writer(write_mu_);
  const std::string key = Key(trigger.db_name, trigger.name);
  Ptr old;
  {
    platform::ReaderLock lock(mu_);
    auto it = triggers_.find(key);
    if (it != triggers_.end()) old = it->second;
  }
  if (old != nullptr && !replace) {
    return Status(ErrorKind::kTriggerExists, "Trigger already exists");
  }
  // The new file replaces the old one in one rename: a failed write leaves
  // the old trigger, in memory and on disk.
  RETURN_IF_ERROR_WRAP(
      files_.SaveTriggerData(common::ToLowerAscii(trigger.db_name), trigger.name, ToRecord(trigger)),
      "failed to store trigger " + trigger.name);
  auto filed = std::make_shared<const Trigger>(std::move(trigger));
  platform::WriterLock lock(mu_);
  triggers_[key] = std::move(filed);
  return Status::OK();
}

TriggerRegistry::Ptr TriggerRegistry::Get(std::string_view db, std::string_view name) const {
  const std::string key = Key(db, name);
  platform::ReaderLock lock(mu_);
  auto it = triggers_.find(key);
  return it == triggers_.end() ? nullptr : it->second;
}

std::vector<TriggerRegistry::Ptr> TriggerRegistry::List(std::string_view db) const {
  const std::string prefix = common::ToLowerAscii(db) + ".";
  platform::ReaderLock lock(mu_);
  std::vector<Ptr> out;
  // For `Shop` the walk starts at the first key not below "shop." and ends at the first without
  // that prefix; `shop2.a` stays out because of the dot.
  for (auto it = triggers_.lower_bound(prefix); it != triggers_.end() && it->first.starts_with(prefix);
       ++it) {
    out.push_back(it->second);
  }
  return out;
}

std::vector<TriggerRegistry::Ptr> TriggerRegistry::ListAll() const {
  platform::ReaderLock lock(mu_);
  std::vector<Ptr> out;
  for (const auto& [key, t] : triggers_) out.push_back(t);
  return out;
}

// Takes `mu_` itself, so the caller must not hold it. The caller's pointer has to keep `t` alive,
// as the erase may release the map's share.
Status TriggerRegistry::DropLocked(const Trigger& t) {
  // The trigger goes only with its file: one left behind would bring it
  // back at the next start.
  RETURN_IF_ERROR(files_.DeleteTriggerData(common::ToLowerAscii(t.db_name), t.name));
  platform::WriterLock lock(mu_);
  triggers_.erase(Key(t.db_name, t.name));
  return Status::OK();
}

common::Result<bool> TriggerRegistry::Drop(std::string_view db, std::string_view name) {
  platform::MutexLock writer(write_mu_);
  Ptr t = Get(db, name);
  if (t == nullptr) return false;
  RETURN_IF_ERROR(DropLocked(*t));
  return true;
}

std::vector<TriggerRegistry::Ptr> TriggerRegistry::ListForTable(std::string_view db,
                                                                std::string_view table) const {
  const std::string lower_table = common::ToLowerAscii(table);
  std::vector<Ptr> out;
  for (const Ptr& t : List(db)) {
    if (common::ToLowerAscii(t->table_name) == lower_table) out.push_back(t);
  }
  return out;
}

common::Result<std::vector<TriggerRegistry::Ptr>> TriggerRegistry::MoveToTable(
    std::string_view db, std::string_view table, std::string_view new_table) {
  platform::MutexLock writer(write_mu_);
  std::vector<Ptr> moved;
  // The list is taken once up front, so swapping map entries in the loop does not disturb it.
  for (const Ptr& t : ListForTable(db, table)) {
    Trigger renamed = *t;
    renamed.table_name.assign(new_table);
    // File first: if the write fails, the map still has `t` on its old table, and only the
    // triggers in `moved` were changed before it.
    Status saved =
        files_.SaveTriggerData(common::ToLowerAscii(t->db_name), t->name, ToRecord(renamed));
    if (!saved.ok()) {
      // Put back the ones moved already, so every trigger stays on the
      // table's old name with the table.
      for (const Ptr& done : moved) {
        Trigger back = *done;
        back.table_name.assign(table);
        if (Status undone = files_.SaveTriggerData(common::ToLowerAscii(back.db_name), back.name,
                                                   ToRecord(back));
            !undone.ok()) {
          common::Log("Warning: trigger {}.{} not moved back to table {}: {}", back.db_name,
                      back.name, table, undone.message());
          // A failed undo leaves that entry on the new table, and the loop goes on to the others.
          continue;
        }
        platform::WriterLock lock(mu_);
        triggers_[Key(back.db_name, back.name)] = std::make_shared<const Trigger>(std::move(back));
      }
      return Error(saved.Wrap("failed to store trigger " + t->name));
    }
    auto filed = std::make_shared<const Trigger>(std::move(renamed));
    {
      // Scoped so that `mu_` is released before the next file write; readers can therefore see a
      // move half done, with some triggers on each table.
      platform::WriterLock lock(mu_);
      triggers_[Key(t->db_name, t->name)] = filed;
    }
    moved.push_back(std::move(filed));
  }
  return moved;
}

void TriggerRegistry::LoadDatabase(std::string_view db_key) {
  platform::MutexLock writer(write_mu_);
  common::Result<std::vector<ps::TriggerData>> records = files_.LoadAllTriggers(db_key);
  if (!records.has_value()) {
    common::Log("Warning: triggers of database {} not loaded: {}", db_key,
                records.error().message());
    return;
  }
  platform::WriterLock lock(mu_);
  for (const ps::TriggerData& d : *records) {
    Trigger t = FromRecord(d);
    // A record naming `old` in directory `shop` is put under `shop`; one naming `Shop` keeps its
    // letter case. `db_key` must be lower-cased for this comparison.
    if (common::ToLowerAscii(t.db_name) != db_key) t.db_name.assign(db_key);
    std::string key = Key(t.db_name, t.name);
    triggers_[key] = std::make_shared<const Trigger>(std::move(t));
  }
}

void TriggerRegistry::ClearDatabase(std::string_view db_key) {
  platform::MutexLock writer(write_mu_);
  // The database's directory goes after this: a file left behind here is
  // removed with it, so the trigger is forgotten in any case.
  for (const Ptr& t : List(db_key)) {
    if (Status st = DropLocked(*t); !st.ok()) {
      common::Log("Warning: file of trigger {}.{} not removed: {}", t->db_name, t->name,
                  st.message());
      // DropLocked returned before its erase and without taking `mu_`, so the entry is removed
      // here.
      platform::WriterLock lock(mu_);
      triggers_.erase(Key(t->db_name, t->name));
    }
  }
}

std::shared_ptr<TriggerRegistry> DefaultTriggerRegistryShared() {
  // The static keeps a share, so references from DefaultTriggerRegistry stay valid until static
  // destruction at exit.
  static const std::shared_ptr<TriggerRegistry> registry =
      std::make_shared<TriggerRegistry>(config::GetConfig().data_dir);
  return registry;
}

TriggerRegistry& DefaultTriggerRegistry() { return *DefaultTriggerRegistryShared(); }

}  // namespace brenvik::routines
