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
#include "platform/wall_clock.h"

namespace brenvik::events {

// When an event is due. Points in time are RFC 3339 texts at the local
// offset ("2030-01-01T10:00:00+01:00"); an absent one is nullopt.
struct Schedule {
  std::string type;           // "RECURRING" (EVERY) or "ONE TIME" (AT)
  int64_t interval = 0;       // RECURRING: the units between runs (> 0)
  std::string interval_unit;  // RECURRING: "DAY", "HOUR", ...; ONE TIME: empty
  std::optional<std::string> starts;  // RECURRING: STARTS (now when not given); ONE TIME: AT
  std::optional<std::string> ends;    // RECURRING: ENDS, or nullopt

  friend bool operator==(const Schedule&, const Schedule&) = default;
};

// One scheduled event as CREATE EVENT defines it. Events are stored,
// listed and shown; nothing runs them.
struct Event {
  std::string name;
  std::string database;
  std::string definition;  // the DO body as written
  Schedule schedule;
  std::string status;         // "ENABLED", "DISABLED" or "SLAVESIDE_DISABLED"
  std::string definer;        // "user@host"
  std::string security_type = "DEFINER";
  std::string start_time;     // RFC 3339: when the event was made
  std::optional<std::string> end_time, last_executed;  // never set while nothing runs events
  std::string created;        // RFC 3339 times
  std::string updated;
  std::string comment;
  std::string on_completion;  // "PRESERVE" or "NOT PRESERVE"
};

// The changes ALTER EVENT asks for; absent fields stay.
struct EventChange {
  std::optional<std::string> definition, status, comment, on_completion;
  std::optional<Schedule> schedule;
};

// `when` as an RFC 3339 text at the local offset (seconds and their fraction).
std::string LocalTimeText(platform::WallTime when);
// A local "YYYY-MM-DD HH:MM:SS" as an RFC 3339 text at the offset that
// applies then; nullopt when it is no such text.
std::optional<std::string> LocalTimeTextOf(std::string_view local);
// An RFC 3339 text as the local "YYYY-MM-DD HH:MM:SS" it names (the form
// SHOW EVENTS and SHOW CREATE EVENT give); empty for anything else.
std::string ShownTime(std::string_view rfc3339);

// Whether `schedule` can no longer come due at `now`: a ONE TIME event's
// AT, or a RECURRING event's ENDS, lies before it. Times count in whole
// seconds, so an event due at this very second is still to come.
bool ScheduleHasPassed(const Schedule& schedule, platform::WallTime now);

// The ON SCHEDULE clause that makes `schedule` again ("EVERY 2 HOUR STARTS
// '2030-01-01 10:00:00'", "AT '2035-01-01 00:00:00'").
std::string ScheduleClause(const Schedule& schedule);
// The statement that makes the event again, as SHOW CREATE EVENT gives it:
// "CREATE DEFINER=`u`@`h` EVENT `e` ON SCHEDULE ... ON COMPLETION [NOT]
// PRESERVE {ENABLE|DISABLE|DISABLE ON SLAVE} [COMMENT '...'] DO body".
std::string CreateStatementOf(const Event& event);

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
  // keeps its creation and start times, stamping the change time). kEventExists "Event 'e' already exists"
  // without `replace`; the write's error leaves everything as it was.
  common::Status Create(Event event, bool replace) EXCLUDES(write_mu_, mu_);
  // Applies the change and stamps the change time, `now` (the statement's
  // time, the wall clock by default). A new schedule that has passed by
  // `now` (ScheduleHasPassed) disables an event whose ON COMPLETION, after
  // the change, is PRESERVE; for one that is NOT PRESERVE it fails with
  // kEventInThePast (1589) and changes nothing. kEventNotFound "Unknown
  // event 'e'" or the write's error (the event stays as it was).
  common::Status Alter(std::string_view db, std::string_view name, const EventChange& change,
                       platform::WallTime now = platform::WallClockNow())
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

// kEventNotFound (1539) "Unknown event 'e'".
common::Status EventNotFound(std::string_view name);

// The process-wide registry over the configured data directory.
EventRegistry& DefaultEventRegistry();
std::shared_ptr<EventRegistry> DefaultEventRegistryShared();

}  // namespace brenvik::events
