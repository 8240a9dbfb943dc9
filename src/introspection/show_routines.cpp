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

// One character set and one collation are reported for every object below; the collation fills
// both the connection and the database column.
constexpr std::string_view kCharset = common::kCharsetName;
constexpr std::string_view kCollation = common::kCollationName;

// The database a SHOW names ("db.x"), else the current one.
common::Result<ObjectName> NamedObject(const IntrospectionContext& ctx, const ShowRequest& req) {
  // An explicit db wins over the session's database, and an error is returned if neither gives
  // one. Callers can therefore count on both parts of the result being non-empty.
  std::optional<ObjectName> name = req.NameAfterHeader();
  if (!name.has_value() || name->name.empty()) {
    return Error(ErrorKind::kParse, "Parse error: expected a name");
  }
  if (name->db.empty()) name->db = std::string(ctx.database);
  if (name->db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  return *name;
}

bool IsDefiner(const IntrospectionContext& ctx, std::string_view definer) {
  // Splits at the last '@', since a user name may itself contain one: "a@b@localhost" gives "a@b".
  // Without any '@', rfind returns npos and substr takes the whole text.
  const size_t at = definer.rfind('@');
  // The test for an empty user keeps a session without a user from matching an object whose
  // definer is empty.
  return !ctx.user.empty() && definer.substr(0, at) == ctx.user;
}

// The single gate to the account manager for this source. It answers no when the session has no
// user or the manager can't be had, so a failure hides objects instead of showing them. Callers
// pass an empty table to ask about a whole database.
bool Holds(const IntrospectionContext& ctx, std::string_view db, std::string_view table,
           auth::Privilege right) {
  if (ctx.user.empty()) return false;
  auto accounts = auth::DefaultAuthManager();
  return accounts.has_value() && (*accounts)->CheckPrivilege(ctx.user, ctx.host, db, table, right);
}

// Routine definitions are rows of the system database: shown to their
// definer and to accounts that may read it; others see NULL. No other
// global privilege (PROCESS, RELOAD, SUPER, ...) shows them.
bool MaySeeDefinition(const IntrospectionContext& ctx, std::string_view definer) {
  return IsDefiner(ctx, definer) || Holds(ctx, "mysql", "", auth::kPrivilegeSelect);
}

// Only builds the error; the caller has already found the right missing. The message names the
// host under which the account is filed, not the one the client came from: a session of app from
// web1 that resolves to app@% reads 'app'@'%'. If no account resolves, the session's host is used.
common::Status NoEventRight(const IntrospectionContext& ctx, std::string_view db) {
  std::string filed(ctx.host);
  if (auto accounts = auth::DefaultAuthManager(); accounts.has_value() && !ctx.user.empty()) {
    if (auto a = (*accounts)->ResolveAccount(ctx.user, ctx.host)) filed = a->host;
  }
  return common::Status(ErrorKind::kDbAccessDenied,
                        fmt::format("Access denied for user '{}'@'{}' to database '{}'", ctx.user,
                                    filed, db));
}

}  // namespace

bool MaySeeRoutineDefinition(const IntrospectionContext& ctx, std::string_view definer) {
  return MaySeeDefinition(ctx, definer);
}

// Wider than the right to read a definition: holding EXECUTE, CREATE ROUTINE or ALTER ROUTINE on
// the database is enough to learn that the routine is there. ShowCreateRoutine relies on the
// difference and shows such an account the row with a NULL body.
bool MayListRoutine(const IntrospectionContext& ctx, std::string_view db,
                    std::string_view definer) {
  // The definer and accounts that may read definitions pass at once, without needing any right on
  // the routine's own database.
  if (MaySeeDefinition(ctx, definer)) return true;
  for (auth::Privilege right :
       {auth::kPrivilegeExecute, auth::kPrivilegeCreateRoutine, auth::kPrivilegeAlterRoutine}) {
    if (Holds(ctx, db, "", right)) return true;
  }
  return false;
}

bool HoldsTriggerOn(const IntrospectionContext& ctx, std::string_view db,
                    std::string_view table) {
  return Holds(ctx, db, table, auth::kPrivilegeTrigger);
}

