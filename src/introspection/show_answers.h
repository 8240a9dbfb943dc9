#pragma once

#include "common/status.h"
#include "protocol/replies.h"
#include "introspection/introspection.h"
#include "introspection/show_request.h"

// The single SHOW answers behind the dispatcher (show_dispatch.cpp). Each
// builds a whole result set; the ones about catalog objects fail with the
// error the client is to see (unknown database or table, access denied).
namespace brenvik::introspection {

using ShowResult = common::Result<protocol::ResultSet>;

// Databases, tables, columns, indexes (show_schema.cpp).
ShowResult ShowDatabases(const IntrospectionContext& ctx, const ShowRequest& req);
ShowResult ShowTables(const IntrospectionContext& ctx, const ShowRequest& req, bool full);
ShowResult ShowTableStatus(const IntrospectionContext& ctx, const ShowRequest& req);
ShowResult ShowColumns(const IntrospectionContext& ctx, const ShowRequest& req);
ShowResult ShowIndexes(const IntrospectionContext& ctx, const ShowRequest& req);

// SHOW CREATE TABLE and SHOW CREATE DATABASE (show_create.cpp).
ShowResult ShowCreateTable(const IntrospectionContext& ctx, const ShowRequest& req);
ShowResult ShowCreateDatabase(const IntrospectionContext& ctx, const ShowRequest& req);

// show_routines.cpp: stored routines, triggers and events. A routine is
// shown to its definer and to accounts holding EXECUTE, CREATE ROUTINE or
// ALTER ROUTINE on its database (or globally) or SELECT on the system
// database mysql; its definition only to its definer and the latter (else
// NULL). A trigger is shown, body included, to accounts holding TRIGGER on
// its table; an event to accounts holding EVENT on its database. SHOW
// CREATE fails with 1305 / 1360 for a routine / trigger not there or not
// shown, 1227 for a trigger without TRIGGER, 1044 for an event without
// EVENT.
ShowResult ShowCreateRoutine(const IntrospectionContext& ctx, const ShowRequest& req,
                             bool function);
// Whether the account may read the definition of a routine made by
// `definer` ("user@host"): it is that user or holds SELECT on mysql.
bool MaySeeRoutineDefinition(const IntrospectionContext& ctx, std::string_view definer);
// Whether the account may know of the routine `db`.x made by `definer`.
bool MayListRoutine(const IntrospectionContext& ctx, std::string_view db,
                    std::string_view definer);
// Whether the account holds TRIGGER on `db`.`table` (or above).
bool HoldsTriggerOn(const IntrospectionContext& ctx, std::string_view db,
                    std::string_view table);
ShowResult ShowCreateTrigger(const IntrospectionContext& ctx, const ShowRequest& req);
ShowResult ShowCreateEvent(const IntrospectionContext& ctx, const ShowRequest& req);
ShowResult ShowRoutineStatus(const IntrospectionContext& ctx, const ShowRequest& req);
ShowResult ShowTriggers(const IntrospectionContext& ctx, const ShowRequest& req);
ShowResult ShowEvents(const IntrospectionContext& ctx, const ShowRequest& req);
ShowResult ShowCreateEvent(const IntrospectionContext& ctx, const ShowRequest& req);

// Variables, status, process list, grants (show_server.cpp).
ShowResult ShowVariables(const IntrospectionContext& ctx, const ShowRequest& req);
ShowResult ShowStatus(const IntrospectionContext& ctx, const ShowRequest& req);
// SHOW [FULL] PROCESSLIST: without FULL, Info is cut at 100 characters.
ShowResult ShowProcesslist(const IntrospectionContext& ctx, bool full);
// The sessions the account may see: every one with PROCESS, else those of
// its own user name.
std::vector<ProcessRow> VisibleProcesses(const IntrospectionContext& ctx);
ShowResult ShowGrants(const IntrospectionContext& ctx, const ShowRequest& req);

// The fixed server tables (show_fixed.cpp), by the dispatcher's key.
enum class FixedShow {
  kCollation,
  kCharacterSet,
  kEngines,
  kPlugins,
  kPrivileges,
  kMasterStatus,
  kWarnings,
  kSlaveStatus,
  kCreateEvent,
  kOpenTables,
  kTriggers,
  kEvents,
  kViews,
};
protocol::ResultSet ShowFixed(FixedShow which);


// Whether the session's account may see `db` (or `db`.`table` when `table`
// is given): a privilege that applies to it (auth/visibility.h), which a
// global administrative privilege alone is not.
// Whether the session's account holds any global privilege at all.
bool HoldsGlobalPrivilege(const IntrospectionContext& ctx);

bool HoldsAnyPrivilege(const IntrospectionContext& ctx, std::string_view db,
                       std::string_view table = {});

}  // namespace brenvik::introspection
