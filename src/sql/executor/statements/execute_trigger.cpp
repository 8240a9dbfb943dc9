// CREATE and DROP TRIGGER, CREATE, ALTER and DROP EVENT. Triggers and
// events are stored, listed and shown; nothing runs them.
#include <fmt/format.h>

#include "common/ascii.h"
#include "common/logger.h"
#include "events/event_registry.h"
#include "routines/trigger_registry.h"
#include "sql/executor/access/privileges.h"
#include "sql/executor/interpreter/body.h"
#include "sql/executor/statements/event_schedule.h"
#include "sql/executor/statements/handlers.h"
#include "storage/persistence/persistence_manager.h"

namespace brenvik::sql::executor::statements {

using common::Error;
using common::ErrorKind;
namespace p = parser;
namespace r = routines;
using access::SplitQualifiedName;

namespace {

// The database and name of a trigger or event ("db.x" or "x" in the
// current database), the database as filed.
common::Result<std::pair<std::string, std::string>> ResolveObjectName(const StatementContext& ctx,
                                                                      std::string_view written) {
  auto [db, name] = SplitQualifiedName(written, ctx.database);
  if (db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  if (std::optional<std::string> filed = ctx.catalog->DatabaseName(db)) db = *filed;
  return std::pair{std::move(db), std::move(name)};
}

common::Result<std::pair<std::string, std::string>> ResolveEventName(const StatementContext& ctx,
                                                                     std::string_view written) {
  ASSIGN_OR_RETURN(auto names, ResolveObjectName(ctx, written));
  if (ctx.catalog->GetDatabase(names.first) == nullptr) {
    return Error(ErrorKind::kUnknownDatabase, fmt::format("Unknown database '{}'", names.first));
  }
  return names;
}

std::string StatusWord(std::string_view status) {
  const std::string upper = common::ToUpperAscii(status);
  if (upper == "DISABLED" || upper == "SLAVESIDE_DISABLED") return upper;
  return "ENABLED";
}

}  // namespace

HandlerResult ExecuteCreateTrigger(StatementContext& ctx, const p::CreateTriggerStatement& s) {
  std::string table_db, table;
  // An unqualified table lies in the database the trigger's name gives.
  StatementContext in_trigger_db = ctx;
  if (std::string named_db = SplitQualifiedName(s.name, "").first;
      !named_db.empty() && SplitQualifiedName(s.table_name, "").first.empty()) {
    in_trigger_db.database = named_db;
  }
  ASSIGN_OR_RETURN(auto resolved, ResolveTable(in_trigger_db, s.table_name, &table_db, &table));
  // A trigger lives in its table's database.
  auto [trigger_db, name] = SplitQualifiedName(s.name, table_db);
  if (common::ToLowerAscii(trigger_db) != common::ToLowerAscii(table_db)) {
    return Error(ErrorKind::kTriggerWrongSchema, "Trigger in wrong schema");
  }
  r::Trigger t;
  t.name = name;
  t.db_name = ctx.catalog->DatabaseName(table_db).value_or(table_db);
  t.table_name = table;
  t.timing = s.timing == p::TriggerTiming::kAfter ? r::TriggerTiming::kAfter : r::TriggerTiming::kBefore;
  t.event = s.event == p::TriggerEvent::kUpdate   ? r::TriggerEvent::kUpdate
            : s.event == p::TriggerEvent::kDelete ? r::TriggerEvent::kDelete
                                                  : r::TriggerEvent::kInsert;
  // A body that does not read as SQL, or reads rows or columns the change
  // does not have, could never run: refused now.
  interpreter::TriggerShape shape;
  shape.insert = t.event == r::TriggerEvent::kInsert;
  shape.del = t.event == r::TriggerEvent::kDelete;
  shape.after = t.timing == r::TriggerTiming::kAfter;
  for (const auto& column : resolved->GetColumns()) shape.columns.push_back(column.name);
  RETURN_IF_ERROR(interpreter::CheckTriggerBody(s.body, shape));
  t.body = s.body;
  ASSIGN_OR_RETURN(auto definer, DefinerOf(ctx, s.definer));
  t.definer = definer.first + "@" + definer.second;
  const std::string db = t.db_name;
  const std::string timing(r::TimingWord(t.timing));
  const std::string event(r::EventWord(t.event));
  const std::string body = t.body;
  // Written under the catalog's definition lock: a DROP DATABASE either
  // comes first (Unknown database) or removes the trigger.
  const common::Status defined = ctx.catalog->DefineInDatabase(
      db,
      [&]() -> common::Status {
        RETURN_IF_ERROR(r::DefaultTriggerRegistry().Create(std::move(t), s.or_replace));
        ctx.catalog->RemoveTriggerMetadata(db, name);
        ctx.catalog->RecordTriggerMetadata(db, name, event, body, timing, table);
        return common::Status::OK();
      },
      {ctx.user, ctx.host});
  RETURN_IF_ERROR(defined);
  return Result(ExecResult{});
}

HandlerResult ExecuteDropTrigger(StatementContext& ctx, const p::DropTriggerStatement& s) {
  ASSIGN_OR_RETURN(auto names, ResolveObjectName(ctx, s.name));
  // TRIGGER on the trigger's own table, as CREATE TRIGGER needed.
  if (r::TriggerRegistry::Ptr t = r::DefaultTriggerRegistry().Get(names.first, names.second)) {
    RETURN_IF_ERROR(access::CheckPrivileges(
        ctx.user, ctx.host, {{auth::kPrivilegeTrigger, t->db_name, t->table_name}}));
  }
  ASSIGN_OR_RETURN(bool dropped, r::DefaultTriggerRegistry().Drop(names.first, names.second));
  if (!dropped) {
    if (s.if_exists) return Result(ExecResult{});
    return Error(r::TriggerNotFound());
  }
  ctx.catalog->RemoveTriggerMetadata(names.first, names.second);
  return Result(ExecResult{});
}

namespace {

void RecordMoved(StatementContext& ctx, const r::Trigger& t) {
  ctx.catalog->RemoveTriggerMetadata(t.db_name, t.name);
  ctx.catalog->RecordTriggerMetadata(t.db_name, t.name, r::EventWord(t.event), t.body,
                                     r::TimingWord(t.timing), t.table_name);
}

}  // namespace

common::Status MoveTriggers(StatementContext& ctx,
                            std::span<const metadata::Catalog::TableRenameRequest> renames) {
  r::TriggerRegistry& registry = r::DefaultTriggerRegistry();
  // In the order of the pairs, as the tables were renamed: in "a TO tmp,
  // b TO a, tmp TO b" the triggers of a reach b.
  for (size_t i = 0; i < renames.size(); ++i) {
    const auto& pair = renames[i];
    auto moved = registry.MoveToTable(pair.old_db, pair.old_table, pair.new_table);
    if (moved.has_value()) {
      for (const r::TriggerRegistry::Ptr& t : *moved) RecordMoved(ctx, *t);
      continue;
    }
    // Put back the pairs done, triggers first, then every table.
    std::vector<metadata::Catalog::TableRenameRequest> back;
    for (size_t j = i; j-- > 0;) {
      const auto& done = renames[j];
      auto undone = registry.MoveToTable(done.old_db, done.new_table, done.old_table);
      if (undone.has_value()) {
        for (const r::TriggerRegistry::Ptr& t : *undone) RecordMoved(ctx, *t);
      }
    }
    for (size_t j = renames.size(); j-- > 0;) {
      const auto& done = renames[j];
      back.push_back({done.new_db, done.new_table, done.old_db, done.old_table});
    }
    if (common::Status st = ctx.catalog->RenameTables(back, {ctx.user, ctx.host}); !st.ok()) {
      common::Log("Warning: tables not renamed back after a failed trigger move: {}",
                  st.message());
    }
    return moved.error();
  }
  return common::Status::OK();
}

common::Status DropTriggersOf(StatementContext& ctx, std::string_view db, std::string_view table) {
  r::TriggerRegistry& registry = r::DefaultTriggerRegistry();
  for (const r::TriggerRegistry::Ptr& t : registry.ListForTable(db, table)) {
    if (ctx.aside != nullptr) {
      // Its file waits aside with the table's, so a start after a crash
      // before the log write brings it back with the table. A file that
      // cannot move is left to the drop below, which says why it cannot
      // remove it (or removes it: a put back then writes it again).
      storage::persistence::PersistenceManager files(ctx.catalog->data_dir());
      common::Result<std::string> path =
          files.GetTriggerDataFilePath(common::ToLowerAscii(t->db_name), t->name);
      if (path.has_value()) (void)ctx.aside->MoveAside({*path});
    }
    if (auto dropped = registry.Drop(t->db_name, t->name); !dropped.has_value()) {
      return dropped.error();
    }
    ctx.catalog->RemoveTriggerMetadata(t->db_name, t->name);
    if (ctx.aside != nullptr) {
      // A DROP TABLE its log write takes back gets its triggers again.
      ctx.aside->OnPutBack([&registry, catalog = ctx.catalog, t] {
        if (common::Status st = registry.Create(*t, /*replace=*/false); !st.ok()) {
          common::Log("Warning: trigger {}.{} not made again: {}", t->db_name, t->name,
                      st.message());
          return;
        }
        catalog->RecordTriggerMetadata(t->db_name, t->name, r::EventWord(t->event), t->body,
                                       r::TimingWord(t->timing), t->table_name);
      });
    }
  }
  return common::Status::OK();
}

HandlerResult ExecuteCreateEvent(StatementContext& ctx, const p::CreateEventStatement& s) {
  ASSIGN_OR_RETURN(auto names, ResolveEventName(ctx, s.name));
  events::Event e;
  e.database = names.first;
  e.name = names.second;
  e.definition = s.do_body;
  const std::string now = events::LocalTimeText(platform::WallClockNow());
  // What could never run is refused when it is made: a body that does not
  // read as SQL, a schedule that is no valid interval or time.
  ASSIGN_OR_RETURN(e.schedule, ReadSchedule(s.schedule, ctx, now));
  RETURN_IF_ERROR(interpreter::CheckBodySyntax(s.do_body));
  e.status = StatusWord(s.status);
  ASSIGN_OR_RETURN(auto definer, DefinerOf(ctx, s.definer));
  e.definer = definer.first + "@" + definer.second;
  e.start_time = now;
  e.created = now;
  e.updated = now;
  e.comment = s.comment;
  e.on_completion = s.on_completion.empty() ? "NOT PRESERVE" : s.on_completion;
  // An event whose time has passed will never run: one not preserved is
  // dropped as soon as it is made, which leaves nothing to file (nor any
  // event of that name to replace); one preserved is kept, disabled.
  if (events::ScheduleHasPassed(e.schedule, ctx.eval.now.value_or(platform::WallClockNow()))) {
    if (e.on_completion != "PRESERVE") return Result(ExecResult{});
    if (e.status == "ENABLED") e.status = "DISABLED";
  }
  events::EventRegistry& registry = events::DefaultEventRegistry();
  // Checked and written under the catalog's definition lock: a DROP
  // DATABASE either comes first (Unknown database) or removes the event.
  const std::string db = e.database;
  const common::Status defined = ctx.catalog->DefineInDatabase(
      db,
      [&]() -> common::Status {
        if (s.if_not_exists && !s.or_replace && registry.Get(e.database, e.name) != nullptr) {
          return common::Status::OK();
        }
        return registry.Create(std::move(e), s.or_replace);
      },
      {ctx.user, ctx.host});
  RETURN_IF_ERROR(defined);
  return Result(ExecResult{});
}

HandlerResult ExecuteAlterEvent(StatementContext& ctx, const p::AlterEventStatement& s) {
  if (!s.rename_to.empty()) return Error(Unsupported("ALTER EVENT ... RENAME TO"));
  ASSIGN_OR_RETURN(auto names, ResolveEventName(ctx, s.name));
  events::EventChange change;
  if (!s.do_body.empty()) {
    RETURN_IF_ERROR(interpreter::CheckBodySyntax(s.do_body));
    change.definition = s.do_body;
  }
  if (!s.schedule.empty()) {
    ASSIGN_OR_RETURN(change.schedule,
                     ReadSchedule(s.schedule, ctx, events::LocalTimeText(platform::WallClockNow())));
  }
  if (!s.status.empty()) change.status = StatusWord(s.status);
  if (!s.comment.empty()) change.comment = s.comment;
  if (!s.on_completion.empty()) change.on_completion = s.on_completion;
  common::Status altered = ctx.catalog->DefineInDatabase(
      names.first,
      [&] {
        return events::DefaultEventRegistry().Alter(
            names.first, names.second, change, ctx.eval.now.value_or(platform::WallClockNow()));
      },
      {ctx.user, ctx.host});
  // An event of a database that is gone is simply not there.
  if (!altered.ok() && altered.kind() == ErrorKind::kUnknownDatabase) {
    return Error(events::EventNotFound(names.second));
  }
  RETURN_IF_ERROR(altered);
  return Result(ExecResult{});
}

HandlerResult ExecuteDropEvent(StatementContext& ctx, const p::DropEventStatement& s) {
  ASSIGN_OR_RETURN(auto names, ResolveObjectName(ctx, s.name));
  ASSIGN_OR_RETURN(bool dropped, events::DefaultEventRegistry().Drop(names.first, names.second));
  if (!dropped) {
    if (s.if_exists) return Result(ExecResult{});
    return Error(events::EventNotFound(names.second));
  }
  return Result(ExecResult{});
}

}  // namespace brenvik::sql::executor::statements