namespace {

// For display only. The access checks take the stored definer, so an empty one isn't treated as
// root there.
std::string DefinerShown(std::string_view definer) {
  return definer.empty() ? "root@localhost" : std::string(definer);
}

}  // namespace

ShowResult ShowCreateRoutine(const IntrospectionContext& ctx, const ShowRequest& req,
                             bool function) {
  ASSIGN_OR_RETURN(ObjectName name, NamedObject(ctx, req));
  const r::RoutineKind kind = function ? r::RoutineKind::kFunction : r::RoutineKind::kProcedure;
  r::RoutineRegistry::Ptr routine = r::DefaultRoutineRegistry().Get(name.db, name.name, kind);
  // A routine the account may not list gives the same error as one that doesn't exist, so the
  // reply doesn't reveal which of the two it is.
  if (routine == nullptr || !MayListRoutine(ctx, routine->db_name, routine->definer)) {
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
  // Without the right to the text, create keeps its initial state and the cell is sent as NULL;
  // the rest of the row is still filled in.
  if (MaySeeDefinition(ctx, routine->definer)) create = r::CreateStatementOf(*routine);
  AddRow(rs, {routine->name, "", create, std::string(kCharset), std::string(kCollation),
              std::string(kCollation)});
  return rs;
}

ShowResult ShowCreateTrigger(const IntrospectionContext& ctx, const ShowRequest& req) {
  ASSIGN_OR_RETURN(ObjectName name, NamedObject(ctx, req));
  r::TriggerRegistry::Ptr trigger = r::DefaultTriggerRegistry().Get(name.db, name.name);
  if (trigger == nullptr) return Error(r::TriggerNotFound());
  // The TRIGGER right is held on a table, and only the trigger itself tells which table that is,
  // so the lookup has to come before this check.
  if (!HoldsTriggerOn(ctx, trigger->db_name, trigger->table_name)) {
    return Error(ErrorKind::kSpecificAccessDenied,
                 "Access denied; you need (at least one of) the TRIGGER privilege(s) for this "
                 "operation");
  }
  protocol::ResultSet rs;
  rs.columns = {TextColumn("Trigger", 256),
                TextColumn("sql_mode", 256),
                LongTextColumn("SQL Original Statement"),
                TextColumn("character_set_client", 256),
                TextColumn("collation_connection", 256),
                TextColumn("Database Collation", 256),
                TimeTextColumn("Created")};
  CellText create = r::CreateStatementOf(*trigger);
  // The last cell, Created, is sent as NULL.
  AddRow(rs, {trigger->name, "", create, std::string(kCharset), std::string(kCollation),
              std::string(kCollation), std::nullopt});
  return rs;
}

ShowResult ShowRoutineStatus(const IntrospectionContext& ctx, const ShowRequest& req) {
  // One dispatch row serves both statements, so the header has to say which of them was asked.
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
    // Keeps a routine when "is not a procedure" equals "functions were asked for". For SHOW
    // FUNCTION STATUS a procedure gives false != true and is skipped, while a function gives true
    // != true and stays.
    if ((routine->kind != r::RoutineKind::kProcedure) != function) continue;
    // Checked for each routine, so an account gets a shorter list and not an error.
    if (!MayListRoutine(ctx, routine->db_name, routine->definer)) continue;
    // LIKE names the routine (the second column).
    if (filter.like.has_value() && !MatchesLike(*filter.like, routine->name, true)) continue;
    // Modified and Created are NULL, and Security_type is the same constant for each routine.
    AddRow(rs, {routine->db_name, routine->name, function ? "FUNCTION" : "PROCEDURE",
                DefinerShown(routine->definer), std::nullopt, std::nullopt, "INVOKER",
                routine->comment, std::string(kCharset), std::string(kCollation),
                std::string(kCollation)});
  }
  // LIKE has been applied in the loop. Clearing it leaves only WHERE for ApplyShowFilter, which
  // would otherwise try the pattern a second time on the finished rows.
  filter.like.reset();
  RETURN_IF_ERROR(ApplyShowFilter(rs, filter));
  return rs;
}

