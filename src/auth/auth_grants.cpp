// Grants, revocations and the privilege check of AuthManager.
#include <cctype>

#include <mutex>

#include "auth/auth_manager.h"

#include "common/ascii.h"

namespace brenvik::auth {

using common::Status;

namespace {

// ORs the masks of every entry whose name equals `name` without regard to
// letter case (GRANT keeps the case it was given, so "Sales" and "SALES" may
// both be filed).
template <typename Map, typename Fn>
void ForEachNamed(const Map& map, std::string_view name, Fn&& fn) {
  for (const auto& [key, value] : map) {
    if (common::EqualsIgnoreCase(key, name)) fn(value);
  }
}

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

void ApplyRevoke(User& u, Level level, const std::string& db, const std::string& table,
                 const std::string& column, Privilege mask) {
  switch (level) {
    case kLevelGlobal:
      u.privileges &= ~mask;
      break;
    case kLevelDatabase:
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

}  // namespace

Status AuthManager::GrantPrivilege(std::string_view user, std::string_view host, Level level,
                                   std::string_view db, std::string_view table,
                                   std::string_view column, Privilege mask) {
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
  if (u == nullptr) return false;
  Privilege have = u->privileges;
  if (!db.empty() && u->db_privileges) {
    ForEachNamed(*u->db_privileges, db, [&](Privilege p) { have |= p; });
  }
  if (!db.empty() && !table.empty() && u->tb_privileges) {
    ForEachNamed(*u->tb_privileges, db, [&](const auto& tables) {
      ForEachNamed(tables, table, [&](Privilege p) { have |= p; });
    });
  }
  return (have & mask) == mask;
}

}  // namespace brenvik::auth
