/*
 * Decides what an account sees by going from its global mask to its database, table and column
 * maps. A global object privilege answers at once; otherwise the matching entries are combined,
 * and one that grants enough suffices.
 */
#include "auth/visibility.h"

#include "common/ascii.h"

namespace brenvik::auth {
namespace {

// Calls `fn` with the value of every key of `map` equal to `name` without
// regard to letter case (GRANT keeps the case it was given).
template <typename Map, typename Fn>
void ForEachNamed(const std::optional<Map>& map, std::string_view name, Fn&& fn) {
  if (!map.has_value()) return;
  for (const auto& [key, value] : *map) {
    // Goes on after a match: the map's keys are case-sensitive, so "Shop" and "shop" may both
    // exist, and either may hold the privilege.
    if (common::EqualsIgnoreCase(key, name)) fn(value);
  }
}

}  // namespace

bool SeesDatabase(const User& account, std::string_view db) {
  if ((account.privileges & kObjectPrivileges) != 0) return true;
  bool any = false;
  ForEachNamed(account.db_privileges, db, [&](Privilege p) { any |= p != 0; });
  ForEachNamed(account.tb_privileges, db, [&](const auto& tables) {
    for (const auto& [table, p] : tables) any |= p != 0;
  });
  ForEachNamed(account.col_privileges, db, [&](const auto& tables) {
    for (const auto& [table, columns] : tables) {
      for (const auto& [column, p] : columns) any |= p != 0;
    }
  });
  return any;
}

bool SeesTable(const User& account, std::string_view db, std::string_view table) {
  if ((account.privileges & kObjectPrivileges) != 0) return true;
  bool any = false;
  // Narrower than in SeesDatabase, where any bit counts: EXECUTE alone on a database shows the
  // database but not its tables.
  ForEachNamed(account.db_privileges, db,
               [&](Privilege p) { any |= (p & kObjectPrivileges) != 0; });
  ForEachNamed(account.tb_privileges, db, [&](const auto& tables) {
    for (const auto& [name, p] : tables) {
      // An entry left with mask 0 grants no sight of the table.
      any |= p != 0 && common::EqualsIgnoreCase(name, table);
    }
  });
  ForEachNamed(account.col_privileges, db, [&](const auto& tables) {
    for (const auto& [name, columns] : tables) {
      if (!common::EqualsIgnoreCase(name, table)) continue;
      for (const auto& [column, p] : columns) any |= p != 0;
    }
  });
  return any;
}

}  // namespace brenvik::auth
