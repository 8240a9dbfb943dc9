// SHOW CREATE PROCEDURE / FUNCTION / TRIGGER, SHOW PROCEDURE STATUS and
// SHOW FUNCTION STATUS, SHOW TRIGGERS and SHOW EVENTS, from the routine,
// trigger and event registries.
#include <fmt/format.h>

#include "auth/default_auth_manager.h"
#include "common/ascii.h"
#include "common/charset.h"
#include "config/config.h"
#include "events/event_registry.h"
#include "routines/routine_registry.h"
#include "routines/trigger_registry.h"
#include "introspection/show_answers.h"
#include "introspection/show_schema_util.h"
#include "sql/executor/catalog_access.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;
namespace r = routines;

namespace {

constexpr std::string_view kCharset = common::kCharsetName;
constexpr std::string_view kCollation = common::kCollationName;

// The database a SHOW names ("db.x"), else the current one.
common::Result<ObjectName> NamedObject(const IntrospectionContext& ctx, const ShowRequest& req) {
  std::optional<ObjectName> name = req.NameAfterHeader();
  if (!name.has_value() || name->name.empty()) {
    return Error(ErrorKind::kParse, "Parse error: expected a name");
  }
  if (name->db.empty()) name->db = std::string(ctx.database);
  if (name->db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  return *name;
}

// Definitions are shown to their definer and to accounts with a global
// privilege; others see NULL.
bool MaySeeDefinition(const IntrospectionContext& ctx, std::string_view definer) {
  const size_t at = definer.rfind('@');
  if (!ctx.user.empty() && definer.substr(0, at) == ctx.user) return true;
  auto accounts = auth::DefaultAuthManager();
  if (!accounts.has_value()) return false;
  for (auth::Privilege bit = 1; bit != 0 && bit <= auth::kPrivilegeAll; bit <<= 1) {
    if ((*accounts)->CheckPrivilege(ctx.user, ctx.host, "", "", bit)) return true;
  }
  return false;
}

}  // namespace

bool MaySeeRoutineDefinition(const IntrospectionContext& ctx, std::string_view definer) {
  return MaySeeDefinition(ctx, definer);
}

namespace {

std::string DefinerShown(std::string_view definer) {
  return definer.empty() ? "root@localhost" : std::string(definer);
}

}  // namespace

ShowResult ShowCreateRoutine(const IntrospectionContext& ctx, const ShowRequest& req,
                             bool function) {
  ASSIGN_OR_RETURN(ObjectName name, NamedObject(ctx, req));
  const r::RoutineKind kind = function ? r::RoutineKind::kFunction : r::RoutineKind::kProcedure;
  r::RoutineRegistry::Ptr routine = r::DefaultRoutineRegistry().Get(name.db, name.name, kind);
  if (routine == nullptr || !HoldsAnyPrivilege(ctx, routine->db_name)) {
    return Error(r::RoutineNotFound(kind, name.db, name.name));
  }
  const std::string word = function ? "Function" : "Procedure";
  protocol::ResultSet rs;
  rs.columns = {TextColumn(word, 256),
                TextColumn("sql_mode", 256),
                LongTextColumn("Create " + word),
                TextColumn("character_set_client", 256),
                TextColumn("collation_connection", 256),
                TextColumn("Database Collation", 256)};
  CellText create;
  if (MaySeeDefinition(ctx, routine->definer)) create = r::CreateStatementOf(*routine);
  AddRow(rs, {routine->name, "", create, std::string(kCharset), std::string(kCollation),
              std::string(kCollation)});
  return rs;
}

ShowResult ShowCreateTrigger(const IntrospectionContext& ctx, const ShowRequest& req) {
  ASSIGN_OR_RETURN(ObjectName name, NamedObject(ctx, req));
  r::TriggerRegistry::Ptr trigger = r::DefaultTriggerRegistry().Get(name.db, name.name);
  if (trigger == nullptr || !HoldsAnyPrivilege(ctx, trigger->db_name)) {
    return Error(r::TriggerNotFound());
  }
  protocol::ResultSet rs;
  rs.columns = {TextColumn("Trigger", 256),
                TextColumn("sql_mode", 256),
                LongTextColumn("SQL Original Statement"),
                TextColumn("character_set_client", 256),
                TextColumn("collation_connection", 256),
                TextColumn("Database Collation", 256),
                TimeTextColumn("Created")};
  CellText create;
  if (MaySeeDefinition(ctx, trigger->definer)) create = r::CreateStatementOf(*trigger);
  AddRow(rs, {trigger->name, "", create, std::string(kCharset), std::string(kCollation),
              std::string(kCollation), std::nullopt});
  return rs;
}

ShowResult ShowRoutineStatus(const IntrospectionContext& ctx, const ShowRequest& req) {
  const bool function = req.header().find("FUNCTION") != std::string::npos;
  protocol::ResultSet rs;
  rs.columns = {TextColumn("Db", 64),
                TextColumn("Name", 64),
                TextColumn("Type", 9),
                TextColumn("Definer", 256),
                TimeTextColumn("Modified"),
                TimeTextColumn("Created"),
                TextColumn("Security_type", 7),
                TextColumn("Comment", 2048),
                TextColumn("character_set_client", 64),
                TextColumn("collation_connection", 64),
                TextColumn("Database Collation", 64)};
  ShowFilter filter = req.Filter();
  for (const r::RoutineRegistry::Ptr& routine : r::DefaultRoutineRegistry().List()) {
    if ((routine->kind != r::RoutineKind::kProcedure) != function) continue;
    if (!HoldsAnyPrivilege(ctx, routine->db_name)) continue;
    // LIKE names the routine (the second column).
    if (filter.like.has_value() && !MatchesLike(*filter.like, routine->name, true)) continue;
    AddRow(rs, {routine->db_name, routine->name, function ? "FUNCTION" : "PROCEDURE",
                DefinerShown(routine->definer), std::nullopt, std::nullopt, "DEFINER",
                routine->comment, std::string(kCharset), std::string(kCollation),
                std::string(kCollation)});
  }
  filter.like.reset();
  RETURN_IF_ERROR(ApplyShowFilter(rs, filter));
  return rs;
}

ShowResult ShowTriggers(const IntrospectionContext& ctx, const ShowRequest& req) {
  ASSIGN_OR_RETURN(std::optional<std::string> db, ListedDatabase(ctx, req));
  protocol::ResultSet rs = ShowFixed(FixedShow::kTriggers);
  if (!db.has_value()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  RETURN_IF_ERROR(CheckDatabaseAccess(ctx, *db));
  // LIKE names the table the triggers are on (the third column), as dump
  // tools ask "SHOW TRIGGERS LIKE 'orders'" table by table.
  ShowFilter filter = req.Filter();
  for (const r::TriggerRegistry::Ptr& t : r::DefaultTriggerRegistry().List(*db)) {
    if (filter.like.has_value() && !MatchesLike(*filter.like, t->table_name, true)) continue;
    CellText body;
    if (MaySeeDefinition(ctx, t->definer)) body = t->body;
    AddRow(rs, {t->name, std::string(r::EventWord(t->event)), t->table_name, body,
                std::string(r::TimingWord(t->timing)), std::nullopt, "",
                DefinerShown(t->definer), std::string(kCharset), std::string(kCollation),
                std::string(kCollation)});
  }
  filter.like.reset();
  RETURN_IF_ERROR(ApplyShowFilter(rs, filter));
  return rs;
}

ShowResult ShowCreateEvent(const IntrospectionContext& ctx, const ShowRequest& req) {
  ASSIGN_OR_RETURN(ObjectName name, NamedObject(ctx, req));
  events::EventRegistry::Ptr event = events::DefaultEventRegistry().Get(name.db, name.name);
  if (event == nullptr || !HoldsAnyPrivilege(ctx, event->database)) {
    return Error(events::EventNotFound(name.name));
  }
  protocol::ResultSet rs = ShowFixed(FixedShow::kCreateEvent);
  CellText create;
  if (MaySeeDefinition(ctx, event->definer)) create = events::CreateStatementOf(*event);
  AddRow(rs, {event->name, "", "SYSTEM", create, std::string(kCharset), std::string(kCollation),
              std::string(kCollation)});
  return rs;
}

ShowResult ShowEvents(const IntrospectionContext& ctx, const ShowRequest& req) {
  ASSIGN_OR_RETURN(std::optional<std::string> db, ListedDatabase(ctx, req));
  protocol::ResultSet rs = ShowFixed(FixedShow::kEvents);
  if (!db.has_value()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  RETURN_IF_ERROR(CheckDatabaseAccess(ctx, *db));
  auto shown = [](const std::optional<std::string>& t) -> CellText {
    if (!t.has_value()) return std::nullopt;
    return events::ShownTime(*t);
  };
  for (const events::EventRegistry::Ptr& e : events::DefaultEventRegistry().List(*db)) {
    const events::Schedule& s = e->schedule;
    const bool recurring = s.type != "ONE TIME";
    AddRow(rs, {e->database, e->name, DefinerShown(e->definer), "SYSTEM",
                recurring ? "RECURRING" : "ONE TIME", recurring ? std::nullopt : shown(s.starts),
                recurring ? CellText(std::to_string(s.interval)) : std::nullopt,
                recurring ? CellText(s.interval_unit) : std::nullopt,
                recurring ? shown(s.starts) : std::nullopt,
                recurring ? shown(s.ends) : std::nullopt, e->status,
                std::to_string(config::GetConfig().server_id), std::string(kCharset),
                std::string(kCollation), std::string(kCollation)});
  }
  // LIKE names the event (the second column): filter by hand.
  ShowFilter filter = req.Filter();
  if (filter.like.has_value()) {
    std::erase_if(rs.rows, [&](const auto& row) {
      return !MatchesLike(*filter.like, row[1].data, true);
    });
    filter.like.reset();
  }
  RETURN_IF_ERROR(ApplyShowFilter(rs, filter));
  return rs;
}

}  // namespace brenvik::introspection
