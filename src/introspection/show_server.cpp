// SHOW VARIABLES, SHOW STATUS, SHOW PROCESSLIST and SHOW GRANTS: what this
// server is and does, as far as the session's account may see.
#include <fmt/format.h>

#include <array>

#include "auth/default_auth_manager.h"
#include "introspection/show_answers.h"
#include "introspection/show_schema_util.h"
#include "introspection/sql_scan.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;

namespace {

// Both views point at string literals in kAllStatus, so they stay valid for the whole run.
struct NameValue {
  std::string_view name;
  std::string_view value;
};

// SHOW STATUS. Uptime, Questions, Connections, Threads_connected,
// Threads_created and Threads_cached are the server's own counters
// (StatusRows).
constexpr std::array<NameValue, 34> kAllStatus = {{
    {"Uptime", ""},
    {"Questions", ""},
    {"Com_select", "50"},
    {"Com_insert", "20"},
    {"Com_update", "15"},
    {"Com_delete", "5"},
    {"Connections", ""},
    {"Max_used_connections", "5"},
    {"Bytes_sent", "102400"},
    {"Bytes_received", "20480"},
    {"Slow_queries", "0"},
    {"Open_tables", "20"},
    {"Opened_tables", "50"},
    {"Table_locks_immediate", "100"},
    {"Table_locks_waited", "0"},
    {"Innodb_buffer_pool_reads", "10"},
    {"Innodb_buffer_pool_read_requests", "1000"},
    {"Innodb_buffer_pool_write_requests", "500"},
    {"Innodb_rows_read", "200"},
    {"Innodb_rows_inserted", "50"},
    {"Innodb_rows_updated", "30"},
    {"Innodb_rows_deleted", "10"},
    {"Threads_connected", ""},
    {"Threads_running", "1"},
    {"Threads_created", ""},
    {"Threads_cached", ""},
    {"Aborted_clients", "0"},
    {"Aborted_connects", "0"},
    {"Qcache_hits", "100"},
    {"Qcache_inserts", "50"},
    {"Qcache_not_cached", "20"},
    {"Qcache_lowmem_prunes", "0"},
    {"Qcache_queries_in_cache", "10"},
    {"Qcache_free_memory", "500000"},
}};

// The two-column frame that ShowVariables and ShowStatus fill; each row they add must carry a name
// and a value, in that order.
protocol::ResultSet NameValueTable() {
  protocol::ResultSet rs;
  rs.columns = {TextColumn("Variable_name", 256), TextColumn("Value", 2048)};
  return rs;
}

// Names are matched exactly, and any name without a branch returns `fixed`. A new live counter
// therefore needs both a row in kAllStatus and a branch here; with an empty `fixed` and no branch,
// its value would show blank.
std::string StatusValue(const ServerCounters& stats, std::string_view name,
                        std::string_view fixed) {
  if (name == "Uptime") return std::to_string(stats.uptime_seconds);
  if (name == "Questions") return std::to_string(stats.questions);
  if (name == "Connections") return std::to_string(stats.connections);
  if (name == "Threads_connected") return std::to_string(stats.threads_connected);
  if (name == "Threads_created") return std::to_string(stats.threads_created);
  if (name == "Threads_cached") return std::to_string(stats.threads_cached);
  return std::string(fixed);
}

// The privilege words of `mask`, filed at `level`, for a GRANT line: ALL
// PRIVILEGES when it holds all the level has.
std::string PrivilegeWords(auth::Privilege mask, auth::Level level) {
  // Compared against the bits this level can hold, not the global set, so a table grant with every
  // table privilege also reads ALL PRIVILEGES.
  const auth::Privilege all = auth::AllAt(level);
  if ((mask & all) == all) return "ALL PRIVILEGES";
  // The grant option is kept out of the word list because GrantLine writes it as a clause at the
  // end of the line.
  std::string words = auth::PrivilegeNames(mask, /*with_grant=*/false);
  // A GRANT line needs some word before ON, and USAGE stands for no privilege: a mask of 0 on *.*
  // gives GRANT USAGE ON *.*.
  return words.empty() ? "USAGE" : words;
}

std::string GrantLine(auth::Privilege mask, auth::Level level, std::string_view on,
                      const auth::User& u) {
  std::string line = fmt::format("GRANT {} ON {} TO '{}'@'{}'", PrivilegeWords(mask, level), on,
                                 u.username, u.host);
  if (mask & auth::kPrivilegeGrant) line += " WITH GRANT OPTION";
  return line;
}

}  // namespace

