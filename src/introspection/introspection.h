#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/server_version.h"
#include "common/status.h"
#include "protocol/replies.h"
#include "introspection/select_shortcut.h"
#include "sql/executor/executor.h"
#include "stored/variable_value.h"

// The session's answers about the server itself: SHOW statements, DESCRIBE,
// SELECTs on INFORMATION_SCHEMA tables (information_schema.h), and the select short-cuts for
// @@variables, DATABASE() and VERSION(). Each answer builds a result set
// (or fails with a Status the session sends as ERR); none writes to the
// connection. All are thread-safe: they read only their arguments,
// constant tables and the process-wide registries, which lock themselves.
namespace brenvik::introspection {

// One open session as SHOW PROCESSLIST reports it.
struct ProcessRow {
  uint64_t id = 0;  // the connection id
  std::string user;
  std::string host;
  std::string db;  // empty when none is chosen
  std::string command;  // "Query", "Execute" or "Sleep"
  int64_t time = 0;     // whole seconds in the current command (or sleep)
  std::string state;    // "" while sleeping
  std::optional<std::string> info;  // the statement running; nullopt when none
};

// The server's own counters that SHOW STATUS reports.
struct ServerCounters {
  int64_t uptime_seconds = 0;
  uint64_t questions = 0;    // statements received from clients
  uint64_t connections = 0;  // connection attempts accepted
  int64_t threads_connected = 0;
  uint64_t threads_created = 0;  // connection threads started
  int64_t threads_cached = 0;    // connection threads idle, kept for the next login
};

// What the running server tells the answers about itself. The server
// implements it; implementations are thread-safe.
class ServerFacts {
 public:
  virtual ~ServerFacts() = default;
  // Every open session, ordered by id.
  virtual std::vector<ProcessRow> Processes() const = 0;
  virtual ServerCounters Counters() const = 0;
  // The max_prepared_stmt_count in force (SET GLOBAL changes it).
  virtual int64_t PreparedStatementLimit() const = 0;
};

// What an answer may know of the session that asks.
struct IntrospectionContext {
  std::string_view database;  // the current database; empty when none
  std::string_view user;      // the account that logged in
  std::string_view host;      // the client's host
  uint32_t conn_id = 0;
  std::string_view statement;  // the statement answered: trimmed, as sent
  std::string_view query;      // the whole trimmed query of the command
  bool autocommit = true;      // the session's autocommit mode
  int64_t lock_wait_timeout = 30;  // the session's innodb_lock_wait_timeout
  int64_t port = 0;            // the port the server listens on
  // The sessions and counters of the server; null answers no sessions and
  // zero counters. Borrowed.
  const ServerFacts* server = nullptr;
  // The session's executor, which evaluates a SELECT's clauses over the
  // rows of an INFORMATION_SCHEMA table; null where none is needed.
  // Borrowed.
  sql::executor::Executor* executor = nullptr;
};

// SHOW ... (the whole statement in ctx.statement): the answer chosen by
// the key words between SHOW and the first name, pattern or clause; kParse
// (1064) when no key word is known. Fails with the
// error the client is to see: an unknown database (1049) or table (1146),
// access denied (1044, 1142), a WHERE clause that does not parse or
// evaluate, or kNotSupportedYet for the SHOW CREATE of views, routines and
// triggers and for routine status.
common::Result<protocol::ResultSet> AnswerShow(const IntrospectionContext& ctx);

// DESCRIBE [db.]t, DESC [db.]t: the columns of the table, as SHOW COLUMNS
// answers them; errors as AnswerShow.
common::Result<protocol::ResultSet> AnswerShowColumns(const IntrospectionContext& ctx);

// @@datadir: the configured data directory as an absolute path ending in
// "/", as MySQL clients expect it.
std::string DataDirVariable();

// The value of system variable `name` (any letter case) from the server's
// fixed table; autocommit and innodb_lock_wait_timeout report the
// session's values and port the port the server listens on. nullopt for a name not in the table.
std::optional<std::string> SystemVariableValue(const IntrospectionContext& ctx,
                                               std::string_view name);

// Whether the server's fixed table holds system variable `name`.
bool IsSystemVariable(std::string_view name);

// The value SET [GLOBAL] (`global`) stores into system variable `name`,
// checked as the variable's kind asks, in this order:
//   a name the table does not know: kUnknownSystemVariable (1193);
//   one SET cannot change: kReadOnlyVariable (1238);
//   its scope: a global-only variable set without GLOBAL kGlobalVariable
//     (1229), a session-only one with GLOBAL kLocalVariable (1228), one whose
//     session value only follows the global one kSessionReadOnly (1621);
//   a value of another type (a text or fraction for a number, a number for
//     a name): kWrongArgumentType (1232) "Incorrect argument type to
//     variable 'x'";
//   a word the variable does not take (a boolean's, sql_mode's, an
//     enumeration's): kWrongValueForVariable (1231); an unknown time zone
//     kUnknownTimeZone (1298), storage engine kUnknownStorageEngine (1286).
// A boolean stores 1 or 0, a word its own spelling, a number outside the
// variable's range the nearest bound (as a client that truncates expects).
common::Result<stored::VariableValue> CheckSystemVariableValue(std::string_view name,
                                                               stored::VariableValue value,
                                                               bool global);

// Whether @@name reads as a number (a BIGINT column), not as text.
bool IsNumericSystemVariable(std::string_view name);

// Every system variable with the value the session of `ctx` reads (`global`:
// the global value), as SHOW [GLOBAL | SESSION] VARIABLES lists them: the
// same names and values as @@name, booleans shown as ON or OFF.
std::vector<std::pair<std::string, std::string>> SystemVariableListing(
    const IntrospectionContext& ctx, bool global);

// The value of system variable `name` as the session of `ctx` reads it:
// with `global` false (@@name, @@session.name) the session's own SET value,
// else the global SET value, else the table's; with `global` true the
// global SET value, else the table's. autocommit reads the session's mode.
// Fails with kUnknownSystemVariable "Unknown system variable '%s'" for a
// name the table does not know.
common::Result<stored::VariableValue> ReadSystemVariable(const IntrospectionContext& ctx,
                                                         std::string_view name, bool global);

// SELECT @@a [AS x], @@b ... [LIMIT n]: one column per variable, named by
// its alias or "@@" and the name as written, and one row of values (none
// for LIMIT 0), as ReadSystemVariable reads them. Fails as it does.
common::Result<protocol::ResultSet> AnswerSelectSystemVariables(const IntrospectionContext& ctx,
                                                                const ShortcutSelect& select);

// SELECT DATABASE() / SCHEMA(): one column "DATABASE()" (or the alias) and
// one row holding the current database, NULL when none is chosen.
protocol::ResultSet AnswerSelectDatabase(const IntrospectionContext& ctx,
                                         const ShortcutSelect& select);

// SELECT VERSION(): one column "version()" (or the alias) and one row
// holding the server's version text.
protocol::ResultSet AnswerVersion(const ShortcutSelect& select);

// The version text of these answers: the one the greeting announces, so
// that a client that asks again learns what it was told at login.
inline constexpr std::string_view kIntrospectionVersion = common::kAnnouncedVersion;

}  // namespace brenvik::introspection
