#include "events/event_registry.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

std::string ToJson(const Event& e) {
  Json j;
  j["Name"] = e.name;
  j["Database"] = e.database;
  j["Definition"] = e.definition;
  j["Schedule"] = e.schedule;
  j["Status"] = e.status;
  j["Definer"] = e.definer;
  j["CreateTime"] = e.created;
  j["UpdateTime"] = e.updated;
  j["Comment"] = e.comment;
  j["OnCompletion"] = e.on_completion;
  return j.dump(2);
}

Result<Event> FromJson(std::string_view text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return Error(ErrorKind::kCorruption, "not a JSON object");
  Event e;
  auto field = [&](const char* key, std::string* out) -> bool {
    auto it = j.find(key);
    if (it == j.end()) return true;  // absent: empty
    if (!it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  if (!field("Name", &e.name) || !field("Database", &e.database) ||
      !field("Definition", &e.definition) || !field("Schedule", &e.schedule) ||
      !field("Status", &e.status) || !field("Definer", &e.definer) ||
      !field("CreateTime", &e.created) || !field("UpdateTime", &e.updated) ||
      !field("Comment", &e.comment) || !field("OnCompletion", &e.on_completion) || e.name.empty()) {
    return Error(ErrorKind::kCorruption, "an event field is missing or not a text");
  }
  return e;
}

}  // namespace

Status EventNotFound(std::string_view name) {
  return Status(ErrorKind::kEventNotFound, fmt::format("Unknown event '{}'", name));
}

EventRegistry::EventRegistry(std::string data_dir) : data_dir_(std::move(data_dir)) {}

std::string EventRegistry::Key(std::string_view db, std::string_view name) {
  return common::ToLowerAscii(db) + "." + common::ToLowerAscii(name);
}

Result<std::string> EventRegistry::PathOf(std::string_view db, std::string_view name) const {
  RETURN_IF_ERROR(ps::CheckName(db, ps::NameRole::kDatabase));
  RETURN_IF_ERROR(ps::CheckName(name, ps::NameRole::kTrigger));
  return ps::JoinUnder(data_dir_, {common::ToLowerAscii(db), kEventsDir,
                                   common::ToLowerAscii(name) + std::string(kSuffix)});
}

Status EventRegistry::Save(const Event& e) {
  ASSIGN_OR_RETURN(std::string path, PathOf(e.database, e.name));
  RETURN_IF_ERROR(platform::MakeDirs(platform::DirName(path), 0755));
  return platform::WriteFileAtomic(path, ToJson(e), 0644);
}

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
  platform::MutexLock writer(write_mu_);
  Ptr old = Get(event.database, event.name);
  if (old != nullptr && !replace) {
    return Status(ErrorKind::kEventExists, fmt::format("Event '{}' already exists", event.name));
  }
  if (old != nullptr) event.created = old->created;
  RETURN_IF_ERROR_WRAP(Save(event), "failed to store event " + event.name);
  const std::string key = Key(event.database, event.name);
  auto filed = std::make_shared<const Event>(std::move(event));
  platform::WriterLock lock(mu_);
  events_[key] = std::move(filed);
  return Status::OK();
}

Status EventRegistry::Alter(std::string_view db, std::string_view name, const EventChange& c) {
  platform::MutexLock writer(write_mu_);
  Ptr old = Get(db, name);
  if (old == nullptr) return EventNotFound(name);
  Event e = *old;
  if (c.definition) e.definition = *c.definition;
  if (c.schedule) e.schedule = *c.schedule;
  if (c.status) e.status = *c.status;
  if (c.comment) e.comment = *c.comment;
  if (c.on_completion) e.on_completion = *c.on_completion;
  RETURN_IF_ERROR(Save(e));
  auto filed = std::make_shared<const Event>(std::move(e));
  platform::WriterLock lock(mu_);
  events_[Key(db, name)] = std::move(filed);
  return Status::OK();
}

Result<bool> EventRegistry::Drop(std::string_view db, std::string_view name) {
  platform::MutexLock writer(write_mu_);
  Ptr old = Get(db, name);
  if (old == nullptr) return false;
  RETURN_IF_ERROR(Remove(*old));
  return true;
}

EventRegistry::Ptr EventRegistry::Get(std::string_view db, std::string_view name) const {
  platform::ReaderLock lock(mu_);
  auto it = events_.find(Key(db, name));
  return it == events_.end() ? nullptr : it->second;
}

std::vector<EventRegistry::Ptr> EventRegistry::List(std::string_view db) const {
  const std::string prefix = common::ToLowerAscii(db) + ".";
  platform::ReaderLock lock(mu_);
  std::vector<Ptr> out;
  for (auto it = events_.lower_bound(prefix); it != events_.end() && it->first.starts_with(prefix);
       ++it) {
    out.push_back(it->second);
  }
  return out;
}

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
    platform::WriterLock lock(mu_);
    events_[key] = std::make_shared<const Event>(std::move(*e));
  }
}

void EventRegistry::ClearDatabase(std::string_view db_key) {
  platform::MutexLock writer(write_mu_);
  // The database's directory goes after this: a file left behind here is
  // removed with it, so the event is forgotten in any case.
  for (const Ptr& e : List(db_key)) {
    if (Status st = Remove(*e); !st.ok()) {
      common::Log("Warning: file of event {}.{} not removed: {}", e->database, e->name,
                  st.message());
      platform::WriterLock lock(mu_);
      events_.erase(Key(e->database, e->name));
    }
  }
}

namespace {

std::string Quoted(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

std::string TextLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    if (c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string CreateStatementOf(const Event& e) {
  std::string out = "CREATE ";
  if (!e.definer.empty()) {
    const size_t at = e.definer.rfind('@');
    out += "DEFINER=";
    out += Quoted(std::string_view(e.definer).substr(0, at));
    out += '@';
    out += at == std::string::npos ? std::string("`%`")
                                   : Quoted(std::string_view(e.definer).substr(at + 1));
    out += ' ';
  }
  out += "EVENT ";
  out += Quoted(e.name);
  out += " ON SCHEDULE ";
  out += e.schedule;
  out += " ON COMPLETION ";
  out += e.on_completion.empty() ? std::string_view("NOT PRESERVE")
                                 : std::string_view(e.on_completion);
  if (e.status == "DISABLED") {
    out += " DISABLE";
  } else if (e.status == "SLAVESIDE_DISABLED") {
    out += " DISABLE ON SLAVE";
  } else {
    out += " ENABLE";
  }
  if (!e.comment.empty()) {
    out += " COMMENT ";
    out += TextLiteral(e.comment);
  }
  out += " DO ";
  out += e.definition;
  return out;
}

std::shared_ptr<EventRegistry> DefaultEventRegistryShared() {
  static const std::shared_ptr<EventRegistry> registry =
      std::make_shared<EventRegistry>(config::GetConfig().data_dir);
  return registry;
}

EventRegistry& DefaultEventRegistry() { return *DefaultEventRegistryShared(); }

}  // namespace brenvik::events