ShowResult ShowVariables(const IntrospectionContext& ctx, const ShowRequest& req) {
  protocol::ResultSet rs = NameValueTable();
  // Without the word GLOBAL in the header this is false, so plain SHOW VARIABLES and SHOW SESSION
  // VARIABLES are answered alike.
  bool global = req.header().find("GLOBAL") != std::string::npos;
  for (auto& [name, value] : SystemVariableListing(ctx, global)) AddRow(rs, {name, value});
  // The filter works on the finished rows, so it must come after the last AddRow. If it fails, its
  // error is returned instead of the rows.
  RETURN_IF_ERROR(ApplyShowFilter(rs, req.Filter(/*like_ignores_case=*/true)));
  return rs;
}

ShowResult ShowStatus(const IntrospectionContext& ctx, const ShowRequest& req) {
  protocol::ResultSet rs = NameValueTable();
  // Without a server the counters come from a default ServerCounters, so the listing still has all
  // its rows.
  ServerCounters stats = ctx.server != nullptr ? ctx.server->Counters() : ServerCounters{};
  for (const NameValue& v : kAllStatus) {
    AddRow(rs, {std::string(v.name), StatusValue(stats, v.name, v.value)});
  }
  RETURN_IF_ERROR(ApplyShowFilter(rs, req.Filter(/*like_ignores_case=*/true)));
  return rs;
}

// Starts from the narrow view and widens it only when the PROCESS privilege is confirmed; if the
// auth manager can't be had, the account sees just its own rows. Without a server the list is
// empty.
std::vector<ProcessRow> VisibleProcesses(const IntrospectionContext& ctx) {
  if (ctx.server == nullptr) return {};
  bool see_all = false;
  if (auto accounts = auth::DefaultAuthManager(); accounts.has_value()) {
    see_all = (*accounts)->CheckPrivilege(ctx.user, ctx.host, "", "", auth::kPrivilegeProcess);
  }
  std::vector<ProcessRow> rows = ctx.server->Processes();
  // Rows are matched by user name alone, so sessions of the same user from other hosts stay in the
  // list.
  if (!see_all) std::erase_if(rows, [&](const ProcessRow& p) { return p.user != ctx.user; });
  return rows;
}

namespace {

// The first `limit` characters of UTF-8 text `s` (a character is never cut).
std::string CutCharacters(std::string s, size_t limit) {
  // Counts the bytes that begin a character and cuts at the start of the first one past the limit.
  // With limit 2, "aéb" is four bytes: a and é are counted, the second byte of é is skipped, and b
  // at index 3 triggers resize(3), leaving "aé". Text within the limit is returned whole.
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars++ == limit) {
      s.resize(i);
      break;
    }
  }
  return s;
}

}  // namespace

ShowResult ShowProcesslist(const IntrospectionContext& ctx, bool full) {
  // Info's first 100 characters unless FULL, as MySQL shows it.
  constexpr size_t kShortInfo = 100;
  protocol::ResultSet rs;
  rs.columns = {NumberColumn("Id", 20),  TextColumn("User", 128),    TextColumn("Host", 256),
                TextColumn("db", 256),   TextColumn("Command", 64),  NumberColumn("Time", 20),
                TextColumn("State", 256), TextColumn("Info", 1024)};
  // The loop keeps the returned vector alive and owns it alone, so db and info can be moved out of
  // each row instead of copied.
  for (ProcessRow& p : VisibleProcesses(ctx)) {
    // Stays unset for a session with no database, so the cell is not filled with an empty string.
    CellText db;
    if (!p.db.empty()) db = std::move(p.db);
    CellText info;
    if (p.info.has_value()) info = full ? std::move(*p.info) : CutCharacters(std::move(*p.info), kShortInfo);
    AddRow(rs, {std::to_string(p.id), p.user, p.host, std::move(db), p.command,
                std::to_string(p.time), p.state, std::move(info)});
  }
  return rs;
}

