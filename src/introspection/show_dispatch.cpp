// The SHOW dispatcher: picks the answer by the key words between SHOW and
// the first object name, pattern or clause, so that a name such as
// order_status or user_tables never decides which answer runs.
#include <fmt/format.h>

#include <array>
#include <functional>

#include "config/config.h"
#include "introspection/host_reports.h"
#include "introspection/show_answers.h"
#include "introspection/show_views.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;

namespace {

using Handler = std::function<ShowResult(const IntrospectionContext&, const ShowRequest&)>;

// The answer with the statement's LIKE and WHERE filters applied.
ShowResult Filtered(protocol::ResultSet rs, const ShowRequest& req) {
  // ApplyShowFilter works on rs in place, so an error it reports replaces the whole answer and no
  // half-filtered rows go out.
  RETURN_IF_ERROR(ApplyShowFilter(rs, req.Filter()));
  return rs;
}

// Makes a handler that remembers only the enum value; the result set is built anew by ShowFixed
// for each request, so filtering one answer can't change the next.
Handler Fixed(FixedShow which) {
  return [which](const IntrospectionContext&, const ShowRequest& req) -> ShowResult {
    return Filtered(ShowFixed(which), req);
  };
}

// Takes a plain function pointer, so it suits only reports that need neither the context nor the
// request. The disk report needs a directory and therefore has its own lambda in the table.
Handler Report(protocol::ResultSet (*report)()) {
  return [report](const IntrospectionContext&, const ShowRequest& req) -> ShowResult {
    return Filtered(report(), req);
  };
}

struct DispatchRow {
  std::array<std::string_view, 2> keys;  // the second may be empty
  Handler handler;
};

// Tried in order; the first row one of whose keys occurs in the key words
// wins. A longer key comes before a shorter one that it contains.
const std::vector<DispatchRow>& DispatchTable() {
  // Built once, on the first SHOW, and shared from then on, so a handler must not keep anything
  // that belongs to one request. An example of the order at work: "TABLE STATUS" also contains
  // "STATUS", so with the STATUS row first, SHOW TABLE STATUS would list server status values.
  static const std::vector<DispatchRow> table = {
      {{"FUNCTION STATUS", "PROCEDURE STATUS"}, ShowRoutineStatus},
      {{"DATABASES", "SCHEMAS"}, ShowDatabases},
      {{"PROCESSLIST", ""},
       [](const auto& ctx, const auto& req) -> ShowResult {
         // "FULL PROCESSLIST" contains this key too, so both forms land here and full() tells them
         // apart.
         ASSIGN_OR_RETURN(protocol::ResultSet rs, ShowProcesslist(ctx, req.full()));
         return Filtered(std::move(rs), req);
       }},
      {{"TABLE STATUS", ""}, ShowTableStatus},
      {{"FULL TABLES", ""},
       [](const auto& ctx, const auto& req) { return ShowTables(ctx, req, true); }},
      {{"OPEN TABLES", ""}, Fixed(FixedShow::kOpenTables)},
      {{"TABLES", ""}, [](const auto& ctx, const auto& req) { return ShowTables(ctx, req, false); }},
      {{"VARIABLES", ""}, ShowVariables},
      {{"COLLATION", ""}, Fixed(FixedShow::kCollation)},
      {{"CHARACTER SET", ""}, Fixed(FixedShow::kCharacterSet)},
      {{"BINARY LOGS", "MASTER LOGS"},
       [](const auto& ctx, const auto& req) -> ShowResult {
         ASSIGN_OR_RETURN(protocol::ResultSet rs, ShowBinaryLogs(ctx));
         return Filtered(std::move(rs), req);
       }},
      {{"MASTER STATUS", ""}, Fixed(FixedShow::kMasterStatus)},
      {{"SLAVE STATUS", ""}, Fixed(FixedShow::kSlaveStatus)},
      {{"STATUS", ""}, ShowStatus},
      {{"GRANTS", ""}, ShowGrants},
      {{"ENGINES", ""}, Fixed(FixedShow::kEngines)},
      {{"COLUMNS", "FIELDS"}, ShowColumns},
      {{"INDEX", "KEYS"}, ShowIndexes},
      {{"WARNINGS", ""}, Fixed(FixedShow::kWarnings)},
      {{"ERRORS", ""}, Fixed(FixedShow::kWarnings)},
      {{"PLUGINS", ""}, Fixed(FixedShow::kPlugins)},
      {{"PRIVILEGES", ""}, Fixed(FixedShow::kPrivileges)},
      {{"CREATE TABLE", ""}, ShowCreateTable},
      {{"CREATE DATABASE", "CREATE SCHEMA"}, ShowCreateDatabase},
      {{"CREATE VIEW", ""}, ShowCreateView},
      {{"CREATE PROCEDURE", ""},
       [](const auto& ctx, const auto& req) { return ShowCreateRoutine(ctx, req, false); }},
      {{"CREATE FUNCTION", ""},
       [](const auto& ctx, const auto& req) { return ShowCreateRoutine(ctx, req, true); }},
      {{"CREATE TRIGGER", ""}, ShowCreateTrigger},
      {{"CREATE EVENT", ""}, ShowCreateEvent},
      {{"CHARSET", ""}, Fixed(FixedShow::kCharacterSet)},
      {{"TRIGGERS", ""}, ShowTriggers},
      {{"EVENTS", ""}, ShowEvents},
      {{"VIEWS", ""}, Fixed(FixedShow::kViews)},
      {{"CPU", ""}, Report(ShowCpuReport)},
      {{"MEM", ""}, Report(ShowMemReport)},
      {{"DISK", ""},
       [](const auto&, const auto& req) -> ShowResult {
         // The configuration is read when the statement runs, not when the table is built.
         return Filtered(ShowDiskReport(config::GetConfig().GetDataDir()), req);
       }},
      {{"GPU", ""}, Report(ShowGpuReport)},
  };
  return table;
}

}  // namespace

// Reads the statement, then hands it to the first matching row. The header "DESCRIBE" contains
// none of the table's keys, so DESC and DESCRIBE have to go through AnswerShowColumns instead.
common::Result<protocol::ResultSet> AnswerShow(const IntrospectionContext& ctx) {
  ASSIGN_OR_RETURN(ShowRequest req, ShowRequest::Read(ctx.statement));
  for (const DispatchRow& row : DispatchTable()) {
    for (std::string_view key : row.keys) {
      // The test for an empty key is essential: find("") succeeds at position 0, so the unused
      // second key of the PROCESSLIST row would otherwise claim nearly every later statement.
      // Matching inside the header lets "FULL COLUMNS" find "COLUMNS" and "INDEXES" find "INDEX".
      if (!key.empty() && req.header().find(key) != std::string::npos) {
        return row.handler(ctx, req);
      }
    }
  }
  // A bare SHOW ends here as well, since its header is empty and contains no key.
  return Error(ErrorKind::kParse,
               fmt::format("You have an error in your SQL syntax; unknown SHOW statement: {}",
                           ctx.statement));
}

common::Result<protocol::ResultSet> AnswerShowColumns(const IntrospectionContext& ctx) {
  ASSIGN_OR_RETURN(ShowRequest req, ShowRequest::Read(ctx.statement));
  return ShowColumns(ctx, req);
}

}  // namespace brenvik::introspection
