// Grants, revocations and the privilege check of AuthManager.
#include <cctype>

#include <mutex>

#include <fmt/format.h>

#include "auth/auth_manager.h"
#include "auth/visibility.h"

#include "common/ascii.h"

namespace brenvik::auth {

using common::ErrorKind;
using common::Status;

namespace {

// ORs the masks of every entry whose name equals `name` without regard to
// letter case (GRANT keeps the case it was given, so "Sales" and "SALES" may
// both be filed).
template <typename Map, typename Fn>
void ForEachNamed(const Map& map, std::string_view name, Fn&& fn) {
  // A scan instead of find(), because the map's keys differ by letter case and find() would give
  // one spelling at most.
  for (const auto& [key, value] : map) {
    if (common::EqualsIgnoreCase(key, name)) fn(value);
  }
}

// Files the mask under the names exactly as given. A new entry starts at 0, so the OR gives it
// just `mask`; an entry of 1 granted 4 becomes 5.
void ApplyGrant(User& u, Level level, const std::string& db, const std::string& table,
                const std::string& column, Privilege mask) {
  switch (level) {
    case kLevelGlobal:
      u.privileges |= mask;
      break;
    case kLevelDatabase:
      if (!u.db_privileges) u.db_privileges.emplace();
      (*u.db_privileges)[db] |= mask;
      break;
    case kLevelTable:
      if (!u.tb_privileges) u.tb_privileges.emplace();
      (*u.tb_privileges)[db][table] |= mask;
      break;
    // Column bits are kept apart from what HeldOn adds up, and the empty table entry made beside
    // them adds no bits there either.
    case kLevelColumn:
      if (!u.col_privileges) u.col_privileges.emplace();
      (*u.col_privileges)[db][table][column] |= mask;
      if (!u.tb_privileges) u.tb_privileges.emplace();
      (*u.tb_privileges)[db];  // made (empty) when missing
      break;
    default:
      break;
  }
}

// Matches names exactly and leaves an entry cleared to 0 in place, where RevokeNamed ignores
// letter case and erases it. A mask of 7 with 2 revoked becomes 5.
void ApplyRevoke(User& u, Level level, const std::string& db, const std::string& table,
                 const std::string& column, Privilege mask) {
  switch (level) {
    case kLevelGlobal:
      u.privileges &= ~mask;
      break;
    case kLevelDatabase:
      // Indexing files a 0 entry for a database that had none. The table and column levels use
      // find() for the outer names, so there just the innermost name can be added.
      if (u.db_privileges) (*u.db_privileges)[db] &= ~mask;
      break;
    case kLevelTable:
      if (u.tb_privileges) {
        if (auto it = u.tb_privileges->find(db); it != u.tb_privileges->end()) {
          it->second[table] &= ~mask;
        }
      }
      break;
    case kLevelColumn:
      if (u.col_privileges) {
        if (auto d = u.col_privileges->find(db); d != u.col_privileges->end()) {
          if (auto t = d->second.find(table); t != d->second.end()) t->second[column] &= ~mask;
        }
      }
      break;
    default:
      break;
  }
}

// Clears `mask` in every entry of `map` whose name equals `name` without
// regard to letter case, dropping entries left with no bit. False when no
// entry has that name.
bool RevokeNamed(std::map<std::string, Privilege>& map, std::string_view name, Privilege mask) {
  bool found = false;
  for (auto it = map.begin(); it != map.end();) {
    if (!common::EqualsIgnoreCase(it->first, name)) {
      ++it;
      continue;
    }
    // Having the entry is enough: revoking bits it does not hold still counts as found, so the
    // statement succeeds.
    found = true;
    it->second &= ~mask;
    // erase() returns the next entry, so the loop goes on without using a dead iterator. An entry
    // of 6 with 2 revoked stays as 4; with 6 revoked it reaches 0 and goes.
    it = it->second == 0 ? map.erase(it) : std::next(it);
  }
  return found;
}

// REVOKE's change of one account (see RevokePrivileges). Fails, leaving `u`
// possibly half changed (the caller discards it), when the account has no
// entry to revoke from.
Status RevokeEverywhere(User& u, Level level, std::string_view db, std::string_view table,
                        Privilege mask) {
  auto no_grant = [&] {
    return Status(ErrorKind::kNoSuchGrant,
                  fmt::format("There is no such grant defined for user '{}' on host '{}'",
                              u.username, u.host));
  };
  switch (level) {
    case kLevelGlobal:
      // Succeeds even when none of the bits were set, as every account has a global mask.
      u.privileges &= ~mask;
      return Status::OK();
    case kLevelDatabase:
      if (!u.db_privileges || !RevokeNamed(*u.db_privileges, db, mask)) return no_grant();
      return Status::OK();
    case kLevelTable: {
      bool found = false;
      if (u.tb_privileges) {
        // The scan goes on after a match, so the table is revoked under "Sales" and "SALES" alike,
        // and one match is enough for success.
        for (auto it = u.tb_privileges->begin(); it != u.tb_privileges->end();) {
          if (common::EqualsIgnoreCase(it->first, db) && RevokeNamed(it->second, table, mask)) {
            found = true;
            // Reached just when RevokeNamed matched a table, so an empty table map left by a
            // column grant stays. After the erase, `it` is already the next database, and the
            // continue keeps ++it from skipping it.
            if (it->second.empty()) {
              it = u.tb_privileges->erase(it);
              continue;
            }
          }
          ++it;
        }
      }
      if (found) return Status::OK();
      return Status(ErrorKind::kNoSuchTableGrant,
                    fmt::format("There is no such grant defined for user '{}' on host '{}' on "
                                "table '{}'",
                                u.username, u.host, table));
    }
    // The remaining levels succeed whether or not an entry was there, since ApplyRevoke reports
    // nothing back.
    default:
      ApplyRevoke(u, level, std::string(db), std::string(table), "", mask);
      return Status::OK();
  }
}

}  // namespace

Status AuthManager::UpdateAccounts(std::span<const AccountName> accounts,
                                   const std::function<Status(const AccountName&)>& missing,
                                   const std::function<Status(User&)>& change) {
  // Both callbacks run with this lock held, so they must not call back into methods that take mu_:
  // std::shared_mutex cannot be locked twice by one thread.
  std::unique_lock lock(mu_);
  // Changes land on a copy so that a missing account or a failed change
  // leaves every account as it was.
  UserMap next = users_;
  // Read once, so all accounts of one statement carry the same UpdatedAt.
  const TimePoint now = Now();
  // An account listed twice is changed twice. For a grant that makes no difference, but a second
  // revoke can find that the first already dropped the entry and so fail the whole statement.
  for (const AccountName& a : accounts) {
    auto it = next.find(AccountKey(a.user, a.host));
    if (it == next.end()) return missing(a);
    RETURN_IF_ERROR(change(it->second));
    it->second.updated_at = now;
  }
  // The file is written even when the masks came out the same, because UpdatedAt has moved.
  return CommitLocked(std::move(next));
}

Status AuthManager::GrantPrivileges(std::span<const AccountName> accounts, Level level,
                                    std::string_view db, std::string_view table,
                                    Privilege mask) {
  // The lambdas may capture by reference, as UpdateAccounts runs them before it returns and does
  // not keep them.
  return UpdateAccounts(
      accounts,
      [](const AccountName&) {
        return Status(ErrorKind::kNoMatchingAccount,
                      "Can't find any matching row in the user table");
      },
      [&](User& u) {
        ApplyGrant(u, level, std::string(db), std::string(table), "", mask);
        return Status::OK();
      });
}

Status AuthManager::RevokePrivileges(std::span<const AccountName> accounts, Level level,
                                     std::string_view db, std::string_view table,
                                     Privilege mask) {
  // A failing RevokeEverywhere may have changed part of an account, which does no harm as
  // UpdateAccounts then drops its copy of the map.
  return UpdateAccounts(
      accounts,
      [](const AccountName& a) {
        return Status(ErrorKind::kNoSuchGrant,
                      fmt::format("There is no such grant defined for user '{}' on host '{}'",
                                  a.user, a.host));
      },
      [&](User& u) { return RevokeEverywhere(u, level, db, table, mask); });
}

Status AuthManager::GrantPrivilege(std::string_view user, std::string_view host, Level level,
                                   std::string_view db, std::string_view table,
                                   std::string_view column, Privilege mask) {
  // UpdateUser edits the one account in place and puts it back on failure, so the whole map is not
  // copied here.
  return UpdateUser(user, host, [&](User& u) {
    ApplyGrant(u, level, std::string(db), std::string(table), std::string(column), mask);
    return Status::OK();
  });
}

Status AuthManager::RevokePrivilege(std::string_view user, std::string_view host, Level level,
                                    std::string_view db, std::string_view table,
                                    std::string_view column, Privilege mask) {
  return UpdateUser(user, host, [&](User& u) {
    ApplyRevoke(u, level, std::string(db), std::string(table), std::string(column), mask);
    return Status::OK();
  });
}

bool AuthManager::CheckPrivilege(std::string_view user, std::string_view host,
                                 std::string_view db, std::string_view table,
                                 Privilege mask) const {
  std::shared_lock lock(mu_);
  const User* u = LookupLocked(user, host);
  // The bits may come from different levels: a mask of 3 passes with 1 held globally and 2 on the
  // database. A mask of 0 passes for any account that is found.
  return u != nullptr && (HeldOn(*u, db, table) & mask) == mask;
}

Status AuthManager::RevokeEverything(std::span<const AccountName> accounts) {
  return UpdateAccounts(
      accounts,
      [](const AccountName&) {
        return Status(ErrorKind::kCantRevokeAll,
                      "Can't revoke all privileges for one or more of the requested users");
      },
      [](User& u) {
        u.privileges = 0;
        // The maps are emptied, not reset to nullopt, which leaves the account in the same shape
        // as a newly created one.
        if (u.db_privileges) u.db_privileges->clear();
        if (u.tb_privileges) u.tb_privileges->clear();
        if (u.col_privileges) u.col_privileges->clear();
        return Status::OK();
      });
}

Privilege AuthManager::HeldPrivileges(std::string_view user, std::string_view host,
                                      std::string_view db, std::string_view table) const {
  std::shared_lock lock(mu_);
  const User* u = LookupLocked(user, host);
  // A result of 0 does not tell an unknown account from one without privileges here.
  return u == nullptr ? 0 : HeldOn(*u, db, table);
}

// Reads the account in place, so callers hold mu_ while it runs. Global 1, database 2 and table 4
// combine to 7.
Privilege AuthManager::HeldOn(const User& u, std::string_view db, std::string_view table) {
  Privilege have = u.privileges;
  if (!db.empty() && u.db_privileges) {
    ForEachNamed(*u.db_privileges, db, [&](Privilege p) { have |= p; });
  }
  // A table name without a database is ignored, so an empty `db` leaves just the global mask.
  if (!db.empty() && !table.empty() && u.tb_privileges) {
    // Both names are scanned, so entries under "Sales"."Orders" and "SALES"."orders" both add
    // their bits.
    ForEachNamed(*u.tb_privileges, db, [&](const auto& tables) {
      ForEachNamed(tables, table, [&](Privilege p) { have |= p; });
    });
  }
  return have;
}

bool AuthManager::HoldsAnyPrivilegeIn(std::string_view user, std::string_view host,
                                      std::string_view db) const {
  std::shared_lock lock(mu_);
  const User* u = LookupLocked(user, host);
  // The account is passed by reference, so the lock stays held until SeesDatabase has finished
  // with it.
  return u != nullptr && SeesDatabase(*u, db);
}

bool AuthManager::MaySeeTable(std::string_view user, std::string_view host, std::string_view db,
                              std::string_view table) const {
  std::shared_lock lock(mu_);
  const User* u = LookupLocked(user, host);
  return u != nullptr && SeesTable(*u, db, table);
}

}  // namespace brenvik::auth