ShowResult ShowGrants(const IntrospectionContext& ctx, const ShowRequest& req) {
  // Unlike the visibility tests, this passes the auth manager's error on to the client, as there
  // is nothing to list without it.
  ASSIGN_OR_RETURN(auth::AuthManager * accounts, auth::DefaultAuthManager());
  std::optional<std::pair<std::string, std::string>> asked = req.GrantsAccount();
  // Stays empty after the next block in two cases: another account was asked for, which the second
  // block handles, or the session's own account was not found, which ends in the last error.
  std::optional<auth::User> user;
  if (!asked.has_value() || asked->first == ctx.user) {
    user = accounts->FindUser(ctx.user, ctx.host);
    // The exact host is tried first, then the any-host entry: a session of app from localhost uses
    // 'app'@'localhost' if it is there, else 'app'@'%'.
    if (!user.has_value()) user = accounts->FindUser(ctx.user, "%");
    // Asking for 'app'@'%' while the session resolved to 'app'@'localhost' is a request for a
    // different account, so it must pass the privilege check below.
    if (asked.has_value() && user.has_value() && asked->second != user->host) {
      user = std::nullopt;  // another account of the same name
    }
  }
  if (!user.has_value() && asked.has_value()) {
    // Another account's grants are rows of the system database: they need
    // SELECT there (or globally), else they would tell which accounts exist.
    if (ctx.user.empty() ||
        !accounts->CheckPrivilege(ctx.user, ctx.host, "mysql", "", auth::kPrivilegeSelect)) {
      // The message names the host the account is filed under, which may be a pattern, and falls
      // back to the connecting host when no account resolves.
      std::string filed(ctx.host);
      if (auto self = accounts->ResolveAccount(ctx.user, ctx.host)) filed = self->host;
      return Error(ErrorKind::kDbAccessDenied,
                   fmt::format("Access denied for user '{}'@'{}' to database 'mysql'", ctx.user,
                               filed));
    }
    // Takes the pair exactly as asked, with no fallback to '%'.
    user = accounts->FindUser(asked->first, asked->second);
    if (!user.has_value()) {
      return Error(ErrorKind::kNoSuchGrant,
                   fmt::format("There is no such grant defined for user '{}' on host '{}'",
                               asked->first, asked->second));
    }
  }
  // Reached only when no account was named, since the block above either finds the asked one or
  // returns. That is why the message uses the session's own user and host.
  if (!user.has_value()) {
    return Error(ErrorKind::kNoSuchGrant, fmt::format("There is no such grant defined for user '{}' "
                                                   "on host '{}'",
                                                   ctx.user, ctx.host));
  }
  protocol::ResultSet rs;
  rs.columns = {TextColumn(fmt::format("Grants for {}@{}", user->username, user->host), 1024)};
  // Written even when the global mask is 0, so an account that exists always has at least one row.
  AddRow(rs, {GrantLine(user->privileges, auth::kLevelGlobal, "*.*", *user)});
  if (user->db_privileges.has_value()) {
    for (const auto& [db, mask] : *user->db_privileges) {
      // An entry with no bits left is skipped; GrantLine would otherwise print it as a USAGE line.
      if (mask != 0) {
        AddRow(rs, {GrantLine(mask, auth::kLevelDatabase, QuoteName(db) + ".*", *user)});
      }
    }
  }
  if (user->tb_privileges.has_value()) {
    for (const auto& [db, tables] : *user->tb_privileges) {
      for (const auto& [table, mask] : tables) {
        if (mask != 0) {
          // Database and table are quoted separately so the dot stays outside the quotes, as in
          // `shop`.`orders`.
          AddRow(rs, {GrantLine(mask, auth::kLevelTable, QuoteName(db) + "." + QuoteName(table),
                                *user)});
        }
      }
    }
  }
  return rs;
}

}  // namespace brenvik::introspection
