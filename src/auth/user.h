#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "auth/privilege.h"
#include "platform/wall_clock.h"

namespace brenvik::auth {

using TimePoint = platform::WallTime;

// Privilege maps of one account. A map that is absent (std::nullopt) is
// stored as null, an empty one as {}. Names keep the letter case GRANT gave.
using DbPrivileges = std::map<std::string, Privilege>;
using TablePrivileges = std::map<std::string, std::map<std::string, Privilege>>;
using ColumnPrivileges =
    std::map<std::string, std::map<std::string, std::map<std::string, Privilege>>>;

// One account. A plain value; the registry hands out copies.
struct User {
  std::string username;
  // "<32 hex salt>:<64 hex SHA-256(salt || password)>", 97 characters.
  std::string password_hash;
  // Hex SHA1(SHA1(password)), 40 characters, for the protocol's native
  // password check; empty for the empty password.
  std::string native_password_hash;
  std::string host;  // "%" matches any host
  Privilege privileges = 0;  // global mask
  std::optional<DbPrivileges> db_privileges;
  std::optional<TablePrivileges> tb_privileges;
  std::optional<ColumnPrivileges> col_privileges;
  TimePoint created_at{};
  TimePoint updated_at{};
  // The password is still the built-in one the first start gave root
  // (config.ini set none); ALTER USER and SET PASSWORD clear it. A login
  // with it is accepted from a loopback address only.
  bool built_in_password = false;

  bool operator==(const User&) const = default;
};

// The registry's key of an account: user name, "@", host.
inline std::string AccountKey(std::string_view user, std::string_view host) {
  std::string key(user);
  key.push_back('@');
  key.append(host);
  return key;
}

}  // namespace brenvik::auth
