/*
 * Keeps the events of the databases in a map in memory and in one JSON file each, under the data
 * directory in <database>/events/<name>.json. Changes hold write_mu_ from the first lookup to the
 * end and take mu_ only to update the map, so readers do not wait for file access. Create, Alter
 * and Drop touch the file first and the map after it succeeded. Readers receive shared pointers to
 * constant events: a change files a new object and leaves the old one to those who still hold it.
 * The free functions convert times between local and RFC 3339 form and write schedules and events
 * back as SQL.
 */
#include "events/event_registry.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>

#include "auth/time_text.h"
#include "common/ascii.h"
#include "common/logger.h"
#include "config/config.h"
#include "platform/fs.h"
#include "storage/persistence/file_names.h"

namespace brenvik::events {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;
using Json = nlohmann::ordered_json;
namespace ps = storage::persistence;

namespace {

constexpr std::string_view kEventsDir = "events";
constexpr std::string_view kSuffix = ".json";

// An absent time is written as null and not as an empty text; FromJson reads null back as no
// value.
Json TimeOrNull(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }

// The member names are the file format and must match those in FromJson. ordered_json keeps them
// in the order of assignment.
std::string ToJson(const Event& e) {
  Json schedule;
  schedule["Type"] = e.schedule.type;
  schedule["Interval"] = e.schedule.interval;
  schedule["IntervalUnit"] = e.schedule.interval_unit;
  schedule["Starts"] = TimeOrNull(e.schedule.starts);
  schedule["Ends"] = TimeOrNull(e.schedule.ends);
  Json j;
  j["Name"] = e.name;
  j["Database"] = e.database;
  j["Definition"] = e.definition;
  j["Schedule"] = std::move(schedule);
  j["Status"] = e.status;
  j["Definer"] = e.definer;
  j["SecurityType"] = e.security_type;
  j["StartTime"] = e.start_time;
  j["EndTime"] = TimeOrNull(e.end_time);
  j["LastExecuted"] = TimeOrNull(e.last_executed);
  j["CreateTime"] = e.created;
  j["UpdateTime"] = e.updated;
  j["Comment"] = e.comment;
  j["OnCompletion"] = e.on_completion;
  // <, > and & only occur inside strings: written as escapes, so the file
  // can be shown in markup as it is.
  std::string out;
  for (char c : j.dump(2)) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

// The words of a schedule clause: quoted texts kept whole (with their
// quotes), everything else split at blanks.
std::vector<std::string> ClauseWords(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') {
      ++i;
      continue;
    }
    const size_t start = i;
    // A quoted text ends at the next quote of the same kind that no backslash precedes. Blanks
    // inside stay, so a date and time in quotes is one word.
    if (text[i] == '\'' || text[i] == '"') {
      const char q = text[i++];
      while (i < text.size() && text[i] != q) i += text[i] == '\\' ? 2 : 1;
      // Steps over the closing quote. The bound is needed when the quote is never closed, or when
      // a final backslash has moved i past the end; the word then takes the rest of the text.
      i = std::min(i + 1, text.size());
    } else {
      while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' &&
             text[i] != '\r') {
        ++i;
      }
    }
    out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// A quoted 'YYYY-MM-DD[ HH:MM:SS]' word as an RFC 3339 text.
std::optional<std::string> QuotedTime(std::string_view word) {
  // The length test keeps a single quote character from passing as both the opening and the
  // closing one.
  if (word.size() < 2 || (word.front() != '\'' && word.front() != '"') ||
      word.back() != word.front()) {
    return std::nullopt;
  }
  std::string local(word.substr(1, word.size() - 2));
  // Ten characters are a date without a time, which means midnight. Any other length is left to
  // LocalTimeTextOf, which refuses what is not 19 characters long.
  if (local.size() == 10) local += " 00:00:00";
  return LocalTimeTextOf(local);
}

// The schedule of an event file that kept the clause as written (files of
// earlier builds): literal counts and times are read; what is no literal
// (an expression) reads as the event's creation time, a count that is no
// number as 1.
Schedule LegacySchedule(std::string_view clause, const std::string& created, bool* exact) {
  *exact = true;
  std::vector<std::string> words = ClauseWords(clause);
  Schedule out;
  size_t i = 0;
  // Reads the word at a position as a time. When the word is missing or no quoted time, the
  // creation time stands in and exact is cleared, which makes FromJson log how the clause was
  // understood.
  auto time_at = [&](size_t at) -> std::optional<std::string> {
    if (at < words.size()) {
      if (std::optional<std::string> t = QuotedTime(words[at])) return t;
    }
    *exact = false;
    return created;
  };
  if (!words.empty() && common::EqualsIgnoreCase(words[0], "AT")) {
    out.type = "ONE TIME";
    out.starts = time_at(1);
    // More words than AT and one time mean an expression, such as a time plus an interval. The
    // leading time is kept, the rest is dropped, and the result counts as inexact.
    if (words.size() != 2) *exact = false;
    return out;
  }
  out.type = "RECURRING";
  out.interval = 1;
  if (words.size() >= 3 && common::EqualsIgnoreCase(words[0], "EVERY")) {
    std::string count = words[1];
    if (count.size() >= 2 && count.front() == '\'' && count.back() == '\'') {
      count = count.substr(1, count.size() - 2);
    }
    int64_t n = 0;
    // The whole word has to be a positive number. For '1:30' from_chars stops at the colon, so end
    // falls short, the interval stays 1 and the result is inexact.
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    if (ec == std::errc() && end == count.data() + count.size() && n > 0) {
      out.interval = n;
    } else {
      *exact = false;
    }
    out.interval_unit = common::ToUpperAscii(words[2]);
    i = 3;
  } else {
    out.interval_unit = "DAY";
    *exact = false;
    // Without a readable EVERY part the remaining words are not looked at, and the schedule
    // becomes one of every 1 DAY from the creation time.
    i = words.size();
  }
  // A clause without STARTS begins at the creation time. That is no loss of information, so exact
  // is left alone.
  out.starts = created;
  while (i < words.size()) {
    if (common::EqualsIgnoreCase(words[i], "STARTS")) {
      out.starts = time_at(i + 1);
    } else if (common::EqualsIgnoreCase(words[i], "ENDS")) {
      out.ends = time_at(i + 1);
    } else {
      *exact = false;
      // Unknown words are passed one at a time. After STARTS NOW() + INTERVAL 1 DAY the keyword
      // and NOW() are consumed as a pair, then the other four words are skipped here until ENDS or
      // the end.
      ++i;
      continue;
    }
    i += 2;
  }
  return out;
}

// Reads an event file, with the schedule either as an object or as the older clause text. With
// exceptions off, malformed JSON gives a discarded value, which is no object and so ends in the
// same error as a wrong top-level type.
Result<Event> FromJson(std::string_view text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return Error(ErrorKind::kCorruption, "not a JSON object");
  Event e;
  auto field = [](const Json& o, const char* key, std::string* out) -> bool {
    auto it = o.find(key);
    if (it == o.end()) return true;  // absent: empty
    if (!it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  auto time = [](const Json& o, const char* key, std::optional<std::string>* out) -> bool {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;  // absent: none
    if (!it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  // Only the name is required. Other fields may be absent and stay empty, but one of the wrong
  // type makes the whole file corrupt.
  if (!field(j, "Name", &e.name) || !field(j, "Database", &e.database) ||
      !field(j, "Definition", &e.definition) || !field(j, "Status", &e.status) ||
      !field(j, "Definer", &e.definer) || !field(j, "SecurityType", &e.security_type) ||
      !field(j, "StartTime", &e.start_time) || !time(j, "EndTime", &e.end_time) ||
      !time(j, "LastExecuted", &e.last_executed) || !field(j, "CreateTime", &e.created) ||
      !field(j, "UpdateTime", &e.updated) || !field(j, "Comment", &e.comment) ||
      !field(j, "OnCompletion", &e.on_completion) || e.name.empty()) {
    return Error(ErrorKind::kCorruption, "an event field is missing or not a text");
  }
  if (e.security_type.empty()) e.security_type = "DEFINER";
  // Files without a start time take the creation time, so this has to follow the reading of
  // CreateTime.
  if (e.start_time.empty()) e.start_time = e.created;
  auto schedule = j.find("Schedule");
  if (schedule != j.end() && schedule->is_string()) {
    bool exact = true;
    e.schedule = LegacySchedule(schedule->get<std::string>(), e.created, &exact);
    if (!exact) {
      common::Log("Warning: the schedule '{}' of event {}.{} is read as '{}'",
                  schedule->get<std::string>(), e.database, e.name, ScheduleClause(e.schedule));
    }
  } else if (schedule != j.end() && schedule->is_object()) {
    // The interval must be a JSON integer, so 2.5 or "2" is refused. The type is tested before get
    // is called further down; without the member, the initial value in Schedule stays.
    auto interval = schedule->find("Interval");
    if (!field(*schedule, "Type", &e.schedule.type) ||
        !field(*schedule, "IntervalUnit", &e.schedule.interval_unit) ||
        !time(*schedule, "Starts", &e.schedule.starts) ||
        !time(*schedule, "Ends", &e.schedule.ends) ||
        (interval != schedule->end() && !interval->is_number_integer())) {
      return Error(ErrorKind::kCorruption, "a schedule field is missing or of the wrong kind");
    }
    if (interval != schedule->end()) e.schedule.interval = interval->get<int64_t>();
  } else if (schedule != j.end()) {
    return Error(ErrorKind::kCorruption, "the schedule is neither an object nor a text");
  }
  return e;
}

// Writes an SQL string literal. Quotes and backslashes are doubled, so it's becomes 'it''s'.
std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  return out + "'";
}

// Writes an SQL identifier. Only the backquote needs doubling; a backslash stays single here,
// unlike in Quoted.
std::string BackQuoted(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += c;
    out += c;
  }
  return out + "`";
}

}  // namespace

// Fractions of a second are cut off by rounding down before formatting.
std::string LocalTimeText(platform::WallTime when) {
  return auth::FormatLocalTime(std::chrono::floor<std::chrono::seconds>(when));
}

// Takes a local date and time of exactly 19 characters with a blank between the two, and returns
// it with the offset attached. Other shapes, and values ParseTime refuses, give nullopt.
std::optional<std::string> LocalTimeTextOf(std::string_view local) {
  if (local.size() != 19 || local[10] != ' ') return std::nullopt;
  // Read as if at UTC, then moved by the offset that applies at that local time.
  std::string utc(local);
  utc[10] = 'T';
  std::optional<platform::WallTime> naive = auth::ParseTime(utc + "Z");
  if (!naive) return std::nullopt;
  // The offset is looked up twice because it depends on the instant, which is not known yet. The
  // inner lookup gives a first estimate and the outer one uses the instant found with it, which
  // matters near a clock change. At +02:00, 12:00 is first read as 12:00 UTC, moved to 10:00 UTC,
  // and written as 12:00 with +02:00.
  const std::chrono::seconds offset =
      platform::LocalUtcOffset(*naive - platform::LocalUtcOffset(*naive));
  return auth::FormatTime(*naive - offset, offset);
}

// Shows a stored time in the zone of this host, whatever offset the text carries: 10:00 UTC
// appears as 12:00:00 on a host at +02:00. A text that is no time gives an empty string.
std::string ShownTime(std::string_view rfc3339) {
  std::optional<platform::WallTime> when = auth::ParseTime(rfc3339);
  if (!when) return "";
  std::string local = auth::FormatTime(std::chrono::floor<std::chrono::seconds>(*when),
                                       platform::LocalUtcOffset(*when));
  // The first 19 characters are the date and time; the cut drops the offset, and the T between
  // them then becomes a blank.
  local.resize(19);
  local[10] = ' ';
  return local;
}

// A one-time event is over after its start, a recurring one after its end; with no such time, or
// an unreadable one, it has not passed. Both sides are cut to whole seconds, so a time within the
// current second does not count as past.
bool ScheduleHasPassed(const Schedule& schedule, platform::WallTime now) {
  const std::optional<std::string>& last =
      schedule.type == "ONE TIME" ? schedule.starts : schedule.ends;
  if (!last.has_value()) return false;
  std::optional<platform::WallTime> when = auth::ParseTime(*last);
  return when.has_value() && std::chrono::floor<std::chrono::seconds>(*when) <
                                 std::chrono::floor<std::chrono::seconds>(now);
}

// Writes the schedule as SQL with times in local form, for example EVERY 2 HOUR followed by STARTS
// and ENDS where those are set.
std::string ScheduleClause(const Schedule& schedule) {
  if (schedule.type == "ONE TIME") {
    return "AT " + Quoted(schedule.starts ? ShownTime(*schedule.starts) : "");
  }
  std::string out = fmt::format("EVERY {} {}", schedule.interval, schedule.interval_unit);
  if (schedule.starts) out += " STARTS " + Quoted(ShownTime(*schedule.starts));
  if (schedule.ends) out += " ENDS " + Quoted(ShownTime(*schedule.ends));
  return out;
}

std::string CreateStatementOf(const Event& e) {
  std::string out = "CREATE ";
  // The last @ separates user and host, so a user name may contain one: a@b@host gives
  // `a@b`@`host`. A definer without @ is left out of the statement.
  if (const size_t at = e.definer.rfind('@'); at != std::string::npos) {
    out += "DEFINER=" + BackQuoted(e.definer.substr(0, at)) + "@" +
           BackQuoted(e.definer.substr(at + 1)) + " ";
  }
  out += "EVENT " + BackQuoted(e.name) + " ON SCHEDULE " + ScheduleClause(e.schedule);
  out += e.on_completion == "PRESERVE" ? " ON COMPLETION PRESERVE" : " ON COMPLETION NOT PRESERVE";
  // Any status other than the two disabled ones is written as ENABLE, just as any completion value
  // but PRESERVE is written as NOT PRESERVE.
  out += e.status == "DISABLED"             ? " DISABLE"
         : e.status == "SLAVESIDE_DISABLED" ? " DISABLE ON SLAVE"
                                            : " ENABLE";
  if (!e.comment.empty()) out += " COMMENT " + Quoted(e.comment);
  return out + " DO " + e.definition;
}

Status EventNotFound(std::string_view name) {
  return Status(ErrorKind::kEventNotFound, fmt::format("Unknown event '{}'", name));
}

EventRegistry::EventRegistry(std::string data_dir) : data_dir_(std::move(data_dir)) {}

// Both names are lowered, so lookups ignore ASCII case. The dot after the database name is what
// List relies on for its prefix search.
std::string EventRegistry::Key(std::string_view db, std::string_view name) {
  return common::ToLowerAscii(db) + "." + common::ToLowerAscii(name);
}

// Both names are checked before they become parts of a path. They are lowered as in Key, so
// spellings that differ only in case share one file.
Result<std::string> EventRegistry::PathOf(std::string_view db, std::string_view name) const {
  RETURN_IF_ERROR(ps::CheckName(db, ps::NameRole::kDatabase));
  RETURN_IF_ERROR(ps::CheckName(name, ps::NameRole::kTrigger));
  return ps::JoinUnder(data_dir_, {common::ToLowerAscii(db), kEventsDir,
                                   common::ToLowerAscii(name) + std::string(kSuffix)});
}

// Writes the file only; the caller holds write_mu_ and updates events_ once this has succeeded.
// The directory is created on the way, since a database may have no events yet.
Status EventRegistry::Save(const Event& e) {
  ASSIGN_OR_RETURN(std::string path, PathOf(e.database, e.name));
  RETURN_IF_ERROR(platform::MakeDirs(platform::DirName(path), 0755));
  return platform::WriteFileAtomic(path, ToJson(e), 0644);
}

// The caller must hold write_mu_ but not mu_, which is locked here. It must also keep its own
// pointer to the event, because the erase may release the map's reference to e.
Status EventRegistry::Remove(const Event& e) {
  ASSIGN_OR_RETURN(std::string path, PathOf(e.database, e.name));
  // The event goes only with its file: one left behind would bring it back
  // at the next start.
  const std::string shown = common::ToLowerAscii(e.database) + "/" + std::string(kEventsDir) +
                            "/" + common::ToLowerAscii(e.name) + std::string(kSuffix);
  RETURN_IF_ERROR(platform::RemoveFile(path, shown));
  platform::WriterLock lock(mu_);
  events_.erase(Key(e.database, e.name));
  return Status::OK();
}

Status EventRegistry::Create(Event event, bool replace) {
  // Held across lookup, save and insertion; otherwise two calls could both find the name free and
  // the second would overwrite the first.
  platform::MutexLock writer(write_mu_);
  Ptr old = Get(event.database, event.name);
  if (old != nullptr && !replace) {
    return Status(ErrorKind::kEventExists, fmt::format("Event '{}' already exists", event.name));
  }
  // A replaced event keeps its creation and start time and gets a new update time.
  if (old != nullptr) {
    event.created = old->created;
    event.start_time = old->start_time;
    event.updated = LocalTimeText(platform::WallClockNow());
  }
  RETURN_IF_ERROR_WRAP(Save(event), "failed to store event " + event.name);
  // The key has to be built before the event is moved from.
  const std::string key = Key(event.database, event.name);
  auto filed = std::make_shared<const Event>(std::move(event));
  platform::WriterLock lock(mu_);
  events_[key] = std::move(filed);
  return Status::OK();
}

Status EventRegistry::Alter(std::string_view db, std::string_view name, const EventChange& c,
                            platform::WallTime now) {
  platform::MutexLock writer(write_mu_);
  Ptr old = Get(db, name);
  if (old == nullptr) return EventNotFound(name);
  // Works on a copy, since filed events are constant and may be in use by readers. If a check or
  // the save fails, the copy is dropped and nothing has changed.
  Event e = *old;
  if (c.definition) e.definition = *c.definition;
  if (c.schedule) e.schedule = *c.schedule;
  if (c.status) e.status = *c.status;
  if (c.comment) e.comment = *c.comment;
  if (c.on_completion) e.on_completion = *c.on_completion;
  // Checked after all changes are merged, so a call that sets a past time together with PRESERVE
  // is accepted. Calls that leave the schedule alone skip the test, even for an event that is
  // already over.
  if (c.schedule && ScheduleHasPassed(e.schedule, now)) {
    if (e.on_completion != "PRESERVE") {
      return Status(ErrorKind::kEventInThePast,
                    "Event execution time is in the past and ON COMPLETION NOT PRESERVE is set. "
                    "The event was not changed. Specify a time in the future");
    }
    // Only ENABLED is switched off; SLAVESIDE_DISABLED stays as it is.
    if (e.status == "ENABLED") e.status = "DISABLED";
  }
  e.updated = LocalTimeText(now);
  RETURN_IF_ERROR(Save(e));
  auto filed = std::make_shared<const Event>(std::move(e));
  platform::WriterLock lock(mu_);
  events_[Key(db, name)] = std::move(filed);
  return Status::OK();
}

// Returns false when there is no such event, so the caller can tell that from a failed removal.
// The pointer in old keeps the event alive while Remove erases it.
Result<bool> EventRegistry::Drop(std::string_view db, std::string_view name) {
  platform::MutexLock writer(write_mu_);
  Ptr old = Get(db, name);
  if (old == nullptr) return false;
  RETURN_IF_ERROR(Remove(*old));
  return true;
}

// Returns nullptr for an unknown event. The pointer remains usable after the lock is released,
// even if the event is altered or dropped meanwhile.
EventRegistry::Ptr EventRegistry::Get(std::string_view db, std::string_view name) const {
  platform::ReaderLock lock(mu_);
  auto it = events_.find(Key(db, name));
  return it == events_.end() ? nullptr : it->second;
}

std::vector<EventRegistry::Ptr> EventRegistry::List(std::string_view db) const {
  const std::string prefix = common::ToLowerAscii(db) + ".";
  platform::ReaderLock lock(mu_);
  std::vector<Ptr> out;
  // The keys are sorted, so the events of one database lie together and come out ordered by
  // lowered name. The prefix "shop." does not match keys of shop2.
  for (auto it = events_.lower_bound(prefix); it != events_.end() && it->first.starts_with(prefix);
       ++it) {
    out.push_back(it->second);
  }
  return out;
}

// Reads the event files of one database into the map. db_key must be in lower case, as it is
// compared with a lowered name. A file that cannot be read or parsed is logged and skipped, so it
// does not keep the others from loading.
void EventRegistry::LoadDatabase(std::string_view db_key) {
  platform::MutexLock writer(write_mu_);
  const std::string dir = platform::JoinPath(platform::JoinPath(data_dir_, db_key), kEventsDir);
  if (!platform::Exists(dir)) return;
  Result<std::vector<std::string>> names = platform::ListDir(dir);
  if (!names.has_value()) {
    common::Log("Warning: events of database {} not loaded: {}", db_key, names.error().message());
    return;
  }
  for (const std::string& file : *names) {
    // The size test also skips a file named just .json, which has no name before the suffix.
    if (file.size() <= kSuffix.size() || !file.ends_with(kSuffix)) continue;
    const std::string path = platform::JoinPath(dir, file);
    Result<std::string> text = platform::ReadFile(path);
    Result<Event> e = text.has_value() ? FromJson(*text) : Result<Event>(Error(text.error()));
    if (!e.has_value()) {
      common::Log("Warning: event file {} skipped: {}", path, e.error().message());
      continue;
    }
    // The directory decides the database the event belongs to.
    if (common::ToLowerAscii(e->database) != db_key) e->database.assign(db_key);
    const std::string key = Key(e->database, e->name);
    // Locked for each event and not around the loop, so readers are not held up by file access.
    platform::WriterLock lock(mu_);
    events_[key] = std::make_shared<const Event>(std::move(*e));
  }
}

// Forgets all events of a database. List returns a copy and has released mu_ by the time Remove
// locks it; write_mu_ keeps new events from being added in between.
void EventRegistry::ClearDatabase(std::string_view db_key) {
  platform::MutexLock writer(write_mu_);
  // The database's directory goes after this: a file left behind here is
  // removed with it, so the event is forgotten in any case.
  for (const Ptr& e : List(db_key)) {
    if (Status st = Remove(*e); !st.ok()) {
      common::Log("Warning: file of event {}.{} not removed: {}", e->database, e->name,
                  st.message());
      platform::WriterLock lock(mu_);
      // When the file cannot be removed, Remove returns before it reaches the map, so the entry is
      // erased here.
      events_.erase(Key(e->database, e->name));
    }
  }
}

// The registry is created on the first call, with the data directory configured at that moment.
// The configuration has to be loaded before then; a later change does not move the registry.
std::shared_ptr<EventRegistry> DefaultEventRegistryShared() {
  static const std::shared_ptr<EventRegistry> registry =
      std::make_shared<EventRegistry>(config::GetConfig().data_dir);
  return registry;
}

EventRegistry& DefaultEventRegistry() { return *DefaultEventRegistryShared(); }

}  // namespace brenvik::events
