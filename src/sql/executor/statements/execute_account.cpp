// The account statements: CREATE USER, ALTER USER, SET PASSWORD, DROP USER,
// RENAME USER, GRANT and REVOKE, run against the process-wide account
// registry. Each statement changes all its accounts or none (the registry
// checks every account before it writes).
//
// Binary log: a statement's clear password never reaches it. The handlers
// set the log text to a rendering in which every password is the account's
// stored form after IDENTIFIED BY PASSWORD (docs/formats/stored-password.md)
// and every account carries its host, so that replaying the log files the
// same password forms for the same accounts.
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "auth/default_auth_manager.h"
#include "auth/password.h"
#include "auth/privilege.h"
#include "common/ascii.h"
#include "sql/executor/access/privileges.h"
#include "sql/executor/statements/handlers.h"

namespace brenvik::sql::executor::statements {

using access::CheckPrivileges;
using common::Error;
using common::ErrorKind;
template <typename T>
using Outcome = common::Result<T>;
namespace p = parser;

namespace {

// An account named without a host is the account for any host.
std::string HostOr(const std::string& host) { return host.empty() ? "%" : host; }

// The password forms a user spec asks for: decoded from a stored form,
// made (with a fresh salt) from a clear password, or none.
Outcome<std::optional<auth::PasswordForms>> FormsOf(const p::UserSpec& spec) {
  if (spec.password_is_hash) {
    ASSIGN_OR_RETURN(auth::PasswordForms forms, auth::DecodeStoredPassword(spec.password));
    return std::optional<auth::PasswordForms>(std::move(forms));
  }
  if (spec.password.empty()) return std::optional<auth::PasswordForms>();
  ASSIGN_OR_RETURN(auth::PasswordForms forms, auth::MakePasswordForms(spec.password, nullptr));
  return std::optional<auth::PasswordForms>(std::move(forms));
}

Outcome<std::vector<auth::AccountPassword>> AccountsOf(const std::vector<p::UserSpec>& specs) {
  std::vector<auth::AccountPassword> accounts;
  accounts.reserve(specs.size());
  for (const p::UserSpec& spec : specs) {
    ASSIGN_OR_RETURN(auto forms, FormsOf(spec));
    accounts.push_back({{spec.user, HostOr(spec.host)}, std::move(forms)});
  }
  return accounts;
}

template <typename Named>
std::vector<auth::AccountName> NamesOf(const std::vector<Named>& users) {
  std::vector<auth::AccountName> names;
  names.reserve(users.size());
  for (const Named& u : users) names.push_back({u.user, HostOr(u.host)});
  return names;
}

// The user specs of the log text: hosts filled in, passwords as stored forms.
std::vector<p::UserSpec> LogSpecs(const std::vector<auth::AccountPassword>& accounts) {
  std::vector<p::UserSpec> specs;
  specs.reserve(accounts.size());
  for (const auth::AccountPassword& a : accounts) {
    p::UserSpec spec{a.account.user, a.account.host, "", false};
    if (a.password) {
      spec.password = auth::EncodeStoredPassword(*a.password);
      spec.password_is_hash = true;
    }
    specs.push_back(std::move(spec));
  }
  return specs;
}

std::vector<p::GrantUser> LogGrantees(const std::vector<auth::AccountName>& names) {
  std::vector<p::GrantUser> users;
  users.reserve(names.size());
  for (const auth::AccountName& n : names) users.push_back({n.user, n.host});
  return users;
}

// The object of GRANT or REVOKE as the registry files it: a table named
// without its database lies in the current database.
struct GrantObject {
  auth::Level level = auth::kLevelGlobal;
  std::string db;
  std::string table;
  auth::Privilege mask = 0;
};

template <typename Node>
Outcome<GrantObject> GrantObjectOf(const StatementContext& ctx, const Node& s) {
  GrantObject o;
  o.level = auth::ConvertPrivilegeLevel(static_cast<int>(s.object_type));
  o.db = s.database_name;
  o.table = s.table_name;
  // ALL names what the level has, never the grant option: only WITH GRANT
  // OPTION (or GRANT OPTION in the list) gives that.
  for (p::PrivilegeType t : s.privileges) {
    o.mask |= t == p::PrivilegeType::kAll ? auth::AllAt(o.level)
                                          : auth::ConvertPrivilegeType(static_cast<int>(t));
  }
  if constexpr (std::is_same_v<Node, p::GrantStatement>) {
    if (s.with_grant_option) o.mask |= auth::kPrivilegeGrant;
  }
  if (o.level == auth::kLevelTable && o.db.empty()) {
    if (ctx.database.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
    o.db = ctx.database;
  }
  return o;
}

// A GRANT or REVOKE is bounded by what its session's account holds: every
// privilege it names, at its level or above, together with the grant
// option there. The refusals name the account as filed (1045 and 1044) or
// as logged in (1142). Privileges the level does not have are refused after
// that (1221 at a database, 1144 at a table).
common::Status CheckGranter(const StatementContext& ctx, const GrantObject& o) {
  ASSIGN_OR_RETURN(auth::AuthManager * registry, auth::DefaultAuthManager());
  std::string filed_host = ctx.host;
  bool password = true;
  if (!ctx.user.empty()) {
    if (auto account = registry->ResolveAccount(ctx.user, ctx.host)) {
      filed_host = account->host;
      if (auto u = registry->FindUser(account->user, account->host)) {
        password = !u->native_password_hash.empty();
      }
    }
  }
  const auth::Privilege need = o.mask | auth::kPrivilegeGrant;
  auto held = [&](std::string_view db, std::string_view table) -> auth::Privilege {
    return ctx.user.empty() ? 0 : registry->HeldPrivileges(ctx.user, ctx.host, db, table);
  };
  auto global_refusal = [&] {
    return common::Status(ErrorKind::kAccessDenied,
                          fmt::format("Access denied for user '{}'@'{}' (using password: {})",
                                      ctx.user, filed_host, password ? "YES" : "NO"));
  };
  switch (o.level) {
    case auth::kLevelGlobal:
      if ((held("", "") & need) != need) return global_refusal();
      return common::Status::OK();
    case auth::kLevelDatabase: {
      const auth::Privilege global_only =
          o.mask & ~(auth::kDatabasePrivileges | auth::kPrivilegeGrant);
      if (global_only != 0) {
        if ((held("", "") & (global_only | auth::kPrivilegeGrant)) !=
            (global_only | auth::kPrivilegeGrant)) {
          return global_refusal();
        }
        return common::Status(ErrorKind::kGrantLevelMismatch,
                              "Incorrect usage of DB GRANT and GLOBAL PRIVILEGES");
      }
      if ((held(o.db, "") & need) != need) {
        return common::Status(ErrorKind::kDbAccessDenied,
                              fmt::format("Access denied for user '{}'@'{}' to database '{}'",
                                          ctx.user, filed_host, o.db));
      }
      return common::Status::OK();
    }
    default: {
      const auth::Privilege missing = need & ~held(o.db, o.table);
      if (missing != 0) {
        return common::Status(
            ErrorKind::kTableAccessDenied,
            fmt::format("{} command denied to user '{}'@'{}' for table '{}.{}'",
                        auth::PrivilegeNames(missing, /*with_grant=*/true), ctx.user, ctx.host,
                        o.db, o.table));
      }
      if ((o.mask & ~(auth::kTablePrivileges | auth::kPrivilegeGrant)) != 0) {
        return common::Status(ErrorKind::kIllegalGrant,
                              "Illegal GRANT/REVOKE command; please consult the manual to see "
                              "which privileges can be used");
      }
      return common::Status::OK();
    }
  }
}

// The rendering of GRANT or REVOKE with the database and hosts filled in.
template <typename Node>
std::string GrantLogText(const Node& s, const GrantObject& o,
                         const std::vector<auth::AccountName>& names) {
  Node log;
  log.privileges = s.privileges;
  log.object_type = s.object_type;
  log.database_name = o.db;
  log.table_name = s.table_name;
  log.users = LogGrantees(names);
  if constexpr (std::is_same_v<Node, p::GrantStatement>)
    log.with_grant_option = s.with_grant_option;
  if constexpr (std::is_same_v<Node, p::RevokeStatement>) log.everything = s.everything;
  return log.String();
}

HandlerResult Ok() { return Result(ExecResult{}); }

}  // namespace

HandlerResult ExecuteCreateUser(StatementContext& ctx, const p::CreateUserStatement& s) {
  ASSIGN_OR_RETURN(std::vector<auth::AccountPassword> accounts, AccountsOf(s.users));
  ASSIGN_OR_RETURN(auth::AuthManager * registry, auth::DefaultAuthManager());
  // A new account holds no privilege until GRANT.
  RETURN_IF_ERROR(registry->CreateUsers(accounts, 0, s.if_not_exists));
  p::CreateUserStatement log;
  log.if_not_exists = s.if_not_exists;
  log.users = LogSpecs(accounts);
  ctx.binlog_text = log.String();
  return Ok();
}

HandlerResult ExecuteAlterUser(StatementContext& ctx, const p::AlterUserStatement& s) {
  ASSIGN_OR_RETURN(std::vector<auth::AccountPassword> accounts, AccountsOf(s.users));
  ASSIGN_OR_RETURN(auth::AuthManager * registry, auth::DefaultAuthManager());
  RETURN_IF_ERROR(registry->AlterUsers(accounts, s.if_exists));
  p::AlterUserStatement log;
  log.if_exists = s.if_exists;
  log.users = LogSpecs(accounts);
  ctx.binlog_text = log.String();
  return Ok();
}

HandlerResult ExecuteSetPassword(StatementContext& ctx, const p::SetPasswordStatement& s) {
  ASSIGN_OR_RETURN(auth::AuthManager * registry, auth::DefaultAuthManager());
  // The session's own account is the one its login matched.
  std::optional<auth::AccountName> own;
  if (!ctx.user.empty()) own = registry->ResolveAccount(ctx.user, ctx.host);
  auth::AccountName target;
  if (s.user.empty()) {
    if (!own) {
      return Error(ErrorKind::kNoMatchingAccount, "Can't find any matching row in the user table");
    }
    target = *own;
  } else {
    target = {s.user, HostOr(s.host)};
    // Changing one's own password needs no privilege; another account's
    // needs the right to manage accounts.
    if (own != target) {
      RETURN_IF_ERROR(
          CheckPrivileges(ctx.user, ctx.host, {{auth::kPrivilegeCreateUser, "", "", "CREATE USER"}}));
    }
  }
  ASSIGN_OR_RETURN(auth::PasswordForms forms, auth::MakePasswordForms(s.password, nullptr));
  RETURN_IF_ERROR(registry->SetPassword(target, forms));
  // Logged as the equivalent ALTER USER: it names the account whichever
  // session replays it.
  p::AlterUserStatement log;
  log.users = LogSpecs({{target, std::move(forms)}});
  ctx.binlog_text = log.String();
  return Ok();
}

HandlerResult ExecuteDropUser(StatementContext& ctx, const p::DropUserStatement& s) {
  std::vector<auth::AccountName> names = NamesOf(s.users);
  ASSIGN_OR_RETURN(auth::AuthManager * registry, auth::DefaultAuthManager());
  RETURN_IF_ERROR(registry->DropUsers(names, s.if_exists));
  p::DropUserStatement log;
  log.if_exists = s.if_exists;
  for (const auth::AccountName& n : names) log.users.push_back({n.user, n.host, "", false});
  ctx.binlog_text = log.String();
  return Ok();
}

HandlerResult ExecuteRenameUser(StatementContext& ctx, const p::RenameUserStatement& s) {
  auth::AccountName from{s.old_user, HostOr(s.old_host)};
  auth::AccountName to{s.new_user, HostOr(s.new_host)};
  ASSIGN_OR_RETURN(auth::AuthManager * registry, auth::DefaultAuthManager());
  RETURN_IF_ERROR(registry->RenameUser(from, to));
  p::RenameUserStatement log;
  log.old_user = from.user;
  log.old_host = from.host;
  log.new_user = to.user;
  log.new_host = to.host;
  ctx.binlog_text = log.String();
  return Ok();
}

HandlerResult ExecuteGrant(StatementContext& ctx, const p::GrantStatement& s) {
  ASSIGN_OR_RETURN(GrantObject o, GrantObjectOf(ctx, s));
  RETURN_IF_ERROR(CheckGranter(ctx, o));
  std::vector<auth::AccountName> names = NamesOf(s.users);
  ASSIGN_OR_RETURN(auth::AuthManager * registry, auth::DefaultAuthManager());
  RETURN_IF_ERROR(registry->GrantPrivileges(names, o.level, o.db, o.table, o.mask));
  ctx.binlog_text = GrantLogText(s, o, names);
  return Ok();
}

HandlerResult ExecuteRevoke(StatementContext& ctx, const p::RevokeStatement& s) {
  std::vector<auth::AccountName> names = NamesOf(s.users);
  ASSIGN_OR_RETURN(auth::AuthManager * registry, auth::DefaultAuthManager());
  if (s.everything) {
    // Takes rights given by others too: an account manager's statement.
    RETURN_IF_ERROR(CheckPrivileges(ctx.user, ctx.host,
                                    {{auth::kPrivilegeCreateUser, "", "", "CREATE USER"}}));
    RETURN_IF_ERROR(registry->RevokeEverything(names));
    p::RevokeStatement log;
    log.everything = true;
    log.users = LogGrantees(names);
    ctx.binlog_text = log.String();
    return Ok();
  }
  ASSIGN_OR_RETURN(GrantObject o, GrantObjectOf(ctx, s));
  RETURN_IF_ERROR(CheckGranter(ctx, o));
  RETURN_IF_ERROR(registry->RevokePrivileges(names, o.level, o.db, o.table, o.mask));
  ctx.binlog_text = GrantLogText(s, o, names);
  return Ok();
}

bool AssignsPassword(const p::SetStatement& s) {
  for (const p::SetAssignment& a : s.assignments) {
    if (a.kind == p::SetAssignmentKind::kVariable && a.scope == p::SetScope::kNone &&
        common::EqualsIgnoreCase(a.name, "password")) {
      return true;
    }
  }
  return false;
}

}  // namespace brenvik::sql::executor::statements