ShowResult ShowTriggers(const IntrospectionContext& ctx, const ShowRequest& req) {
  ASSIGN_OR_RETURN(std::optional<std::string> db, ListedDatabase(ctx, req));
  protocol::ResultSet rs = ShowFixed(FixedShow::kTriggers);
  // An error, not an empty list, when there is no database to list; ShowTables answers the same
  // situation with columns and no rows.
  if (!db.has_value()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  // LIKE names the table the triggers are on (the third column), as dump
  // tools ask "SHOW TRIGGERS LIKE 'orders'" table by table.
  ShowFilter filter = req.Filter();
  for (const r::TriggerRegistry::Ptr& t : r::DefaultTriggerRegistry().List(*db)) {
    if (filter.like.has_value() && !MatchesLike(*filter.like, t->table_name, true)) continue;
    // The right is tested per table, so one database can show some of its triggers and hide
    // others.
    if (!HoldsTriggerOn(ctx, t->db_name, t->table_name)) continue;
    CellText body = t->body;
    AddRow(rs, {t->name, std::string(r::EventWord(t->event)), t->table_name, body,
                std::string(r::TimingWord(t->timing)), std::nullopt, "",
                DefinerShown(t->definer), std::string(kCharset), std::string(kCollation),
                std::string(kCollation)});
  }
  // The pattern was matched against table names above and must not be applied to the rows again.
  filter.like.reset();
  RETURN_IF_ERROR(ApplyShowFilter(rs, filter));
  return rs;
}

ShowResult ShowCreateEvent(const IntrospectionContext& ctx, const ShowRequest& req) {
  ASSIGN_OR_RETURN(ObjectName name, NamedObject(ctx, req));
  // Events are shown only with EVENT on their database: without it even
  // whether one is there stays unsaid.
  if (!Holds(ctx, name.db, "", auth::kPrivilegeEvent)) return Error(NoEventRight(ctx, name.db));
  events::EventRegistry::Ptr event = events::DefaultEventRegistry().Get(name.db, name.name);
  if (event == nullptr) return Error(events::EventNotFound(name.name));
  protocol::ResultSet rs = ShowFixed(FixedShow::kCreateEvent);
  CellText create = events::CreateStatementOf(*event);
  // The empty cell is sql_mode and "SYSTEM" is the time zone, the same one ShowEvents reports.
  AddRow(rs, {event->name, "", "SYSTEM", create, std::string(kCharset), std::string(kCollation),
              std::string(kCollation)});
  return rs;
}

ShowResult ShowEvents(const IntrospectionContext& ctx, const ShowRequest& req) {
  ASSIGN_OR_RETURN(std::optional<std::string> db, ListedDatabase(ctx, req));
  protocol::ResultSet rs = ShowFixed(FixedShow::kEvents);
  if (!db.has_value()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  // One check covers the whole list, because EVENT is asked for on the database and not on each
  // event; the loop below needs no further test.
  if (!Holds(ctx, *db, "", auth::kPrivilegeEvent)) return Error(NoEventRight(ctx, *db));
  // Turns a stored time into its displayed form and passes a missing one on as NULL.
  auto shown = [](const std::optional<std::string>& t) -> CellText {
    if (!t.has_value()) return std::nullopt;
    return events::ShownTime(*t);
  };
  for (const events::EventRegistry::Ptr& e : events::DefaultEventRegistry().List(*db)) {
    const events::Schedule& s = e->schedule;
    // Any type other than "ONE TIME" counts as recurring. The choice decides what s.starts means:
    // for a one-time event it goes into "Execute at", for a recurring one into "Starts".
    const bool recurring = s.type != "ONE TIME";
    // An event that repeats every 5 minutes gets NULL for "Execute at", then "5", its unit, the
    // start and, if set, the end. A one-time event fills only "Execute at" and leaves those four
    // NULL. The CellText casts give both branches of a conditional one type, since a plain string
    // and std::nullopt share none.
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
    // Index 1 is the Name cell, which the loop above always fills, so its text can be read without
    // a test for NULL.
    std::erase_if(rs.rows, [&](const auto& row) {
      return !MatchesLike(*filter.like, row[1].data, true);
    });
    // Only WHERE is left for ApplyShowFilter, now over the rows that matched the pattern.
    filter.like.reset();
  }
  RETURN_IF_ERROR(ApplyShowFilter(rs, filter));
  return rs;
}

}  // namespace brenvik::introspection
