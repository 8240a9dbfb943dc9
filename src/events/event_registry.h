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

namespace brenvik::events {

// One scheduled event as CREATE EVENT defines it. Events are stored,
// listed and shown; nothing runs them.
struct Event {
  std::string name;
  std::string database;
  std::string definition;  // the DO body as written
  std::string schedule;    // the ON SCHEDULE clause as written ("EVERY 1 DAY")
  std::string status;      // "ENABLED", "DISABLED" or "SLAVESIDE_DISABLED"
  std::string definer;     // "user@host"
  std::string created;     // RFC 3339 times
  std::string updated;
  std::string comment;
  std::string on_completion;  // "PRESERVE" or "NOT PRESERVE"
};

// The changes ALTER EVENT asks for; absent fields stay.
struct EventChange {
  std::optional<std::string> definition, schedule, status, comment, on_completion;
};

// Every event of every database, each in a JSON file below the data
// directory (<data_dir>/<db>/events/<name>.json, lower-cased; format in
// docs/formats/events.md). Names are unique per database, letter case
// ignored. An event is filed only once its file is written (temporary
// file, sync, rename), and readers get immutable copies.
//
// Thread-safe: `write_mu_` serialises changes with their file work, `mu_`
// guards the map (exclusive only to swap an entry).
class EventRegistry final : public metadata::StoredObjectHooks {
 public:
  using Ptr = std::shared_ptr<const Event>;

  explicit EventRegistry(std::string data_dir);

  // Files a new event (or, with `replace`, replaces one of that name and
  // keeps its creation time). kEventExists "Event 'e' already exists"
  // without `replace`; the write's error leaves everything as it was.
  common::Status Create(Event event, bool replace) EXCLUDES(write_mu_, mu_);
  // kEventNotFound "Unknown event 'e'" or the write's error.
  common::Status Alter(std::string_view db, std::string_view name, const EventChange& change)
      EXCLUDES(write_mu_, mu_);
  // Removes the file, then the event; false when there is none. Fails with
  // kCantDeleteFile when the file cannot be removed: the event stays, in
  // memory and on disk.
  common::Result<bool> Drop(std::string_view db, std::string_view name) EXCLUDES(write_mu_, mu_);

  Ptr Get(std::string_view db, std::string_view name) const EXCLUDES(mu_);
  // The database's events, by lower-cased name.
  std::vector<Ptr> List(std::string_view db) const EXCLUDES(mu_);

  void LoadDatabase(std::string_view db_key) override EXCLUDES(write_mu_, mu_);
  void ClearDatabase(std::string_view db_key) override EXCLUDES(write_mu_, mu_);

 private:
  static std::string Key(std::string_view db, std::string_view name);
  common::Result<std::string> PathOf(std::string_view db, std::string_view name) const;
  common::Status Save(const Event& e) REQUIRES(write_mu_);
  common::Status Remove(const Event& e) REQUIRES(write_mu_) EXCLUDES(mu_);

  const std::string data_dir_;
  platform::Mutex write_mu_;
  mutable platform::SharedMutex mu_;
  std::map<std::string, Ptr> events_ GUARDED_BY(mu_);
};

// The CREATE EVENT statement that makes the event again, as SHOW CREATE
// EVENT shows it and a dump writes it: "CREATE DEFINER=`u`@`h` EVENT `e` ON
// SCHEDULE <schedule> ON COMPLETION [NOT] PRESERVE ENABLE [COMMENT '...']
// DO <body>".
std::string CreateStatementOf(const Event& event);

// kEventNotFound (1539) "Unknown event 'e'".
common::Status EventNotFound(std::string_view name);

// The process-wide registry over the configured data directory.
EventRegistry& DefaultEventRegistry();
std::shared_ptr<EventRegistry> DefaultEventRegistryShared();

}  // namespace brenvik::events
